// libvirid/plant/leaf_growth.cpp
#include "libvirid/plant/leaf_growth.hpp"

#include <cmath>
#include <cstdlib>

#include <glm/geometric.hpp>

#include "base/log.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/terrain_cell.hpp"

namespace libvirid::plant {

HormonesMap init_hormones(const species::Species& species) {
  PROFILE_SCOPE("init_hormones");
  HormonesMap map;
  // Every stem node gets a record, dead ones included, so that later lookups by any stem key find
  // one.
  species.stems.for_each([&](stem::StemIndex k, const stem::Stem&) { map.insert(k, Hormones{}); });
  // Auxin starts as the sum of the apical values of the stem's buds: two buds of 1.0 and 0.5 give
  // 1.5.
  for (const bud::Bud& b : species.buds) map.at(b.parent).auxin += b.apical;
  return map;
}

}  // namespace libvirid::plant

namespace libvirid::plant::leaf {

using base::types::Vec3;

namespace {

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 position_of(const Leaf& leaf) { return Vec3(leaf.transform[3]); }

}  // namespace

void turn_from_walls(params::alignment::LeafRotation& rotation, const Vec3& p, const terrain::Terrain& terrain) {
  // The leaf is treated as a cube with this half-size.
  constexpr float kHalf = 0.05f;
  const base::types::IVec3 c = base::types::world_to_voxel(p);
  Vec3 q = p;
  // A push out of one box can move the cube into a neighbouring box, so up to three passes are
  // made. A pass that moves nothing ends the loop early. The searched cells stay the 3×3×3 block
  // around the starting voxel.
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    for (long long x = c.x - 1LL; x <= c.x + 1LL; ++x)
      for (long long y = c.y - 1LL; y <= c.y + 1LL; ++y)
        for (long long z = c.z - 1LL; z <= c.z + 1LL; ++z) {
          // Signed 64-bit bounds let c − 1 go below zero at the grid edge without wrapping, and
          // this test skips those cells.
          if (x < 0 || y < 0 || z < 0 || x >= static_cast<long long>(terrain.cells.nx()) ||
              y >= static_cast<long long>(terrain.cells.ny()) || z >= static_cast<long long>(terrain.cells.nz()))
            continue;
          const auto box = base::terrain_cell::cell_box(
              terrain.cells(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)),
              base::types::IVec3(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)));
          // A cell with no solid box pushes nothing.
          if (!box) continue;
          const Vec3 lo = q - kHalf, hi = q + kHalf;
          bool overlap = true;
          // The comparisons are strict, so a box that only touches the cube does not count as
          // overlapping.
          for (int a = 0; a < 3; ++a) overlap = overlap && lo[a] < box->max[a] && box->min[a] < hi[a];
          if (!overlap) continue;
          Vec3 push;
          // On each axis the push goes toward the side nearer the cube's centre. For a box [0, 1]
          // and a cube of 0.93 to 1.03, the box centre lies below, so the push is 1 − 0.93 = 0.07.
          for (int a = 0; a < 3; ++a)
            push[a] = (box->min[a] + box->max[a] < lo[a] + hi[a]) ? box->max[a] - lo[a] : -(hi[a] - box->min[a]);
          // The x push is capped before the comparison; ties keep x before y before z.
          const float ax = std::fmin(std::fabs(push.x), 999.0f);
          int axis = 0;
          float best = ax;
          if (std::fabs(push.y) < best) {
            axis = 1;
            best = std::fabs(push.y);
          }
          if (std::fabs(push.z) < best) axis = 2;
          // Only the axis with the smallest push moves, which is the least shift that clears this
          // box.
          q[axis] += push[axis];
          moved = true;
        }
    if (!moved) break;
  }
  const Vec3 d = q - p;
  // The squared length is compared, so the leaf turns only when it moved more than about 0.032.
  if (glm::dot(d, d) > 0.001f) {
    // Only the horizontal part of the shift is used, scaled by 0.1 with its sign reversed (p − q).
    // It is added to both directions before they are renormalised.
    const Vec3 turn(0.1f * (p.x - q.x), 0.0f, 0.1f * (p.z - q.z));
    rotation.petiole_direction = glm::normalize(rotation.petiole_direction + turn);
    rotation.leaf_direction = glm::normalize(rotation.leaf_direction + turn);
  }
}

