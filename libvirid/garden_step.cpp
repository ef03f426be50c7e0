// libvirid/garden_step.cpp
// The garden's day: seeds planted, bounds grown, the light world built once, then every
// species' phases in their fixed order, then the garden-wide ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/moss_growth.hpp"
#include "libvirid/plant/bud_growth.hpp"
#include "libvirid/plant/flower_growth.hpp"
#include "libvirid/plant/leaf_growth.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/plant/rhizome_growth.hpp"
#include "libvirid/plant/root_growth.hpp"
#include "libvirid/plant/stem_bending.hpp"
#include "libvirid/plant/stem_growth.hpp"
#include "libvirid/plant/step_sums.hpp"
#include "libvirid/season.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::garden {

using base::types::IVec3;
using base::types::Vec3;
namespace plant = libvirid::plant;

Season Season::at(std::uint64_t t) {
  constexpr float kPi = 3.14159265f;
  const float phi = 0.145f * static_cast<float>(t) + 0.9f;
  const auto intensity = [&](float k) { return std::fmin(std::fmax(2.2f * std::sin(phi + k * kPi / 2.0f) - 0.7f, 0.0f), 1.0f); };
  const std::uint64_t d = t % 50;
  const auto flag = [&](std::uint64_t from) { return d >= from && d < from + 3 ? 1.0f : 0.0f; };
  return Season{{intensity(0.0f), intensity(1.0f), intensity(2.0f), intensity(3.0f),
                 flag(0),          flag(13),         flag(25),         flag(37)}};
}

namespace {

// A horizontal unit direction from a random vector; a vertical draw has none, so it is drawn again.
Vec3 random_horizontal() {
  for (;;) {
    const Vec3 v = base::utility::random_vector(1.0f);
    const float h = std::sqrt(v.x * v.x + v.z * v.z);
    if (h > 0.0f) return Vec3(v.x / h, 0.0f, v.z / h);
  }
}

}  // namespace

std::vector<DeadLeaves> Garden::step(const terrain::Terrain& terrain) {
  std::vector<DeadLeaves> result;
  day(terrain, nullptr, result);
  return result;
}

std::optional<std::vector<DeadLeaves>> Garden::step(const terrain::Terrain& terrain, DayStop& stop) {
  std::vector<DeadLeaves> result;
  // The day runs on this thread, in the group the stop cancels, so its light passes end with it.
  if (!stop.requested()) stop.run([&] { day(terrain, &stop, result); });
  if (stop.requested()) return std::nullopt;
  return result;
}

