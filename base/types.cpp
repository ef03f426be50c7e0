/*
 * Maps world positions to voxel coordinates through one range check that ends the program on bad
 * input. It also builds a left-handed view matrix from an eye, a target and an up direction.
 */
#include "base/types.hpp"

#include <cmath>

#include <glm/geometric.hpp>
#include <string>

#include "base/fatal.hpp"
#include "base/numeric.hpp"

namespace base::types {

CoordinateFault coordinate_fault(float floored) {
  if (std::isnan(floored)) return CoordinateFault::NotANumber;
  if (std::isinf(floored)) return CoordinateFault::Infinite;
  // The bounds are 2^31 as a float, so -2147483648.0 itself is the lowest int32 and passes.
  if (floored < -2147483648.0f) return CoordinateFault::BelowRange;
  // 2147483647 rounds to 2147483648.0 as a float, so this bound admits that value and the
  // saturating cast clamps it.
  if (floored > 2147483648.0f) return CoordinateFault::AboveRange;
  return CoordinateFault::None;
}

std::string_view coordinate_fault_text(CoordinateFault f) {
  switch (f) {
    case CoordinateFault::NotANumber: return "not a number";
    case CoordinateFault::Infinite: return "infinite";
    case CoordinateFault::BelowRange: return "below the 32-bit range";
    case CoordinateFault::AboveRange: return "above the 32-bit range";
    case CoordinateFault::None: break;
  }
  return "in range";
}

std::int32_t checked_voxel_coordinate(float floored) {
  const CoordinateFault f = coordinate_fault(floored);
  if (f != CoordinateFault::None) fatal("voxel coordinate is " + std::string(coordinate_fault_text(f)));
  return saturating_cast<std::int32_t>(floored);
}

IVec3 world_to_voxel(const Vec3& position) {
  // Example: x = 1.0 scales to 3.125 and floors to voxel 3, while x = -0.1 gives -0.3125 and voxel
  // -1.
  const Vec3 scaled = position * kVoxelsPerUnit;
  const float x = std::floor(scaled.x);
  const float y = std::floor(scaled.y);
  const float z = std::floor(scaled.z);
  return {checked_voxel_coordinate(x), checked_voxel_coordinate(y), checked_voxel_coordinate(z)};
}

glm::mat4 look_at_lh(const Vec3& eye, const Vec3& target, const Vec3& up) {
  const Vec3 f = glm::normalize(target - eye);
  const Vec3 s = glm::normalize(glm::cross(up, f));
  const Vec3 u = glm::normalize(glm::cross(f, s));
  // Rows (s, -s.eye), (u, -u.eye), (f, -f.eye), (0, 0, 0, 1); glm indexes m[column][row].
  glm::mat4 m(1.0f);
  // Example: eye at the origin, target (0, 0, 1) and up (0, 1, 0) give s = (1, 0, 0), u = (0, 1,
  // 0) and f = (0, 0, 1): the identity.
  for (int c = 0; c < 3; ++c) {
    m[c][0] = s[c];
    m[c][1] = u[c];
    m[c][2] = f[c];
  }
  m[3][0] = -glm::dot(s, eye);
  m[3][1] = -glm::dot(u, eye);
  m[3][2] = -glm::dot(f, eye);
  return m;
}

}  // namespace base::types
