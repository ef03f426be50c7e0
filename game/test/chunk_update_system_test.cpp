// The frame's chunk update system over a small world with the cube layer and a render channel.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/physics.hpp"
#include "game/system/chunked_update.hpp"
#include "game/world_picking.hpp"
#include "mesh/terrain/cubes.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::render::RenderCommand;
using game::system::chunked_update::UpdateRegistry;
using C = TerrainCell;

// The 2 × 3 chunk grid implies chunks span 16 cells in x and z, with the whole height in y.
constexpr glm::ivec3 kSize{32, 8, 48};  // 2 x 3 chunks

class ChunkUpdate : public testing::Test {
 protected:
  // Concrete fills y = 1 and 2 inside a one-cell air border in x and z. Layer y = 0 stays Air.
  ChunkUpdate() : cells({32, 8, 48}, C::Air), registry(kSize) {
    for (int x = 1; x < kSize.x - 1; ++x)
      for (int z = 1; z < kSize.z - 1; ++z)
        for (int y = 1; y < 3; ++y) cells(x, y, z) = C::Concrete;
    game::material::Material blocks;
    blocks.pipeline = "blocks";
    // One terrain layer is set up, meshed by the cube generator with the "blocks" pipeline.
    layers.push_back(game::objects::TerrainLayer::create(entities, materials, kSize, "blocks", blocks,
                                                         std::make_unique<mesh::terrain::cubes::Cubes>()));
  }

  // The channel is drained after each update, so each call returns only the commands that frame
  // sent, in send order.
  std::vector<RenderCommand> run() {
    game::system::chunked_update::update(registry, layers, cells, entities, render_tx);
    std::vector<RenderCommand> sent;
    while (auto c = render_rx.try_recv()) sent.push_back(std::move(*c));
    return sent;
  }

  template <typename T>
  static std::vector<T> of(const std::vector<RenderCommand>& sent) {
    std::vector<T> out;
    for (const auto& c : sent)
      if (const T* t = std::get_if<T>(&c.value)) out.push_back(*t);
    return out;
  }

  game::ecs::EntityStore entities;
  game::material::MaterialStore materials;
  base::Array3<C> cells;
  UpdateRegistry registry;
  game::objects::Terrain layers;
  // render_tx and render_rx are declared after channel, so they bind to its halves once it exists.
  std::pair<game::render::RenderSender, game::render::RenderReceiver> channel = base::channel<RenderCommand>();
  game::render::RenderSender& render_tx = channel.first;
  game::render::RenderReceiver& render_rx = channel.second;
};

bool same_mesh(const mesh::DefaultGeometry& a, const mesh::DefaultGeometry& b) {
  // The sizes are compared before memcmp. Thanks to &&, memcmp only runs over vertex arrays of
  // equal length.
  return a.indices == b.indices && a.vertices.size() == b.vertices.size() && a.bounds == b.bounds &&
         std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(a.vertices[0])) == 0;
}

TEST_F(ChunkUpdate, TheFirstFrameMeshesEveryChunkAndSendsTheWholeVolume) {
  const auto sent = run();
  const auto partial = of<RenderCommand::PartialVoxelUpdate>(sent);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].start, glm::ivec3(0));
  EXPECT_EQ(partial[0].voxels.shape(), (base::Array3<std::uint32_t>::Shape{32, 8, 48}));
  EXPECT_EQ(partial[0].voxels(0, 0, 0), game::system::chunked_update::gi_albedo(C::Air));
  EXPECT_EQ(partial[0].voxels(5, 2, 7), game::system::chunked_update::gi_albedo(C::Concrete));

  // One upload per chunk in scan order (cx outer), each equal to the chunk entity's picking mesh.
  const auto uploads = of<RenderCommand::UploadMesh>(sent);
  // There is one upload per chunk, 2 × 3 = 6, on the first frame.
  ASSERT_EQ(uploads.size(), 6u);
  std::size_t k = 0;
  for (std::size_t cx = 0; cx < 2; ++cx)
    for (std::size_t cz = 0; cz < 3; ++cz, ++k) {
      const game::ecs::Entity chunk = layers[0].chunk(cx, cz);
      EXPECT_EQ(uploads[k].target, game::render::MeshTarget::by_entity(chunk));
      EXPECT_FALSE(uploads[k].geometry.vertices.empty());
      const auto* picking = entities.get<game::world_picking::PickableTriMesh>(chunk);
      ASSERT_NE(picking, nullptr);
      EXPECT_TRUE(same_mesh(picking->mesh, uploads[k].geometry));
    }
  EXPECT_TRUE(run().empty()) << "nothing changed, nothing is sent";
}

