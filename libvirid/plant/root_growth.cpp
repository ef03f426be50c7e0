// libvirid/plant/root_growth.cpp
#include "libvirid/plant/root_growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/plant/underground_internal.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::plant::root {

using base::types::Vec3;

namespace {

constexpr float kMaintenance = 0.5f;   // water per count unit a tree needs
// Factor applied to rot_speed every step, so rot fades by a fifth a step once the soil stops being
// waterlogged.
constexpr float kRotDecay = 0.8f;
// Added to health at every step, and once more when the voxel is not waterlogged.
constexpr float kRecovery = 0.05f;
constexpr float kCullChance = 0.1f;    // a tip of a starving tree dies
constexpr float kGiveUpChance = 0.3f;  // a tip with negative growth is dropped
constexpr float kStep = 0.1f;          // from the parent root to the first candidate
constexpr float kClearance = 0.04f;
constexpr float kNodeRadius = 0.05f;
constexpr float kBranchThreshold = 0.1f;
constexpr float kBranchChance = 0.2f;

float as_f32(std::uint32_t n) { return static_cast<float>(static_cast<std::int32_t>(n)); }

}  // namespace

RootSumsMap sum_roots(const species::Species& species, const terrain::Terrain& terrain,
                      rhizome::RhizomeSumsMap& rhizome_sums) {
  PROFILE_SCOPE("root::sum_roots");
  const float midpoint = species.params.metabolism.water_uptake_midpoint;
  RootSumsMap sums;
  species.roots.for_each([&](RootIndex k, const Root& r) {
    // A root outside the terrain (the terrain shrank under it) is in dry soil.
    const float m = detail::moisture_at(terrain, r.position).value_or(0.0f);
    // Negative or not-a-number moisture counts as dry. Example: health 1, m 0.5, midpoint 0.5
    // gives uptake 0.5.
    const double mm = m > 0.0f ? static_cast<double>(m) : 0.0;
    const double uptake = static_cast<double>(r.health) * mm / (mm + static_cast<double>(midpoint));
    sums.insert(k, RootSums{0, 0.0f, static_cast<float>(uptake), 1, 0.0f});
  });
  for (const RootBud& b : species.root_buds) sums.at(b.parent).buds += 1;

  const auto order = species.roots.dfs_post_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const RootIndex n = *it;
    RootSums& s = sums.at(n);
    for (const RootIndex c : species.roots.children(n)) {
      const RootSums& cs = sums.at(c);
      s.count += cs.count + 1;
      s.uptake += cs.uptake;
      s.buds += cs.buds;
    }
    // Only the root of a tree has a rhizome node as its parent; for every other node this yields
    // null and nothing is added.
    if (const rhizome::RhizomeIndex* r = forest::parent_rhizome(species.roots.relatives_of(n).parent))
      rhizome_sums.at(*r).water += s.uptake;
  }
  return sums;
}

void update_root_health(species::Species& species, RootSumsMap& sums, const terrain::Terrain& terrain) {
  const float max_sat = species.params.environment.roots_max_water_saturation;
  std::uint64_t root_count = 0;
  std::vector<RootIndex> doomed;
  for (const RootIndex tree : species.roots.roots()) {
    RootSums& ts = sums.at(tree);
    // Tree quality: water left after maintenance, shared among the tips plus one. Example: water
    // 3, count 4, buds 1 gives (3 − 2) / 2 = 0.5; a negative q marks the tree as starving.
    const float q = (ts.water - kMaintenance * as_f32(ts.count)) / as_f32(ts.buds + 1);
    ts.vigor = q;
    forest::Bfs<RootIndex> walk(tree);
    while (const std::optional<RootIndex> n = walk.next(species.roots)) {
      Root& root = species.roots[*n];
      RootSums& s = sums.at(*n);
      const float m = detail::moisture_at(terrain, root.position).value_or(0.0f);
      root.rot_speed *= kRotDecay;
      if (m > max_sat) {
        // Waterlogging adds the square of the excess: at max_sat 0.6 and m 0.9, rot_speed grows by
        // 0.09.
        root.rot_speed += (m - max_sat) * (m - max_sat);
      } else {
        root.health += kRecovery;
      }
      // The rot is divided by sqrt(count + 1), so a node counting a larger subtree loses health
      // more slowly. Health is capped at 1, and a not-a-number result is reset to 1.
      float h = std::min(root.health - (root.rot_speed / std::sqrt(as_f32(s.count) + 1.0f) - kRecovery), 1.0f);
      if (std::isnan(h)) h = 1.0f;
      root.health = h;
      // The cull only reaches nodes without children, with a 1 in 10 chance each step.
      if (q < 0.0f && !species.roots.relatives_of(*n).first_child && base::utility::random_chance(kCullChance))
        doomed.push_back(*n);
      if (root.health < 0.0f) doomed.push_back(*n);
      // Wetness climbs with moisture up to max_sat and falls back to 0 at twice max_sat, clamped
      // to [0, 1]. Example: max_sat 0.6 and m 0.9 give 0.3.
      const float wet = std::fmin(std::fmax(m < max_sat ? m : 2.0f * max_sat - m, 0.0f), 1.0f);
      s.vigor = 2.0f * q * root.health * wet;
      ++root_count;
    }
  }
  fmt::print(stderr, "[libvirid/src/plant/root:143:5] root_count = {}\n", root_count);

  // A node can be listed twice or have gone with an ancestor, so the contains check skips any node
  // that is already gone.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
    if (species.roots.contains(*it)) species.roots.remove_recursive(*it);
  // Tips left on removed roots are dropped here, so no later phase looks up a dead parent.
  std::erase_if(species.root_buds, [&](const RootBud& b) { return !species.roots.contains(b.parent); });
}