std::vector<garden::DeadLeaves::Leaf> update_leaves(species::Species& species, const leaf_hash2::CollisionWorld& world,
                                                    const terrain::Terrain& terrain, HormonesMap& hormones,
                                                    std::uint32_t today) {
  PROFILE_SCOPE("leaf::update_leaves");
  std::vector<garden::DeadLeaves::Leaf> fallen;
  // With no leaves there is nothing to sample, so the light pass is skipped.
  if (species.leaves.empty()) return fallen;
  // One draw from this thread's generator seeds the whole pass. Per-leaf draws then come from that
  // seed, not from this thread.
  const std::vector<leaf_hash2::LightAmount> light =
      calculate_light(species, world, base::random::thread_rng().next_u64());

  const params::Metabolism& m = species.params.metabolism;
  const params::Environment& env = species.params.environment;
  std::size_t unplaced = 0;
  // Marks the leaves dropped for having no position, so the compaction below removes them without
  // reporting them.
  std::vector<bool> unplaceable(species.leaves.size(), false);
  for (std::size_t i = 0; i < species.leaves.size(); ++i) {
    Leaf& leaf = species.leaves[i];
    // A leaf that is already dead is neither charged nor credited, but it is still removed and
    // reported below.
    if (!leaf.alive) continue;
    if (!finite(position_of(leaf))) {
      // Nowhere to sample, turn or drop it: the leaf goes without a trace.
      unplaceable[i] = true;
      leaf.alive = false;
      ++unplaced;
      continue;
    }
    // Past its maximum age a leaf loses 0.2 health on each call.
    if (today - leaf.created_at > m.leaf_max_age) leaf.health -= 0.2f;
    const leaf_hash2::LightAmount& s = light[i];
    if (env.climbing) turn_from_walls(leaf.rotation, position_of(leaf), terrain);
    // An exponential average with weight 0.1: an old total of 1.0 and a sample of 0.0 give 0.9.
    leaf.light.direction = 0.9f * leaf.light.direction + 0.1f * s.direction;
    leaf.light.total = 0.9f * leaf.light.total + 0.1f * s.total;
    leaf.light.max_intensity = 0.9f * leaf.light.max_intensity + 0.1f * s.max_intensity;
    Hormones& h = hormones.at(leaf.parent);
    // The credit can be negative: a smoothed total of 0.3 against a minimum of 0.5 takes 0.2 from
    // the stem's sugar.
    h.sugar += leaf.light.total - env.leaf_minimum_light;
    h.leaf_count += 1;
    // The drought cost grows with the square of the shortfall: water 0.2 costs 0.09 health.
    if (leaf.water < 0.5f) leaf.health -= (0.5f - leaf.water) * (0.5f - leaf.water);
    if (leaf.light.total > env.leaf_maximum_light) leaf.health -= env.leaf_maximum_light_penalty;
    // This check uses the raw sample of this call, while the maximum check above uses the smoothed
    // total.
    if (env.leaf_minimum_light > s.total) leaf.health -= env.leaf_minimum_light_penalty;
    if (leaf.health < 0.0f) {
      leaf.health = 0.0f;
      leaf.alive = false;
    }
  }

  // Compacts the list in place and keeps the surviving leaves in their order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < species.leaves.size(); ++i) {
    Leaf& leaf = species.leaves[i];
    if (!leaf.alive) {
      // Each dead leaf that had a position is reported at the point where it was.
      if (!unplaceable[i]) fallen.push_back({0, position_of(leaf)});
      continue;
    }
    if (kept != i) species.leaves[kept] = std::move(leaf);
    ++kept;
  }
  species.leaves.resize(kept);
  // The count is logged once per call, not once per leaf.
  if (unplaced > 0)
    base::log::get("libvirid::leaf").warn("{} leaves of {} had a position that is not finite and were dropped", unplaced,
                                          species.params.name);
  return fallen;
}

}  // namespace libvirid::plant::leaf
