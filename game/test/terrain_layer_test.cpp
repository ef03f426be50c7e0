#include "game/objects/terrain_layer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "base/random.hpp"
#include "game/components.hpp"
#include "game/system/chunked_update.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/cubes.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::objects::Terrain;
using game::objects::TerrainLayer;
using game::system::chunked_update::UpdateRegistry;
using C = TerrainCell;

game::material::Material material(std::string pipeline) {
  game::material::Material m;
  m.pipeline = std::move(pipeline);
  return m;
}

TEST(TerrainLayer, OneChunkEntityPerColumnSharingTheLayersMaterial) {
  game::ecs::EntityStore entities;
  game::material::MaterialStore materials;
  (void)materials.put(material("other"));
  const TerrainLayer a = TerrainLayer::create(entities, materials, {64, 32, 48}, "blocks", material("forward"),
                                              std::make_unique<mesh::terrain::cubes::Cubes>());
  const TerrainLayer b = TerrainLayer::create(entities, materials, {64, 32, 48}, "beams", material("forward"),
                                              std::make_unique<mesh::terrain::cubes::Cubes>());
  ASSERT_EQ(a.chunks_x, 4u);
  ASSERT_EQ(a.chunks_z, 3u);
  EXPECT_EQ(a.chunks.size(), 12u);
  EXPECT_EQ(materials.size(), 2u);  // equal materials share one id
  EXPECT_EQ(a.name, "blocks");
  EXPECT_TRUE(a.generator.meshes.empty());
  EXPECT_EQ(entities.size(), 24u);
  // Created in the order (0, 0), (0, 1), (0, 2), (1, 0), ...: ascending slots.
  for (std::size_t cx = 0; cx < 4; ++cx)
    for (std::size_t cz = 0; cz < 3; ++cz) {
      const game::ecs::Entity e = a.chunk(cx, cz);
      EXPECT_EQ(e.index(), cx * 3 + cz);
      const auto* base = entities.get<game::components::Base>(e);
      ASSERT_NE(base, nullptr);
      EXPECT_EQ(base->name, "chunk");
      EXPECT_EQ(base->transform, glm::mat4(1.0f));
      const auto* render = entities.get<game::components::MeshRender>(e);
      ASSERT_NE(render, nullptr);
      EXPECT_EQ(render->material.value, 1u);
      EXPECT_EQ(render->aux, (std::array<float, 4>{1, 1, 1, 1}));
      EXPECT_FALSE(render->mesh_name);
      EXPECT_TRUE(render->enabled);
      EXPECT_TRUE(entities.has<game::components::DisableSave>(e));
      EXPECT_TRUE(entities.has<game::objects::TerrainChunk>(e));
      EXPECT_EQ(entities.get<game::components::MeshRender>(b.chunk(cx, cz))->material.value, 1u);
    }
  // A world narrower than a chunk has no chunk columns along that axis.
  EXPECT_TRUE(TerrainLayer::create(entities, materials, {8, 16, 32}, "x", material("forward"),
                                   std::make_unique<mesh::terrain::cubes::Cubes>())
                  .chunks.empty());
}

TEST(TerrainLayer, ChunkBoxesLeaveOutTheOuterLayer) {
  const auto box = game::objects::chunk_box(0, 2, {48, 20, 48});
  EXPECT_EQ(box.min, glm::ivec3(1, 1, 32));
  EXPECT_EQ(box.max, glm::ivec3(16, 19, 47));
  const auto inner = game::objects::chunk_box(1, 1, {48, 20, 48});
  EXPECT_EQ(inner.min, glm::ivec3(16, 1, 16));
  EXPECT_EQ(inner.max, glm::ivec3(32, 19, 32));
}

// A small world with all four layers and the registry driving their updates, as the chunk
// update does it.
class TerrainWorld : public testing::Test {
 protected:
  static constexpr glm::ivec3 kSize{48, 12, 48};

  TerrainWorld() : cells({48, 12, 48}, C::Air), registry(kSize) {
    base::random::Rng rng(11);
    const C kinds[] = {C::Concrete, C::Metal, C::Walkway, C::BeamX, C::BeamY, C::BeamZ, C::Gabion};
    for (int x = 1; x < kSize.x - 1; ++x)
      for (int z = 1; z < kSize.z - 1; ++z) {
        const int ground = 2 + static_cast<int>(rng.next_u32() % 3);
        for (int y = 1; y <= ground; ++y) cells(x, y, z) = y == 1 ? C::Concrete : C::Soil;
        if (rng.next_u32() % 4 == 0) cells(x, ground + 1, z) = kinds[rng.next_u32() % 7];
      }
    terrain = make_terrain();
  }

