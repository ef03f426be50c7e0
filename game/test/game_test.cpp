// Construction and teardown of a game.
#include "game/game.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "game/components.hpp"
#include "game/game_internal.hpp"
#include "game/items/block/init_models.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::render::MeshTarget;
using game::render::RenderCommand;
using game::test::GameHarness;
using game::test::small_world;
using base::terrain_cell::TerrainCell;

// Gives the name of a ByName target, or "<entity>" for an entity target, so a name comparison
// fails and shows the placeholder when an entity mesh turns up where a named mesh belongs.
std::string named(const MeshTarget& t) {
  const auto* n = std::get_if<MeshTarget::ByName>(&t.value);
  return n ? n->name : "<entity>";
}

// One cursor i walks the creation commands in the order the game must send them. The check at the
// end that i has reached the last command pins the exact count as well as the order.
TEST(GameCreate, SendsTheNewWorldsRenderCommandsInOrder) {
  GameHarness h(small_world(32, 32, 48));
  const auto commands = h.drain();
  std::size_t i = 0;
  // The lower bound adds up the groups read below: three voxel commands, five uploads per block
  // kind, three test meshes, fifteen models and two water meshes. Checking it first keeps every
  // commands[i++] inside the vector.
  ASSERT_GE(commands.size(), 3u + 55u + 3u + 15u + 2u);
  ASSERT_TRUE(std::holds_alternative<RenderCommand::ResizeMap>(commands[i++].value));
  const auto& reset = std::get<RenderCommand::ResetVoxels>(commands[i++].value);
  EXPECT_EQ(reset.size, glm::ivec3(32, 32, 48));
  const auto& voxels = std::get<RenderCommand::FullVoxelUpdate>(commands[i++].value).voxels;
  EXPECT_EQ(voxels.size(), 32u * 32u * 48u);
  // small_world fills y below 4 with soil, so (5, 2, 5) is soil and (5, 20, 5) is air.
  EXPECT_EQ(voxels(5, 2, 5), game::detail::voxel_colour(TerrainCell::Soil));
  EXPECT_EQ(voxels(5, 20, 5), game::detail::voxel_colour(TerrainCell::Air));
  EXPECT_EQ(voxels(0, 2, 5), game::detail::voxel_colour(TerrainCell::Air));  // the border is cleared

  // Each block kind sends four variant block meshes followed by its item mesh, in kBlockKinds
  // order.
  for (const auto cell : game::items::block::init_models::kBlockKinds) {
    for (int v = 0; v < 4; ++v)
      EXPECT_EQ(named(std::get<RenderCommand::UploadMesh>(commands[i++].value).target),
                game::items::block::init_models::block_mesh_name(cell, v));
    EXPECT_EQ(named(std::get<RenderCommand::UploadMesh>(commands[i++].value).target),
              game::items::block::init_models::item_mesh_name(cell));
  }
  // Each test mesh must carry indices. An upload with none would have nothing to draw.
  for (const char* name : {"test_cube", "small_test_cube", "cut_indicator"}) {
    const auto& upload = std::get<RenderCommand::UploadMesh>(commands[i++].value);
    EXPECT_EQ(named(upload.target), name);
    EXPECT_FALSE(upload.geometry.indices.empty());
  }
  // The bool picks the expected command: true for LoadObjModel, false for LoadGltfModel. The list
  // order is the order of sending.
  const std::vector<std::pair<bool, std::string>> models = {
      {true, "watering_can"}, {true, "sprinkler"}, {true, "anchor"},     {true, "outlet"},    {false, "pump"},
      {false, "ico"},         {false, "ladder"},   {false, "cursor"},    {false, "cabinet"},  {false, "converter"},
      {false, "shrinker"},    {true, "bucket"},    {true, "balls"},      {true, "pipe_preview"}, {true, "items"}};
  for (const auto& [obj, name] : models) {
    if (obj)
      EXPECT_EQ(std::get<RenderCommand::LoadObjModel>(commands[i++].value).name, name);
    else
      EXPECT_EQ(std::get<RenderCommand::LoadGltfModel>(commands[i++].value).name, name);
  }
  const auto& water = std::get<RenderCommand::UploadMesh>(commands[i++].value);
  EXPECT_EQ(water.target, MeshTarget::by_entity(h.game->cache.water_entity));
  // The near water is one quad per x–z column. The 32 × 48 columns give 4 vertices and 6 indices
  // each, and the height of 32 plays no part.
  EXPECT_EQ(water.geometry.vertices.size(), 32u * 48u * 4u);
  EXPECT_EQ(water.geometry.indices.size(), 32u * 48u * 6u);
  const auto& far = std::get<RenderCommand::UploadLodMesh>(commands[i++].value);
  EXPECT_EQ(named(far.target), "far_water");
  EXPECT_EQ(far.room, game::render::MeshRoom::Program) << "the program's own meshes never go undrawn";
  ASSERT_EQ(far.levels.size(), 4u);
  // Each level halves the grid step. For 32 × 48 cells, level 0 has (32+1)·(48+1) vertices, level
  // 1 (16+1)·(24+1), then 9·13 and 5·7. The distance paired with each level grows, and the last
  // one is 9999.
  const std::size_t verts[4] = {33 * 49, 17 * 25, 9 * 13, 5 * 7};
  const float distance[4] = {30, 60, 120, 9999};
  for (std::size_t l = 0; l < 4; ++l) {
    ASSERT_TRUE(far.levels[l].first.vertices);
    EXPECT_EQ(far.levels[l].first.vertices->size(), verts[l]);
    EXPECT_EQ(far.levels[l].second, distance[l]);
  }
  EXPECT_EQ(i, commands.size());  // a new world has no pipes
}

