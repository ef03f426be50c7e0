// libvirid/plant/rhizome_growth.cpp
#include "libvirid/plant/rhizome_growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/plant/underground_internal.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::plant::rhizome {

using base::types::Vec3;

namespace {

// The shoot signal given to a node that carries a plant.
constexpr float kPlantShoot = 1.0f;
constexpr float kBudFloor = 1.0f;        // least divisor of the network sugar per tip
constexpr float kSugarFloor = 0.1f;      // least network sugar in the saturation
// The largest sugar per tip that counts toward a tip's growth rate.
constexpr float kSugarPerBudCap = 0.5f;
// A tip whose rate is above this may branch when it places a node.
constexpr float kBranchThreshold = 0.1f;
// A node whose shoot signal is below this may start a new plant.
constexpr float kCloneThreshold = 0.1f;

// min(saturation, 1)², a saturation that is not a number counting as 1.
float saturation_factor(float saturation) {
  // Saturations above 1 count as 1: 0.5 gives 0.25, and 2 gives 1.
  const float s = std::isnan(saturation) ? 1.0f : std::min(saturation, 1.0f);
  return s * s;
}

// The base stems (stem forest roots) with the rhizome node each grows on, in slot order.
std::vector<std::pair<stem::StemIndex, RhizomeIndex>> base_stems(const species::Species& species) {
  std::vector<std::pair<stem::StemIndex, RhizomeIndex>> out;
  for (const stem::StemIndex s : species.stems.roots())
    out.emplace_back(s, *forest::parent_rhizome(species.stems.relatives_of(s).parent));
  return out;
}

// The keys of the tree of `root`, breadth first.
std::vector<RhizomeIndex> network(const species::Species& species, RhizomeIndex root) {
  std::vector<RhizomeIndex> out;
  forest::Bfs<RhizomeIndex> walk(root);
  while (const std::optional<RhizomeIndex> n = walk.next(species.rhizomes)) out.push_back(*n);
  return out;
}

}  // namespace

RhizomeSumsMap redistribute_rhizome_sugar(species::Species& species, const HormonesMap& hormones) {
  PROFILE_SCOPE("rhizome::redistribute_rhizome_sugar");
  const float falloff = species.params.metabolism.rhizome_shoot_suppression_falloff;
  const float rsr = species.params.metabolism.rhizome_sugar_redistribution;
  RhizomeSumsMap sums;
  // Every rhizome node gets a zeroed record before any plant or tip credits it.
  species.rhizomes.for_each([&](RhizomeIndex k, const Rhizome&) { sums.insert(k, RhizomeSums{}); });
  for (const auto& [s, r] : base_stems(species)) {
    const Hormones& h = hormones.at(s);
    RhizomeSums& rs = sums.at(r);
    // Several plants on one node add their sugar and buds together.
    rs.sugar += h.sugar;
    rs.plant_buds += h.bud_count;
    rs.shoot = kPlantShoot;
  }
  // Counts the growing tips at each node.
  for (const RhizomeBud& b : species.rhizome_buds) sums.at(b.parent).rhizome_buds += 1;

  const auto order = species.rhizomes.dfs_post_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    RhizomeSums& n = sums.at(*it);
    // A node takes the largest child signal less the falloff: a child at 1.0 with falloff 0.3
    // gives 0.7.
    for (const RhizomeIndex c : species.rhizomes.children(*it)) n.shoot = std::fmax(n.shoot, sums.at(c).shoot - falloff);
  }

  std::uint64_t rhizome_count = 0;
  for (const RhizomeIndex root : species.rhizomes.roots()) {
    const std::vector<RhizomeIndex> nodes = network(species, root);
    float a = 0.0f, b = 0.0f, s = 0.0f;
    for (const RhizomeIndex n : nodes) {
      const RhizomeSums& rs = sums.at(n);
      a += static_cast<float>(rs.plant_buds);
      b += static_cast<float>(rs.rhizome_buds);
      s += rs.sugar;
    }
    // Fewer than one tip counts as one: sugar 3 with no tips gives 3 per tip.
    const float per_bud = s / std::fmax(b, kBudFloor);
    // A network whose plants hold no buds shares nothing by bud count.
    const float per_unit = a == 0.0f ? 0.0f : s / a;
    for (const RhizomeIndex n : nodes) {
      RhizomeSums& rs = sums.at(n);
      // rsr of the sugar is shared by bud count, and the rest stays where it was made. For network
      // sugar 10 over 20 buds and a node with 5 buds and 4 sugar at rsr 0.5: 5·0.5·0.5 + 0.5·4 =
      // 3.25.
      rs.shared_sugar = static_cast<float>(rs.plant_buds) * per_unit * rsr + (1.0f - rsr) * rs.sugar;
      rs.network_sugar = s;
      rs.sugar_per_bud = per_bud;
      float v = rs.shoot;
      // The walk is breadth first, so a parent's signal is final before its children read it.
      // Non-root nodes take their parent's signal less the falloff, clamped to 0–1.
      if (n != root) {
        const RhizomeIndex p = *forest::parent_node(species.rhizomes.relatives_of(n).parent);
        v = std::clamp(std::fmax(rs.shoot, sums.at(p).shoot - falloff), 0.0f, 1.0f);
        rs.shoot = v;
      }
      // A negative falloff lifts a network's first node without bound; the stored signal is kept
      // within 0 and 1 like every other node's.
      species.rhizomes[n].debug = std::clamp(v, 0.0f, 1.0f);
      ++rhizome_count;
    }
  }
  fmt::print(stderr, "[libvirid/src/plant/rhizome:297:5] rhizome_count = {}\n", rhizome_count);
  return sums;
}

