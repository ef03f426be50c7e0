/*
 * Flattens the garden into pickable stem and flower nodes, buckets them into a uniform grid, and
 * answers ray and disc queries against that grid. generate_picking_data gathers the nodes through
 * to_picking_nodes, drops those that are not finite, clamps their boxes to the garden's limits,
 * sizes the grid from the union of the boxes and lists each node's index in every cell its box
 * reaches. raycast and disc_query read only the nodes and the grid; grid entries index into nodes,
 * and an index past the end is skipped.
 */
#include "game/plant_picking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
#include "libvirid/garden.hpp"

namespace game::plant_picking {
namespace {

using libvirid::plant::stem::Stem;
using libvirid::plant::stem::StemIndex;

// The translation column of the stem's transform, taken as the point where that stem ends.
Vec3 tip(const Stem& s) { return Vec3(s.transform[3]); }

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void to_picking_nodes(const libvirid::garden::Garden& garden, std::vector<PickingNode>& nodes) {
  PROFILE_SCOPE("to_picking_nodes");
  garden.species.for_each([&](std::uint64_t index, const libvirid::plant::species::Species& species) {
    species.stems.relatives.for_each([&](StemIndex key, const auto& relatives) {
      const StemIndex* parent = libvirid::forest::parent_node(relatives.parent);
      // A stem whose relatives yield no parent gets no node, because a segment needs its parent's
      // tip as its start.
      if (parent == nullptr) return;
      const Stem* stem = species.stems.get(key);
      const Stem* parent_stem = species.stems.get(*parent);
      // A key listed in the relatives but missing from the stem storage stops the game rather than
      // yielding a partial node.
      if (stem == nullptr || parent_stem == nullptr)
        base::fatal(fmt::format("picking: stem {} of species {} or its parent has no value",
                                libvirid::forest::to_string(key), index));
      nodes.push_back(StemNode{index, key, stem->transform, stem->length, stem->radius, tip(*parent_stem), tip(*stem)});
    });
    for (std::size_t i = 0; i < species.flowers.size(); ++i)
      nodes.push_back(FlowerNode{index, i, Vec3(species.flowers[i].transform[3])});
  });
}

// Whether every position and size of a node is finite (a box hides NaN: min and max skip it).
bool node_finite(const PickingNode& node) {
  if (const auto* s = std::get_if<StemNode>(&node))
    return finite(s->start) && finite(s->end) && std::isfinite(s->radius);
  return finite(std::get<FlowerNode>(node).position);
}

}  // namespace

base::types::Aabb3 node_box(const PickingNode& node) {
  if (const auto* s = std::get_if<StemNode>(&node))
    return {glm::min(s->start, s->end) - Vec3(s->radius), glm::max(s->start, s->end) + Vec3(s->radius)};
  const auto& f = std::get<FlowerNode>(node);
  return {f.position, f.position};
}

std::array<std::int64_t, 3> PickingData::cell_of(const Vec3& p) const {
  std::array<std::int64_t, 3> c{};
  // Saturating the floored value keeps a point far from the origin from overflowing the integer
  // cell index.
  for (int a = 0; a < 3; ++a) c[a] = base::saturating_cast<std::int64_t>(std::floor((p[a] - origin[a]) * kCellsPerUnit));
  return c;
}

PickingData PickingData::generate_picking_data(const libvirid::garden::Garden& garden) {
  PROFILE_SCOPE("game::plant_picking::PickingData::generate_picking_data");
  PickingData out;
  std::vector<PickingNode> all;
  to_picking_nodes(garden, all);

  // The garden's box, no wider than the world and a margin, in world units; every node box is
  // clamped into it, so the grid never outgrows the world whatever a stem's position.
  const base::types::IVec3 margin(kWorldMargin);
  // Example: with bounds_min.x at -20, bounds_max.x at 40 and size.x at 32, the limits run from
  // voxel -16 to voxel 41, times kVoxelSize; the +1 moves from the last voxel's index to its far
  // face.
  const Vec3 limit_lo = Vec3(glm::max(garden.bounds_min, -margin)) * base::types::kVoxelSize;
  const Vec3 limit_hi =
      Vec3(glm::min(garden.bounds_max, garden.size + margin) + base::types::IVec3(1)) * base::types::kVoxelSize;
  std::vector<base::types::Aabb3> boxes;
  boxes.reserve(all.size());
  out.nodes.reserve(all.size());
  std::size_t dropped = 0;
  for (PickingNode& n : all) {
    base::types::Aabb3 b = node_box(n);
    // Checking the box as well catches a finite position and radius whose sum overflows to
    // infinity.
    if (!node_finite(n) || !finite(b.min) || !finite(b.max)) {
      ++dropped;
      continue;
    }
    // Clamping keeps a far part in the snapshot, on the grid's rim, instead of stretching the
    // grid.
    b.min = glm::clamp(b.min, limit_lo, limit_hi);
    b.max = glm::clamp(b.max, limit_lo, limit_hi);
    boxes.push_back(b);
    out.nodes.push_back(std::move(n));
  }
  if (dropped > 0)
    base::log::get("game::plant_picking").warn("{} plant parts with a position that is not finite are not pickable",
                                               dropped);

  // With no boxes, the origin and the grid size come from this fixed span from 1 to 2 on each
  // axis.
  Vec3 lo(1.0f), hi(2.0f);
  if (!boxes.empty()) {
    lo = boxes.front().min;
    hi = boxes.front().max;
    for (const auto& b : boxes) {
      lo = glm::min(lo, b.min);
      hi = glm::max(hi, b.max);
    }
  }
  out.origin = lo;
  std::array<std::size_t, 3> shape{};
  // The +1 makes room for the cell that holds hi itself: a span of 3.2 units gives 3.2 × 1.5625 =
  // 5, so 6 cells, and a point at hi falls in cell 5.
  for (int a = 0; a < 3; ++a) shape[a] = base::saturating_cast<std::size_t>((hi[a] - lo[a]) * kCellsPerUnit) + 1;
  out.grid = base::Array3<std::vector<std::uint64_t>>(shape);

  for (std::size_t n = 0; n < boxes.size(); ++n) {
    std::array<std::int64_t, 3> from{}, to{};
    for (int a = 0; a < 3; ++a) {
      // Cells from floor(min) up to ceil(max), exclusive, clamped to the grid. For example, with
      // min 0.3 and max 0.9 above lo, this gives floor(0.47) = 0 and ceil(1.41) = 2, so cells 0
      // and 1.
      from[a] = std::max<std::int64_t>(0, std::floor((boxes[n].min[a] - lo[a]) * kCellsPerUnit));
      to[a] = std::min<std::int64_t>(static_cast<std::int64_t>(shape[a]),
                                     std::ceil((boxes[n].max[a] - lo[a]) * kCellsPerUnit));
      // A flower (a point) lies in the cell that holds it even when it sits on a cell's face.
      if (to[a] <= from[a] && boxes[n].min[a] == boxes[n].max[a])
        to[a] = std::min<std::int64_t>(from[a] + 1, static_cast<std::int64_t>(shape[a]));
    }
    for (std::int64_t x = from[0]; x < to[0]; ++x)
      for (std::int64_t y = from[1]; y < to[1]; ++y)
        for (std::int64_t z = from[2]; z < to[2]; ++z)
          out.grid(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)).push_back(n);
  }
  return out;
}

}  // namespace game::plant_picking