void Garden::day(const terrain::Terrain& terrain, const DayStop* stop, std::vector<DeadLeaves>& result) {
  PROFILE_SCOPE("timestep");
  // Checked where a phase ends: a light pass cut short leaves its results incomplete, so a
  // stopped day goes no further than the phase it was in. A stop stays requested once made.
  const auto stopped = [stop] { return stop != nullptr && stop->requested(); };
  timestep += 1;
  const std::uint64_t t = timestep;
  const auto today = static_cast<std::uint32_t>(t);

  std::vector<std::pair<SpeciesIndex, Vec3>> seeds;
  seeds.swap(new_plants);
  for (const auto& [index, position] : seeds) {
    plant::species::Species* sp = species.get(index.value);
    if (sp == nullptr) base::fatal(fmt::format("a seed of species {}, which the garden does not hold", index.value));
    const plant::rhizome::RhizomeIndex node = sp->rhizomes.insert(
        forest::on_rhizome<plant::rhizome::RhizomeIndex>(plant::rhizome::RhizomeIndex::null()),
        plant::rhizome::Rhizome{position, 0.0f});
    sp->rhizome_buds.push_back(plant::rhizome::RhizomeBud{random_horizontal(), 0.0f, node, false});
    plant::species::spawn_clone(*sp, node, today);
  }

  const auto shape = terrain.cells.shape();
  const ReachBox reach(IVec3(static_cast<std::int32_t>(shape[0]), static_cast<std::int32_t>(shape[1]),
                             static_cast<std::int32_t>(shape[2])));
  update_bounds(static_cast<std::uint32_t>(shape[0]), static_cast<std::uint32_t>(shape[1]),
                static_cast<std::uint32_t>(shape[2]));
  const leaf_hash2::CollisionWorld world = leaf_hash2::CollisionWorld::build(terrain.cells, *this);
  const Season season = Season::at(t);

  species.for_each([&](std::uint64_t slot, plant::species::Species& sp) {
    if (stopped()) return;
    // 1, 2: the day's hormone records, then the leaves.
    plant::HormonesMap hormones = plant::init_hormones(sp);
    std::vector<DeadLeaves::Leaf> fallen = plant::leaf::update_leaves(sp, world, terrain, hormones, today);
    if (stopped()) return;
    // 3, 4: stems, then latent buds.
    plant::stem::update_stems(sp, hormones, today);
    plant::stem::spawn_latent_buds(sp, hormones);
    // 5, 6: the rhizome networks share their sugar; the roots sum their water.
    plant::rhizome::RhizomeSumsMap rhizome_sums = plant::rhizome::redistribute_rhizome_sugar(sp, hormones);
    plant::root::RootSumsMap root_sums = plant::root::sum_roots(sp, terrain, rhizome_sums);
    // 7: sugar shared from the base outward.
    plant::stem::distribute_sugars(sp, hormones, rhizome_sums, reach);
    // 8-11: the networks share their water; roots age, sprout and grow.
    plant::rhizome::redistribute_rhizome_water(sp, rhizome_sums, hormones, root_sums);
    plant::root::update_root_health(sp, root_sums, terrain);
    plant::root::spawn_dormant_root_buds(sp, root_sums);
    plant::root::grow_roots(sp, SpeciesIndex{slot}, root_sums, terrain, root_hash);
    // 12, 13: the bud context takes the hormone records over; buds grow.
    plant::bud::BudContext context = plant::bud::BudContext::build(sp, std::move(hormones), season, today);
    plant::bud::update_buds(sp, context, world, terrain);
    if (stopped()) return;
    // 14-16: rhizome tips sprout, dead runners go, tips grow and clone.
    plant::rhizome::spawn_dormant_rhizome_buds(sp, rhizome_sums);
    plant::rhizome::prune_rhizomes(sp, terrain);
    plant::rhizome::grow_rhizomes(sp, SpeciesIndex{slot}, rhizome_sums, terrain, rhizome_hash, t);
    // 17-19: stems bend under their load (not climbing species), flowers age, leaves follow their stems.
    plant::stem::gravity(sp, t);
    plant::update_flowers(sp, t);
    plant::leaf::update_leaf_transforms(sp);
    result.push_back(DeadLeaves{SpeciesIndex{slot}, std::move(fallen)});
  });
  if (stopped()) return;
  // After every species: the spatial hashes drop nodes whose organ is gone, then the moss.
  purge_spatial_hashes();
  PROFILE_SCOPE("moss");
  moss_species.for_each([&](std::uint64_t, moss::Species& m) {
    if (stopped()) return;
    m.calculate_light(world, base::random::thread_rng().next_u64());
    if (stopped()) return;
    m.update(terrain);
  });
}

void Garden::update_bounds(std::uint32_t size_x, std::uint32_t size_y, std::uint32_t size_z) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Vec3 lo(kInf), hi(-kInf);
  bool any_species = false;
  species.for_each([&](std::uint64_t, const plant::species::Species& sp) {
    any_species = true;
    Vec3 slo(kInf), shi(-kInf);
    bool any_tip = false;
    sp.stems.for_each([&](plant::stem::StemIndex, const plant::stem::Stem& s) {
      const Vec3 tip(s.transform[3]);
      // A tip that is not finite (a degenerate frame) has no cell: it does not widen the box.
      if (!(std::isfinite(tip.x) && std::isfinite(tip.y) && std::isfinite(tip.z))) return;
      any_tip = true;
      slo = glm::min(slo, tip);
      shi = glm::max(shi, tip);
    });
    if (!any_tip) {
      slo = Vec3(5.0f);
      shi = Vec3(6.0f);
    }
    lo = glm::min(lo, slo);
    hi = glm::max(hi, shi);
  });
  if (!any_species) {
    lo = Vec3(1.0f);
    hi = Vec3(2.0f);
  }
  // The margin saturates at the ends of the 32-bit range.
  const auto widen = [](const IVec3& v, std::int64_t by) {
    IVec3 out;
    for (int a = 0; a < 3; ++a)
      out[a] = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{v[a]} + by, INT32_MIN, INT32_MAX));
    return out;
  };
  const IVec3 vlo = widen(base::types::world_to_voxel(lo), -4);
  const IVec3 vhi = widen(base::types::world_to_voxel(hi), 4);
  const IVec3 cells(static_cast<std::int32_t>(std::min<std::uint32_t>(size_x, INT32_MAX)),
                   static_cast<std::int32_t>(std::min<std::uint32_t>(size_y, INT32_MAX)),
                   static_cast<std::int32_t>(std::min<std::uint32_t>(size_z, INT32_MAX)));
  bounds_min = glm::max(glm::min(glm::min(bounds_min, vlo), IVec3(0)), IVec3(-kReachMargin));
  bounds_max = glm::min(glm::max(glm::max(bounds_max, vhi), cells), widen(cells, kReachMargin));
}

}  // namespace libvirid::garden
