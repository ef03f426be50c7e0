/*
 * Moves the player each frame by writing velocity and acceleration for the later physics step. It
 * first sets every character's ladder grip from overlapping ladder colliders. Then, for the
 * player, it smooths the camera, tests ground contact and water depth, and blends walking and
 * swimming by how deep the eye probe is. It applies ladder and jump rules, caps speed, and stops
 * outward motion past the world margin. update_ladder_grip must run first because the grip it
 * writes is read later in the same call.
 */
#include "game/system/player/movement.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/types.hpp"
#include "game/components.hpp"
#include "game/objects/misc.hpp"
#include "game/physics.hpp"
#include "game/physics/intersection.hpp"
#include "game/physics/static_collider.hpp"

namespace game::system::player::movement {

namespace {

using base::types::Aabb3;
using base::types::Vec3;
using physics::intersection::intersect_voxel_shape;
using physics::intersection::sweep_voxel_shape;

struct ModeLimits {
  float speed;   // the speed limit
  float ladder;  // vertical speed added on a ladder
};

// The ladder value is added to vertical speed each frame on a ladder: crawling descends, sprinting
// climbs, and the default mode holds still.
ModeLimits mode_limits(std::uint8_t move_mode) {
  switch (move_mode) {
    case 1: return {1.5f, -1.0f};  // crawl
    case 2: return {6.0f, 1.0f};   // sprint
    default: return {4.0f, 0.0f};
  }
}

Vec3 position_of(const glm::mat4& transform) { return Vec3(transform[3]); }

// Uses inclusive comparisons, so boxes that only touch count as overlapping.
bool overlaps(const Aabb3& a, const Aabb3& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Sets every character's ladder grip from the ladder boxes it touches.
void update_ladder_grip(ecs::EntityStore& world) {
  const ecs::EntityStore& ladders = world;
  world.each<const components::Base, CharacterController, const physics::Physics>(
      [&](const components::Base& base, CharacterController& controller, const physics::Physics& body) {
        controller.ladder_grip = 0.0f;
        const Vec3 p = position_of(base.transform);
        const Aabb3 local = physics::shape::local_aabb(body.shape);
        const Aabb3 character{p + local.min, p + local.max};
        ladders.each<const components::Base, const physics::static_collider::StaticCollider,
                     const objects::misc::Ladder>([&](const components::Base& ladder,
                                                      const physics::static_collider::StaticCollider& collider,
                                                      const objects::misc::Ladder&) {
          for (const auto& shape : collider.shapes) {
            // Only the two opposite corners ±box_extents are transformed, and their component-wise
            // min and max give the box tested.
            const Vec3 a(ladder.transform * glm::vec4(-shape.box_extents, 1.0f));
            const Vec3 b(ladder.transform * glm::vec4(shape.box_extents, 1.0f));
            // Grip grows with the number of ladder shapes the character overlaps, and is 0 when it
            // touches none.
            if (overlaps(character, {glm::min(a, b), glm::max(a, b)})) controller.ladder_grip += kGripPerLadder;
          }
        });
      });
}

// Whether a swimmer at `p` pushing towards a wall at `probe` can climb out: somewhere within the
// water depth plus three voxels above the probe the body fits.
bool can_climb_out(const Vec3& probe, float depth, const physics::shape::Shape& shape,
                   const terrain_data::TerrainData& terrain) {
  // Climbing out needs a wall at the probe; open water ahead gives false.
  if (!intersect_voxel_shape(probe, shape, terrain)) return false;
  const std::int32_t steps = base::saturating_cast<std::int32_t>(depth * base::types::kVoxelsPerUnit);
  const std::int64_t n = std::int64_t{steps} + 3;
  // Tests the probe raised by k voxels for k from 0 to steps+2, i.e. the water depth in voxels
  // plus three more tries. The first height where the body no longer overlaps terrain means it can
  // climb.
  for (std::int64_t k = 0; k < n; ++k) {
    const Vec3 raised = probe + Vec3(0.0f, base::types::kVoxelSize * static_cast<float>(k), 0.0f);
    if (!intersect_voxel_shape(raised, shape, terrain)) return true;
  }
  return false;
}

}  // namespace

void update(ecs::EntityStore& world, ecs::Entity player, const terrain_data::TerrainData& terrain,
            const MovementContext& context, const player_input::PlayerInput& input) {
  update_ladder_grip(world);

  auto* record = world.get<components::Player>(player);
  auto* base = world.get<components::Base>(player);
  auto* body = world.get<physics::Physics>(player);
  auto* controller = world.get<CharacterController>(player);
  // Every later step uses all four components, so a missing one stops here instead of failing part
  // way.
  base::check(record != nullptr && base != nullptr && body != nullptr && controller != nullptr,
              "the player entity lacks a component that movement needs");

  // While a menu is open the keys and the mouse belong to it; the movement mode still counts.
  const glm::vec2 move = context.menu ? glm::vec2(0.0f) : input.movement;
  const glm::vec2 look = context.menu ? glm::vec2(0.0f) : input.look_delta;
  const bool jump = !context.menu && input.jump;
  const ModeLimits limits = mode_limits(input.move_mode);

  const Vec3 p = position_of(base->transform);
  Vec3& v = body->velocity;
  const float grip = controller->ladder_grip;

  // The view follows the body with a little lag and the mouse with smoothing.
  fps_camera::FpsCamera& camera = record->camera;
  camera.fov = context.fov;
  // Each frame keeps half of the old smoothed mouse speed. The origin closes 30% of its gap to the
  // point 0.64 above the body, so a 1-unit jump in position leaves 0.7 after one frame and 0.49
  // after two.
  camera.smooth_mouse_speed = 0.5f * camera.smooth_mouse_speed + 0.5f * look;
  camera.origin = 0.7f * camera.origin + 0.3f * (p + Vec3(0.0f, 0.64f, 0.0f));
  camera.yaw += 0.005f * camera.smooth_mouse_speed.x;
  constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
  // The clamp keeps the pitch between straight down and straight up.
  camera.pitch = std::clamp(camera.pitch + 0.005f * camera.smooth_mouse_speed.y, -kHalfPi, kHalfPi);

  // Sweeps the body 0.01 downward. Anything other than a clear sweep means it stands on something.
  const bool ground =
      sweep_voxel_shape(p, p - Vec3(0.0f, 0.01f, 0.0f), body->shape, terrain, false).kind !=
      physics::intersection::VoxelSweep::Kind::Clear;
  controller->can_jump = ground;
  body->use_stairs = grip > 0.0f || ground;

  // d > 0: water stands d above the point kWaterProbe below the eye.
  const float probe_y = camera.origin.y - kWaterProbe;
  const float level = terrain.water2.water_level_at_position({camera.origin.x, probe_y, camera.origin.z}, context.time);
  // A water level below 0 is treated as 0.
  const float d = std::max(level, 0.0f) - probe_y;

  const float s = std::sin(camera.yaw);
  const float c = std::cos(camera.yaw);
  bool climb = false;
  if (d > 0.0f) {
    // The probe lies one voxel ahead along the view's horizontal facing, scaled by forward input.
    // With no forward input it equals the body position.
    const Vec3 probe = p + base::types::kVoxelSize * move.y * Vec3(-s, 0.0f, c);
    climb = can_climb_out(probe, d, body->shape, terrain);
  }

  // floating reaches 1 once water stands kWaterProbe above the probe; at half that depth, floating
  // and dry are both 0.5. swim becomes positive only once the depth is within 0.32 of kWaterProbe.
  const float swim = std::clamp(d - kWaterProbe + 0.32f, 0.0f, 1.0f);
  const float floating = std::clamp(d / kWaterProbe, 0.0f, 1.0f);
  const float dry = 1.0f - floating;
  const bool free = context.fly || swim > 0.0f;

  // Free movement follows the view, pitch included; walking stays horizontal.
  const glm::mat4 yaw_rotation(glm::vec4(c, 0.0f, -s, 0.0f), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f),
                               glm::vec4(s, 0.0f, c, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  const glm::mat4 view = free ? camera.transform() : yaw_rotation;
  // The inverse view turns input from view space into world space. The gain blends from 3 on land
  // to 0.2 when fully afloat.
  const Vec3 wish = (0.2f * floating + 3.0f * dry) * Vec3(glm::inverse(view) * glm::vec4(move.x, 0.0f, move.y, 0.0f));

  if (context.fly || climb || grip > 0.0f) {
    body->acceleration.y += 9.8f;  // cancels gravity in the next physics step
  } else if (d > 0.0f) {
    body->acceleration.y += 9.8f * floating;  // buoyancy
  }

  // Each axis keeps a fraction of its old speed: 0.6 on land, 0.95 afloat. Vertical speed keeps
  // 0.99 on land.
  v.x = wish.x + (0.6f * dry + 0.95f * floating) * v.x;
  v.z = wish.z + (0.6f * dry + 0.95f * floating) * v.z;
  // Upward swimming effort is scaled by swim, so a barely submerged body rises slowly.
  const float rise = swim > 0.0f && wish.y > 0.0f ? swim : 1.0f;
  v.y = rise * wish.y + (0.95f * floating + 0.99f * dry) * v.y;

  if (grip > 0.0f) {
    v.x *= 0.6f;
    v.z *= 0.6f;
    v.y = 0.6f * v.y + limits.ladder;
    // Vertical ladder speed is capped at 3 × grip, and at 3 once grip reaches 1.
    const float cap = 3.0f * std::min(grip, 1.0f);
    v.y = std::clamp(v.y, -cap, cap);
  } else if (jump) {
    // Jump cases are tried in this order: flying, climbing out, swimming, then ground. Only the
    // ground jump clears can_jump.
    if (context.fly) {
      v.y += 0.6f;
    } else if (climb) {
      v.y = std::clamp(v.y + 0.6f, -3.0f, 3.0f);
    } else if (swim > 0.0f) {
      v.y += 0.6f * swim;
    } else if (ground) {
      controller->can_jump = false;
      v.y = kJumpSpeed;
    }
  }

  // Fully afloat, the limit falls to 0.4 of the mode's speed, e.g. 1.6 when walking.
  const float limit = (dry + 0.4f * floating) * limits.speed;
  // Free movement limits the full 3D speed. Walking limits only horizontal speed, so falling is
  // not capped here.
  if (free) {
    const float speed = glm::length(v);
    if (speed > limit) v *= limit / speed;
  } else {
    const float speed = std::hypot(v.x, v.z);
    if (speed > limit) {
      v.x *= limit / speed;
      v.z *= limit / speed;
    }
  }

  // Beyond the margin around the world the player may turn back but not go further out. Each
  // axis uses its own extent, so non-square worlds keep the same margin on every side.
  const float half_x = static_cast<float>(terrain.material.shape()[0]) * base::types::kVoxelSize / 2.0f;
  const float half_z = static_cast<float>(terrain.material.shape()[2]) * base::types::kVoxelSize / 2.0f;
  const float reach_x = half_x + kBoundaryMargin;
  const float reach_z = half_z + kBoundaryMargin;
  // The tests reduce to p.x > 2·half_x + margin and p.x < −margin. The world spans 0 to 2·half_x,
  // so a player may move outward up to the margin on each side, and only inward beyond it.
  if ((p.x > half_x + reach_x && v.x > 0.0f) || (p.x < half_x - reach_x && v.x < 0.0f)) v.x = 0.0f;
  if ((p.z > half_z + reach_z && v.z > 0.0f) || (p.z < half_z - reach_z && v.z < 0.0f)) v.z = 0.0f;
}

}  // namespace game::system::player::movement