void spawn_dormant_root_buds(species::Species& species, const RootSumsMap& sums) {
  PROFILE_SCOPE("root::spawn_dormant_root_buds");
  species.roots.for_each([&](RootIndex k, const Root&) {
    const RootSums* s = sums.get(k);
    if (s == nullptr) return;  // a root made after the sums has no vigour yet
    const float v = std::clamp(s->vigor, 0.0f, 1.0f);
    if (base::utility::random_chance(v * v))
      species.root_buds.push_back(RootBud{detail::random_horizontal(), 0.0f, k, false});
  });
}

void grow_roots(species::Species& species, species::SpeciesIndex index, const RootSumsMap& sums,
                const terrain::Terrain& terrain, RootHash& root_hash) {
  PROFILE_SCOPE("root::grow_roots");
  const float dir_random = species.params.growth_habit.rhizome_direction_random;
  const float branch_random = species.params.growth_habit.rhizome_branching_direction_random;
  std::vector<std::pair<RootIndex, Vec3>> branches;
  const auto same_species = [&](const std::pair<species::SpeciesIndex, RootIndex>& id) { return id.first == index; };

  for (RootBud& b : species.root_buds) {
    // The growth can be negative for a starving tree, which lowers the progress.
    const float g = sums.at(b.parent).vigor * detail::growth_factor();
    if (g < 0.0f && base::utility::random_chance(kGiveUpChance)) b.must_delete = true;
    // A tree short of water lowers the progress day after day: kept to what a save holds.
    b.progress = garden::kept_stored(b.progress + g);
    const Vec3 parent_pos = species.roots[b.parent].position;
    // A progress that is not a number never reaches a node.
    if (!(b.progress >= 1.0f)) continue;

    b.progress = 0.0f;
    // The first candidate lies kStep along the tip's direction from its parent. A candidate is
    // accepted only on Soil with no root of this species within the clearance.
    const std::optional<Vec3> pos = detail::place_tip(parent_pos + kStep * b.direction, [&](const Vec3& p) {
      return detail::is_soil(terrain, p) && !root_hash.query(p, kClearance, same_species);
    });
    if (!pos) {
      b.must_delete = true;
      continue;
    }
    // The direction follows where the node actually landed, which may be a jittered retry.
    b.direction = detail::normalise_or(*pos - parent_pos, b.direction);
    const RootIndex k = species.roots.insert(forest::on_node(b.parent), Root{*pos, 1.0f, 0.0f});
    root_hash.insert({*pos, kNodeRadius, {index, k}});
    // The tip moves onto its new node, so later growth starts from there.
    b.parent = k;
    b.direction = detail::normalise_or(b.direction + base::utility::random_vector(dir_random), b.direction);
    // Branches are gathered and appended after the erase, so a new tip neither grows this step nor
    // is removed with the deleted ones.
    if (g > kBranchThreshold && base::utility::random_chance(kBranchChance))
      branches.emplace_back(
          k, detail::normalise_or(b.direction + base::utility::random_vector(branch_random), b.direction));
  }
  fmt::print(stderr, "[libvirid/src/plant/root:213:5] sp.root_buds.len() = {}\n", species.root_buds.size());

  std::erase_if(species.root_buds, [](const RootBud& b) { return b.must_delete; });
  for (const auto& [parent, dir] : branches) species.root_buds.push_back(RootBud{dir, 0.0f, parent, false});
}

}  // namespace libvirid::plant::root
