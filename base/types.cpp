#include "base/types.hpp"

#include <cmath>
#include <string>

#include "base/fatal.hpp"
#include "base/numeric.hpp"

namespace base::types {

CoordinateFault coordinate_fault(float floored) {
  if (std::isnan(floored)) return CoordinateFault::NotANumber;
  if (std::isinf(floored)) return CoordinateFault::Infinite;
  if (floored < -2147483648.0f) return CoordinateFault::BelowRange;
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
  const Vec3 scaled = position * kVoxelsPerUnit;
  const float x = std::floor(scaled.x);
  const float y = std::floor(scaled.y);
  const float z = std::floor(scaled.z);
  return {checked_voxel_coordinate(x), checked_voxel_coordinate(y), checked_voxel_coordinate(z)};
}

}  // namespace base::types
