/*
 * Runs every shrinker's countdown once per frame. A shrinker that reaches zero casts a ray from
 * its origin in a random direction on its local front side, records any block hit within reach and
 * queues a particle trail. Hits are gathered during the walk over the store and shrunk after it
 * ends.
 */
#include "game/objects/shrinker_machine.hpp"

#include <vector>

#include <glm/geometric.hpp>

#include "base/numeric.hpp"
#include "base/random.hpp"
#include "base/types.hpp"
#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/spells/shrink.hpp"

namespace game::objects::shrinker {

void update(Game& game) {
  const frame_stages::StageScope scope("shrinker::update", "game::objects::shrinker::update");
  std::vector<world_picking::Hit> hits;
  base::random::Rng& rng = base::random::thread_rng();
  game.world.each<const components::Base, Shrinker>([&](const components::Base& base, Shrinker& s) {
    // Starting from kReload = 20, twenty frames decrement and the twenty-first fires.
    if (s.countdown > 0) {
      s.countdown -= 1;
      return;
    }
    s.countdown = kReload;
    const float x = base::utility::random_range(rng, -1.0f, 1.0f);
    const float y = base::utility::random_range(rng, -1.0f, 1.0f);
    const float z = base::utility::random_range(rng, 0.0f, 1.0f);
    // w = 0 drops the translation, so only the rotation applies; a z of 0 to 1 keeps the ray on
    // the local +Z side.
    const glm::vec3 d = glm::normalize(glm::vec3(base.transform * glm::vec4(x, y, z, 0.0f)));
    const glm::vec3 o(base.transform[3]);
    const auto hit =
        base::utility::raycast_terrain(game.terrain_data.material, {o, d}, kReach * base::types::kVoxelsPerUnit);
    render::NewParticles trail{"ray_trail", {}};
    // Only hits within kReach count; a farther or absent hit draws the miss trail.
    if (hit && hit->distance <= kReach) {
      hits.emplace_back(world_picking::BlockHit{hit->distance, hit->position, hit->voxel, hit->normal});
      // The trail runs from the shrinker to the hit point, evenly spaced.
      const float t = hit->distance;
      // The particle count grows with the square of the distance, so density rises with length: t
      // = 1 gives 150 particles, t = 3 gives 1350.
      const auto n = base::saturating_cast<std::int64_t>(150.0f * t * t);
      for (std::int64_t i = 0; i < n; ++i)
        trail.particles.push_back({o + d * (t * static_cast<float>(i) / static_cast<float>(n)), glm::vec3(0.0f)});
    } else {
      // A miss traces the full reach, spaced closer near the shrinker.
      for (int i = 0; i < 50; ++i) {
        const float f = static_cast<float>(i) / 50.0f;
        // The f² spacing puts particles closer near the shrinker; with 50 steps the last lies at
        // 0.96 of kReach.
        trail.particles.push_back({o + d * (kReach * f * f), glm::vec3(0.0f)});
      }
    }
    game.particles.push_back(std::move(trail));
  });
  // Runs after the walk, in firing order.
  for (const auto& hit : hits) spells::shrink::shrink(game, hit);
}

}  // namespace game::objects::shrinker
