/*
 * Finds the nearest thing a ray meets by running two searches and keeping the closer one. The
 * first marches the terrain material grid, and the second tests each shape box of every entity
 * that has a Base and a StaticCollider.
 */
#include "game/world_picking.hpp"

#include <algorithm>

#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "base/types.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/physics/static_collider.hpp"

namespace game::world_picking {

namespace {

// What stands for "nothing hit" when the block and object distances are compared.
constexpr float kNoHit = 10000.0f;

}  // namespace

Hit raycast(const Game& game, const base::utility::Ray& ray, float max_distance, std::span<const ecs::Entity> ignored) {
  // The terrain walk counts its limit in voxel edges; objects compare ray parameters directly.
  Hit block = Miss{};
  float block_distance = kNoHit;
  if (const auto hit =
          base::utility::raycast_terrain(game.terrain_data.material, ray, max_distance / base::types::kVoxelSize);
      hit && hit->distance <= max_distance) {
    block = BlockHit{hit->distance, hit->position, hit->voxel, hit->normal};
    block_distance = hit->distance;
  }

  Hit object = Miss{};
  // Starting at max_distance makes the strict test below drop boxes beyond the limit, and each hit
  // then shrinks it so that only nearer boxes replace the current one.
  float best = max_distance;
  game.world.each<const components::Base, const physics::static_collider::StaticCollider>(
      [&](ecs::Entity e, const components::Base& base, const physics::static_collider::StaticCollider& collider) {
        if (std::find(ignored.begin(), ignored.end(), e) != ignored.end()) return;
        for (const auto& shape : collider.shapes) {
          const glm::mat4 m = base.transform * shape.transform;
          // The inverse takes the ray into the box's own space, where the box is centred on the
          // origin; the unnormalised local direction keeps t equal to the world ray parameter.
          const glm::mat4 l = glm::inverse(m);
          const glm::vec4 o = l * glm::vec4(ray.origin, 1.0f);
          const base::utility::Ray local{glm::vec3(o) / o.w, glm::vec3(l * glm::vec4(ray.direction, 0.0f))};
          const auto hit = base::utility::intersect_ray_aabb_t(local, {-shape.box_extents, shape.box_extents});
          if (!hit || !(hit->t < best)) continue;
          best = hit->t;
          // The inverse transpose keeps normals perpendicular to their faces under non-uniform
          // scale.
          const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(m)));
          object = ObjectHit{hit->t, ray.origin + hit->t * ray.direction, glm::normalize(normal_matrix * hit->normal), e};
        }
      });
  const float object_distance = std::holds_alternative<ObjectHit>(object) ? best : kNoHit;
  // When both searches miss, both distances are kNoHit, so the object side, which is then Miss, is
  // returned.
  return block_distance < object_distance ? block : object;
}

}  // namespace game::world_picking
