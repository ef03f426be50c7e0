#include "game/plant_picking.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "libvirid/garden.hpp"

namespace game::plant_picking {
namespace {

using libvirid::plant::stem::Stem;
using libvirid::plant::stem::StemIndex;

Vec3 tip(const Stem& s) { return Vec3(s.transform[3]); }

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void to_picking_nodes(const libvirid::garden::Garden& garden, std::vector<PickingNode>& nodes) {
  garden.species.for_each([&](std::uint64_t index, const libvirid::plant::species::Species& species) {
    species.stems.relatives.for_each([&](StemIndex key, const auto& relatives) {
      const StemIndex* parent = libvirid::forest::parent_node(relatives.parent);
      if (parent == nullptr) return;
      const Stem* stem = species.stems.get(key);
      const Stem* parent_stem = species.stems.get(*parent);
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
  for (int a = 0; a < 3; ++a) c[a] = base::saturating_cast<std::int64_t>(std::floor((p[a] - origin[a]) * kCellsPerUnit));
  return c;
}

PickingData PickingData::generate_picking_data(const libvirid::garden::Garden& garden) {
  PickingData out;
  std::vector<PickingNode> all;
  to_picking_nodes(garden, all);

  // The garden's box, no wider than the world and a margin, in world units; every node box is
  // clamped into it, so the grid never outgrows the world whatever a stem's position.
  const base::types::IVec3 margin(kWorldMargin);
  const Vec3 limit_lo = Vec3(glm::max(garden.bounds_min, -margin)) * base::types::kVoxelSize;
  const Vec3 limit_hi =
      Vec3(glm::min(garden.bounds_max, garden.size + margin) + base::types::IVec3(1)) * base::types::kVoxelSize;
  std::vector<base::types::Aabb3> boxes;
  boxes.reserve(all.size());
  out.nodes.reserve(all.size());
  std::size_t dropped = 0;
  for (PickingNode& n : all) {
    base::types::Aabb3 b = node_box(n);
    if (!node_finite(n) || !finite(b.min) || !finite(b.max)) {
      ++dropped;
      continue;
    }
    b.min = glm::clamp(b.min, limit_lo, limit_hi);
    b.max = glm::clamp(b.max, limit_lo, limit_hi);
    boxes.push_back(b);
    out.nodes.push_back(std::move(n));
  }
  if (dropped > 0)
    base::log::get("game::plant_picking").warn("{} plant parts with a position that is not finite are not pickable",
                                               dropped);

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
  for (int a = 0; a < 3; ++a) shape[a] = base::saturating_cast<std::size_t>((hi[a] - lo[a]) * kCellsPerUnit) + 1;
  out.grid = base::Array3<std::vector<std::uint64_t>>(shape);

  for (std::size_t n = 0; n < boxes.size(); ++n) {
    std::array<std::int64_t, 3> from{}, to{};
    for (int a = 0; a < 3; ++a) {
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
