#include "game/system/player/movement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/new_game.hpp"
#include "game/objects/misc.hpp"
#include "game/physics.hpp"
#include "game/physics/static_collider.hpp"
#include "game/test/physics_worlds.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::components::Base;
using game::components::Player;
using game::ecs::Entity;
using game::ecs::EntityStore;
using game::physics::Physics;
using game::player_input::PlayerInput;
using game::system::player::movement::CharacterController;
using game::system::player::movement::MovementContext;
using game::test::World;
using glm::vec3;

constexpr float kHalfHeight = 0.7f;  // of the player's box

// A world of `size` with a concrete floor at y = 0 and dry water columns above it.
World floor_world(glm::ivec3 size) {
  World w = game::test::air_world(size.x, size.y, size.z);
  game::test::fill(w, {0, 0, 0}, {size.x, 1, size.z}, TerrainCell::Concrete);
  w.water2 = game::water2::Water2(w.material);
  return w;
}

// A player standing on the floor at (x, z) (world units), the camera already at its eye.
struct Scene {
  explicit Scene(World w, vec3 at = {1.6f, 0.32f + kHalfHeight, 1.6f}) : world(std::move(w)) {
    player = game::spawn_player(entities, {0, 0, 0});
    entities.get<Base>(player)->transform = glm::translate(glm::mat4(1.0f), at);
    entities.get<Player>(player)->camera.origin = at + vec3(0.0f, 0.64f, 0.0f);
  }

  void move(const PlayerInput& input, MovementContext context = {}) {
    game::system::player::movement::update(entities, player, world, context, input);
  }
  // One frame as the game runs it: the physics step, then movement.
  void frame(const PlayerInput& input) {
    game::physics::update_physics(entities, world);
    move(input);
  }

  Physics& body() { return *entities.get<Physics>(player); }
  CharacterController& controller() { return *entities.get<CharacterController>(player); }
  game::fps_camera::FpsCamera& camera() { return entities.get<Player>(player)->camera; }
  vec3 position() { return vec3(entities.get<Base>(player)->transform[3]); }

  World world;
  EntityStore entities;
  Entity player;
};

PlayerInput walking(glm::vec2 movement, std::uint8_t mode = 0) {
  PlayerInput input;
  input.movement = movement;
  input.move_mode = mode;
  return input;
}

Entity spawn_ladder(EntityStore& entities, vec3 at, vec3 half) {
  game::physics::static_collider::StaticCollider collider;
  collider.shapes.push_back({glm::mat4(1.0f), half});
  return entities.spawn(Base{"ladder", glm::translate(glm::mat4(1.0f), at)}, std::move(collider),
                        game::objects::misc::Ladder{});
}

TEST(PlayerMovement, HoldingADirectionConvergesToTheModesSpeedLimit) {
  struct Case {
    std::uint8_t mode;
    float limit;
  };
  for (const Case& c : {Case{0, 4.0f}, Case{1, 1.5f}, Case{2, 6.0f}}) {
    Scene s(floor_world({16, 8, 16}));
    for (int i = 0; i < 30; ++i) s.move(walking({0.0f, -1.0f}, c.mode));
    // Forward at yaw 0 is -z; walking is horizontal only.
    EXPECT_NEAR(s.body().velocity.z, -c.limit, 1e-4f) << int(c.mode);
    EXPECT_NEAR(s.body().velocity.x, 0.0f, 1e-5f);
    // Letting go keeps 60 % of the speed per frame on dry ground.
    s.move(walking({0.0f, 0.0f}, c.mode));
    EXPECT_NEAR(s.body().velocity.z, -0.6f * c.limit, 1e-4f);
  }
}