TEST(GameCreate, BuildsEntitiesTablesAndFlags) {
  GameHarness h(small_world(32, 32, 32));
  game::Game& g = *h.game;
  // player + 4 layers × 4 chunks + skybox + water + preview + 2 debug + 1599 far-water tiles
  EXPECT_EQ(g.world.size(), 1u + 16u + 1u + 1u + 3u + 1599u);
  // The four terrain layers are checked by name in their fixed order.
  ASSERT_EQ(g.cache.terrain.size(), 4u);
  const char* layers[] = {"blocks", "soil", "walkway", "beams"};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(g.cache.terrain[k].name, layers[k]);
  const auto* preview = g.world.get<game::components::Base>(g.cache.preview_entity);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->name, "water");
  const auto* bars = g.world.get<game::components::MeshRender>(g.cache.debug_bars_entity);
  ASSERT_NE(bars, nullptr);
  // The debug bars' pipeline is found through their material in the resource table.
  EXPECT_EQ(g.resources.materials.get(bars->material)->pipeline, "debug_bars");
  // The far-water tiles share the near water's material.
  const auto water = g.world.get<game::components::MeshRender>(g.cache.water_entity)->material;
  std::size_t tiles = 0;
  // Counts the entities drawn with the far-water mesh. Each of them must reuse the near water's
  // material handle.
  g.world.each<const game::components::MeshRender>([&](const game::components::MeshRender& r) {
    if (r.mesh_name == "far_water") {
      ++tiles;
      EXPECT_EQ(r.material, water);
    }
  });
  EXPECT_EQ(tiles, 1599u);
  // These are the counts for a game without debug mode. DebugModeAddsTheTestPumpRecipe shows that
  // debug mode adds one recipe to the 19.
  EXPECT_EQ(g.items.size(), 6u);
  EXPECT_EQ(g.recipes.size(), 19u);
  EXPECT_EQ(g.spells.size(), 5u);
  EXPECT_FALSE(g.ui_state->is_menu());
  // A new game starts with the worker ready, so its first frame may send a step.
  EXPECT_TRUE(g.worker_ready);
  EXPECT_FALSE(g.save_pending);
  EXPECT_TRUE(g.ui_visible);
  EXPECT_FALSE(g.fly);
  EXPECT_EQ(g.name, "garden");
  EXPECT_EQ(g.fov, 60.0f);
  EXPECT_FALSE(g.resources.shapes.entries().empty());
  // Creation leaves exactly one entry in the update registry's dirty list.
  EXPECT_TRUE(g.update_registry.dirty().size() == 1u);
}

