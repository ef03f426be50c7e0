// Benchmarks of starting a new game on a generated 128³ world, the wait between "New game" and
// the first frame: the world generation, the new-game parts (player, water columns, garden), the
// game's construction, and the heavier steps of construction on their own (the colour volume,
// the two water meshes, the four terrain layers with their models, the shape store, the check that
// the terrain fits the renderer's mesh buffers). The figure
// to watch is the construction's time against the generation's (at most three times as long).
#include <ostream>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/objects/terrain_layer.hpp"
#include "game/terrain_capacity.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"
#include "terrain_gen/generate.hpp"

namespace {

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

terrain_gen::World world() {
  NullBuffer null;
  std::ostream out(&null);
  return terrain_gen::generate_world_from_seed(4242, out);
}

game::NewGameParts parts() {
  terrain_gen::World w = world();
  return game::NewGameParts::create({std::move(w.cells), w.start});
}

void BM_GenerateWorld(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(world());
}
BENCHMARK(BM_GenerateWorld)->Unit(benchmark::kMillisecond);

void BM_NewGameParts(benchmark::State& state) {
  const terrain_gen::World w = world();
  for (auto _ : state) {
    auto p = game::NewGameParts::create({w.cells, w.start});
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_NewGameParts)->Unit(benchmark::kMillisecond);

// The whole construction, the plant worker's start included (its announcement runs on its own
// thread and is not waited for); the teardown is left out.
void BM_GameCreate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    game::NewGameParts p = parts();
    auto [tx, rx] = base::channel<game::render::RenderCommand>();
    state.ResumeTiming();
    auto g = game::Game::create(std::move(p), tx, "bench", 45.0f, false);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GameCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check that the world's terrain fits the renderer's mesh buffers, made before the game is
// built (the layers' models read included).
void BM_StepTerrainCapacity(benchmark::State& state) {
  const terrain_gen::World w = world();
  bool fits = false;
  for (auto _ : state) fits = game::terrain_capacity::check_world(w.cells).has_value();
  state.counters["fits"] = fits ? 1.0 : 0.0;
  const auto processors = game::objects::layer_processors();
  std::vector<const mesh::terrain::TerrainProcessor*> p;
  for (const auto& one : processors) p.push_back(one.get());
  const auto need = game::terrain_capacity::bytes_of(game::terrain_capacity::world_size(w.cells, p));
  state.counters["vertex_MB"] = static_cast<double>(need.vertex) / 1e6;
  state.counters["index_MB"] = static_cast<double>(need.index) / 1e6;
}
BENCHMARK(BM_StepTerrainCapacity)->Unit(benchmark::kMillisecond);

// The same check for one block built on the surface of the running game, before it is placed.
void BM_CheckBuild(benchmark::State& state) {
  game::NewGameParts p = parts();
  auto [tx, rx] = base::channel<game::render::RenderCommand>();
  auto g = game::Game::create(std::move(p), tx, "bench", 45.0f, false);
  const glm::ivec3 v(64, 0, 64);
  const auto& cells = g->terrain_data.material;
  int y = static_cast<int>(cells.ny()) - 2;
  while (y > 1 && cells(64, static_cast<std::size_t>(y), 64) == base::terrain_cell::TerrainCell::Air) --y;
  const glm::ivec3 above(v.x, y + 1, v.z);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        game::terrain_capacity::check_build(*g, std::span(&above, 1), base::terrain_cell::TerrainCell::Concrete));
}
BENCHMARK(BM_CheckBuild)->Unit(benchmark::kMicrosecond);

void BM_StepVoxelColours(benchmark::State& state) {
  const terrain_gen::World w = world();
  for (auto _ : state) benchmark::DoNotOptimize(game::detail::voxel_colours(w.cells));
}
BENCHMARK(BM_StepVoxelColours)->Unit(benchmark::kMillisecond);

void BM_StepWaterMeshes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(game::detail::near_water_mesh(128, 128));
    benchmark::DoNotOptimize(game::detail::far_water_levels(128, 128));
  }
}
BENCHMARK(BM_StepWaterMeshes)->Unit(benchmark::kMillisecond);

void BM_StepTerrainLayerModels(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(mesh::terrain::soil::Soil());
    benchmark::DoNotOptimize(mesh::terrain::walkway::Walkway());
    benchmark::DoNotOptimize(mesh::terrain::beams::Beams());
  }
}
BENCHMARK(BM_StepTerrainLayerModels)->Unit(benchmark::kMillisecond);

void BM_StepShapes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(game::physics::shape::load_shapes());
}
BENCHMARK(BM_StepShapes)->Unit(benchmark::kMillisecond);

void BM_StepWaterDay(benchmark::State& state) {
  game::NewGameParts p = parts();
  for (auto _ : state) {
    state.PauseTiming();
    auto water = p.terrain_data.water2;
    state.ResumeTiming();
    benchmark::DoNotOptimize(water.day_update());
  }
}
BENCHMARK(BM_StepWaterDay)->Unit(benchmark::kMillisecond);

}  // namespace
