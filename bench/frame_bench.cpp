// The systems of one game frame (no day change, no plant step) on the generated 128 x 128 x 128
// test world of game/test/water_worlds.hpp, with the player and 200 loose bodies resting on it:
// the water step and its mesh, the physics step, player movement, the chunk update of the four
// terrain layers, the debug lines and the render objects; and the same right after a one-voxel
// edit. Sent commands are drained outside the timing. Each system's mean time is reported as a
// counter in milliseconds. Run from the repository root (the terrain layers read data/models).
// Target: a median frame of at most 4 ms (a quarter of the 60 fps budget).
//
// BM_GameFrame times the whole Game::frame on a generated 128 x 128 x 128 world with a garden of
// 100 plants grown for a few days through the real plant worker (the game's own intake takes
// their meshes in) and 200 loose items settled on the ground; the frames timed change no day.
// Each stage's mean time (the frame's stage scopes) is reported as a counter in milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "base/debug_draw.hpp"
#include "base/random.hpp"
#include "bench/profiling.hpp"
#include "game/components.hpp"
#include "game/components/chunked_mesh.hpp"
#include "game/frame_stages.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/item.hpp"
#include "game/new_game.hpp"
#include "game/physics.hpp"
#include "game/player_record.hpp"
#include "game/system/chunked_update.hpp"
#include "game/system/debug_draw.hpp"
#include "game/system/player/movement.hpp"
#include "game/test/water_worlds.hpp"
#include "game/water_mesh.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/cubes.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"
#include "terrain_gen/generate.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using Clock = std::chrono::steady_clock;

int ground_top(const base::Array3<TerrainCell>& cells, int x, int z) {
  for (int y = static_cast<int>(cells.ny()) - 1; y >= 0; --y)
    if (cells(x, y, z) != TerrainCell::Air) return y;
  return 0;
}

game::material::Material named(std::string pipeline) {
  game::material::Material m;
  m.pipeline = std::move(pipeline);
  return m;
}

struct World {
  World() : terrain(game::test::hills_and_lake_world()), registry(size()) {
    const auto& cells = terrain.material;
    const glm::ivec3 s = size();
    layers.push_back(game::objects::TerrainLayer::create(entities, materials, s, "blocks", named("blocks"),
                                                         std::make_unique<mesh::terrain::cubes::Cubes>()));
    layers.push_back(game::objects::TerrainLayer::create(entities, materials, s, "soil", named("soil"),
                                                         std::make_unique<mesh::terrain::soil::Soil>()));
    layers.push_back(game::objects::TerrainLayer::create(entities, materials, s, "walkway", named("walkway"),
                                                         std::make_unique<mesh::terrain::walkway::Walkway>()));
    layers.push_back(game::objects::TerrainLayer::create(entities, materials, s, "beams", named("beams"),
                                                         std::make_unique<mesh::terrain::beams::Beams>()));
    player = game::spawn_player(entities, {40, ground_top(cells, 40, 40) + 1, 40});
    lines = entities.spawn(game::components::Base{});
    base::random::Rng rng(7);
    const auto material = game::components::get_material_id(materials, named("items"));
    for (int i = 0; i < 200; ++i) {
      const int x = 20 + static_cast<int>(rng.next_u32() % 88), z = 20 + static_cast<int>(rng.next_u32() % 88);
      const glm::vec3 p(x * 0.32f + 0.16f, (ground_top(cells, x, z) + 2) * 0.32f, z * 0.32f + 0.16f);
      game::physics::Physics body;
      body.shape = game::physics::shape::Box{glm::vec3(0.1f)};
      body.sleep = true;
      entities.spawn(game::components::Base{"item", glm::translate(glm::mat4(1.0f), p)},
                     game::components::MeshRender{material, {1, 1, 1, 1}, std::string("block_items/Soil"), true}, body);
    }
    for (int i = 0; i < 240; ++i) frame(nullptr);
  }

  glm::ivec3 size() const {
    return {static_cast<int>(terrain.material.nx()), static_cast<int>(terrain.material.ny()),
            static_cast<int>(terrain.material.nz())};
  }

