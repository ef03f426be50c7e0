#include "game/physics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/test/physics_worlds.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::components::Base;
using game::ecs::Entity;
using game::ecs::EntityStore;
using game::physics::Physics;
using game::physics::Sleeping;
using game::physics::intersection::Aabb3;
using game::physics::intersection::Vec3;
using game::physics::shape::Box;
using game::physics::shape::Capsule;
using game::physics::shape::Shape;
using game::test::World;
using game::test::air_world;
using game::test::fill;
using game::test::floor_world;
using game::test::kPlayer;

constexpr float kDt = 1.0f / 60.0f;

Vec3 position_of(const EntityStore& store, Entity e) { return Vec3(store.get<Base>(e)->transform[3]); }

Entity spawn_body(EntityStore& store, const Vec3& position, Physics physics) {
  Base base{"body", glm::translate(glm::mat4(1.0f), position)};
  return store.spawn(std::move(base), std::move(physics));
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Whether the shape reaches into a cell box by more than a hair: resting contact is allowed.
bool penetrates(const Shape& shape, const Vec3& position, const World& world) {
  const Aabb3 bounds = game::physics::shape::local_aabb(shape);
  const Aabb3 inner{position + bounds.min + 1e-4f, position + bounds.max - 1e-4f};
  for (const auto& box : game::physics::intersection::get_colliders(position, position, bounds, world)) {
    bool overlap = true;
    for (int i = 0; i < 3; ++i) overlap = overlap && inner.max[i] > box.min[i] && box.max[i] > inner.min[i];
    if (overlap) return true;
  }
  return false;
}

TEST(Physics, FreeFallIntegratesGravityAccelerationAndDamping) {
  const World world = air_world(16, 10, 16);
  struct Case {
    const char* what;
    Vec3 acceleration;
    float damping;
    Vec3 want_velocity;
  };
  const Case cases[] = {
      {"at rest", {0, 0, 0}, 0.0f, {0, -9.8f / 60.0f, 0}},
      {"pushed", {6, 9.8f, 0}, 0.0f, {0.1f, 0, 0}},
      {"damped", {0, 0, 0}, 0.5f, {0, -9.8f / 120.0f, 0}},
      {"stopped dead", {3, 0, 3}, 1.0f, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EntityStore store;
    const Vec3 start(2.0f, 2.0f, 2.0f);
    const Entity e = spawn_body(store, start, Physics{.shape = Box{Vec3(0.1f)}, .acceleration = c.acceleration,
                                                      .damping = c.damping, .sleep = true});
    game::physics::update_physics(store, world);
    const Physics& body = *store.get<Physics>(e);
    EXPECT_NEAR(body.velocity.x, c.want_velocity.x, 1e-6f);
    EXPECT_NEAR(body.velocity.y, c.want_velocity.y, 1e-6f);
    EXPECT_NEAR(body.velocity.z, c.want_velocity.z, 1e-6f);
    EXPECT_EQ(body.acceleration, Vec3(0.0f));
    const Vec3 moved = position_of(store, e) - start;
    EXPECT_NEAR(moved.y, c.want_velocity.y * kDt, 1e-6f);
    EXPECT_NEAR(moved.x, c.want_velocity.x * kDt, 1e-6f);
    EXPECT_FALSE(store.has<Sleeping>(e)) << "nothing was touched";
  }
}

TEST(Physics, LandsAndFallsAsleep) {
  const World world = floor_world();
  EntityStore store;
  const Shape cube = Box{Vec3(0.1f)};
  const Entity sleeper = spawn_body(store, {1.0f, 1.5f, 1.0f}, Physics{.shape = cube, .sleep = true});
  const Entity restless = spawn_body(store, {2.0f, 1.5f, 2.0f}, Physics{.shape = cube, .sleep = false});

  int frames = 0;
  while (!store.has<Sleeping>(sleeper) && frames < 120) {
    game::physics::update_physics(store, world);
    ++frames;
    EXPECT_FALSE(penetrates(cube, position_of(store, sleeper), world)) << frames;
  }
  ASSERT_TRUE(store.has<Sleeping>(sleeper));
  // It fell 1.08 to the floor (about half a second) and slept on landing.
  EXPECT_GT(frames, 20);
  EXPECT_LT(frames, 40);
  const Vec3 rest = position_of(store, sleeper);
  EXPECT_NEAR(rest.y, 0.32f + 0.1f, 0.002f);
  EXPECT_GE(rest.y, 0.32f + 0.1f);

  // Asleep, it is left exactly as it is, with a velocity and an acceleration it was given.
  store.get<Physics>(sleeper)->velocity = Vec3(1.0f, 0.0f, 0.0f);
  store.get<Physics>(sleeper)->acceleration = Vec3(0.0f, 5.0f, 0.0f);
  store.get<Base>(sleeper)->transform = glm::rotate(store.get<Base>(sleeper)->transform, 0.5f, Vec3(0, 1, 0));
  const Base before = *store.get<Base>(sleeper);
  const Physics body_before = *store.get<Physics>(sleeper);
  for (int i = 0; i < 30; ++i) game::physics::update_physics(store, world);
  EXPECT_EQ(*store.get<Base>(sleeper), before);
  EXPECT_EQ(*store.get<Physics>(sleeper), body_before);

  // A body that may not sleep rests on the floor, touching it every frame, and stays awake.
  EXPECT_FALSE(store.has<Sleeping>(restless));
  EXPECT_NEAR(position_of(store, restless).y, 0.32f + 0.1f, 0.002f);
  EXPECT_FALSE(penetrates(cube, position_of(store, restless), world));
}

TEST(Physics, TransformBecomesAPureTranslation) {
  const World world = floor_world();
  EntityStore store;
  const Entity e = store.spawn(
      Base{"turned", glm::rotate(glm::translate(glm::mat4(1.0f), Vec3(2, 3, 2)), 1.0f, Vec3(0, 0, 1))},
      Physics{.shape = Box{Vec3(0.1f)}});
  const Entity still = store.spawn(Base{"no physics", glm::rotate(glm::mat4(1.0f), 1.0f, Vec3(0, 0, 1))});
  game::physics::update_physics(store, world);
  glm::mat4 want(1.0f);
  want[3] = glm::vec4(2.0f, 3.0f - 9.8f / 3600.0f, 2.0f, 1.0f);
  const glm::mat4& got = store.get<Base>(e)->transform;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], want[c][r], 1e-6f) << c << r;
  EXPECT_EQ(store.get<Base>(still)->transform, glm::rotate(glm::mat4(1.0f), 1.0f, Vec3(0, 0, 1)));
}

