/*
 * Pins each terrain cell kind's value, name, drawing layer, water passage, box shape and seed
 * acceptance in one table, along with its CBOR form, which is the name as text. Further tests
 * cover which kinds expose a neighbouring cube face, the box each kind fills in a 0.32 cell, and
 * reading a kind from either name text or variant index.
 */
#include "base/terrain_cell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cbor.hpp"

namespace {

using namespace base::terrain_cell;
using base::types::Aabb3;
using base::types::Vec3;

TEST(TerrainCell, TableOfProperties) {
  const struct {
    TerrainCell cell;
    const char* name;
    Layer layer;
    bool water;
    BoxKind box;
  } rows[] = {
      {TerrainCell::Air, "Air", Layer::None, true, BoxKind::None},
      {TerrainCell::Concrete, "Concrete", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::ConcreteOrnament, "ConcreteOrnament", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::ConcreteTiles, "ConcreteTiles", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::ConcreteBox, "ConcreteBox", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::Color1, "Color1", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::Color2, "Color2", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::Color3, "Color3", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::Metal, "Metal", Layer::Cubes, false, BoxKind::Full},
      {TerrainCell::Soil, "Soil", Layer::Soil, false, BoxKind::Full},
      {TerrainCell::Walkway, "Walkway", Layer::Walkway, true, BoxKind::UpperHalf},
      {TerrainCell::Gabion, "Gabion", Layer::Cubes, true, BoxKind::Full},
      {TerrainCell::BeamX, "BeamX", Layer::Beams, true, BoxKind::BeamX},
      {TerrainCell::BeamY, "BeamY", Layer::Beams, true, BoxKind::BeamY},
      {TerrainCell::BeamZ, "BeamZ", Layer::Beams, true, BoxKind::BeamZ},
  };
  // A kind added without a row here stops the build.
  static_assert(std::size(rows) == kCellKinds);
  for (std::size_t i = 0; i < kCellKinds; ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(value(r.cell), i);
    EXPECT_EQ(name(r.cell), r.name);
    EXPECT_EQ(drawn_by(r.cell), r.layer) << r.name;
    EXPECT_EQ(water_passes(r.cell), r.water) << r.name;
    EXPECT_EQ(box_kind(r.cell), r.box) << r.name;
    EXPECT_EQ(accepts_seeds(r.cell), r.cell == TerrainCell::Soil) << r.name;
    // The stored form is the name as text.
    const auto bytes = base::cbor::to_bytes(r.cell);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.end()), r.name);
    // The first byte is CBOR's short text header, 0x60 plus the length, which fits because every
    // name is under 24 bytes.
    EXPECT_EQ(bytes[0], 0x60 + std::string(r.name).size());
  }
}

TEST(TerrainCell, CubeFacesShowTowardsOpenNeighbours) {
  EXPECT_FALSE(shows_cube_face_towards(TerrainCell::Gabion));
  EXPECT_FALSE(shows_cube_face_towards(TerrainCell::Concrete));
  EXPECT_TRUE(shows_cube_face_towards(TerrainCell::Soil));
  std::uint32_t set = 0;
  for (std::uint8_t v = 0; v < kCellKinds; ++v)
    if (shows_cube_face_towards(TerrainCell{v})) set |= 1u << v;
  // By the table's order, the set is bits 0, 9, 10, 12, 13 and 14: Air, Soil, Walkway and the
  // three beams.
  EXPECT_EQ(set, 0x7601u);
}

TEST(TerrainCell, BoxesByKind) {
  const auto near = [](const Aabb3& got, const Aabb3& want) {
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(got.min[a], want.min[a], 1e-6f) << a;
      EXPECT_NEAR(got.max[a], want.max[a], 1e-6f) << a;
    }
  };
  EXPECT_EQ(cell_box(TerrainCell::Air, {0, 0, 0}), std::nullopt);
  // Walkway fills the upper half of the cell, with y from 0.16 to 0.32; Gabion at (1, 2, 3) fills
  // the whole cell from its corner scaled by 0.32.
  EXPECT_EQ(*cell_box(TerrainCell::Walkway, {0, 0, 0}), (Aabb3{{0.0f, 0.16f, 0.0f}, {0.32f, 0.32f, 0.32f}}));
  EXPECT_EQ(*cell_box(TerrainCell::Gabion, {1, 2, 3}), (Aabb3{Vec3(1, 2, 3) * 0.32f, Vec3(1, 2, 3) * 0.32f + 0.32f}));
  // Each beam spans the full cell along its own axis and is centred at 0.16 across it within the
  // cell, so BeamY at x = 1 centres on 0.48 in x.
  near(*cell_box(TerrainCell::BeamY, {1, 0, 0}), {{0.3922f, 0.0f, 0.0722f}, {0.5678f, 0.32f, 0.2478f}});
  near(*cell_box(TerrainCell::BeamX, {0, 0, 0}), {{0.0f, 0.1085f, 0.13275f}, {0.32f, 0.2115f, 0.18725f}});
  near(*cell_box(TerrainCell::BeamZ, {0, 0, -1}), {{0.13275f, 0.1085f, -0.32f}, {0.18725f, 0.2115f, 0.0f}});
}

TEST(TerrainCell, ReadsItsStoredForms) {
  using base::cbor::from_bytes;
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(*from_bytes<TerrainCell>(Bytes{0x66, 'G', 'a', 'b', 'i', 'o', 'n'}), TerrainCell::Gabion);
  EXPECT_EQ(*from_bytes<TerrainCell>(Bytes{0x0e}), TerrainCell::BeamZ);
  // Index 15 is one past BeamZ and is refused; the lowercase name is unknown, so names must match
  // case exactly.
  EXPECT_EQ(from_bytes<TerrainCell>(Bytes{0x0f}).error().text(),
            "invalid value: integer `15`, expected variant index 0 <= i < 15");
  EXPECT_EQ(from_bytes<TerrainCell>(Bytes{0x66, 'g', 'a', 'b', 'i', 'o', 'n'}).error().kind,
            base::cbor::ErrorKind::UnknownVariant);
}

}  // namespace