namespace game::plant_picking {

namespace {

// The ray distance at which the ray (o, d) meets the capsule from a to b of radius r.
std::optional<float> capsule_hit(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, float r) {
  // The k terms are the quadratic of the infinite cylinder around ba, scaled by baba; h is its
  // discriminant and t its nearer root. y is the hit's position along the axis, also scaled by
  // baba. The result can be negative, meaning behind o.
  const Vec3 ba = b - a;
  const Vec3 oa = o - a;
  const float baba = glm::dot(ba, ba);
  const float bard = glm::dot(ba, d);
  const float baoa = glm::dot(ba, oa);
  const float rdoa = glm::dot(d, oa);
  const float oaoa = glm::dot(oa, oa);
  const float k2 = baba - bard * bard;
  const float k1 = baba * rdoa - baoa * bard;
  const float k0 = baba * oaoa - baoa * baoa - r * r * baba;
  const float h = k1 * k1 - k2 * k0;
  if (h < 0.0f) return std::nullopt;
  const float t = (-k1 - std::sqrt(h)) / k2;
  const float y = baoa + t * bard;
  if (y > 0.0f && y < baba) return t;
  // When the body hit falls past either end, the sphere cap at that end is tested instead. That
  // quadratic has leading coefficient 1, so it relies on d having unit length.
  const Vec3 oc = y <= 0.0f ? oa : o - b;
  const float bb = glm::dot(d, oc);
  const float c = glm::dot(oc, oc) - r * r;
  const float hh = bb * bb - c;
  if (hh > 0.0f) return -bb - std::sqrt(hh);
  return std::nullopt;
}

// The walk can start outside the grid or pass through it, so negative indices and indices past
// each size count as outside.
bool in_grid(const base::Array3<std::vector<std::uint64_t>>& grid, std::int64_t x, std::int64_t y, std::int64_t z) {
  return x >= 0 && y >= 0 && z >= 0 && std::uint64_t(x) < grid.nx() && std::uint64_t(y) < grid.ny() &&
         std::uint64_t(z) < grid.nz();
}

}  // namespace

std::optional<StemNode> PickingData::raycast(const Vec3& o, const Vec3& d, float limit) const {
  PROFILE_SCOPE("game::plant_picking::PickingData::raycast");
  const Vec3 g = (o - origin) * kCellsPerUnit;
  std::int64_t c[3];
  int step[3];
  float delta[3];
  float tmax[3];
  // g is o in cell units. tmax is the ray parameter at the first cell face on each axis, and delta
  // is the parameter step between faces. Example: g.x = 2.3 and d.x = 0.5 give step +1, delta 2
  // and tmax (3 − 2.3) × 2 = 1.4.
  for (int a = 0; a < 3; ++a) {
    c[a] = base::saturating_cast<std::int32_t>(std::floor(g[a]));
    step[a] = std::signbit(d[a]) ? -1 : 1;
    delta[a] = std::abs(1.0f / d[a]);
    if (d[a] == 0.0f)
      tmax[a] = std::numeric_limits<float>::infinity();
    else
      tmax[a] = (step[a] > 0 ? (static_cast<float>(c[a]) + 1.0f - g[a]) : (g[a] - static_cast<float>(c[a]))) * delta[a];
  }
  for (;;) {
    if (in_grid(grid, c[0], c[1], c[2])) {
      // Ray distances here are in world units, because capsule_hit uses the world-space o and d.
      float best = 10.0f;
      std::optional<StemNode> found;
      for (const std::uint64_t n : grid(std::size_t(c[0]), std::size_t(c[1]), std::size_t(c[2]))) {
        if (n >= nodes.size()) continue;
        const auto* stem = std::get_if<StemNode>(&nodes[n]);
        if (stem == nullptr) continue;
        const auto t = capsule_hit(o, d, stem->start, stem->end, stem->radius);
        if (t && *t > 0.0f && *t < best) {
          best = *t;
          found = *stem;
        }
      }
      if (found) return found;
    }
    // Steps across the nearest face. On ties the higher axis wins.
    int axis = 2;
    if (tmax[0] < tmax[1] && tmax[0] < tmax[2])
      axis = 0;
    else if (tmax[1] < tmax[2])
      axis = 1;
    // The current cell has already been searched, so the starting cell is searched even when limit
    // is zero or negative.
    if (limit < std::fmin(tmax[0], std::fmin(tmax[1], tmax[2]))) return std::nullopt;
    c[axis] += step[axis];
    tmax[axis] += delta[axis];
  }
}

std::vector<StemNode> PickingData::disc_query(const Vec3& q) const {
  PROFILE_SCOPE("game::plant_picking::PickingData::disc_query");
  std::vector<StemNode> out;
  const Vec3 g = (q - origin) * kCellsPerUnit;
  // The search box in cell units: half a cell on each side horizontally, and from 0.1 below to 0.4
  // above vertically.
  const Vec3 lo_f = g + Vec3(-0.5f, -0.1f, -0.5f);
  const Vec3 hi_f = g + Vec3(0.5f, 0.4f, 0.5f);
  std::int64_t lo[3];
  std::int64_t hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = base::saturating_cast<std::int32_t>(lo_f[a]);
    hi[a] = base::saturating_cast<std::int32_t>(hi_f[a]);
  }
  for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
    for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
      for (std::int64_t z = lo[2]; z <= hi[2]; ++z) {
        if (!in_grid(grid, x, y, z)) continue;
        for (const std::uint64_t n : grid(std::size_t(x), std::size_t(y), std::size_t(z))) {
          if (n >= nodes.size()) continue;
          const auto* stem = std::get_if<StemNode>(&nodes[n]);
          if (stem == nullptr) continue;
          const float y_lo = std::fmin(stem->start.y, stem->end.y);
          const float y_hi = std::fmax(stem->start.y, stem->end.y);
          // s lies strictly between 0 and 1 exactly when q.y lies inside the widened extent. For
          // example, with y_lo 1, y_hi 2 and q.y 1.5, s = 0.6 / 1.2 = 0.5.
          const float s = (y_hi + 0.1f - q.y) / ((y_hi + 0.1f) - (y_lo - 0.1f));
          if (!(s > 0.0f && s < 1.0f)) continue;
          const Vec3 p = s * stem->end + (1.0f - s) * stem->start;
          // The full 3D distance is compared against 0.5 world units.
          if (glm::length(q - p) < 0.5f) out.push_back(*stem);
        }
      }
  return out;
}

}  // namespace game::plant_picking
