/*
 * Tests the block model builders. One kind sends four variation cubes and then its item cube, each
 * as a named mesh upload over a render channel. Each variation's texture tile steps down its
 * kind's atlas column, and registering every kind sends 55 meshes in kind order.
 */
#include "game/items/block/init_models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/epsilon.hpp>

namespace {

using base::terrain_cell::TerrainCell;
using game::render::RenderCommand;
namespace init_models = game::items::block::init_models;

struct Upload {
  std::string name;
  mesh::DefaultGeometry geometry;
};

// Takes every command already waiting on the receiver. Each must be an UploadMesh aimed at a mesh
// by name; otherwise std::get throws and the test fails.
std::vector<Upload> drain(base::Receiver<RenderCommand>& receiver) {
  std::vector<Upload> out;
  while (auto command = receiver.try_recv()) {
    auto& upload = std::get<RenderCommand::UploadMesh>(command->value);
    out.push_back({std::get<game::render::MeshTarget::ByName>(upload.target.value).name, std::move(upload.geometry)});
  }
  return out;
}

// The texture rectangle's lower corner and size from a cube's -Y face, whose first vertex takes
// (u, v + size) and third (u + size, v).
glm::vec3 tile(const mesh::DefaultGeometry& g) { return {g.vertices[8].uv.x, g.vertices[10].uv.y, g.vertices[10].uv.x - g.vertices[8].uv.x}; }

TEST(BlockModels, OneKindSendsFourCubesThenTheItem) {
  auto [sender, receiver] = base::channel<RenderCommand>();
  init_models::add_block_models(sender, TerrainCell::Metal);
  const auto uploads = drain(receiver);
  ASSERT_EQ(uploads.size(), 5u);
  const char* names[] = {"block/Metal/0", "block/Metal/1", "block/Metal/2", "block/Metal/3", "block_items/Metal"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(uploads[i].name, names[i]);
    const auto& g = uploads[i].geometry;
    ASSERT_EQ(g.vertices.size(), 24u);
    ASSERT_EQ(g.indices.size(), 36u);
    EXPECT_FALSE(g.bounds);
    // Box of the vertex positions: each cube is centred on the origin, 0.32 across for a block and
    // 0.064 for its item.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const auto& v : g.vertices) {
      lo = glm::min(lo, v.position);
      hi = glm::max(hi, v.position);
      EXPECT_EQ(v.color, 0xFFFFFFFFu);
      EXPECT_EQ(v.extra, 0xFFFFFFFFu);
      EXPECT_NE(v.tangent, glm::vec4(0.0f));
    }
    const float half = i < 4 ? 0.16f : 0.032f;  // the item is a fifth of the block
    EXPECT_EQ(lo, glm::vec3(-half));
    EXPECT_EQ(hi, glm::vec3(half));
  }
}

TEST(BlockModels, VariationsWalkDownTheKindsColumn) {
  struct Case {
    TerrainCell cell;
    int column;
    int first_row;
  };
  const Case cases[] = {{TerrainCell::Concrete, 0, 0}, {TerrainCell::Metal, 7, 0}, {TerrainCell::Walkway, 7, 0},
                        {TerrainCell::Gabion, 4, 4},   {TerrainCell::Soil, 1, 4},  {TerrainCell::Color2, 5, 0}};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) {
      const glm::vec3 t = tile(init_models::block_mesh(c.cell, k));
      // Tiles sit an eighth apart and are inset by 1/2048 on each side, so the width is 0.125 −
      // 2/2048 = 0.1240234375. For example, Gabion variation 1 starts at (0.5 + 1/2048, 0.625 +
      // 1/2048).
      EXPECT_FLOAT_EQ(t.x, c.column * 0.125f + 1.0f / 2048) << base::terrain_cell::name(c.cell) << k;
      EXPECT_FLOAT_EQ(t.y, (c.first_row + k) * 0.125f + 1.0f / 2048) << base::terrain_cell::name(c.cell) << k;
      EXPECT_FLOAT_EQ(t.z, 0.1240234375f);
    }
    // The item reuses the tile of variation 0.
    EXPECT_EQ(tile(init_models::item_mesh(c.cell)), tile(init_models::block_mesh(c.cell, 0)));
  }
}

TEST(BlockModels, TheGameRegistersFiftyFiveMeshesInKindOrder) {
  auto [sender, receiver] = base::channel<RenderCommand>();
  init_models::add_all_block_models(sender);
  const auto uploads = drain(receiver);
  ASSERT_EQ(uploads.size(), 55u);
  const char* kinds[] = {"Concrete", "ConcreteOrnament", "ConcreteTiles", "ConcreteBox", "Color1", "Color2",
                         "Color3",   "Metal",            "Gabion",        "Soil",        "Walkway"};
  for (std::size_t k = 0; k < 11; ++k) {
    for (int v = 0; v < 4; ++v)
      EXPECT_EQ(uploads[5 * k + v].name, "block/" + std::string(kinds[k]) + "/" + std::to_string(v));
    EXPECT_EQ(uploads[5 * k + 4].name, "block_items/" + std::string(kinds[k]));
  }
}

}  // namespace
