// game/physics.hpp
// The physics of loose bodies (dropped items, falling objects, the player's body): once per
// frame update_physics integrates each awake body's velocity under gravity, sweeps its shape
// through the voxels in up to ten sub-steps, sliding along what it hits and stepping up ledges
// one voxel high, and puts bodies that came to rest to sleep with the Sleeping marker. Only the
// voxel terrain is collided with. Runs on the game thread inside the frame.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/types.hpp"
#include "game/ecs.hpp"
#include "game/physics/intersection.hpp"
#include "game/physics/shape.hpp"
#include "game/terrain_data.hpp"

namespace game::physics {

using base::types::Vec3;

// The physics component of a moving body; the body's position is the translation of its
// components::Base transform.
struct Physics {
  shape::Shape shape = shape::Box{};  // centred on the position
  Vec3 velocity{0.0f};                // world units per second
  Vec3 acceleration{0.0f};            // added by other systems during a frame; cleared by every update
  float damping = 0.0f;               // fraction of the velocity removed per frame (0: none, 1: all)
  bool use_stairs = false;            // set by player movement; the update does not read it
  bool sleep = false;                 // the body may fall asleep when it comes to rest

  bool operator==(const Physics&) const = default;
  static constexpr std::string_view record_name = "Physics";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("shape", &Physics::shape),
                      field("velocity", &Physics::velocity),
                      field("acceleration", &Physics::acceleration),
                      field("damping", &Physics::damping),
                      field("use_stairs", &Physics::use_stairs),
                      field("sleep", &Physics::sleep)};
  }
};

// Marks a body at rest: the update skips it, leaving its velocity, acceleration and transform as
// they are, until another system removes the marker to wake it.
struct Sleeping {};

inline constexpr float kTimeStep = 1.0f / 60.0f;  // seconds per frame
inline constexpr Vec3 kGravity{0.0f, -9.8f, 0.0f};
inline constexpr int kMaxSubSteps = 10;
inline constexpr float kContactBackOff = 0.01f;       // of the frame's motion, kept short of a contact
inline constexpr float kStepDrop = 0.64f;             // how far a stepped-up body is probed downwards
inline constexpr float kStepSettleBackOff = 0.0001f;  // of kStepDrop, kept above the ground it is set on
inline constexpr float kSubStepEnd = 0.0001f;         // a frame's remaining fraction counted as done
inline constexpr float kSleepSpeedSquared = 0.001f;   // below it, a body that touched something may sleep

// How far inside the edge of the world's reach a body is stopped: more than the player's eye
// stands above its body, so the camera stays inside the reach too.
inline constexpr float kReachInset = 1.0f;

// Moves every entity that has components::Base and Physics and lacks Sleeping by one frame, in
// the store's order: rewrites its transform as a pure translation to its new position (any
// rotation is dropped), updates its velocity, clears its acceleration, and marks with Sleeping
// those that touched something this frame at a squared speed below 0.001 while `sleep` is set.
// The markers are added when all entities have moved. Outside the grid lies open sea, so a body
// could swim or drift without end; every body is stopped kReachInset inside the world's box
// widened by the garden's reach (libvirid::garden::ReachBox), the box a save may hold
// positions in, so wandering off never keeps the game from being saved.
void update_physics(ecs::EntityStore& entities, const terrain_data::TerrainData& terrain);

namespace detail {

// What one body's frame did.
struct BodyFrame {
  int sweeps = 0;        // the sub-steps swept, at most kMaxSubSteps
  bool touched = false;  // a sweep hit or stepped
};

// Moves one body through one frame: integrates its velocity, sweeps from `position` and leaves
// it at the body's new position, and clears the acceleration.
BodyFrame move_body(Physics& body, Vec3& position, const terrain_data::TerrainData& terrain);

}  // namespace detail

}  // namespace game::physics
