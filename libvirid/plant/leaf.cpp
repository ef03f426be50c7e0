/*
 * Samples each leaf's light through the shared parallel light pass. The leaf's sphere centre is
 * the sample point, and the collision world's light_amount2 with five samples gives the value,
 * labelled "leaves" for the pass.
 */
#include "libvirid/plant/leaf.hpp"

#include "base/profiler.hpp"
#include "libvirid/light_pass.hpp"
#include "libvirid/plant/species.hpp"

namespace libvirid::plant::leaf {

std::vector<leaf_hash2::LightAmount> calculate_light(const species::Species& species,
                                                     const leaf_hash2::CollisionWorld& world, std::uint64_t seed) {
  PROFILE_SCOPE("leaf::calculate_light");
  return light_pass::run<leaf_hash2::LightAmount>(
      species.leaves.size(), seed, "leaves",
      [&](std::size_t i) { return leaf_hash2::leaf_sphere(species.leaves[i], species.params).centre; },
      [&](const base::types::Vec3& p, base::random::Rng& rng) { return world.light_amount2(p, 5, rng); });
}

}  // namespace libvirid::plant::leaf
