/*
 * Tests TerrainLayer, which splits one mesh processor's terrain into chunk columns. Creation makes
 * one entity per column, and every layer with an equal material shares one id; chunk boxes skip
 * the grid's outer cells. An edit marked in the UpdateRegistry remeshes exactly the columns its
 * box reaches, and leaves the same meshes as meshing from scratch. The meshes of the four shipped
 * processors are pinned by hash. The TerrainWorld fixture follows the chunk update's order: take
 * the dirty boxes, recalculate every layer's voxel cache over each box, then drain the flagged
 * columns and merge their meshes.
 */
#include "game/objects/terrain_layer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "base/random.hpp"
#include "terrain_gen/generate.hpp"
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

// A material with only its pipeline set; two made with the same pipeline compare equal, and the
// creation test relies on that.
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
  // A 64 x 48 footprint gives 4 x 3 columns, which matches the 16-voxel chunks seen in the
  // chunk_box test.
  ASSERT_EQ(a.chunks_x, 4u);
  ASSERT_EQ(a.chunks_z, 3u);
  EXPECT_EQ(a.chunks.size(), 12u);
  EXPECT_EQ(materials.size(), 2u);  // equal materials share one id
  EXPECT_EQ(a.name, "blocks");
  EXPECT_TRUE(a.generator.meshes.empty());
  // Twelve columns for each of the two layers.
  EXPECT_EQ(entities.size(), 24u);
  // Created in the order (0, 0), (0, 1), (0, 2), (1, 0), ...: ascending slots.
  for (std::size_t cx = 0; cx < 4; ++cx)
    for (std::size_t cz = 0; cz < 3; ++cz) {
      const game::ecs::Entity e = a.chunk(cx, cz);
      // The slot is cx * 3 + cz; for example, column (1, 2) is slot 5.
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
      // Layer b was given an equal material, so it reuses id 1 instead of adding a third material.
      EXPECT_EQ(entities.get<game::components::MeshRender>(b.chunk(cx, cz))->material.value, 1u);
    }
  // A world narrower than a chunk has no chunk columns along that axis.
  EXPECT_TRUE(TerrainLayer::create(entities, materials, {8, 16, 32}, "x", material("forward"),
                                   std::make_unique<mesh::terrain::cubes::Cubes>())
                  .chunks.empty());
}

TEST(TerrainLayer, ChunkBoxesLeaveOutTheOuterLayer) {
  // Column (0, 2) spans x 0 to 16 and z 32 to 48, clipped to 1 and 47 on the grid's faces, with y
  // running 1 to 19. The inner column (1, 1) keeps its full 16 to 32 on both axes.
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

  // Seed 11 makes the world the same on every run. The outer ring of cells stays Air, row y = 1 is
  // concrete with soil above it, and about one column in four gets a random kind on top.
  TerrainWorld() : cells({48, 12, 48}, C::Air), registry(kSize) {
    base::random::Rng rng(11);
    const C kinds[] = {C::Concrete, C::Metal, C::Walkway, C::BeamX, C::BeamY, C::BeamZ, C::Gabion};
    for (int x = 1; x < kSize.x - 1; ++x)
      for (int z = 1; z < kSize.z - 1; ++z) {
        // The ground height ranges from 2 to 4.
        const int ground = 2 + static_cast<int>(rng.next_u32() % 3);
        for (int y = 1; y <= ground; ++y) cells(x, y, z) = y == 1 ? C::Concrete : C::Soil;
        if (rng.next_u32() % 4 == 0) cells(x, ground + 1, z) = kinds[rng.next_u32() % 7];
      }
    terrain = make_terrain();
  }

  // The layer order (blocks, soil, walkway, beams) is the index l used in the chunk_meshes keys
  // and in the per-layer vertex counts.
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
    // The caches are recalculated before draining, because merging a chunk reads the caches over
    // its box.
    for (const auto& box : registry.take_dirty())
      for (TerrainLayer& layer : terrain) layer.generator.recalculate(cells, box.min, box.max);
    std::set<std::pair<int, int>> merged;
    // Called once for each flagged column; every layer's mesh for that column is rebuilt, and the
    // column is recorded as merged.
    registry.drain_chunks(game::system::chunked_update::kTerrainMeshBit, [&](int cx, int cz) {
      merged.insert({cx, cz});
      for (std::size_t l = 0; l < terrain.size(); ++l) chunk_meshes[{l, cx, cz}] = terrain[l].chunk_mesh(cx, cz, kSize);
    });
    return merged;
  }

  // The vertices are compared byte for byte, and the bounds must match as well.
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
  // Keyed by layer index and chunk column.
  std::map<std::tuple<std::size_t, int, int>, mesh::DefaultGeometry> chunk_meshes;
};

