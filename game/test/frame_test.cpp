// Whole game frames on a small world, with the render channel's receiving end as the renderer and
// the test standing in for the plant worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/debug_draw.hpp"
#include "game/components.hpp"
#include "game/frame_stages.hpp"
#include "game/items/inventory.hpp"
#include "game/items/seeds.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::frame_stages::StageObserver;
using game::player_input::PlayerInput;
using game::render::RenderCommand;
using game::test::GameHarness;

// Records the stages that Game::frame runs directly.
struct Recorder final : StageObserver {
  Recorder() { previous = game::frame_stages::set_stage_observer(this); }
  ~Recorder() override { game::frame_stages::set_stage_observer(previous); }
  void enter(std::string_view stage) override {
    if (depth++ == 1) stages.emplace_back(stage);
  }
  void leave(std::string_view) override { --depth; }

  StageObserver* previous = nullptr;
  int depth = 0;
  std::vector<std::string> stages;
};

template <typename T>
std::vector<T> of(const std::vector<RenderCommand>& sent) {
  std::vector<T> out;
  for (const auto& c : sent)
    if (const T* t = std::get_if<T>(&c.value)) out.push_back(*t);
  return out;
}

std::vector<game::update_loop::Command> commands(GameHarness& h) {
  std::vector<game::update_loop::Command> out;
  while (auto c = h.worker_rx->try_recv()) out.push_back(std::move(*c));
  return out;
}

PlayerInput key(std::size_t f) {
  PlayerInput input;
  input.function_keys[f] = true;
  return input;
}

game::components::Player& player(GameHarness& h) {
  return *h.game->world.get<game::components::Player>(h.game->cache.player);
}

TEST(GameFrame, RunsItsStagesInTheirFixedOrder) {
  GameHarness h;
  Recorder recorder;
  PlayerInput input;
  input.run_simulation = true;  // the step request and the simulation view run too
  h.game->frame(input);
  const std::vector<std::string> expected = {
      "update_water", "debug_light",     "autosave",      "help",           "toggle_hud",     "save_key",
      "toggle_fly",   "building_occupancy", "support", "update_physics", "update_expanding", "player_movement",
      "loose_items", "update_shrinking", "shrinker::update", "interaction", "pipes::update_water", "chunk_updates",
      "debug_lines",
      "render_objects", "handle_data_rx", "step_plants",   "despawn_queue",  "send_frame_data"};
  EXPECT_EQ(recorder.stages, expected);
}

TEST(GameFrame, SendsOneFrameDataLastWithTheFramesLists) {
  GameHarness h;
  (void)h.drain();
  // The flow step of this frame, run on a copy: its moisture marks are the frame's list.
  game::water2::Water2 water = h.game->terrain_data.water2;
  const std::vector<std::uint32_t> marks = water.update(0.0f).moisture_marks;
  h.game->particles.push_back({"smoke", {game::render::ParticleInfo{}}});

  h.game->frame({});
  const auto sent = h.drain();
  ASSERT_FALSE(sent.empty());
  const auto* data = std::get_if<RenderCommand::FrameData>(&sent.back().value);
  ASSERT_NE(data, nullptr) << "the frame data ends the frame";
  EXPECT_EQ(of<RenderCommand::FrameData>(sent).size(), 1u);

  ASSERT_EQ(data->moisture_updates.size(), marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i)
    EXPECT_EQ(0, std::memcmp(data->moisture_updates[i].data(), &marks[i], 4)) << i;
  ASSERT_EQ(data->particles.size(), 1u);
  EXPECT_EQ(data->particles[0].particle_type, "smoke");
  EXPECT_TRUE(h.game->particles.empty());
  EXPECT_TRUE(h.game->water_particles.empty());

  ASSERT_TRUE(data->state);
  const game::render::State& state = *data->state;
  EXPECT_EQ(state.frame, 1.0f);
  EXPECT_EQ(state.camera, player(h).camera);
  ASSERT_FALSE(state.groups.empty());
  for (std::size_t i = 1; i < state.groups.size(); ++i)
    EXPECT_LT(state.groups[i - 1].material_id, state.groups[i].material_id);
  // The terrain's chunk entities are drawn by their own meshes, which this frame uploaded.
  const game::ecs::Entity chunk = h.game->cache.terrain[0].chunk(0, 0);
  bool drawn = false;
  for (const auto& g : state.groups)
    for (const auto& o : g.objects) drawn = drawn || o.mesh == game::render::MeshTarget::by_entity(chunk);
  EXPECT_TRUE(drawn);

  // The water mesh and the debug lines are uploaded every frame.
  std::set<game::ecs::Entity> uploaded;
  for (const auto& u : of<RenderCommand::UploadMesh>(sent))
    if (const auto* e = std::get_if<game::render::MeshTarget::ByEntity>(&u.target.value)) uploaded.insert(e->entity);
  EXPECT_TRUE(uploaded.contains(h.game->cache.water_entity));
  EXPECT_TRUE(uploaded.contains(h.game->cache.debug_draw_entity));

  h.game->frame({});
  const auto next = of<RenderCommand::FrameData>(h.drain());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].state->frame, 2.0f);
}

