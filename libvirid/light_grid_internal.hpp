// libvirid/light_grid_internal.hpp
// Helpers the two light worlds share: which grid cells a leaf sphere's voxel box covers, clipped
// to the grid. Not for callers outside the light code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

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

// What a two-level walk does with a brick.
enum class BrickStep { Leave, Skip, Enter };

// The cell walk of base::utility::Dda with the same arithmetic, so the same cells in the same
// order, kept here so that the light casts can inline it: they start a walk in every brick they
// enter. The caller has checked that the origin is finite and within the 32-bit cell range and
// that the direction is finite.
struct GridWalk {
  base::types::Vec3 t_max{0.0f};    // per axis, walk parameter of the next boundary crossing
  base::types::Vec3 t_delta{0.0f};  // per axis, walk parameter needed to cross one cell
  base::types::IVec3 cell{0};       // the current cell
  base::types::IVec3 step{0};       // per axis, +1 or -1 by the direction's sign bit
  float t = 0.0f;                   // walk parameter at which the current cell was entered

  [[gnu::always_inline]] static GridWalk start(const base::types::Vec3& origin, const base::types::Vec3& d, const base::types::Vec3& inv) {
    GridWalk w;
    for (int a = 0; a < 3; ++a) {
      const float floored = std::floor(origin[a]);
      w.cell[a] = static_cast<std::int32_t>(floored);
      w.step[a] = std::signbit(d[a]) ? -1 : 1;
      const float boundary = w.step[a] > 0 ? floored + 1.0f - origin[a] : origin[a] - floored;
      w.t_delta[a] = std::fabs(inv[a]);
      w.t_max[a] = d[a] == 0.0f ? std::numeric_limits<float>::infinity() : w.t_delta[a] * boundary;
    }
    return w;
  }

  // Enters the next cell: the axis whose boundary comes first (ties go to z over y over x).
  void advance() {
    const int axis = (t_max.x < t_max.y && t_max.x < t_max.z) ? 0 : (t_max.y <= t_max.x && t_max.y < t_max.z) ? 1 : 2;
    t = t_max[axis];
    cell[axis] += step[axis];
    t_max[axis] += t_delta[axis];
  }

  // The same without the entry parameter, and without branches: the axis a ray steps along is
  // a coin toss for the branch predictor.
  void advance_cell() {
    const bool x = (t_max.x < t_max.y) & (t_max.x < t_max.z);
    const bool y = (t_max.y <= t_max.x) & (t_max.y < t_max.z);
    const bool z = !(x | y);
    cell.x += step.x & -static_cast<std::int32_t>(x);
    cell.y += step.y & -static_cast<std::int32_t>(y);
    cell.z += step.z & -static_cast<std::int32_t>(z);
    t_max.x = x ? t_max.x + t_delta.x : t_max.x;
    t_max.y = y ? t_max.y + t_delta.y : t_max.y;
    t_max.z = z ? t_max.z + t_delta.z : t_max.z;
  }
};

// Walks a ray through a grid of 8 × 8 × 8 bricks and through the cells of the bricks it enters:
// `ob` is the origin in brick units (finite, within the 32-bit range), `inv` the per-axis
// inverse of the finite direction `d`. brick(b) says whether brick b lies outside (the walk
// ends), is skipped, or is entered; an entered brick's cells are walked from its entry point
// (the entry parameter times `entry_scale` along the ray) and given to cell(c), which returns a
// value to end the walk with, or nothing to go on. The result is that value, or nothing when the
// ray left the grid (or its entry point is not finite).
template <typename BrickFn, typename CellFn>
std::optional<float> walk_bricks(const base::types::Vec3& ob, const base::types::Vec3& d,
                                 const base::types::Vec3& inv, float entry_scale, BrickFn&& brick, CellFn&& cell) {
  GridWalk bricks = GridWalk::start(ob, d, inv);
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
      GridWalk walk = GridWalk::start(local, d, inv);
      for (;;) {
        const base::types::IVec3 c = walk.cell;
        if (static_cast<std::uint32_t>(c.x) > 7u || static_cast<std::uint32_t>(c.y) > 7u ||
            static_cast<std::uint32_t>(c.z) > 7u)
          break;
        walk.advance_cell();
        if (const std::optional<float> end = cell(c)) return end;
      }
    }
    entry = exit;
  }
}

}  // namespace libvirid::leaf_hash2::detail
