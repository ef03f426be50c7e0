// terrain_gen/rng.hpp
// The world generator's own random generator: Xoshiro256++ seeded from a 64-bit seed through a
// PCG32 expansion, and the uniform draw below n built on its 64-bit outputs. One generator serves
// a whole generation, so a seed fixes the world. A plain value, used by one thread.
#pragma once

#include <array>
#include <cstdint>

namespace terrain_gen {

class Rng {
 public:
  // Fills the 32-byte state with eight PCG32 outputs (little-endian) of `seed`; a state of all
  // zero bytes is replaced by the SplitMix64 expansion of 0.
  explicit Rng(std::uint64_t seed);
  // A generator with the given state words; all zero is replaced as above.
  static Rng from_state(const std::array<std::uint64_t, 4>& state);

  std::uint64_t next_u64();

  // A number uniform in 0..n-1 for n >= 1 (n = 0 is fatal); always takes at least one output.
  std::uint64_t draw(std::uint64_t n);

  const std::array<std::uint64_t, 4>& state() const { return s_; }

 private:
  Rng() = default;
  std::array<std::uint64_t, 4> s_{};
};

}  // namespace terrain_gen