TEST(PlayerMovement, WalkingIntoAWallStopsAtItAndAStepIsClimbed) {
  struct Case {
    int wall_height;  // voxels above the floor
    bool climbed;
  };
  for (const Case& c : {Case{3, false}, Case{1, true}}) {
    World w = floor_world({32, 10, 16});
    game::test::fill(w, {8, 1, 0}, {32, 1 + c.wall_height, 16}, TerrainCell::Concrete);
    Scene s(std::move(w), {1.6f, 0.32f + kHalfHeight, 1.6f});
    s.camera().yaw = std::numbers::pi_v<float> / 2.0f;  // facing +x
    for (int i = 0; i < 120; ++i) s.frame(walking({0.0f, -1.0f}));
    const vec3 p = s.position();
    if (c.climbed) {
      EXPECT_GT(p.x, 8 * 0.32f) << "the body went over the one-voxel step";
      EXPECT_NEAR(p.y, 0.64f + kHalfHeight, 0.02f);
    } else {
      EXPECT_LE(p.x + 0.2f, 8 * 0.32f + 1e-4f) << "the body stays in front of the wall";
      EXPECT_GT(p.x + 0.2f, 8 * 0.32f - 0.1f) << "and got right up to it";
      EXPECT_NEAR(p.y, 0.32f + kHalfHeight, 0.02f);
    }
  }
}

TEST(PlayerMovement, JumpNeedsGroundAndSetsTheUpwardSpeed) {
  Scene s(floor_world({16, 8, 16}));
  PlayerInput jump;
  jump.jump = true;
  s.body().velocity.y = -0.05f;
  s.move(jump);
  EXPECT_FLOAT_EQ(s.body().velocity.y, game::system::player::movement::kJumpSpeed);
  EXPECT_FALSE(s.controller().can_jump);
  EXPECT_TRUE(s.body().use_stairs);

  // In the air the jump does nothing; the vertical speed keeps 99 %.
  Scene air(floor_world({16, 8, 16}), {1.6f, 2.0f, 1.6f});
  air.body().velocity.y = -1.0f;
  air.move(jump);
  EXPECT_FLOAT_EQ(air.body().velocity.y, -0.99f);
  EXPECT_FALSE(air.controller().can_jump);
  EXPECT_FALSE(air.body().use_stairs);

  // An open menu swallows the jump.
  Scene menu(floor_world({16, 8, 16}));
  menu.move(jump, {.menu = true});
  EXPECT_FLOAT_EQ(menu.body().velocity.y, 0.0f);
  EXPECT_TRUE(menu.controller().can_jump);
}

TEST(PlayerMovement, LaddersCancelGravityAndLimitTheClimbingSpeed) {
  struct Case {
    int ladders;
    std::uint8_t mode;
    bool menu;
    float grip;
    float vy;  // after one frame from rest
  };
  const Case cases[] = {
      {1, 0, false, 0.2f, 0.0f},
      {1, 2, false, 0.2f, 0.6f},   // sprint climbs, capped at 3 × 0.2
      {2, 2, false, 0.4f, 1.0f},   // two ladders: cap 1.2, the added 1.0 fits
      {2, 1, true, 0.4f, -1.0f},   // crawl climbs down even while a menu is open
  };
  for (const Case& c : cases) {
    Scene s(floor_world({16, 8, 16}), {1.6f, 1.5f, 1.6f});
    for (int i = 0; i < c.ladders; ++i) spawn_ladder(s.entities, {1.9f, 1.5f, 1.6f}, {0.1f, 1.0f, 0.3f});
    PlayerInput input = walking({0.0f, 0.0f}, c.mode);
    input.jump = true;  // no effect on a ladder
    s.move(input, {.menu = c.menu});
    EXPECT_FLOAT_EQ(s.controller().ladder_grip, c.grip);
    EXPECT_FLOAT_EQ(s.body().acceleration.y, 9.8f);
    EXPECT_NEAR(s.body().velocity.y, c.vy, 1e-5f) << c.ladders << " " << int(c.mode);
    EXPECT_TRUE(s.body().use_stairs);
  }

  // A ladder just out of reach gives no grip; one touching face to face does.
  Scene apart(floor_world({16, 8, 16}), {1.6f, 1.5f, 1.6f});
  spawn_ladder(apart.entities, {1.91f, 1.5f, 1.6f}, {0.1f, 1.0f, 0.3f});
  const Entity touching = spawn_ladder(apart.entities, {1.6f, 1.5f, 2.1f}, {0.3f, 1.0f, 0.3f});
  apart.move({});
  EXPECT_FLOAT_EQ(apart.controller().ladder_grip, 0.2f);
  apart.entities.despawn(touching);
  apart.move({});
  EXPECT_FLOAT_EQ(apart.controller().ladder_grip, 0.0f);
}

