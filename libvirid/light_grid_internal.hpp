// libvirid/light_grid_internal.hpp
// Helpers the two light worlds share: which grid cells a leaf sphere's voxel box covers, clipped
// to the grid. Not for callers outside the light code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <optional>

#include "base/types.hpp"
#include "base/utility.hpp"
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

// What a two-level walk does with a brick.
enum class BrickStep { Leave, Skip, Enter };

// Walks a ray through a grid of 8 × 8 × 8 bricks and through the cells of the bricks it enters:
// `ob` is the origin in brick units, `inv` the per-axis inverse of `d`. brick(b) says whether
// brick b lies outside (the walk ends), is skipped, or is entered; an entered brick's cells are
// walked from its entry point (the entry parameter times `entry_scale` along the ray) and given
// to cell(c), which returns a value to end the walk with, or nothing to go on. The result is
// that value, or nothing when the ray left the grid (or its entry point is not finite).
template <typename BrickFn, typename CellFn>
std::optional<float> walk_bricks(const base::types::Vec3& ob, const base::types::Vec3& d,
                                 const base::types::Vec3& inv, float entry_scale, BrickFn&& brick, CellFn&& cell) {
  base::utility::Dda bricks = base::utility::Dda::new_inv_dir(ob, d, inv);
  float entry = 0.0f;
  for (;;) {
    const base::types::IVec3 b = bricks.cell;
    bricks.advance();
    const float exit = bricks.t;
    const BrickStep step = brick(b);
    if (step == BrickStep::Leave) return std::nullopt;
    if (step == BrickStep::Enter) {
      const base::types::Vec3 local = ((entry * entry_scale) * d + ob - base::types::Vec3(b)) * 8.0f;
      if (!finite(local)) return std::nullopt;
      base::utility::Dda walk = base::utility::Dda::new_inv_dir(local, d, inv);
      for (;;) {
        const base::types::IVec3 c = walk.cell;
        walk.advance();
        if (static_cast<std::uint32_t>(c.x) > 7u || static_cast<std::uint32_t>(c.y) > 7u ||
            static_cast<std::uint32_t>(c.z) > 7u)
          break;
        if (const std::optional<float> end = cell(c)) return end;
      }
    }
    entry = exit;
  }
}

}  // namespace libvirid::leaf_hash2::detail