// The player walking at 2 units per second in +x from 0.3 before the face of something at x 1.6.
void walk(EntityStore& store, Entity e, const World& world, int frames, float& top_of_head) {
  top_of_head = 0.0f;
  for (int i = 0; i < frames; ++i) {
    store.get<Physics>(e)->velocity.x = 2.0f;
    game::physics::update_physics(store, world);
    const Vec3 p = position_of(store, e);
    ASSERT_TRUE(finite(p));
    ASSERT_FALSE(penetrates(kPlayer, p, world)) << "frame " << i << " at " << p.x << " " << p.y << " " << p.z;
    top_of_head = std::max(top_of_head, p.y + 0.7f);
  }
}

TEST(Physics, StepsOntoALedge) {
  World world = floor_world();
  fill(world, {5, 1, 0}, {16, 2, 16}, TerrainCell::Concrete);  // a ledge from x = 1.6, its top at 0.64
  EntityStore store;
  const Entity e = spawn_body(store, {1.1f, 0.32f + 0.7f + 0.001f, 2.5f}, Physics{.shape = kPlayer});
  float top = 0;
  walk(store, e, world, 40, top);
  const Vec3 p = position_of(store, e);
  EXPECT_GT(p.x, 1.6f + 0.2f) << "on the ledge";
  EXPECT_NEAR(p.y, 0.64f + 0.7f, 0.01f);
  EXPECT_LE(store.get<Physics>(e)->velocity.y, 0.0f);
}

TEST(Physics, DoesNotStepUpIntoALowCeiling) {
  World world = floor_world();
  fill(world, {5, 1, 0}, {16, 2, 16}, TerrainCell::Concrete);
  // A ceiling from y 1.92 over the player (top at 1.72) leaves less than the voxel a step needs;
  // above the ledge there is room.
  fill(world, {0, 6, 0}, {5, 7, 16}, TerrainCell::Concrete);
  EntityStore store;
  const Entity e = spawn_body(store, {1.1f, 0.32f + 0.7f + 0.001f, 2.5f}, Physics{.shape = kPlayer});
  float top = 0;
  walk(store, e, world, 40, top);
  const Vec3 p = position_of(store, e);
  EXPECT_LE(p.x, 1.6f - 0.2f) << "stopped at the ledge";
  EXPECT_LT(top, 1.92f);
  EXPECT_NEAR(p.y, 0.32f + 0.7f, 0.01f);
}

TEST(Physics, AtMostTenSubSteps) {
  // A capsule dropped into a gap narrower than itself comes to rest on the two edges of the gap;
  // each sweep then slides it from one edge against the other, so the sweeps of a frame would
  // not run out.
  World world = air_world(8, 8, 8);
  world.material(0, 0, 0) = TerrainCell::Concrete;
  world.material(2, 0, 0) = TerrainCell::Concrete;
  Physics body{.shape = Capsule{0.1f, 0.2f}};
  Vec3 position(0.48f, 0.8f, 0.16f);
  game::physics::detail::BodyFrame frame;
  for (int i = 0; i < 60 && frame.sweeps < 10; ++i) {
    frame = game::physics::detail::move_body(body, position, world);
    ASSERT_LE(frame.sweeps, 10);
    ASSERT_TRUE(finite(position) && finite(body.velocity));
  }
  EXPECT_EQ(frame.sweeps, 10);
  EXPECT_TRUE(frame.touched);
  // Held by the edges: the lower sphere's centre 0.12 above them, 0.16 to either side.
  EXPECT_NEAR(position.x, 0.48f, 1e-4f);
  EXPECT_NEAR(position.y, 0.32f + 0.12f + 0.1f, 1e-3f);
}

}  // namespace