TEST_F(ChunkUpdate, AnEditRemeshesOnlyTheTouchedChunksAndSendsItsBox) {
  run();
  struct Case {
    glm::ivec3 p;
    C cell;
    glm::ivec3 start;
    glm::ivec3 size;  // of the partial update: the edit's box clipped to the grid
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
  };
  const Case cases[] = {
      {{20, 3, 5}, C::Soil, {19, 2, 4}, {3, 3, 3}, {{1, 0}}},
      {{15, 2, 28}, C::Air, {14, 1, 27}, {3, 3, 3}, {{0, 1}, {1, 1}}},
      {{0, 7, 47}, C::Metal, {0, 6, 46}, {2, 2, 2}, {{0, 2}}},  // at the grid's corner: clipped
  };
  for (const Case& c : cases) {
    // The cases share one fixture and run in order, so each edit is made on top of the earlier
    // ones.
    cells(c.p.x, c.p.y, c.p.z) = c.cell;
    registry.mark_dirty(c.p);
    const auto sent = run();
    const auto partial = of<RenderCommand::PartialVoxelUpdate>(sent);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].start, c.start);
    EXPECT_EQ(partial[0].voxels.shape(), (base::Array3<std::uint32_t>::Shape{static_cast<std::size_t>(c.size.x),
                                                                             static_cast<std::size_t>(c.size.y),
                                                                             static_cast<std::size_t>(c.size.z)}));
    // The bytes of the box, cell by cell.
    for (int x = 0; x < c.size.x; ++x)
      for (int y = 0; y < c.size.y; ++y)
        for (int z = 0; z < c.size.z; ++z)
          EXPECT_EQ(partial[0].voxels(x, y, z),
                    game::system::chunked_update::gi_albedo(cells(c.start.x + x, c.start.y + y, c.start.z + z)));
    std::vector<game::render::MeshTarget> expected;
    for (const auto& [cx, cz] : c.chunks) expected.push_back(game::render::MeshTarget::by_entity(layers[0].chunk(cx, cz)));
    std::vector<game::render::MeshTarget> got;
    for (const auto& u : of<RenderCommand::UploadMesh>(sent)) got.push_back(u.target);
    // Uploads must come only for the listed chunks, in the listed order.
    EXPECT_EQ(got, expected) << c.p.x << "," << c.p.y << "," << c.p.z;
  }
  // The Soil at (20, 3, 5) is not a cube: the chunk mesh is the concrete's alone, and the voxel
  // mesh of the cube beneath it now shows no top face.
  EXPECT_FALSE(layers[0].generator.meshes.contains({20, 3, 5}));
}

// After edits on and beside chunk borders, every chunk's mesh (its picking copy, which equals
// its upload) holds the cube meshes of its box, made voxel by voxel from the edited cells and
// appended x, then y, then z, with their bounds. Each round's meshes are made from the round
// before's, so the rounds check that too.
TEST_F(ChunkUpdate, EditedChunksHoldTheirVoxelMeshesInOrder) {
  run();
  const std::vector<std::pair<glm::ivec3, C>> rounds[] = {
      {{{15, 3, 16}, C::Metal}, {{16, 2, 15}, C::Air}, {{8, 3, 40}, C::Concrete},
       {{31, 2, 32}, C::Air}, {{1, 1, 1}, C::Air}, {{17, 4, 31}, C::Color1}},
      {{{15, 4, 16}, C::Concrete}, {{20, 2, 20}, C::Air}},
      {{{16, 2, 15}, C::Metal}, {{9, 3, 40}, C::Air}, {{8, 2, 40}, C::Air}},
  };
  // A separate Cubes generator rebuilds the expected meshes from the cells alone, independent of
  // the layer's own state.
  const mesh::terrain::cubes::Cubes cubes;
  for (std::size_t round = 0; round < std::size(rounds); ++round) {
    for (const auto& [p, cell] : rounds[round]) {
      cells(p.x, p.y, p.z) = cell;
      registry.mark_dirty(p);
    }
    const auto uploads = of<RenderCommand::UploadMesh>(run());
    for (int cx = 0; cx < 2; ++cx)
      for (int cz = 0; cz < 3; ++cz) {
        const auto box = game::objects::chunk_box(cx, cz, kSize);
        mesh::DefaultGeometry expected;
        for (int x = box.min.x; x < box.max.x; ++x)
          for (int y = box.min.y; y < box.max.y; ++y)
            for (int z = box.min.z; z < box.max.z; ++z)
              if (const auto m = cubes.do_voxel(cells, {x, y, z})) mesh::append(expected, *m);
        // Bounds are computed once, after all voxel meshes are appended.
        mesh::update_bounds(expected);
        const auto chunk = layers[0].chunk(cx, cz);
        const auto* picking = entities.get<game::world_picking::PickableTriMesh>(chunk);
        ASSERT_NE(picking, nullptr);
        EXPECT_TRUE(same_mesh(picking->mesh, expected)) << "round " << round << ", chunk " << cx << ", " << cz;
        // Every chunk's picking mesh is checked, but only chunks that were uploaded this round are
        // compared against an upload.
        for (const auto& u : uploads) {
          if (u.target == game::render::MeshTarget::by_entity(chunk)) {
            EXPECT_TRUE(same_mesh(u.geometry, expected)) << "upload, round " << round << ", chunk " << cx << ", " << cz;
          }
        }
      }
  }
}

