#include "base/random.hpp"

#include <sys/random.h>

#include <chrono>
#include <optional>

namespace base::random {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t system_seed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

thread_local std::optional<Rng> t_rng;

}  // namespace

Rng::Rng(std::uint64_t seed) {
  for (auto& s : s_) s = splitmix64(seed);
}

Rng Rng::for_item(std::uint64_t seed, std::uint64_t index) {
  // Mix the index through one round of the seeding function so that neighbouring items start
  // from unrelated states rather than from shifted copies of one sequence.
  std::uint64_t i = index;
  return Rng(seed ^ splitmix64(i));
}

std::uint64_t Rng::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

Rng& thread_rng() {
  if (!t_rng) t_rng.emplace(system_seed());
  return *t_rng;
}

void seed_thread(std::uint64_t seed) { t_rng.emplace(seed); }

}  // namespace base::random
