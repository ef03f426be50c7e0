// base/numeric.hpp
// Float helpers used wherever floats meet integers or NaN may appear.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

#include <glm/vec3.hpp>

namespace base {

// Converts a float to an integer type the way every float-to-integer conversion in the program
// does: the fraction is cut off towards zero, values beyond the type's range saturate at its
// bounds, and NaN becomes 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
  if (std::isnan(value)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // The largest integer bound as a float may round up past the true maximum, so compare with >=.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (value <= lo) return std::numeric_limits<I>::min();
  if (value >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

// Component-wise minimum and maximum that ignore NaN components, like std::fmin/std::fmax.
inline glm::vec3 fmin(const glm::vec3& a, const glm::vec3& b) {
  return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
inline glm::vec3 fmax(const glm::vec3& a, const glm::vec3& b) {
  return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}

}  // namespace base
