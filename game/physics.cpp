#include "game/physics.hpp"

#include <algorithm>

#include <glm/geometric.hpp>

#include "game/components.hpp"
#include "libvirid/garden.hpp"

namespace game::physics {

namespace detail {

BodyFrame move_body(Physics& body, Vec3& position, const terrain_data::TerrainData& terrain) {
  using intersection::VoxelSweep;
  body.velocity = (body.velocity + (body.acceleration + kGravity) * kTimeStep) * (1.0f - body.damping);
  body.acceleration = Vec3(0.0f);

  BodyFrame frame;
  Vec3& velocity = body.velocity;
  float remaining = 1.0f;
  while (frame.sweeps < kMaxSubSteps) {
    ++frame.sweeps;
    const Vec3 motion = velocity * remaining * kTimeStep;
    const VoxelSweep sweep = intersection::sweep_voxel_shape(position, position + motion, body.shape, terrain, true);
    if (sweep.kind == VoxelSweep::Kind::Clear) {
      position += motion;
      break;
    }
    // Stop short of the contact, then lose the velocity along the normal (its sign does not
    // matter).
    const float toi = sweep.hit.toi;
    const Vec3 n = sweep.hit.normal;
    position += velocity * std::max(remaining * toi - kContactBackOff, 0.0f) * kTimeStep;
    velocity -= n * glm::dot(velocity, n);
    frame.touched = true;

    if (sweep.kind == VoxelSweep::Kind::Step) {
      // Lift by one voxel, then set the body down on what lies below within kStepDrop.
      velocity.y = std::min(velocity.y, 0.0f);
      const Vec3 lifted = position + Vec3(0.0f, intersection::kStepLift, 0.0f);
      const Vec3 drop(0.0f, -kStepDrop, 0.0f);
      const shape::Aabb3 bounds = shape::local_aabb(body.shape);
      float ground = 1.0f;
      const shape::Aabb3 reach = intersection::swept_bounds(lifted, lifted + drop, bounds);
      intersection::for_each_collider(lifted, lifted + drop, bounds, reach, terrain, [&](const shape::Aabb3& box) {
        const auto hit = shape::sweep_aabb(body.shape, lifted, drop, box);
        if (hit && hit->toi < ground) ground = hit->toi;
      });
      position = lifted;
      if (ground < 1.0f) position.y = lifted.y + (ground - kStepSettleBackOff) * -kStepDrop;
    }

    // The sweep's own fraction is taken from what remains (not remaining × toi).
    remaining -= toi;
    if (remaining <= kSubStepEnd) break;
  }
  return frame;
}

}  // namespace detail

namespace {

// Stops a body that would leave the world's reach at kReachInset inside its edge.
void keep_in_reach(const libvirid::garden::ReachBox& reach, Physics& body, Vec3& position) {
  for (int a = 0; a < 3; ++a) {
    const float lo = reach.lo[a] + kReachInset;
    const float hi = reach.hi[a] - kReachInset;
    if (position[a] < lo || position[a] > hi) {
      position[a] = std::clamp(position[a], lo, hi);
      body.velocity[a] = 0.0f;
    }
  }
}

}  // namespace

void update_physics(ecs::EntityStore& entities, const terrain_data::TerrainData& terrain) {
  const libvirid::garden::ReachBox reach(terrain.size());
  entities.each<components::Base, Physics, ecs::Without<Sleeping>>(
      [&](ecs::Entity entity, components::Base& base, Physics& body) {
        Vec3 position(base.transform[3]);
        const detail::BodyFrame frame = detail::move_body(body, position, terrain);
        keep_in_reach(reach, body, position);
        base.transform = glm::mat4(1.0f);
        base.transform[3] = glm::vec4(position, 1.0f);
        // Deferred by the store until the walk ends, so every body moves before any falls asleep.
        if (frame.touched && body.sleep && glm::dot(body.velocity, body.velocity) < kSleepSpeedSquared)
          entities.add(entity, Sleeping{});
      });
}

}  // namespace game::physics
