// The systems of one game frame (no day change, no plant step) on the generated 128 x 128 x 128
// test world of game/test/water_worlds.hpp, with the player and 200 loose bodies resting on it:
// the water step and its mesh, the physics step, player movement, the chunk update of the four
// terrain layers, the debug lines and the render objects; and the same right after a one-voxel
// edit. Sent commands are drained outside the timing. Each system's mean time is reported as a
// counter in milliseconds. Run from the repository root (the terrain layers read data/models).
// Target: a median frame of at most 4 ms (a quarter of the 60 fps budget).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "base/debug_draw.hpp"
#include "base/random.hpp"
#include "game/components.hpp"
#include "game/new_game.hpp"
#include "game/physics.hpp"
#include "game/system/chunked_update.hpp"
#include "game/system/debug_draw.hpp"
#include "game/system/player/movement.hpp"
#include "game/test/water_worlds.hpp"
#include "game/water_mesh.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/cubes.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"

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

}  // namespace