TEST(PlayerMovement, WaterFloatsTheBodyAndSlowsIt) {
  // A basin without a floor: every bottom column starts full, so the player is under water.
  World deep = game::test::air_world(16, 16, 16);
  deep.water2 = game::water2::Water2(deep.material);
  Scene s(std::move(deep), {2.0f, 1.5f, 2.0f});
  s.body().velocity = {1.0f, -1.0f, 0.0f};
  s.move(walking({0.0f, 0.0f}, 2));
  EXPECT_FLOAT_EQ(s.body().acceleration.y, 9.8f) << "fully submerged, buoyancy equals gravity";
  EXPECT_NEAR(s.body().velocity.x, 0.95f, 1e-5f);
  EXPECT_NEAR(s.body().velocity.y, -0.95f, 1e-5f);

  // Swimming in any direction is capped at 0.4 of the mode's limit, vertical speed included.
  for (int i = 0; i < 200; ++i) s.move(walking({0.0f, -1.0f}, 2));
  EXPECT_NEAR(glm::length(s.body().velocity), 0.4f * 6.0f, 1e-3f);

  // Jumping while swimming swims up.
  s.body().velocity = vec3(0.0f);
  PlayerInput up;
  up.jump = true;
  s.move(up);
  EXPECT_NEAR(s.body().velocity.y, 0.6f, 1e-5f);

  // Out of the water, on the floor, nothing floats.
  Scene dry(floor_world({16, 8, 16}));
  dry.move({});
  EXPECT_FLOAT_EQ(dry.body().acceleration.y, 0.0f);
}

TEST(PlayerMovement, TheBoundaryKeepsEachAxisWithinItsOwnExtent) {
  // 16 voxels along x, 128 along z: the world ends at x = 5.12 and z = 40.96. The player floats
  // high above the sea that surrounds the world.
  struct Case {
    vec3 at;
    vec3 velocity;
    vec3 expected;
  };
  const Case cases[] = {
      {{5.12f + 31.0f, 20.0f, 10.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},    // past +x: no further out
      {{5.12f + 31.0f, 20.0f, 10.0f}, {-1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},  // but back in
      {{-31.0f, 20.0f, 10.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},          // past -x
      {{2.0f, 20.0f, 45.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},  // 45 is inside z's reach (70.96)
      {{2.0f, 20.0f, 71.5f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},  // past +z
      {{2.0f, 20.0f, -31.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    Scene s(floor_world({16, 8, 128}), c.at);
    s.body().velocity = c.velocity;
    s.move(walking({0.0f, 0.0f}), {.fly = true});  // flight keeps the speed unchanged
    EXPECT_NEAR(s.body().velocity.x, 0.6f * c.expected.x, 1e-5f) << c.at.x << "," << c.at.z;
    EXPECT_NEAR(s.body().velocity.z, 0.6f * c.expected.z, 1e-5f) << c.at.x << "," << c.at.z;
  }
}

TEST(PlayerMovement, LookTurnsWithSmoothingAndPitchStopsAtTheVertical) {
  Scene s(floor_world({16, 8, 16}));
  PlayerInput look;
  look.look_delta = {100.0f, 100000.0f};
  s.move(look, {.fov = 70.0f});
  EXPECT_FLOAT_EQ(s.camera().fov, 70.0f);
  EXPECT_FLOAT_EQ(s.camera().smooth_mouse_speed.x, 50.0f);
  EXPECT_FLOAT_EQ(s.camera().yaw, 0.25f);
  EXPECT_FLOAT_EQ(s.camera().pitch, std::numbers::pi_v<float> / 2.0f);

  // An open menu holds the view and the walk.
  const float yaw = s.camera().yaw;
  look.movement = {0.0f, -1.0f};
  s.move(look, {.menu = true});
  EXPECT_FLOAT_EQ(s.camera().smooth_mouse_speed.x, 25.0f) << "the smoothing decays towards a zero delta";
  EXPECT_GT(s.camera().yaw, yaw);
  EXPECT_FLOAT_EQ(s.body().velocity.z, 0.0f);
}

}  // namespace