TEST_F(ChunkUpdate, AChunkWhoseEntityIsGoneIsStillUploaded) {
  const game::ecs::Entity gone = layers[0].chunk(1, 2);
  entities.despawn(gone);
  const auto uploads = of<RenderCommand::UploadMesh>(run());
  // The despawned chunk still gets its upload, the last of the six in scan order (cx = 1, cz = 2),
  // while its entity stays dead.
  ASSERT_EQ(uploads.size(), 6u);
  EXPECT_EQ(uploads[5].target, game::render::MeshTarget::by_entity(gone));
  EXPECT_FALSE(entities.alive(gone));
}

TEST_F(ChunkUpdate, BodiesRestingNearAnEditWake) {
  run();
  using game::physics::Sleeping;
  // The edit at (10, 3, 10) marks the box (9, 2, 9) to (12, 5, 12); bodies strictly between
  // (box.min - 1) and (box.max + 2), in world units, wake.
  const auto body = [&](glm::vec3 p, bool sleeping = true) {
    // Positions are given in cells and scaled by 0.32 to world units. The wake band in cells runs
    // strictly between (8, 1, 8) and (14, 7, 14).
    const auto e = entities.spawn(game::components::Base{"b", glm::translate(glm::mat4(1.0f), p)},
                                  game::physics::Physics{});
    if (sleeping) entities.add(e, Sleeping{});
    return e;
  };
  const auto inside = body(glm::vec3(10.5f, 3.5f, 10.5f) * 0.32f);
  const auto near_edge = body(glm::vec3(8.01f, 4.0f, 13.99f) * 0.32f);
  // x = 8.0 lies exactly on the lower bound, and the band is strict, so this body stays asleep.
  // near_edge at 8.01 and 13.99 lies just inside and wakes.
  const auto on_edge = body(glm::vec3(8.0f, 3.0f, 10.0f) * 0.32f);
  const auto far = body(glm::vec3(20.0f, 3.0f, 10.0f) * 0.32f);
  registry.mark_dirty({10, 3, 10});
  run();
  EXPECT_FALSE(entities.has<Sleeping>(inside));
  EXPECT_FALSE(entities.has<Sleeping>(near_edge));
  EXPECT_TRUE(entities.has<Sleeping>(on_edge));
  EXPECT_TRUE(entities.has<Sleeping>(far));
}

TEST(GiAlbedo, PacksTheCellColoursRedFirst) {
  struct Case {
    C cell;
    std::uint8_t r, g, b, a;
  };
  const Case cases[] = {
      {C::Air, 255, 255, 255, 0},       {C::ConcreteTiles, 160, 155, 153, 255}, {C::Color1, 223, 112, 37, 255},
      {C::Color2, 172, 49, 49, 255},    {C::Color3, 98, 155, 255, 255},         {C::Gabion, 47, 95, 130, 255},
      {C::Soil, 180, 132, 90, 255},     {C::Walkway, 180, 132, 90, 76},         {C::BeamY, 180, 132, 90, 76},
  };
  for (const Case& c : cases) {
    const std::uint32_t v = game::system::chunked_update::gi_albedo(c.cell);
    // Red is in the low byte and alpha in the high byte. For example, Air packs to 0x00FFFFFF. On
    // failure the cell's value is printed.
    EXPECT_EQ(v, std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 | std::uint32_t{c.a} << 24)
        << base::terrain_cell::value(c.cell);
  }
}

}  // namespace