  Terrain make_terrain() {
    Terrain t;
    t.push_back(TerrainLayer::create(entities, materials, kSize, "blocks", material("blocks"),
                                     std::make_unique<mesh::terrain::cubes::Cubes>()));
    t.push_back(TerrainLayer::create(entities, materials, kSize, "soil", material("soil"),
                                     std::make_unique<mesh::terrain::soil::Soil>()));
    t.push_back(TerrainLayer::create(entities, materials, kSize, "walkway", material("walkway"),
                                     std::make_unique<mesh::terrain::walkway::Walkway>()));
    t.push_back(TerrainLayer::create(entities, materials, kSize, "beams", material("beams"),
                                     std::make_unique<mesh::terrain::beams::Beams>()));
    return t;
  }

  // Recalculates the dirty boxes and merges the flagged chunks; returns the chunks merged.
  std::set<std::pair<int, int>> update() {
    for (const auto& box : registry.take_dirty())
      for (TerrainLayer& layer : terrain) layer.generator.recalculate(cells, box.min, box.max);
    std::set<std::pair<int, int>> merged;
    registry.drain_chunks(game::system::chunked_update::kTerrainMeshBit, [&](int cx, int cz) {
      merged.insert({cx, cz});
      for (std::size_t l = 0; l < terrain.size(); ++l) chunk_meshes[{l, cx, cz}] = terrain[l].chunk_mesh(cx, cz, kSize);
    });
    return merged;
  }

  static bool same(const mesh::DefaultGeometry& a, const mesh::DefaultGeometry& b) {
    return a.indices == b.indices && a.vertices.size() == b.vertices.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(a.vertices[0])) == 0 &&
           a.bounds == b.bounds;
  }

  game::ecs::EntityStore entities;
  game::material::MaterialStore materials;
  base::Array3<C> cells;
  UpdateRegistry registry;
  Terrain terrain;
  std::map<std::tuple<std::size_t, int, int>, mesh::DefaultGeometry> chunk_meshes;
};

TEST_F(TerrainWorld, AnEditRemeshesExactlyTheChunksItsBoxTouches) {
  EXPECT_EQ(update().size(), 9u);  // the first update builds everything
  for (const auto& [key, mesh] : chunk_meshes) ASSERT_TRUE(mesh.bounds);
  std::size_t drawn = 0;
  for (const auto& [key, mesh] : chunk_meshes) drawn += mesh.vertices.size();
  EXPECT_GT(drawn, 0u);

  struct Edit {
    glm::ivec3 p;
    C cell;
    std::set<std::pair<int, int>> chunks;
  };
  const Edit edits[] = {
      {{20, 3, 20}, C::Air, {{1, 1}}},
      {{7, 5, 29}, C::BeamX, {{0, 1}}},
      {{7, 5, 30}, C::BeamZ, {{0, 1}, {0, 2}}},  // the registry flags up to p + 2
      {{16, 4, 5}, C::Concrete, {{0, 0}, {1, 0}}},
      {{31, 3, 32}, C::Walkway, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
      {{46, 6, 1}, C::Soil, {{2, 0}}},  // next to the grid's faces
  };
  for (const Edit& e : edits) {
    cells(e.p.x, e.p.y, e.p.z) = e.cell;
    registry.mark_dirty(e.p);
    EXPECT_EQ(update(), e.chunks) << e.p.x << "," << e.p.y << "," << e.p.z;
  }

  // The kept chunk meshes and voxel caches equal meshing the edited world from scratch.
  const auto edited = std::exchange(chunk_meshes, {});
  const Terrain kept = std::exchange(terrain, make_terrain());
  registry = UpdateRegistry(kSize);
  update();
  ASSERT_EQ(chunk_meshes.size(), edited.size());
  for (const auto& [key, mesh] : chunk_meshes)
    EXPECT_TRUE(same(mesh, edited.at(key))) << std::get<0>(key) << " " << std::get<1>(key) << "," << std::get<2>(key);
  for (std::size_t l = 0; l < terrain.size(); ++l)
    EXPECT_EQ(terrain[l].generator.meshes.size(), kept[l].generator.meshes.size()) << terrain[l].name;
}

}  // namespace
