/*
 * Samples the light at each growing bud for the shoot-growth phase, running the per-bud work in
 * parallel through light_pass::run and reading each bud's position from the translation column of
 * its world transform. Each sample starts from light_amount2 with five sky samples. Its direction
 * is then replaced by a probe tilted toward the more open side, built from 60 rays cast from the
 * bud itself.
 */
#include "libvirid/plant/bud.hpp"

#include <cmath>

#include <glm/geometric.hpp>

#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/light_pass.hpp"
#include "libvirid/sample_directions.hpp"

namespace libvirid::plant::bud {

std::vector<leaf_hash2::LightAmount> calculate_light(const leaf_hash2::CollisionWorld& world,
                                                     std::span<const base::types::Mat4> transforms,
                                                     std::uint64_t seed) {
  PROFILE_SCOPE("bud::calculate_light");
  using base::types::Vec3;
  return light_pass::run<leaf_hash2::LightAmount>(
      transforms.size(), seed, "buds",
      [&](std::size_t i) { return Vec3(transforms[i][3][0], transforms[i][3][1], transforms[i][3][2]); },
      [&](const Vec3& p, base::random::Rng& rng) {
        leaf_hash2::LightAmount la = world.light_amount2(p, 5, rng);
        // Four groups of probe rays from the bud itself; their sums tilt the direction toward
        // the more open side on x (groups 1 and 2) and on z (groups 3 and 4).
        float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (float& sum : sums) {
          for (int j = 0; j < 15; ++j) {
            const Vec3 v =
                leaf_hash2::SAMPLE_DIRECTIONS[base::utility::random_index(rng, leaf_hash2::SAMPLE_DIRECTIONS.size())];
            // Taking the absolute value of y flips every sampled direction into the upper
            // hemisphere, so no probe ray points downward.
            sum += world.raycast(p, Vec3(v.x, std::fabs(v.y), v.z));
          }
        }
        // When the paired sums are equal, x and z cancel and the fixed 0.3 makes the direction
        // straight up. For example, sums 15, 0, 0, 0 give (0.32, 0.3, 0) before normalising.
        const Vec3 probe(0.32f * sums[0] / 15.0f - 0.32f * sums[1] / 15.0f, 0.3f,
                         0.32f * sums[2] / 15.0f - 0.32f * sums[3] / 15.0f);
        la.direction = glm::normalize(probe);
        return la;
      });
}

}  // namespace libvirid::plant::bud
