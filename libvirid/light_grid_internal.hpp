// libvirid/light_grid_internal.hpp
// Helpers the two light worlds share: which grid cells a leaf sphere's voxel box covers, clipped
// to the grid. Not for callers outside the light code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/types.hpp"
#include "libvirid/leaf_hash2.hpp"

namespace libvirid::leaf_hash2::detail {

inline bool finite(const base::types::Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The inclusive range of grid coordinates a sphere's voxel box covers on one axis, clipped to
// [0, cells): floor((c ∓ r) × 3.125) + offset. Empty (lo > hi) when the box misses the grid.
struct AxisRange {
  std::int32_t lo = 0;
  std::int32_t hi = -1;
};

inline AxisRange clipped_axis(float low_corner, float high_corner, std::int32_t offset, std::size_t cells) {
  // Work in double: the floors may lie far outside the 32-bit range.
  const double lo = static_cast<double>(std::floor(low_corner * base::types::kVoxelsPerUnit)) + offset;
  const double hi = static_cast<double>(std::floor(high_corner * base::types::kVoxelsPerUnit)) + offset;
  const double last = static_cast<double>(cells) - 1.0;
  if (hi < 0.0 || lo > last || cells == 0) return {};
  return {static_cast<std::int32_t>(std::max(lo, 0.0)), static_cast<std::int32_t>(std::min(hi, last))};
}

// Calls visit(grid coordinate) for every cell of the sphere's voxel box inside the grid, x
// outermost, z innermost.
template <typename Visit>
void for_each_cell_of(const LeafSphere& s, const base::types::IVec3& offset, const std::array<std::size_t, 3>& cells,
                      Visit&& visit) {
  const base::types::Vec3 lo = s.centre - base::types::Vec3(s.radius);
  const base::types::Vec3 hi = s.centre + base::types::Vec3(s.radius);
  const AxisRange x = clipped_axis(lo.x, hi.x, offset.x, cells[0]);
  const AxisRange y = clipped_axis(lo.y, hi.y, offset.y, cells[1]);
  const AxisRange z = clipped_axis(lo.z, hi.z, offset.z, cells[2]);
  for (std::int32_t gx = x.lo; gx <= x.hi; ++gx)
    for (std::int32_t gy = y.lo; gy <= y.hi; ++gy)
      for (std::int32_t gz = z.lo; gz <= z.hi; ++gz) visit(base::types::IVec3(gx, gy, gz));
}

}  // namespace libvirid::leaf_hash2::detail
