// Days of the root, rhizome, bending, flower and moss phases on gardens that have grown for 60
// days (the shoot phases are left out, as in libvirid/test/growth_days.hpp).
// - One day on gardens sown with 100 and with 1,000 seeds, one seed per 4 × 4 voxel patch of a
//   soil layer that grows with the seed count, one moss cell beside each seed. Reported: the
//   organs (rhizome nodes, roots, stems, leaves, flowers, tips and moss cells) and the time per
//   organ-day. Target: the time per organ-day of 1,000 plants within 1.5× of that of 100.
// - Memory: the heap bytes the 100-seed garden holds on day 60 and on day 120 (counted by this
//   binary's operator new), per organ. Target: no growth per organ.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/random.hpp"
#include "libvirid/test/growth_days.hpp"

#include "bench/heap_count.hpp"

namespace {

using namespace growth_days;

constexpr int kPatch = 4;  // voxels between seeds

int side_for(int plants) { return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(plants)))); }

std::size_t terrain_size(int plants) { return static_cast<std::size_t>(side_for(plants) * kPatch + 2 * kPatch); }

Garden sown(int plants) {
  const int side = side_for(plants);
  std::vector<Vec3> seeds;
  for (int i = 0; i < plants; ++i)
    seeds.push_back(centre({kPatch + (i % side) * kPatch, 3, kPatch + (i / side) * kPatch}));
  Garden g = sown_garden(seeds);
  for (const Vec3& p : seeds) {
    const IVec3 c = base::types::world_to_voxel(p);
    g.moss_species.get(0)->chunks[IVec3(c.x, 5, c.z)] = libvirid::moss::Moss::planted();
  }
  return g;
}

std::size_t organs(const Garden& g) {
  std::size_t n = 0;
  g.species.for_each([&](std::uint64_t, const Species& s) {
    n += s.rhizomes.size() + s.roots.size() + s.stems.size() + s.leaves.size() + s.flowers.size() + s.buds.size() +
         s.rhizome_buds.size() + s.root_buds.size();
  });
  g.moss_species.for_each([&](std::uint64_t, const libvirid::moss::Species& m) { n += m.chunks.size(); });
  return n;
}

// The day's diagnostic lines go to standard error; the benchmark silences them while it runs.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

void BM_GrowthDay(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const auto t = garden_terrain(terrain_size(plants));
  base::random::seed_thread(60);
  Garden grown = sown(plants);
  QuietStderr quiet;
  for (int d = 0; d < 60; ++d) day(grown, t);
  const std::size_t n = organs(grown);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Garden g = grown;
    base::random::seed_thread(++seed);
    state.ResumeTiming();
    day(g, t);
    benchmark::DoNotOptimize(g.timestep);
    state.PauseTiming();
    g = Garden();  // dropped outside the timing
    state.ResumeTiming();
  }
  state.counters["organs"] = static_cast<double>(n);
  state.counters["s_per_organ_day"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrowthDay)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrowthMemory(benchmark::State& state) {
  const auto t = garden_terrain(terrain_size(100));
  for (auto _ : state) {
    base::random::seed_thread(61);
    QuietStderr quiet;
    const std::size_t before = g_live.load();
    Garden g = sown(100);
    for (int d = 0; d < 60; ++d) day(g, t);
    const double bytes60 = static_cast<double>(g_live.load() - before);
    const std::size_t organs60 = organs(g);
    for (int d = 0; d < 60; ++d) day(g, t);
    const double bytes120 = static_cast<double>(g_live.load() - before);
    const std::size_t organs120 = organs(g);
    state.counters["organs_day60"] = static_cast<double>(organs60);
    state.counters["organs_day120"] = static_cast<double>(organs120);
    state.counters["bytes_day60"] = bytes60;
    state.counters["bytes_day120"] = bytes120;
    state.counters["per_organ_growth"] =
        (bytes120 / static_cast<double>(organs120)) / (bytes60 / static_cast<double>(organs60));
  }
}
BENCHMARK(BM_GrowthMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