TEST_F(TerrainWorld, AnEditRemeshesExactlyTheChunksItsBoxTouches) {
  // A 48 x 48 world has 3 x 3 columns, all of them flagged by the new registry.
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
  // Each edit lists the columns its dirty box reaches. At (7, 5, 30), z = 30 lies in column 1, but
  // p + 2 = 32 reaches column 2. At (16, 4, 5), the box reaches below x = 16 into column 0. At
  // (31, 3, 32), it crosses both the x and the z boundary.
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
  // Fresh layers and a fresh registry flag every column again, so the update below rebuilds the
  // edited world from scratch.
  const Terrain kept = std::exchange(terrain, make_terrain());
  registry = UpdateRegistry(kSize);
  update();
  ASSERT_EQ(chunk_meshes.size(), edited.size());
  for (const auto& [key, mesh] : chunk_meshes)
    EXPECT_TRUE(same(mesh, edited.at(key))) << std::get<0>(key) << " " << std::get<1>(key) << "," << std::get<2>(key);
  // The voxel caches kept through the edits must also match those of a fresh build in size.
  for (std::size_t l = 0; l < terrain.size(); ++l)
    EXPECT_EQ(terrain[l].generator.meshes.size(), kept[l].generator.meshes.size()) << terrain[l].name;
}

