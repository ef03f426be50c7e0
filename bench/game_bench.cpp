// Benchmarks of starting a new game on a generated 128³ world, the wait between "New game" and
// the first frame: the world generation, the new-game parts (player, water columns, garden), the
// game's construction, and the heavier steps of construction on their own (the colour volume,
// the two water meshes, the four terrain layers with their models, the shape store). The figure
// to watch is the construction's time against the generation's (at most three times as long).
#include <ostream>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/objects/terrain_layer.hpp"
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