  template <typename F>
  void timed(std::map<std::string, double>* totals, const char* name, F&& f) {
    const auto start = Clock::now();
    f();
    if (totals != nullptr) (*totals)[name] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // One frame of the systems, in the frame's order; stage times are added to `totals`.
  void frame(std::map<std::string, double>* totals) {
    timed(totals, "water_ms", [&] {
      terrain.water2.update(static_cast<float>(current_frame), water);
      auto surface = terrain.water2.update_mesh(water, water_scratch);
      game::render::send(render_tx, {game::render::RenderCommand::UploadMesh{std::move(surface.mesh),
                                                                             game::render::MeshTarget::by_entity(lines)}});
    });
    timed(totals, "physics_ms", [&] { game::physics::update_physics(entities, terrain); });
    timed(totals, "movement_ms", [&] {
      game::system::player::movement::update(entities, player, terrain, {60.0f, false, false, float(current_frame)}, {});
    });
    timed(totals, "chunk_updates_ms",
          [&] { game::system::chunked_update::update(registry, layers, terrain.material, entities, render_tx); });
    timed(totals, "debug_lines_ms",
          [&] { game::system::debug_draw::update(base::debug_draw::DEBUG_DRAW, lines, render_tx); });
    timed(totals, "render_objects_ms", [&] {
      auto groups = game::render::get_render_objects(entities, materials);
      benchmark::DoNotOptimize(groups);
    });
    ++current_frame;
  }

  void drain() {
    while (channel.second.try_recv()) {
    }
  }

  game::terrain_data::TerrainData terrain;
  game::system::chunked_update::UpdateRegistry registry;
  game::ecs::EntityStore entities;
  game::material::MaterialStore materials;
  game::objects::Terrain layers;
  game::ecs::Entity player;
  game::ecs::Entity lines;
  game::water2::WaterUpdate water;
  game::water2::MeshScratch water_scratch;
  std::uint64_t current_frame = 0;
  std::pair<game::render::RenderSender, game::render::RenderReceiver> channel =
      base::channel<game::render::RenderCommand>();
  game::render::RenderSender& render_tx = channel.first;
};

World& world() {
  static World w;
  return w;
}

void report(benchmark::State& state, const std::map<std::string, double>& totals) {
  for (const auto& [stage, total] : totals) state.counters[stage] = total / static_cast<double>(state.iterations());
}

void BM_FrameSystems(benchmark::State& state) {
  World& w = world();
  std::map<std::string, double> totals;
  for (auto _ : state) {
    w.frame(&totals);
    state.PauseTiming();
    w.drain();
    state.ResumeTiming();
  }
  report(state, totals);
}
BENCHMARK(BM_FrameSystems)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FrameSystemsAfterEdit(benchmark::State& state) {
  World& w = world();
  auto& cells = w.terrain.material;
  const glm::ivec3 p{64, ground_top(cells, 64, 40) + 1, 40};
  std::map<std::string, double> totals;
  bool filled = false;
  for (auto _ : state) {
    state.PauseTiming();
    filled = !filled;
    cells(p.x, p.y, p.z) = filled ? TerrainCell::Concrete : TerrainCell::Air;
    w.terrain.water2.update_terrain_single(cells, p);
    w.registry.mark_dirty(p);
    state.ResumeTiming();
    w.frame(&totals);
    state.PauseTiming();
    w.drain();
    state.ResumeTiming();
  }
  report(state, totals);
}
BENCHMARK(BM_FrameSystemsAfterEdit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The game built from a generated world, its garden grown and its items settled.
struct GrownGame {
  static constexpr int kPlants = 100;
  static constexpr int kItems = 200;
  static constexpr int kDays = 6;

  class NullBuffer final : public std::streambuf {
   protected:
    int overflow(int c) override { return c; }
  };

  GrownGame() {
    base::random::seed_thread(11);
    NullBuffer null;
    std::ostream out(&null);
    terrain_gen::World generated = terrain_gen::generate_world_from_seed(4242, out);
    game::NewGameParts parts = game::NewGameParts::create({std::move(generated.cells), generated.start});
    sow(parts);
    auto [tx, rx] = base::channel<game::render::RenderCommand>();
    render_rx.emplace(std::move(rx));
    g = game::Game::create(std::move(parts), std::move(tx), "bench", 60.0f, false);
    // The days go through the worker as the run key would send them; each waits for its Done.
    for (int day = 0; day < kDays; ++day) {
      game::player_input::PlayerInput run;
      run.run_simulation = true;
      settle(1, run);
      while (!g->worker_ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        settle(1, {});
      }
    }
    scatter_items();
    settle(300, {});
    g->world.each<const game::components::chunked_mesh::ChunkedMesh>(
        [&](game::ecs::Entity, const game::components::chunked_mesh::ChunkedMesh& mesh) {
          plant_chunks += static_cast<double>(mesh.chunks.size());
        });
  }

  // Plants of every species in turn on the open soil around the start, one per 3 x 3 voxels.
  void sow(game::NewGameParts& parts) {
    const auto& cells = parts.terrain_data.material;
    const auto species = parts.species.size();
    const auto start = glm::ivec2(parts.terrain_data.material.nx() / 2, parts.terrain_data.material.nz() / 2);
    int sown = 0;
    for (int ring = 0; ring < 40 && sown < kPlants; ++ring)
      for (int dx = -ring; dx <= ring && sown < kPlants; ++dx)
        for (int dz = -ring; dz <= ring && sown < kPlants; ++dz) {
          if (std::max(std::abs(dx), std::abs(dz)) != ring) continue;
          const int x = start.x + 3 * dx, z = start.y + 3 * dz;
          if (x < 2 || z < 2 || x >= static_cast<int>(cells.nx()) - 2 || z >= static_cast<int>(cells.nz()) - 2) continue;
          const int top = ground_top(cells, x, z);
          if (cells(x, top, z) != TerrainCell::Soil || parts.terrain_data.water2.water_level_at_position(
                                                           glm::vec3(x + 0.5f, top + 1.5f, z + 0.5f) * 0.32f, 0.0f) >
                                                           (top + 1.0f) * 0.32f)
            continue;
          parts.garden.new_plants.emplace_back(
              libvirid::plant::species::SpeciesIndex{static_cast<std::uint64_t>(sown) % species},
              glm::vec3(x + 0.5f, top + 1.0f, z + 0.5f) * 0.32f);
          ++sown;
        }
    plants = sown;
  }

  // Loose items of a few kinds dropped over the ground near the player.
  void scatter_items() {
    const auto& cells = g->terrain_data.material;
    const char* kinds[] = {"soil", "concrete", "soil", "metal"};
    base::random::Rng rng(3);
    const glm::vec3 centre = glm::vec3(game::get_player(g->world, g->cache.player).camera.origin) / 0.32f;
    for (int i = 0; i < kItems; ++i) {
      const int x = std::clamp(static_cast<int>(centre.x) - 20 + static_cast<int>(rng.next_u32() % 40), 2, 125);
      const int z = std::clamp(static_cast<int>(centre.z) - 20 + static_cast<int>(rng.next_u32() % 40), 2, 125);
      const glm::vec3 p(x * 0.32f + 0.16f, (ground_top(cells, x, z) + 2) * 0.32f, z * 0.32f + 0.16f);
      const std::string_view kind = kinds[i % 4];
      if (!g->items.contains(std::string(kind))) continue;
      game::items::create_with_transform(*g, glm::translate(glm::mat4(1.0f), p), kind);
      ++items;
    }
  }

  void settle(int frames, const game::player_input::PlayerInput& input) {
    for (int i = 0; i < frames; ++i) {
      g->last_save = Clock::now() + std::chrono::hours(24);  // no autosave while measured
      g->frame(input);
      drain();
    }
  }

  void drain() {
    while (render_rx->try_recv()) {
    }
  }

  std::optional<game::render::RenderReceiver> render_rx;
  std::unique_ptr<game::Game> g;
  int plants = 0;
  int items = 0;
  double plant_chunks = 0;
};

// Adds up the time of each stage of the frames on this thread.
class StageTimes final : public game::frame_stages::StageObserver {
 public:
  void enter(std::string_view) override { starts_.push_back(Clock::now()); }
  void leave(std::string_view stage) override {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - starts_.back()).count();
    starts_.pop_back();
    for (auto& [name, total] : totals_)
      if (name == stage) {
        total += ms;
        return;
      }
    totals_.emplace_back(stage, ms);
  }
  const std::vector<std::pair<std::string_view, double>>& totals() const { return totals_; }

 private:
  std::vector<Clock::time_point> starts_;
  std::vector<std::pair<std::string_view, double>> totals_;
};

// Times Game::frame with empty input, calling `before` (untimed) ahead of every frame.
template <typename F>
void run_game_frames(benchmark::State& state, GrownGame& grown, F&& before) {
  StageTimes times;
  game::frame_stages::StageObserver* previous = game::frame_stages::set_stage_observer(&times);
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    grown.g->frame({});
    state.PauseTiming();
    grown.drain();
    grown.g->last_save = Clock::now() + std::chrono::hours(24);
    state.ResumeTiming();
  }
  game::frame_stages::set_stage_observer(previous);
  for (const auto& [stage, total] : times.totals())
    state.counters[std::string(stage) + "_ms"] = total / static_cast<double>(state.iterations());
  state.counters["plants_sown"] = grown.plants;
  state.counters["plant_chunks"] = grown.plant_chunks;
  state.counters["loose_items"] = grown.items;
}

GrownGame& grown_game() {
  static GrownGame grown;
  return grown;
}

void BM_GameFrame(benchmark::State& state) {
  run_game_frames(state, grown_game(), [] {});
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Every timed frame follows a block placed or taken away (by turns) on the ground beside the
// garden, through the game's own cell edit.
void BM_GameFrameAfterEdit(benchmark::State& state) {
  GrownGame& grown = grown_game();
  const auto& cells = grown.g->terrain_data.material;
  const int x = static_cast<int>(cells.nx()) / 2 + 1, z = static_cast<int>(cells.nz()) / 2 + 1;
  const glm::ivec3 p{x, ground_top(cells, x, z) + 1, z};
  bool filled = false;
  run_game_frames(state, grown, [&] {
    filled = !filled;
    game::items::block::place_cell(*grown.g, p, filled ? TerrainCell::Concrete : TerrainCell::Air);
  });
}
BENCHMARK(BM_GameFrameAfterEdit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
