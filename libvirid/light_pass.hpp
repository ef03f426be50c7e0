// libvirid/light_pass.hpp
// The frame of the per-organ light passes (leaves, growing buds, moss cells): items sampled in
// parallel on the oneTBB pool, each with its own generator derived from the pass's seed and the
// item's index, so a pass gives the same results on any number of threads. Items whose position
// is not finite get no light; the pass logs how many, once.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "base/log.hpp"
#include "base/random.hpp"
#include "base/types.hpp"

namespace libvirid::light_pass {

// Nanoseconds spent in light passes by this process so far (for benchmarks).
inline std::atomic<std::uint64_t>& nanoseconds_spent() {
  static std::atomic<std::uint64_t> ns{0};
  return ns;
}

// Runs sample(i, rng) → R for every i in [0, count) on the thread pool and returns the results
// in item order. `position(i)` is the item's sample point: an item whose point is not finite is
// not sampled (its result stays R{}), and the pass logs the number of such items once under
// `what` ("leaves", "buds", "moss cells"). A pass run inside a day whose stop is requested
// (DayStop::run) skips the items it has not begun; its results are then incomplete.
template <typename R, typename PositionFn, typename SampleFn>
std::vector<R> run(std::size_t count, std::uint64_t seed, std::string_view what, PositionFn&& position,
                   SampleFn&& sample) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<R> out(count);
  std::atomic<std::size_t> skipped{0};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (tbb::is_current_task_group_canceling()) return;
      const base::types::Vec3 p = position(i);
      if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) {
        skipped.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      base::random::Rng rng = base::random::Rng::for_item(seed, i);
      out[i] = sample(p, rng);
    }
  });
  if (const std::size_t n = skipped.load(); n > 0)
    base::log::get("libvirid::leaf_hash2").warn("{} {} with a position that is not finite got no light", n, what);
  nanoseconds_spent().fetch_add(static_cast<std::uint64_t>(
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                                        .count()),
                                std::memory_order_relaxed);
  return out;
}

}  // namespace libvirid::light_pass
