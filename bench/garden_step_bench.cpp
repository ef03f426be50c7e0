// One garden day for gardens of 10, 100 and 1,000 plants of the meadowsweet species, grown for
// ten days beforehand on a soil floor of 128 × 128 cells, 1.25 apart on a square grid (the same
// density at every size). Reported per size: the organs (stems, leaves and buds) at the start of
// the measured day, the time per organ-day, and the share of the day spent in the light passes
// (leaves and new shoot segments). The time per organ-day should stay within 1.5× from 100 to
// 1,000 plants.
#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

#include "base/fatal.hpp"
#include "base/random.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/light_pass.hpp"
#include "libvirid/terrain.hpp"
#include "libvirid/utility.hpp"

namespace {

using base::terrain_cell::TerrainCell;

libvirid::terrain::Terrain bed(std::size_t n) {
  base::Array3<TerrainCell> cells({n, 32, n}, TerrainCell::Air);
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t z = 0; z < n; ++z) cells(x, 0, z) = TerrainCell::Soil;
  return libvirid::terrain::Terrain(std::move(cells), base::Array3<float>({n, 32, n}, 0.5f),
                                    base::Array3<float>({n, 32, n}, 0.0f));
}

libvirid::garden::Garden grown(int plants, const libvirid::terrain::Terrain& terrain) {
  auto params = libvirid::utility::read_species_file(GARDEN_SOURCE_DIR "/libvirid/test/fixtures/meadowsweet.ron");
  if (!params) base::fatal(params.error().to_string());
  libvirid::garden::Garden g;
  g.species.put(libvirid::plant::species::Species(*params));
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(plants))));
  for (int i = 0; i < plants; ++i) {
    const float x = 0.8f + 1.25f * static_cast<float>(i % side);
    const float z = 0.8f + 1.25f * static_cast<float>(i / side);
    g.new_plants.push_back({{0}, {x, 0.33f, z}});
  }
  for (int day = 0; day < 10; ++day) (void)g.step(terrain);
  return g;
}

void BM_GardenDay(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const auto terrain = bed(128);
  base::random::seed_thread(1);
  const libvirid::garden::Garden start = grown(plants, terrain);
  const auto& s = *start.species.get(0);
  const double organs = static_cast<double>(s.stems.size() + s.leaves.size() + s.buds.size());

  double step_seconds = 0.0;
  const std::uint64_t light_before = libvirid::light_pass::nanoseconds_spent().load();
  for (auto _ : state) {
    state.PauseTiming();
    libvirid::garden::Garden g = start;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(g.step(terrain));
    step_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    { libvirid::garden::Garden drop = std::move(g); }
    state.ResumeTiming();
  }
  const double per_day = step_seconds / static_cast<double>(state.iterations());
  const double light = static_cast<double>(libvirid::light_pass::nanoseconds_spent().load() - light_before) * 1e-9 /
                       static_cast<double>(state.iterations());

  state.counters["organs"] = organs;
  state.counters["ns_per_organ_day"] = per_day * 1e9 / organs;
  state.counters["light_share"] = light / per_day;
}
BENCHMARK(BM_GardenDay)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
