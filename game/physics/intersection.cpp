#include "game/physics/intersection.hpp"

#include <algorithm>
#include <cstdint>

#include <glm/common.hpp>

namespace game::physics::intersection {

namespace {

// The gathering region reaches two voxels beyond the shape in x and z and three in y.
const Vec3 kMargin(0.64f, 0.96f, 0.64f);

// Far more than the rounding of cell bounds and of world_to_voxel anywhere near a grid of
// thousands of voxels; a body far from the grid meets no cell anyway.
constexpr float kRounding = 0.01f;

// Clips [lo, hi) to [0, n) on one axis, in 64 bits so that no bound can overflow.
void clip_axis(std::int64_t lo, std::int64_t hi, std::size_t n, int& out_lo, int& out_hi) {
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min<std::int64_t>(hi, static_cast<std::int64_t>(n));
  if (hi <= lo) lo = hi = 0;
  out_lo = static_cast<int>(lo);
  out_hi = static_cast<int>(hi);
}

}  // namespace

Aabb3 swept_bounds(const Vec3& start, const Vec3& end, const Aabb3& bounds) {
  return {glm::min(start, end) + bounds.min, glm::max(start, end) + bounds.max};
}

namespace detail {

CellRange gather_range(const Vec3& start, const Vec3& end, const Aabb3& bounds, const CellGrid& cells) {
  // Position plus bound first, then the margin.
  const IVec3 lo_start = base::types::world_to_voxel((start + bounds.min) - kMargin);
  const IVec3 hi_start = base::types::world_to_voxel((start + bounds.max) + kMargin);
  const IVec3 lo_end = base::types::world_to_voxel((end + bounds.min) - kMargin);
  const IVec3 hi_end = base::types::world_to_voxel((end + bounds.max) + kMargin);
  const IVec3 lo = glm::min(lo_start, lo_end);
  const IVec3 hi = glm::max(hi_start, hi_end);
  CellRange range;
  for (int i = 0; i < 3; ++i)
    clip_axis(lo[i], hi[i], cells.shape()[static_cast<std::size_t>(i)], range.lo[i], range.hi[i]);
  return range;
}

CellRange narrow(const CellRange& range, const Aabb3& reach) {
  // A cell box lies within its voxel, up to the rounding of its bounds, so a box that touches
  // reach lies in a voxel that reach, grown by kRounding, meets.
  const IVec3 lo = base::types::world_to_voxel(reach.min - kRounding);
  const IVec3 hi = base::types::world_to_voxel(reach.max + kRounding);
  CellRange out;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t from = std::max<std::int64_t>(range.lo[i], lo[i]);
    const std::int64_t to = std::min<std::int64_t>(range.hi[i], std::int64_t{hi[i]} + 1);
    out.lo[i] = static_cast<int>(from);
    out.hi[i] = static_cast<int>(std::max(from, to));
  }
  return out;
}

}  // namespace detail

std::vector<Aabb3> get_colliders(const Vec3& start, const Vec3& end, const Aabb3& bounds, const TerrainData& terrain) {
  const CellGrid& cells = terrain.material;
  std::vector<Aabb3> boxes;
  detail::visit_boxes(cells, detail::gather_range(start, end, bounds, cells),
                      [&](const Aabb3& box) { boxes.push_back(box); });
  return boxes;
}

VoxelSweep sweep_voxel_shape(const Vec3& start, const Vec3& end, const shape::Shape& shape,
                             const TerrainData& terrain, bool allow_step) {
  const CellGrid& cells = terrain.material;
  const Aabb3 bounds = shape::local_aabb(shape);
  const Vec3 delta = end - start;
  const Vec3 lift(0.0f, kStepLift, 0.0f);
  const Vec3 lifted_start = start + lift;
  const detail::CellRange range = detail::gather_range(start, end, bounds, cells);

  // Both sweeps run against every box the direct motion gathers; the lifted one reaches one
  // voxel higher.
  Aabb3 reach = swept_bounds(start, end, bounds);
  if (allow_step) reach.max.y += kStepLift;

  std::optional<shape::SweepHit> best;
  shape::SweepHit lifted;  // toi 1 and a zero normal while the lifted path is free
  detail::visit_boxes(cells, detail::narrow(range, reach), [&](const Aabb3& box) {
    if (const auto hit = shape::sweep_aabb(shape, start, delta, box); hit && hit->toi < (best ? best->toi : 1.0f))
      best = hit;
    if (allow_step) {
      if (const auto hit = shape::sweep_aabb(shape, lifted_start, delta, box); hit && hit->toi < lifted.toi)
        lifted = *hit;
    }
  });
  if (!best) return {VoxelSweep::Kind::Clear, {}};

  if (allow_step && best->normal.y == 0.0f && lifted.toi > best->toi) {
    // The lifted sweep starts a voxel up, where a box it already overlaps does not stop it: make
    // sure the shape can rise there without meeting a ceiling.
    const bool can_rise = detail::visit_boxes(
        cells, detail::narrow(range, swept_bounds(start, lifted_start, bounds)), [&](const Aabb3& box) {
          const auto hit = shape::sweep_aabb(shape, start, lift, box);
          return !(hit && hit->toi < 1.0f);
        });
    if (can_rise) return {VoxelSweep::Kind::Step, lifted};
  }
  return {VoxelSweep::Kind::Hit, *best};
}

bool intersect_voxel_shape(const Vec3& position, const shape::Shape& shape, const TerrainData& terrain) {
  const CellGrid& cells = terrain.material;
  const Aabb3 bounds = shape::local_aabb(shape);
  const detail::CellRange range = detail::gather_range(position, position, bounds, cells);
  const bool none = detail::visit_boxes(cells, detail::narrow(range, swept_bounds(position, position, bounds)),
                                        [&](const Aabb3& box) { return !shape::intersect_aabb(shape, position, box); });
  return !none;
}

}  // namespace game::physics::intersection
