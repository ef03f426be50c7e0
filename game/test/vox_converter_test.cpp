/*
 * Checks that convert turns the first model of parsed .vox data into a terrain cell grid, and that
 * load_world does the same for a file on disk. Palette indices map to cell kinds. The model's
 * second and third axes swap, so its third axis becomes the grid's y. A later voxel at the same
 * spot replaces an earlier one. load_world rounds x and z up (17 becomes 32) and puts the path
 * before any error.
 */
#include "game/vox_converter.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace game::vox_converter {
namespace {

using base::terrain_cell::TerrainCell;

TEST(VoxConverter, ColourIndicesMapToCells) {
  // Indices as stored in a file: stored n reads as n - 1.
  struct Case {
    std::uint8_t stored;
    TerrainCell cell;
  };
  // Stored 1 to 13 name distinct cells, while 14 and 255 fall back to Color1 and stored 0 gives
  // Concrete.
  const Case cases[] = {{1, TerrainCell::Concrete},  {2, TerrainCell::ConcreteOrnament}, {3, TerrainCell::Soil},
                        {4, TerrainCell::ConcreteBox}, {5, TerrainCell::Metal},        {6, TerrainCell::Color1},
                        {7, TerrainCell::Color2},     {8, TerrainCell::Color3},         {9, TerrainCell::Gabion},
                        {10, TerrainCell::Walkway},   {11, TerrainCell::BeamX},         {12, TerrainCell::BeamY},
                        {13, TerrainCell::BeamZ},     {14, TerrainCell::Color1},        {255, TerrainCell::Color1},
                        {0, TerrainCell::Concrete}};
  for (const Case& c : cases) {
    base::vox::VoxData d;
    d.models.push_back({{1, 1, 1}, {{0, 0, 0, static_cast<std::uint8_t>(c.stored)}}});
    auto bytes = base::vox::write(d);
    // The last byte is overwritten after write, so each case tests the index exactly as the file
    // holds it, whatever write does to the in-memory index.
    bytes[bytes.size() - 1] = static_cast<std::byte>(c.stored);  // the one voxel's stored index
    const auto read = base::vox::parse(bytes);
    ASSERT_TRUE(read.has_value());
    const auto cells = convert(*read);
    ASSERT_TRUE(cells.has_value());
    EXPECT_EQ((*cells)(0, 0, 0), c.cell) << int(c.stored);
  }
}

TEST(VoxConverter, SwapsTheModelsUpAxisAndKeepsTheLastVoxel) {
  base::vox::VoxData d;
  // The 10 by 20 by 5 model becomes a 10 by 5 by 20 grid, so voxel (1, 2, 3) lands at (1, 3, 2).
  // In-memory index 2 stands for stored 3, which is Soil. The two voxels at (4, 4, 4) leave only
  // the later one, index 4, which is Metal.
  d.models.push_back({{10, 20, 5}, {{1, 2, 3, 2}, {4, 4, 4, 0}, {4, 4, 4, 4}}});
  d.models.push_back({{3, 3, 3}, {{0, 0, 0, 0}}});  // only the first model is used
  const auto cells = convert(d);
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(cells->shape(), (Cells::Shape{10, 5, 20}));
  EXPECT_EQ((*cells)(1, 3, 2), TerrainCell::Soil);
  EXPECT_EQ((*cells)(4, 4, 4), TerrainCell::Metal);
  std::size_t solid = 0;
  for (const TerrainCell c : cells->data()) solid += c != TerrainCell::Air;
  EXPECT_EQ(solid, 2u);

  EXPECT_EQ(convert({}).error(), "Empty .vox file!");
}

TEST(VoxConverter, PadsXAndZToChunksAndLoadsFiles) {
  base::vox::VoxData d;
  // Voxel (16, 31, 2) with in-memory index 0 becomes Concrete at (16, 2, 31). x grows from 17 to
  // 32, z is already 32 and stays, and the added cells are Air.
  d.models.push_back({{17, 32, 3}, {{16, 31, 2, 0}}});
  const auto dir = std::filesystem::temp_directory_path();
  const auto path = dir / "garden_converter.vox";
  {
    const auto bytes = base::vox::write(d);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  const auto cells = load_world(path);
  ASSERT_TRUE(cells.has_value()) << cells.error();
  EXPECT_EQ(cells->shape(), (Cells::Shape{32, 3, 32}));
  EXPECT_EQ((*cells)(16, 2, 31), TerrainCell::Concrete);
  EXPECT_EQ((*cells)(17, 2, 31), TerrainCell::Air);

  const auto empty_path = dir / "garden_converter_empty.vox";
  {
    const auto bytes = base::vox::write({});
    std::ofstream(empty_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }
  const auto empty = load_world(empty_path);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), empty_path.string() + ": Empty .vox file!");
}

}  // namespace
}  // namespace game::vox_converter