void redistribute_rhizome_water(species::Species& species, RhizomeSumsMap& sums, HormonesMap& hormones,
                                root::RootSumsMap& root_sums) {
  PROFILE_SCOPE("rhizome::redistribute_rhizome_water");
  const float evap = species.params.metabolism.evaporation;
  for (const RhizomeIndex root : species.rhizomes.roots()) {
    const std::vector<RhizomeIndex> nodes = network(species, root);
    // Every node of a network holds the same network sugar, so the first node's value stands for
    // all.
    const float s = sums.at(root).network_sugar;
    float w = 0.0f;
    for (const RhizomeIndex n : nodes) w += sums.at(n).water;
    // Water relative to sugar times evaporation. Water 2, sugar 4 and evaporation 0.5 give 1.
    // Network sugar below 0.1 counts as 0.1.
    const float sat = w / (std::fmax(s, kSugarFloor) * evap);
    for (const RhizomeIndex n : nodes) {
      RhizomeSums& rs = sums.at(n);
      rs.saturation = sat;
      // From here on each node's water holds the network's total, not its own uptake.
      rs.water = w;
    }
  }

  for (const auto& [base, r] : base_stems(species)) {
    // The saturation is clamped to 0–1 before it becomes the water of every stem of the plant.
    const float s = std::fmin(std::fmax(sums.at(r).saturation, 0.0f), 1.0f);
    forest::Bfs<stem::StemIndex> walk(base);
    while (const std::optional<stem::StemIndex> t = walk.next(species.stems)) hormones.at(*t).water = s;
  }

  for (const root::RootIndex tree : species.roots.roots()) {
    const RhizomeIndex r = *forest::parent_rhizome(species.roots.relatives_of(tree).parent);
    const RhizomeSums& rs = sums.at(r);
    root::RootSums& ts = root_sums.at(tree);
    // A network that took up no water has nothing to share out (its trees' uptakes are 0 too).
    ts.water = rs.water == 0.0f ? 0.0f : rs.network_sugar / rs.water * ts.uptake * evap;
  }

  // Each leaf takes the water of its stem, which is its plant's clamped saturation.
  for (leaf::Leaf& l : species.leaves) l.water = hormones.at(l.parent).water;
}

void spawn_dormant_rhizome_buds(species::Species& species, const RhizomeSumsMap& sums) {
  PROFILE_SCOPE("rhizome::spawn_dormant_rhizome_buds");
  const float mult = species.params.growth_habit.rhizome_latent_branch_mult;
  species.rhizomes.for_each([&](RhizomeIndex k, const Rhizome&) {
    const RhizomeSums& rs = sums.at(k);
    // Tip sugar 2, mult 0.1 and saturation 0.5 give a chance of 2·0.1·0.25 = 0.05 per node per
    // call.
    if (base::utility::random_chance(rs.sugar_per_bud * mult * saturation_factor(rs.saturation)))
      species.rhizome_buds.push_back(RhizomeBud{detail::random_horizontal(), 0.0f, k, false});
  });
}

void prune_rhizomes(species::Species& species, const terrain::Terrain& terrain) {
  // The nodes that carry a plant, as slot index and version.
  const auto id = [](RhizomeIndex k) { return (std::uint64_t{k.idx} << 32) | k.version; };
  std::unordered_set<std::uint64_t> carriers;
  for (const auto& [s, r] : base_stems(species)) carriers.insert(id(r));
  std::vector<RhizomeIndex> removal;
  species.rhizomes.for_each([&](RhizomeIndex k, const Rhizome& r) {
    // A node is kept if it lies in soil or carries a plant.
    if (detail::is_soil(terrain, r.position) || carriers.contains(id(k))) return;
    removal.push_back(k);
  });
  // The keys are gathered first and removed after the walk over the forest ends.
  for (const RhizomeIndex k : removal) species.rhizomes.remove(k);
  // Tips whose node is gone are removed.
  std::erase_if(species.rhizome_buds, [&](const RhizomeBud& b) { return !species.rhizomes.contains(b.parent); });

  for (const root::RootIndex tree : species.roots.roots()) {
    const RhizomeIndex r = *forest::parent_rhizome(species.roots.relatives_of(tree).parent);
    // A root tree whose rhizome node is gone is removed with all its nodes.
    if (!species.rhizomes.contains(r)) species.roots.remove_recursive(tree);
  }
  std::erase_if(species.root_buds, [&](const root::RootBud& b) { return !species.roots.contains(b.parent); });
}