TEST(GameFrame, AnEditIsRemeshedInTheNextFrameOnlyWhereItTouches) {
  GameHarness h;
  h.game->frame({});
  (void)h.drain();
  const glm::ivec3 p{20, 4, 5};
  h.game->terrain_data.material(p.x, p.y, p.z) = base::terrain_cell::TerrainCell::Concrete;
  h.game->update_registry.mark_dirty(p);
  h.game->frame({});
  const auto sent = h.drain();

  const auto partial = of<RenderCommand::PartialVoxelUpdate>(sent);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].start, p - 1);
  EXPECT_EQ(partial[0].voxels(1, 1, 1), game::system::chunked_update::gi_albedo(base::terrain_cell::TerrainCell::Concrete));

  std::set<game::ecs::Entity> chunks;
  for (const auto& layer : h.game->cache.terrain) chunks.insert(layer.chunks.begin(), layer.chunks.end());
  std::vector<game::render::MeshTarget> got;
  for (const auto& u : of<RenderCommand::UploadMesh>(sent))
    if (const auto* e = std::get_if<game::render::MeshTarget::ByEntity>(&u.target.value); e && chunks.contains(e->entity))
      got.push_back(u.target);
  std::vector<game::render::MeshTarget> expected;
  for (const auto& layer : h.game->cache.terrain) expected.push_back(game::render::MeshTarget::by_entity(layer.chunk(1, 0)));
  EXPECT_EQ(got, expected) << "one chunk, once per layer";
}

TEST(GameFrame, AStepGoesOutOnlyWhenTheWorkerIsReadyAndTheGardenMayGrow) {
  GameHarness h;
  (void)commands(h);
  const auto steps = [&] {
    int n = 0;
    for (const auto& c : commands(h)) n += std::holds_alternative<game::update_loop::Command::Step>(c.value);
    return n;
  };
  PlayerInput run;
  run.run_simulation = true;
  base::debug_draw::DEBUG_DRAW.draw.points.push_back({});

  h.game->frame(run);
  EXPECT_EQ(steps(), 1);
  EXPECT_FALSE(h.game->worker_ready);
  {
    std::lock_guard lock(base::debug_draw::DEBUG_DRAW.mutex);
    EXPECT_TRUE(base::debug_draw::DEBUG_DRAW.draw.points.empty()) << "the simulation view took the points";
  }
  h.game->frame(run);
  EXPECT_EQ(steps(), 0) << "no second step before Done";
  h.deliver(game::update_loop::DrawData{game::update_loop::DrawData::Done{}});
  h.game->frame(run);
  EXPECT_EQ(steps(), 1);

  // Without the run key only a negative energy lets the garden grow.
  h.deliver(game::update_loop::DrawData{game::update_loop::DrawData::Done{}});
  player(h).energy = 0.0f;
  h.game->frame({});
  EXPECT_EQ(steps(), 0);
  player(h).energy = -0.5f;
  h.game->frame({});
  EXPECT_EQ(steps(), 1);
}

