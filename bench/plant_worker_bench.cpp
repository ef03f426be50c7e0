// One plant-worker day (Step to Done) on the 128³ test world (game/test/water_worlds.hpp) with
// 100 and 1,000 hand-built plants of the shipped species (a base and ten stems each, a leaf on
// every stem, a flower on top), split into its parts, each timed in the same run:
// - terrain: the world copy, the water step, wetting, diffusion and the corner moisture list;
// - light: the light world of the garden and the light of every leaf (what the garden step does
//   before its phases);
// - phases: the garden step itself;
// - meshing: the moss and plant draw data of every species and the picking data.
// Targets: the fixed per-voxel part (terrain) at most ten times one plain pass over the same
// grids' bytes (cells, moisture and the water grid copied once), reported as
// terrain_over_plain; meshing no more than the phases, reported as meshing_over_phases.
// The whole day through the worker (Worker::handle) is the benchmark's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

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

void BM_WorkerDay(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  auto [ds, dr] = base::channel<DrawData>();
  Worker worker(garden_of(plants), ds);
  Outbox out{ds};
  libvirid::terrain::DiffusionScratch scratch;
  double copy_ms = 0, water_ms = 0, diffusion_ms = 0, corners_ms = 0;
  double terrain_ms = 0, light_ms = 0, phases_ms = 0, meshing_ms = 0, plain_ms = 0;
  std::size_t rounds = 0;
  for (auto _ : state) {
    worker.handle(Command::Step{world()});
    drain(dr);

    state.PauseTiming();
    // The parts, one after the other, as the day runs them.
    auto t0 = Clock::now();
    game::terrain_data::TerrainData copy = world();
    copy_ms += ms_since(t0);
    auto t1 = Clock::now();
    base::Array3<float> moisture = std::move(copy.moisture);
    auto terrain = detail::step_terrain(copy, moisture);
    water_ms += ms_since(t1);
    t1 = Clock::now();
    terrain.diffuse_water(scratch);
    diffusion_ms += ms_since(t1);
    t1 = Clock::now();
    auto corners = terrain.vertex_moisture();
    benchmark::DoNotOptimize(corners.data());
    corners_ms += ms_since(t1);
    terrain_ms += ms_since(t0);

    auto garden = worker.garden();
    t0 = Clock::now();
    const auto light_world = libvirid::leaf_hash2::CollisionWorld::build(terrain.cells, garden);
    auto light = libvirid::plant::leaf::calculate_light(*garden.species.get(0), light_world, 1);
    benchmark::DoNotOptimize(light.data());
    light_ms += ms_since(t0);

    t0 = Clock::now();
    auto dead = garden.step(terrain);
    benchmark::DoNotOptimize(dead.data());
    phases_ms += ms_since(t0);

    t0 = Clock::now();
    update_meshes(garden, out);
    out.send(DrawData::PickingData{game::plant_picking::PickingData::generate_picking_data(garden)});
    meshing_ms += ms_since(t0);
    drain(dr);

    // One plain pass over the same grids' bytes: cells, moisture and the water grid copied once.
    const auto& w = world();
    std::vector<base::terrain_cell::TerrainCell> cells_out(w.material.size());
    std::vector<float> moisture_out(w.moisture.size()), water_out(w.moisture.size());
    t0 = Clock::now();
    std::memcpy(cells_out.data(), w.material.data().data(), cells_out.size() * sizeof(cells_out[0]));
    std::memcpy(moisture_out.data(), w.moisture.data().data(), moisture_out.size() * sizeof(float));
    std::memcpy(water_out.data(), terrain.water.data().data(), water_out.size() * sizeof(float));
    benchmark::DoNotOptimize(water_out.data());
    plain_ms += ms_since(t0);
    ++rounds;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(rounds);
  state.counters["terrain_ms"] = terrain_ms / n;
  state.counters["copy_ms"] = copy_ms / n;
  state.counters["water_ms"] = water_ms / n;
  state.counters["diffusion_ms"] = diffusion_ms / n;
  state.counters["corners_ms"] = corners_ms / n;
  state.counters["light_ms"] = light_ms / n;
  state.counters["phases_ms"] = phases_ms / n;
  state.counters["meshing_ms"] = meshing_ms / n;
  state.counters["plain_pass_ms"] = plain_ms / n;
  state.counters["terrain_over_plain"] = terrain_ms / plain_ms;
  state.counters["meshing_over_phases"] = meshing_ms / std::max(phases_ms, 1e-9);
}
BENCHMARK(BM_WorkerDay)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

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
  }
}
BENCHMARK(BM_TerrainParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
