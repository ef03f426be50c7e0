/*
 * Seeds a four-word xoshiro state from eight 32-bit outputs of a PCG-style step. next_u64 computes
 * its output from the current state and then advances it. draw maps 64-bit outputs to 0..n−1 with
 * a widening multiply, rejecting outputs whose low half falls past a zone.
 */
#include "terrain_gen/rng.hpp"

#include <bit>

#include "base/fatal.hpp"
#include "base/random.hpp"

namespace terrain_gen {
namespace {

std::array<std::uint64_t, 4> non_zero(const std::array<std::uint64_t, 4>& s) {
  // An all-zero state of this xor-shift family stays zero forever, so it is replaced by a fixed
  // non-zero state.
  if ((s[0] | s[1] | s[2] | s[3]) != 0) return s;
  std::uint64_t x = 0;
  using base::random::splitmix64;
  return {splitmix64(x), splitmix64(x), splitmix64(x), splitmix64(x)};
}

}  // namespace

Rng::Rng(std::uint64_t seed) {
  std::array<std::uint32_t, 8> words{};
  std::uint64_t s = seed;
  for (std::uint32_t& w : words) {
    // Each step advances a 64-bit linear congruential state, folds it with a shift-xor, and
    // rotates the result by the state's top five bits.
    s = s * 0x5851f42d4c957f2dULL + 0xa17654e46fbe17f3ULL;
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    w = std::rotr(xorshifted, static_cast<int>(s >> 59));
  }
  // Two words make a state word, the first one in the low half (little-endian bytes).
  std::array<std::uint64_t, 4> state{};
  for (std::size_t i = 0; i < 4; ++i)
    state[i] = static_cast<std::uint64_t>(words[2 * i]) | static_cast<std::uint64_t>(words[2 * i + 1]) << 32;
  s_ = non_zero(state);
}

Rng Rng::from_state(const std::array<std::uint64_t, 4>& state) {
  Rng r;
  r.s_ = non_zero(state);
  return r;
}

std::uint64_t Rng::next_u64() {
  const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
  base::random::xoshiro256_advance(s_);
  return result;
}

std::uint64_t Rng::draw(std::uint64_t n) {
  base::check(n != 0, "terrain_gen::Rng::draw from an empty range");
  // zone is n shifted up until its top bit is bit 63, minus 1, and the result is accepted only
  // when the product's low half is at most zone. For n = 1, zone is 2^63 − 1, so the answer is 0
  // but about half of outputs are redrawn. For n = 3, one output in four is redrawn.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    __extension__ using U128 = unsigned __int128;
    const U128 product = static_cast<U128>(next_u64()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
  }
}

}  // namespace terrain_gen
