// One plant-worker day (Step to Done) on the 128³ test world (game/test/water_worlds.hpp) with
// 100 and 1,000 hand-built plants of the shipped species (a base and ten stems each, a leaf on
// every stem, a flower on top), split into its parts, each timed in the same run:
// - terrain: the game's copy of its world, then, as the worker times them in its day, the water
//   step and wetting, the diffusion, and the corner moisture list with the grids kept for the
//   next day;
// - light: the light world of the garden and the light of every leaf (the garden step's first
//   part), timed beside the day;
// - phases: the rest of the worker's garden step;
// - meshing: the moss and plant draw data of every species and the picking data.
// Targets: the fixed per-voxel part (terrain) at most ten times one plain pass over the same
// grids' bytes (cells, moisture and the water grid copied once, into memory touched before),
// reported as terrain_over_plain; meshing no more than the phases, reported as
// meshing_over_phases. Figures are medians over the days of a run (after a first day outside
// them), so that one day slowed by the rest of the machine moves them little.
// The whole day through the worker (Worker::handle) is the benchmark's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/pages.hpp"
#include "base/random.hpp"
#include "game/test/plant_gardens.hpp"
#include "game/test/water_worlds.hpp"
#include "game/update_loop/worker.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/plant/leaf.hpp"

namespace {

using namespace game::update_loop;
using Clock = std::chrono::steady_clock;

const game::terrain_data::TerrainData& world() {
  static const game::terrain_data::TerrainData t = game::test::hills_and_lake_world();
  return t;
}

libvirid::garden::Garden garden_of(int plants) {
  auto g = plant_gardens::garden(1, 1, 128);
  auto& s = *g.species.get(0);
  base::random::Rng rng(7);
  for (int i = 0; i < plants; ++i) {
    const plant_gardens::Vec3 at(rng.next_f32() * 40.0f, 8.0f + rng.next_f32() * 2.0f, rng.next_f32() * 40.0f);
    const auto keys = plant_gardens::add_plant(s, at, 10, 0.01f + 0.05f * rng.next_f32());
    for (std::size_t k = 1; k < keys.size(); ++k)
      s.leaves.push_back(plant_gardens::leaf_on(keys[k], at + plant_gardens::Vec3(0.03f, 0.1f * static_cast<float>(k), 0.0f)));
    s.flowers.push_back(plant_gardens::flower_on(keys.back(), at + plant_gardens::Vec3(0.0f, 1.1f, 0.0f)));
  }
  for (int i = 0; i < 200; ++i) g.moss_species.get(0)->plant(plant_gardens::Vec3(rng.next_f32() * 40.0f, 8.0f, rng.next_f32() * 40.0f));
  return g;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void drain(DrawReceiver& r) {
  while (r.try_recv()) {
  }
}

// The median of a list of samples.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

void BM_WorkerDay(benchmark::State& state) {
  base::pages::keep_freed_buffers();  // as the program does at start-up
  const int plants = static_cast<int>(state.range(0));
  auto [ds, dr] = base::channel<DrawData>();
  Worker worker(garden_of(plants), ds);
  // One day first, outside the figures: the worker's kept grids and scratch are in place after it,
  // as they are on every day of a game but the first.
  worker.handle(Command::Step{world()});
  drain(dr);

  const auto& w = world();
  std::vector<base::terrain_cell::TerrainCell> cells_out(w.material.size());
  std::vector<float> moisture_out(w.moisture.size()), water_out(w.moisture.size());
  std::vector<double> copy_ms, water_ms, diffusion_ms, corners_ms, terrain_ms, garden_ms, light_ms, meshing_ms,
      plain_ms, ratio;
  for (auto _ : state) {
    // The game's copy of its world, then the day.
    auto t0 = Clock::now();
    Command step = Command::Step{w};
    copy_ms.push_back(ms_since(t0));
    worker.handle(std::move(step));
    drain(dr);

    state.PauseTiming();
    const Worker::DayTimes& day = worker.day_times();
    water_ms.push_back(day.water);
    diffusion_ms.push_back(day.diffusion);
    corners_ms.push_back(day.corners);
    garden_ms.push_back(day.garden);
    meshing_ms.push_back(day.meshing);
    terrain_ms.push_back(copy_ms.back() + day.water + day.diffusion + day.corners);

    // The light part of the garden step alone: the light world of the garden and its leaves' light.
    auto garden = worker.garden();
    game::terrain_data::TerrainData copy = w;
    auto terrain = detail::step_terrain(copy, std::move(copy.moisture));
    t0 = Clock::now();
    const auto light_world = libvirid::leaf_hash2::CollisionWorld::build(terrain.cells, garden);
    auto light = libvirid::plant::leaf::calculate_light(*garden.species.get(0), light_world, 1);
    benchmark::DoNotOptimize(light.data());
    light_ms.push_back(ms_since(t0));

    // One plain pass over the same grids' bytes: cells, moisture and the water grid copied once.
    t0 = Clock::now();
    std::memcpy(cells_out.data(), w.material.data().data(), cells_out.size() * sizeof(cells_out[0]));
    std::memcpy(moisture_out.data(), w.moisture.data().data(), moisture_out.size() * sizeof(float));
    std::memcpy(water_out.data(), terrain.water.data().data(), water_out.size() * sizeof(float));
    benchmark::DoNotOptimize(water_out.data());
    plain_ms.push_back(ms_since(t0));
    ratio.push_back(terrain_ms.back() / plain_ms.back());
    state.ResumeTiming();
  }
  // Medians over the days: a day that the shared machine slowed down moves them little.
  state.counters["copy_ms"] = median(copy_ms);
  state.counters["water_ms"] = median(water_ms);
  state.counters["diffusion_ms"] = median(diffusion_ms);
  state.counters["corners_ms"] = median(corners_ms);
  state.counters["terrain_ms"] = median(terrain_ms);
  state.counters["plain_pass_ms"] = median(plain_ms);
  state.counters["terrain_over_plain"] = median(ratio);
  state.counters["terrain_over_plain_max"] = ratio.empty() ? 0.0 : *std::max_element(ratio.begin(), ratio.end());
  const double garden_step = median(garden_ms), light_part = median(light_ms);
  const double phases = std::max(garden_step - light_part, 1e-9);
  state.counters["garden_ms"] = garden_step;
  state.counters["light_ms"] = light_part;
  state.counters["phases_ms"] = phases;
  state.counters["meshing_ms"] = median(meshing_ms);
  state.counters["meshing_over_phases"] = median(meshing_ms) / phases;
}
BENCHMARK(BM_WorkerDay)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

namespace {

// The terrain parts alone, in steady state (scratch and grids reused), beside the plain pass.
void BM_TerrainParts(benchmark::State& state) {
  game::terrain_data::TerrainData copy = world();
  base::Array3<float> moisture = copy.moisture;
  auto terrain = game::update_loop::detail::step_terrain(copy, moisture);
  libvirid::terrain::DiffusionScratch scratch;
  const int part = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (part == 0) {
      state.PauseTiming();
      terrain.moisture = moisture;  // each round diffuses the same day
      state.ResumeTiming();
      terrain.diffuse_water(scratch);
    }
    if (part == 1) benchmark::DoNotOptimize(terrain.vertex_moisture().data());
    if (part == 2) {
      game::terrain_data::TerrainData c = world();
      benchmark::DoNotOptimize(c.moisture.data().data());
    }
    if (part == 3) {
      state.PauseTiming();
      terrain.moisture = moisture;
      state.ResumeTiming();
      copy.water2.voxelize(terrain.moisture, terrain.cells, terrain.water);
    }
    if (part == 4) benchmark::DoNotOptimize(copy.water2.update(0.0f).surfaces.data());
  }
}
// 0: diffusion, 1: corner list, 2: the world copy, 3: wetting (kept grids), 4: the water step.
BENCHMARK(BM_TerrainParts)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
