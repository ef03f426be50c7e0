// base/random.hpp
// The program's random generator: one per thread (xoshiro256**), seeded from the system on
// first use. Tests make a thread's sequence reproducible with seed_thread(). The mappings from
// bits to ranges are our own, so results are the same with every standard library.
#pragma once

#include <cstdint>

namespace base::random {

// A xoshiro256** generator; a plain value type, cheap to copy.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  // The generator of item `index` of a parallel pass whose call drew `seed`: every item gets
  // its own stream, so the pass's results do not depend on how items are spread over threads.
  static Rng for_item(std::uint64_t seed, std::uint64_t index);
  std::uint64_t next_u64();
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }
  // A float in [0, 1) with 24 random bits.
  float next_f32() { return static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f); }
  // A double in [0, 1) with 53 random bits.
  double next_f64() { return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t s_[4];
};

// The calling thread's generator.
Rng& thread_rng();

// Replaces the calling thread's generator with one seeded by `seed`.
void seed_thread(std::uint64_t seed);

}  // namespace base::random