TEST(GameCreate, TheWaterColumnsHaveHadOneDayOfEvaporation) {
  // Soil up to 4, a pond of water columns on it: the game's columns are the parts' after one day.
  auto expected = game::NewGameParts::create(small_world(32, 32, 32, 4), {}, {}).terrain_data.water2;
  // Without any columns the comparison would pass whether or not the day had run.
  ASSERT_GT(expected.columns().count(), 0u);
  (void)expected.day_update();
  GameHarness h(small_world(32, 32, 32, 4));
  EXPECT_TRUE(h.game->terrain_data.water2 == expected);
  EXPECT_EQ(h.game->terrain_data.material.shape(), (base::Array3<TerrainCell>::Shape{32, 32, 32}));
}

TEST(GameCreate, DebugModeAddsTheTestPumpRecipe) {
  GameHarness h(small_world(), true);
  EXPECT_EQ(h.game->recipes.size(), 20u);
  EXPECT_TRUE(h.game->recipes.contains("test_pump"));
}

TEST(GameCreate, VoxelColoursFollowTheCellTable) {
  using C = TerrainCell;
  // Each colour is packed with red in the low byte and alpha in the high byte. Soil's (180, 132,
  // 90, 255) becomes 0xFF5A84B4. Walkway and BeamY share soil's colour at alpha 76, and air is
  // white at alpha 0.
  const std::vector<std::pair<C, std::array<int, 4>>> table = {
      {C::Air, {255, 255, 255, 0}},        {C::Concrete, {160, 155, 153, 255}}, {C::ConcreteBox, {160, 155, 153, 255}},
      {C::Color1, {223, 112, 37, 255}},    {C::Color2, {172, 49, 49, 255}},     {C::Color3, {98, 155, 255, 255}},
      {C::Metal, {47, 95, 130, 255}},      {C::Gabion, {47, 95, 130, 255}},     {C::Soil, {180, 132, 90, 255}},
      {C::Walkway, {180, 132, 90, 76}},    {C::BeamY, {180, 132, 90, 76}}};
  for (const auto& [cell, rgba] : table) {
    const std::uint32_t c = game::detail::voxel_colour(cell);
    EXPECT_EQ(c, std::uint32_t(rgba[0]) | std::uint32_t(rgba[1]) << 8 | std::uint32_t(rgba[2]) << 16 |
                     std::uint32_t(rgba[3]) << 24)
        << base::terrain_cell::name(cell);
  }
}

TEST(GameCreate, FarWaterCoversAnUnevenWorldAtEveryLevel) {
  // The world is 96 × 160 cells. The coarsest level steps 8 cells, which gives (96/8+1)·(160/8+1)
  // = 13·21 vertices and 12·20 quads of 6 indices.
  const auto levels = game::detail::far_water_levels(96, 160);
  const auto& coarse = levels[3].first;
  EXPECT_EQ(coarse.vertices->size(), 13u * 21u);
  EXPECT_EQ(coarse.indices.size(), 12u * 20u * 6u);
  float max_x = 0, max_z = 0;
  for (const auto& v : *coarse.vertices) {
    max_x = std::max(max_x, v.position.x);
    max_z = std::max(max_z, v.position.z);
    EXPECT_FLOAT_EQ(v.position.y, 6.4f);
  }
  // At 0.32 per cell, the mesh must reach the far edge on both axes even though they differ in
  // length.
  EXPECT_FLOAT_EQ(max_x, 96 * 0.32f);
  EXPECT_FLOAT_EQ(max_z, 160 * 0.32f);
}

