// Worlds whose terrain would not fit the renderer's mesh buffers are refused before they start, and
// builds that would outgrow them are refused in play.
#include "game/terrain_capacity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game.hpp"
#include "game/lua_tests_internal.hpp"
#include "game/system/chunked_update.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::terrain_capacity::Bytes;
using mesh::terrain::MeshSize;
using ::testing::HasSubstr;
using Cells = base::Array3<TerrainCell>;

// An Air world of `size` with `kind` in the box [min, max).
Cells world(glm::ivec3 size, TerrainCell kind, glm::ivec3 min, glm::ivec3 max) {
  Cells cells({std::size_t(size.x), std::size_t(size.y), std::size_t(size.z)}, TerrainCell::Air);
  for (int x = min.x; x < max.x; ++x)
    for (int y = min.y; y < max.y; ++y)
      for (int z = min.z; z < max.z; ++z) cells(std::size_t(x), std::size_t(y), std::size_t(z)) = kind;
  return cells;
}

// Runs the frame's chunk update, so that the layers' chunk meshes are those of the cells.
void mesh_chunks(game::Game& g) {
  game::system::chunked_update::update(g.update_registry, g.cache.terrain, g.terrain_data.material, g.world,
                                       g.render_tx);
}

// The count taken before a game starts is what the layers' chunk meshes hold once it runs: a
// world of every layer's kinds, its blocks partly hidden, soil under walkways and beams.
TEST(TerrainCapacity, TheWorldsCountIsWhatItsChunkMeshesHold) {
  game::NewGameInput input = game::test::small_world(48, 20, 32, 0);
  Cells& cells = input.terrain;
  const TerrainCell kinds[] = {TerrainCell::Soil, TerrainCell::Concrete, TerrainCell::Walkway, TerrainCell::BeamX,
                               TerrainCell::BeamY, TerrainCell::Metal, TerrainCell::Air};
  std::size_t k = 0;
  for (std::size_t x = 1; x < 47; ++x)
    for (std::size_t y = 1; y < 9; ++y)
      for (std::size_t z = 1; z < 31; ++z) cells(x, y, z) = kinds[(x * 7 + y * 3 + z * 5 + (k++ % 3)) % 7];
  game::test::GameHarness h(std::move(input));
  const auto processors = game::objects::layer_processors();
  std::vector<const mesh::terrain::TerrainProcessor*> p;
  for (const auto& one : processors) p.push_back(one.get());
  const MeshSize counted = game::terrain_capacity::world_size(h.game->terrain_data.material, p);

  EXPECT_EQ(game::terrain_capacity::drawn_size(h.game->cache.terrain), MeshSize{});  // nothing merged yet
  mesh_chunks(*h.game);
  EXPECT_EQ(game::terrain_capacity::drawn_size(h.game->cache.terrain), counted);
  EXPECT_GT(counted.vertices, 10'000u);
}

// A small world refused against a small room, on either buffer, and let through at exactly its
// need; the refusal gives both figures of both buffers.
TEST(TerrainCapacity, AWorldIsRefusedWhenItNeedsMoreThanTheRoom) {
  const Cells cells = world({32, 16, 32}, TerrainCell::Soil, {1, 1, 1}, {31, 6, 31});
  const auto processors = game::objects::layer_processors();
  std::vector<const mesh::terrain::TerrainProcessor*> p;
  for (const auto& one : processors) p.push_back(one.get());
  const Bytes need = game::terrain_capacity::bytes_of(game::terrain_capacity::world_size(cells, p));
  // 30 x 30 x 5 soil voxels, each with its top tile.
  ASSERT_GT(need.vertex, 4500u * 30 * 56);
  ASSERT_GT(need.index, 4500u * 100 * 4);
  struct Case {
    const char* what;
    Bytes room;
    bool fits;
  };
  const Case cases[] = {
      {"exactly the need", need, true},
      {"a vertex short", {need.vertex - 56, need.index}, false},
      {"an index short", {need.vertex, need.index - 4}, false},
      {"plenty", {need.vertex * 2, need.index * 2}, true},
  };
  for (const Case& c : cases) {
    const auto checked = game::terrain_capacity::check_world(cells, c.room);
    EXPECT_EQ(checked.has_value(), c.fits) << c.what;
  }
  const auto refused = game::terrain_capacity::check_world(cells, {5'000'000, 1'000'000});
  ASSERT_FALSE(refused);
  const auto up = [](std::uint64_t b) { return std::to_string((b + 999'999) / 1'000'000); };
  EXPECT_EQ(refused.error(), "the terrain is too large to draw: it needs " + up(need.vertex) +
                                 " MB of vertex buffer and " + up(need.index) +
                                 " MB of index buffer, and the renderer holds 5 MB and 1 MB for terrain");
}

TEST(TerrainCapacity, TheTerrainsRoomIsTheBuffersLessATenth) {
  EXPECT_EQ(game::terrain_capacity::terrain_room(), (Bytes{900'000'000, 360'000'000}));
  EXPECT_EQ(game::terrain_capacity::terrain_room({1000, 41}), (Bytes{900, 37}));
}

// A 128 x 40 x 128 test world with soil from y = 1 up: every soil voxel carries its top tile, so
// the depth is bounded by the renderer's real buffers: 27 layers take 871 MB of vertices and
// start, 28 take 903 MB and do not.
TEST(TerrainCapacity, DeepSoilTestWorldsAreRefusedByTheirScript) {
  for (const int depth : {27, 28}) {
    const Cells cells = world({128, 40, 128}, TerrainCell::Soil, {1, 1, 1}, {127, 1 + depth, 127});
    EXPECT_EQ(game::terrain_capacity::check_world(cells).has_value(), depth == 27) << depth;
  }

  // The script of the report, through the test host: refused before a game is built, naming the
  // script and the figures.
  const std::string source =
      "size = {x = 128, y = 40, z = 128}\n"
      "function init()\n"
      "  local test = create_test()\n"
      "  test:create_terrain_box(\"soil\", 1, 1, 1, 127, 33, 127)\n"
      "  return test\n"
      "end\n";
  auto [tx, rx] = base::channel<game::render::RenderCommand>();
  const auto run = game::lua_tests::detail::run_script("tests/deep.lua", source, std::move(tx), 60.0f, false, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(),
            "tests/deep.lua: the terrain is too large to draw: it needs 1032 MB of vertex buffer and 306 MB of "
            "index buffer, and the renderer holds 900 MB and 360 MB for terrain");
  EXPECT_FALSE(rx.try_recv().has_value());  // nothing reached the renderer
}

}  // namespace