// Every request the worker answers with Done (a seed sown, moss planted, the light debug
// request) holds the next step back until its Done has come, and a Done that answers one of them
// never lets a second step go out while a step runs: the garden would grow a day ahead of the
// day counter, and each request made amid the simulation would queue one more day.
TEST(GameFrame, AStepWaitsForTheAnswerOfEveryEarlierRequest) {
  using game::items::seeds::MossSeedAction;
  using game::items::seeds::SeedAction;
  using libvirid::plant::species::SpeciesIndex;
  struct Case {
    const char* name;
    std::function<void(game::Game&)> request;  // sends one request the worker answers with Done
  };
  const glm::ivec3 soil(16, 3, 16);  // the top soil of the small world
  const game::world_picking::Hit hit =
      game::world_picking::BlockHit{1.0f, (glm::vec3(soil) + glm::vec3(0.5f, 1.0f, 0.5f)) * 0.32f, soil, {0, 1, 0}};
  PlayerInput use;
  use.use_item = true;
  const std::vector<Case> cases = {
      {"a seed sown", [&](game::Game& g) { ASSERT_TRUE(SeedAction("axemint", SpeciesIndex{0}).action(g, use, hit, false)); }},
      {"moss planted",
       [&](game::Game& g) { ASSERT_TRUE(MossSeedAction("moss", SpeciesIndex{0}).action(g, use, hit, false)); }},
      {"the light debug request", [](game::Game& g) { g.frame(key(2)); }},
  };
  PlayerInput run;
  run.run_simulation = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameHarness h(game::test::small_world(), true);
    h.game->world.get<game::items::inventory::Inventory>(h.game->cache.player)->items = {{"axemint", 9}, {"moss", 9}};
    (void)commands(h);
    const auto sent = [&] {
      int steps = 0, others = 0;
      for (const auto& command : commands(h))
        (std::holds_alternative<game::update_loop::Command::Step>(command.value) ? steps : others) += 1;
      return std::pair{steps, others};
    };
    const auto done = [&] { h.deliver(game::update_loop::DrawData{game::update_loop::DrawData::Done{}}); };

    c.request(*h.game);
    ASSERT_EQ(sent().second, 1);
    h.game->frame(run);
    EXPECT_EQ(sent().first, 0) << "a step before the request was answered";
    done();
    h.game->frame(run);
    EXPECT_EQ(sent().first, 1);

    // Amid the step: the request's answer comes after the step's.
    c.request(*h.game);
    ASSERT_EQ(sent().second, 1);
    done();  // the step's
    h.game->frame(run);
    EXPECT_EQ(sent().first, 0) << "a second step while the request is unanswered";
    EXPECT_FALSE(h.game->worker_ready);
    done();  // the request's
    h.game->frame(run);
    EXPECT_EQ(sent().first, 1);
    h.game->frame(run);
    EXPECT_EQ(sent().first, 0) << "one step a Done";
  }
}

TEST(GameFrame, FunctionKeysToggleTheHudAndDebugFeatures) {
  GameHarness plain;
  plain.game->frame(key(1));  // F2 hides
  EXPECT_FALSE(plain.game->ui_visible);
  EXPECT_FALSE(plain.game->terminal.cells().empty());
  plain.game->frame(key(1));  // and shows again
  EXPECT_TRUE(plain.game->ui_visible);
  (void)commands(plain);
  plain.game->frame(key(7));  // F8 without debug mode: nothing
  plain.game->frame(key(2));  // F3 without debug mode: nothing
  EXPECT_FALSE(plain.game->fly);
  EXPECT_TRUE(commands(plain).empty());

  GameHarness debug(game::test::small_world(), true);
  (void)commands(debug);
  debug.game->frame(key(7));
  EXPECT_TRUE(debug.game->fly);
  debug.game->frame(key(2));
  const auto sent = commands(debug);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<game::update_loop::Command::DebugLight>(sent[0].value));
}

// The stage only decides when to save; the save shows its own outcome (save_game_test).
TEST(GameFrame, AutosaveRenewsASaveOlderThanItsPeriodAndRestartsThePeriodEitherWay) {
  using namespace std::chrono_literals;
  GameHarness h;
  game::Game& g = *h.game;
  const auto now = std::chrono::steady_clock::now();
  static int saves = 0;
  saves = 0;
  const auto ok = [](game::Game&) { ++saves; return true; };
  const auto failed = [](game::Game&) { ++saves; return false; };

  g.last_save = now - 300s;
  game::frame_stages::autosave(g, now, ok);
  EXPECT_EQ(saves, 0) << "exactly 300 s is not yet due";
  g.last_save = now + 10s;
  game::frame_stages::autosave(g, now, ok);
  EXPECT_EQ(saves, 0) << "a last save in the future counts as none passed";

  g.last_save = now - 301s;
  game::frame_stages::autosave(g, now, failed);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(g.last_save, now) << "the period restarts either way";
  game::frame_stages::autosave(g, now + 1s, ok);
  EXPECT_EQ(saves, 1) << "a failed save restarts the period too";

  g.last_save = now - 301s;
  game::frame_stages::autosave(g, now, ok);
  EXPECT_EQ(saves, 2);
  game::frame_stages::autosave(g, now + 1s, ok);
  EXPECT_EQ(saves, 2);
}

}  // namespace