// A component that, when destroyed, checks whether the worker already has its Quit.
struct Probe {
  // The log is shared by every probe and the test. It counts destructions and how many Quit
  // commands were already in the worker's channel at each one.
  struct Log {
    game::update_loop::CommandReceiver* rx = nullptr;
    int destroyed = 0;
    int quit_before = 0;
  };
  std::shared_ptr<Log> log;
  explicit Probe(std::shared_ptr<Log> l) : log(std::move(l)) {}
  Probe(Probe&&) noexcept = default;
  Probe& operator=(Probe&&) noexcept = default;
  ~Probe() {
    // A moved-from probe holds an empty pointer after the default move, so spawning a temporary
    // counts only the probe that the world keeps.
    if (!log) return;
    ++log->destroyed;
    // Drains every pending command. A Quit found here was sent while this entity still existed.
    while (auto c = log->rx->try_recv())
      if (std::holds_alternative<game::update_loop::Command::Quit>(c->value)) ++log->quit_before;
  }
};

TEST(GameTeardown, SendsQuitOnceAfterEveryEntityIsGone) {
  GameHarness h;
  auto log = std::make_shared<Probe::Log>();
  log->rx = &*h.worker_rx;
  // Before teardown, the harness has already drained nothing from worker_rx. Any Quit sent early
  // would be seen by the first probe destroyed.
  for (int i = 0; i < 3; ++i) h.game->world.spawn(Probe(log));
  h.game.reset();
  EXPECT_EQ(log->destroyed, 3);
  EXPECT_EQ(log->quit_before, 0);
  int quits = 0;
  for (;;) {
    auto c = h.worker_rx->try_recv();
    if (!c) {
      EXPECT_EQ(c.error(), base::RecvError::Disconnected);  // the game's sender is released too
      break;
    }
    quits += std::holds_alternative<game::update_loop::Command::Quit>(c->value);
  }
  EXPECT_EQ(quits, 1);
  // The send fails because the game released its receiving end along with its sender.
  EXPECT_FALSE(h.worker_tx->send(game::update_loop::DrawData{game::update_loop::DrawData::Done{}}));
}

TEST(GameTeardown, TheRealWorkerEndsWithTheGame) {
  auto [tx, rx] = base::channel<RenderCommand>();
  auto g = game::Game::create(game::NewGameParts::create(small_world(), {}, {}), tx, "garden", 45.0f, false);
  g.reset();  // joins the worker; a hang here fails by timeout
  SUCCEED();
}

TEST(NewGame, TheStartIsLiftedOutOfBlocksAndIntoTheWorld) {
  base::Array3<TerrainCell> cells({32, 32, 32}, TerrainCell::Air);
  for (std::size_t y = 0; y < 10; ++y) cells(10, y, 10) = TerrainCell::Concrete;  // a spire
  cells(10, 11, 10) = TerrainCell::Concrete;  // a one-voxel gap at 10 is too low for the player
  for (std::size_t y = 0; y < 32; ++y) cells(20, y, 20) = TerrainCell::Concrete;  // a full column
  struct Case {
    glm::ivec3 start;
    glm::ivec3 expected;
  };
  // x and z are held one cell inside each edge, so -5 becomes 1 and 40 becomes 30 in a 32-wide
  // world. A start with no room or above the world goes to y 31, the top cell.
  const Case cases[] = {
      {{10, 5, 10}, {10, 12, 10}},   // inside the spire, past the low gap
      {{10, 20, 10}, {10, 20, 10}},  // already open
      {{12, 50, 18}, {12, 31, 18}},  // above a small world: its top
      {{-5, 3, 40}, {1, 3, 30}},     // outside on x and z: moved inside
      {{20, 3, 20}, {20, 31, 20}},   // no room anywhere: the top
  };
  for (const Case& c : cases) EXPECT_EQ(game::lift_start(cells, c.start), c.expected) << c.start.x << c.start.y;
}

}  // namespace
