// game/physics/intersection.hpp
// Collision of moving shapes with the voxel world: the boxes of the cells around a motion, the
// sweep of a shape through them with its probe for stepping up one voxel, and the overlap test
// of a shape at rest. The cells are the terrain's `material` grid; every cell kind presents the
// box of base::terrain_cell::cell_box, and cells outside the grid present none. Stateless
// functions, called on the game thread while it holds the terrain; the sweep and the overlap
// test allocate nothing.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "game/physics/shape.hpp"
#include "game/terrain_data.hpp"

namespace game::physics::intersection {

using base::types::Aabb3;
using base::types::IVec3;
using base::types::Vec3;
using CellGrid = base::Array3<base::terrain_cell::TerrainCell>;
using terrain_data::TerrainData;

// How far a body is lifted to step up: one voxel.
inline constexpr float kStepLift = 0.32f;

// The result of sweep_voxel_shape.
struct VoxelSweep {
  enum class Kind : std::uint8_t {
    Hit,    // `hit` is the earliest contact of the direct sweep
    Step,   // blocked sideways, but the sweep lifted by one voxel gets further: `hit` is the lifted
            // sweep's result (toi 1 and a zero normal when the lifted path is free)
    Clear,  // nothing blocks the motion
  };
  Kind kind = Kind::Clear;
  shape::SweepHit hit;
};

// The boxes of the cells around the motion of a shape with local bounds `bounds` from `start` to
// `end`, in gathering order: x outermost, then y, then z, each ascending. The region reaches two
// voxels beyond the shape's bounds in x and z and three in y, at both ends of the motion.
std::vector<Aabb3> get_colliders(const Vec3& start, const Vec3& end, const Aabb3& bounds, const TerrainData& terrain);

// Sweeps `shape` from `start` to `end` through the cell boxes; toi values are fractions of
// end - start. Of boxes hit at the same time the first in gathering order gives the normal. With
// `allow_step`, a sideways hit that the same sweep lifted by one voxel passes later (or not at
// all) gives Step, provided the shape can rise by that voxel where it starts: a body under a low
// ceiling is not stepped up into it.
VoxelSweep sweep_voxel_shape(const Vec3& start, const Vec3& end, const shape::Shape& shape,
                             const TerrainData& terrain, bool allow_step);

// Whether `shape` at `position` overlaps, or touches, any cell box.
bool intersect_voxel_shape(const Vec3& position, const shape::Shape& shape, const TerrainData& terrain);

// The world box that a shape with local bounds `bounds` covers on its way from start to end.
Aabb3 swept_bounds(const Vec3& start, const Vec3& end, const Aabb3& bounds);

namespace detail {

// A half-open box of cell indices, lo <= v < hi on each axis, inside the grid.
struct CellRange {
  IVec3 lo{0};
  IVec3 hi{0};
};

// The cells get_colliders visits for a motion, clipped to the grid.
CellRange gather_range(const Vec3& start, const Vec3& end, const Aabb3& bounds, const CellGrid& cells);

// Narrows a range to the cells whose boxes can touch the world box `reach`: every cell box lies
// within its voxel, so cells whose voxels `reach` does not meet cannot. A test that can only
// touch boxes within `reach` finds the same boxes, in the same order, in the narrowed range.
CellRange narrow(const CellRange& range, const Aabb3& reach);

// Calls f(box) for the box of every cell of the range that has one, in gathering order, until f
// returns false (when it returns bool). Returns false when f stopped the walk.
template <typename F>
bool visit_boxes(const CellGrid& cells, const CellRange& range, F&& f) {
  if (range.hi.x <= range.lo.x || range.hi.y <= range.lo.y || range.hi.z <= range.lo.z) return true;
  for (int x = range.lo.x; x < range.hi.x; ++x) {
    for (int y = range.lo.y; y < range.hi.y; ++y) {
      const auto* row = &cells.data()[cells.index(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0)];
      for (int z = range.lo.z; z < range.hi.z; ++z) {
        const auto cell = row[z];
        if (cell == base::terrain_cell::TerrainCell::Air) continue;
        const auto box = base::terrain_cell::cell_box(cell, IVec3(x, y, z));
        if constexpr (std::is_same_v<std::invoke_result_t<F&, const Aabb3&>, bool>) {
          if (!f(*box)) return false;
        } else {
          f(*box);
        }
      }
    }
  }
  return true;
}

}  // namespace detail

// Calls f(box) with the boxes that get_colliders lists for the motion, in its order, leaving
// out those that cannot touch `reach` (pass the region within which the caller's tests can meet
// a box); f may return false to stop. Allocates nothing.
template <typename F>
void for_each_collider(const Vec3& start, const Vec3& end, const Aabb3& bounds, const Aabb3& reach,
                       const TerrainData& terrain, F&& f) {
  const CellGrid& cells = terrain.material;
  detail::visit_boxes(cells, detail::narrow(detail::gather_range(start, end, bounds, cells), reach), f);
}

}  // namespace game::physics::intersection