// FNV-1a over the bytes of a mesh's vertices and indices, chained from `h`.
std::uint64_t mesh_hash(const mesh::DefaultGeometry& m, std::uint64_t h = 14695981039346656037ull) {
  // The lambda captures h by reference, so the vertex pass and the index pass extend one chain.
  const auto bytes = [&](const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  bytes(m.vertices.data(), m.vertices.size() * sizeof(m.vertices[0]));
  bytes(m.indices.data(), m.indices.size() * sizeof(m.indices[0]));
  return h;
}

// The chunk meshes of the shipped processors are pinned byte for byte (vertices, their order and
// the indices): on the small world of all four layers after its first update and after edits
// merged from the previous chunk meshes, and on chunks of a generated world. A change in how the
// voxel meshes are kept must leave every byte as it was. The values are those of the shipped
// models; a change of a model (beams.glb's or walkway_support.glb's texture coordinates, say)
// changes them.
TEST_F(TerrainWorld, ChunkMeshesKeepTheirBytes) {
  // Each chunk's last mesh is passed to chunk_mesh as the previous one; the first update passes
  // nullptr.
  std::map<std::tuple<std::size_t, int, int>, mesh::DefaultGeometry> previous;
  const auto update_from_previous = [&] {
    for (const auto& box : registry.take_dirty())
      for (TerrainLayer& layer : terrain) layer.generator.recalculate(cells, box.min, box.max);
    registry.drain_chunks(game::system::chunked_update::kTerrainMeshBit, [&](int cx, int cz) {
      for (std::size_t l = 0; l < terrain.size(); ++l) {
        const auto key = std::make_tuple(l, cx, cz);
        const auto it = previous.find(key);
        mesh::DefaultGeometry m = terrain[l].chunk_mesh(cx, cz, kSize, it != previous.end() ? &it->second : nullptr);
        previous[key] = std::move(m);
      }
    });
    // The hash covers every stored mesh in key order (layer, cx, cz), including columns the edit
    // left alone.
    std::uint64_t h = 14695981039346656037ull;
    std::array<std::size_t, 4> vertices{};
    for (const auto& [key, m] : previous) {
      h = mesh_hash(m, h);
      vertices[std::get<0>(key)] += m.vertices.size();
    }
    return std::make_pair(h, vertices);
  };
  const auto first = update_from_previous();
  EXPECT_EQ(first.first, 0x27cfa3ede1843fe6ull) << std::hex << first.first;
  EXPECT_EQ(first.second, (std::array<std::size_t, 4>{22792, 164008, 12624, 24000})) << first.second[0] << " " << first.second[1] << " "
                                                          << first.second[2] << " " << first.second[3];
  const std::pair<glm::ivec3, C> edits[] = {
      {{20, 3, 20}, C::Air},  {{7, 5, 29}, C::BeamX},     {{7, 5, 30}, C::BeamZ}, {{16, 4, 5}, C::Soil},
      {{31, 3, 32}, C::Walkway}, {{12, 2, 12}, C::Air}, {{12, 6, 12}, C::Soil}, {{40, 5, 9}, C::BeamY},
  };
  std::vector<std::uint64_t> hashes;
  for (const auto& [p, cell] : edits) {
    cells(p.x, p.y, p.z) = cell;
    registry.mark_dirty(p);
    // An edit that leaves every mesh unchanged repeats the previous hash, as the fourth entry
    // below does.
    hashes.push_back(update_from_previous().first);
  }
  std::ostringstream got;
  for (const std::uint64_t h : hashes) got << std::hex << h << " ";
  EXPECT_EQ(got.str(),
            "a93f2429a16e9816 c896505ebe729e7e 1727422d309f580a 1727422d309f580a 250be445932a9d71 551cd36d1738ebc6 "
            "b89fc8b27111f246 98b7fdcffd2514ba ");
}

// Chunks of a generated world (blocks and soil; the small world above covers the other two): the
// four layers meshed over the whole grid, then merged in a few chunk columns.
TEST(TerrainLayer, GeneratedWorldChunkMeshesKeepTheirBytes) {
  std::ostringstream printout;
  // The world is generated from a fixed seed; printout only collects the generator's text output.
  const terrain_gen::World world = terrain_gen::generate_world_from_seed(4242, printout);
  const glm::ivec3 size(static_cast<int>(world.cells.nx()), static_cast<int>(world.cells.ny()),
                        static_cast<int>(world.cells.nz()));
  game::ecs::EntityStore entities;
  game::material::MaterialStore materials;
  std::vector<std::unique_ptr<mesh::terrain::TerrainProcessor>> processors;
  processors.push_back(std::make_unique<mesh::terrain::cubes::Cubes>());
  processors.push_back(std::make_unique<mesh::terrain::soil::Soil>());
  processors.push_back(std::make_unique<mesh::terrain::walkway::Walkway>());
  processors.push_back(std::make_unique<mesh::terrain::beams::Beams>());
  std::ostringstream got;
  for (std::size_t l = 0; l < processors.size(); ++l) {
    TerrainLayer layer = TerrainLayer::create(entities, materials, size, "layer", material("layer"),
                                              std::move(processors[l]));
    // The whole grid is recalculated once; the columns below are then merged with no previous
    // mesh.
    layer.generator.recalculate(world.cells, {0, 0, 0}, size);
    std::uint64_t h = 14695981039346656037ull;
    std::size_t vertices = 0;
    // Five chunk columns, merged in this order, feed a single hash chain for each layer.
    for (const auto& [cx, cz] : {std::pair{0, 0}, std::pair{3, 4}, std::pair{4, 4}, std::pair{7, 2}, std::pair{5, 6}}) {
      const mesh::DefaultGeometry m = layer.chunk_mesh(cx, cz, size);
      h = mesh_hash(m, h);
      vertices += m.vertices.size();
    }
    got << std::hex << h << std::dec << "/" << vertices << " ";
  }
  // The walkway and beam layers produce no vertices in these columns, so their two entries are the
  // same.
  EXPECT_EQ(got.str(), "ae56e2f413156c57/21644 bf4328bda84246d2/14084 cbf29ce484222325/0 cbf29ce484222325/0 ");
}

}  // namespace
