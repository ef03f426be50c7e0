#include "base/utility.hpp"

#include <cmath>
#include <limits>

#include "base/fatal.hpp"
#include "base/random.hpp"

namespace base::utility {
namespace {

// A float uniform in [lo, hi): lo + f * (hi - lo), kept below hi where rounding would reach it.
float uniform_f32(random::Rng& rng, float lo, float hi) {
  const float v = lo + rng.next_f32() * (hi - lo);
  return v < hi ? v : std::nextafter(hi, lo);
}

}  // namespace

std::uint64_t random_index(std::uint64_t n) {
  check(n > 0, "cannot draw a random index from an empty range");
  random::Rng& rng = random::thread_rng();
  // Multiply-shift with rejection (Lemire): unbiased and without division in the common case.
  __uint128_t m = static_cast<__uint128_t>(rng.next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<__uint128_t>(rng.next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

glm::vec3 random_vector(float r) {
  if (std::isnan(r)) fatal("cannot draw a random vector: the radius is not a number");
  if (std::isinf(r)) fatal("cannot draw a random vector: the radius is infinite");
  if (r == 0.0f) return glm::vec3(0.0f);
  const float a = std::fabs(r);
  random::Rng& rng = random::thread_rng();
  const float x = uniform_f32(rng, -a, a);
  const float y = uniform_f32(rng, -a, a);
  const float z = uniform_f32(rng, -a, a);
  return {x, y, z};
}

bool random_chance(float p) {
  const double limited = std::fmax(std::fmin(static_cast<double>(p), 1.0), 0.0);
  if (limited == 1.0) return true;
  return random::thread_rng().next_f64() < limited;
}

}  // namespace base::utility
