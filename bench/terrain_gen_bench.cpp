// Benchmarks of the world generator: the 6-octave noise it evaluates about 36 million times per
// world (as Perlin evaluations), and a whole 128³ generation on 1 to 8 threads of the pool. The
// fill gives the same bytes on every number of threads; the figure to watch is the ratio of the
// 1-thread to the 8-thread time of the whole generation.
#include <ostream>
#include <streambuf>

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "base/noise.hpp"
#include "terrain_gen/detail.hpp"
#include "terrain_gen/generate.hpp"
#include "terrain_gen/layout.hpp"
#include "terrain_gen/rng.hpp"

namespace {

// Swallows the generator's printout.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

void BM_Fbm3(benchmark::State& state) {
  const base::noise::Fbm fbm(1234);
  double x = 0.0;
  double sum = 0.0;
  for (auto _ : state) {
    sum += fbm.get3(0.03 * x + 1000.0, 0.03 * (x * 0.5), 0.04 * x);
    x += 1.0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  // One fbm value is six Perlin evaluations.
  state.counters["perlin_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 6.0,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fbm3);

void BM_Fbm2(benchmark::State& state) {
  const base::noise::Fbm fbm(1234);
  double x = 0.0;
  double sum = 0.0;
  for (auto _ : state) {
    sum += fbm.get2(0.1 * x, 0.03 * x);
    x += 1.0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fbm2);

// The voxel fill alone, from a fixed plan, on an arena of state.range(0) threads.
void BM_Fill(benchmark::State& state) {
  terrain_gen::Rng rng(4242);
  NullBuffer null;
  std::ostream out(&null);
  const terrain_gen::Plan plan = terrain_gen::plan_world(rng, out);
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    terrain_gen::detail::Detail detail(4242);
    arena.execute([&] { detail.fill(plan.layout); });
    benchmark::DoNotOptimize(detail.cells.data().data());
  }
  state.SetItemsProcessed(state.iterations() * 126 * 95 * 126);  // voxels filled
}
BENCHMARK(BM_Fill)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole generation: plan with retries, fill, fountain.
void BM_GenerateWorld(benchmark::State& state) {
  NullBuffer null;
  std::ostream out(&null);
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    terrain_gen::World world;
    arena.execute([&] { world = terrain_gen::generate_world_from_seed(4242, out); });
    benchmark::DoNotOptimize(world.cells.data().data());
  }
}
BENCHMARK(BM_GenerateWorld)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