void grow_rhizomes(species::Species& species, species::SpeciesIndex index, const RhizomeSumsMap& sums,
                   const terrain::Terrain& terrain, RhizomeHash& rhizome_hash, std::uint64_t timestep) {
  PROFILE_SCOPE("rhizome::grow_rhizomes");
  const params::GrowthHabit& gh = species.params.growth_habit;
  const float radius = gh.rhizome_radius;
  // The distance within which an existing node blocks a new one.
  const float reach = radius * gh.rhizome_overlap_ratio;
  std::vector<std::pair<RhizomeIndex, Vec3>> branches;
  const auto any_node = [](const auto&) { return true; };

  for (RhizomeBud& b : species.rhizome_buds) {
    const RhizomeSums& a = sums.at(b.parent);
    // Saturation 1, tip sugar 2 (capped to 0.5) and priority 0.4 give a rate of 0.2.
    const float rate = saturation_factor(a.saturation) *
                       (std::fmin(std::fmax(a.sugar_per_bud, 0.0f), kSugarPerBudCap) * gh.rhizome_priority);
    // A negative priority lowers the progress day after day: the sum is kept to what a save holds.
    b.progress = garden::kept_stored(b.progress + detail::growth_factor() * rate);
    const Vec3 parent_pos = species.rhizomes[b.parent].position;
    // The negated test also skips a progress that is NaN.
    if (!(b.progress >= 1.0f)) continue;

    // Progress restarts even when placement fails, but such a tip is deleted below.
    b.progress = 0.0f;
    // The candidate lies two radii out along the tip's direction. It is accepted only in soil with
    // no node within reach.
    const std::optional<Vec3> pos = detail::place_tip(parent_pos + 2.0f * radius * b.direction, [&](const Vec3& p) {
      return detail::is_soil(terrain, p) && !rhizome_hash.query(p, reach, any_node);
    });
    if (!pos) {
      // The tip is only flagged here, because erasing inside this loop would disturb the
      // iteration.
      b.must_delete = true;
      continue;
    }
    // The tip is re-aimed along the offset actually taken, keeping the old direction if that
    // offset is zero.
    b.direction = detail::normalise_or(*pos - parent_pos, b.direction);
    const RhizomeIndex k = species.rhizomes.insert(forest::on_node(b.parent), Rhizome{*pos, 0.0f});
    // Registering the node at once lets later tips of this call see it.
    rhizome_hash.insert({*pos, radius, {index, k}});
    b.parent = k;
    b.direction = detail::normalise_or(b.direction + base::utility::random_vector(gh.rhizome_direction_random),
                                       b.direction);
    if (rate > kBranchThreshold && base::utility::random_chance(gh.rhizome_branching_chance))
      branches.emplace_back(k, detail::normalise_or(
                                   b.direction + base::utility::random_vector(gh.rhizome_branching_direction_random),
                                   b.direction));
  }
  std::erase_if(species.rhizome_buds, [](const RhizomeBud& b) { return b.must_delete; });
  // Branches are appended after the loop, because pushing into the list while iterating it would
  // invalidate the loop. New branches first grow on the next call.
  for (const auto& [parent, dir] : branches) species.rhizome_buds.push_back(RhizomeBud{dir, 0.0f, parent, false});

  std::vector<RhizomeIndex> clones;
  species.rhizomes.for_each([&](RhizomeIndex k, const Rhizome&) {
    // Nodes added during this call have no sums record and are skipped.
    const RhizomeSums* rs = sums.get(k);
    // The negated test also skips a shoot signal that is NaN.
    if (rs == nullptr || !(rs->shoot < kCloneThreshold)) return;
    if (base::utility::random_chance(saturation_factor(rs->saturation) * gh.rhizome_clone_chance)) clones.push_back(k);
  });
  // Clones are spawned after the walk. Each new plant is stamped with this timestep.
  for (const RhizomeIndex k : clones) species::spawn_clone(species, k, static_cast<std::uint32_t>(timestep));
}

}  // namespace libvirid::plant::rhizome
