// Which block or object the view ray meets first.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/gtc/matrix_transform.hpp>

#include "base/types.hpp"
#include "game/components.hpp"
#include "game/physics/static_collider.hpp"
#include "game/test/game_fixture.hpp"
#include "game/world_picking.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using base::types::kVoxelSize;
using game::physics::static_collider::ColliderShape;
using game::physics::static_collider::StaticCollider;
using game::world_picking::BlockHit;
using game::world_picking::ObjectHit;

// The small world's ground is soil up to y 4; the tests' ray runs along +x at the height and
// depth of the centre of voxel row (y 5, z 16), starting at x 0.
constexpr float kRayY = 5.5f * kVoxelSize;
constexpr float kRayZ = 16.5f * kVoxelSize;

game::ecs::Entity add_box(game::Game& g, const glm::mat4& placement, ColliderShape shape) {
  return g.world.spawn(game::components::Base{"box", placement}, StaticCollider{{shape}});
}

glm::mat4 at(glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); }

struct Case {
  const char* what;
  int block_x;          // a concrete block at (block_x, 5, 16), or none when negative
  float object_centre;  // x of an object box of half size 0.5 on the ray, or none when negative
  float max_distance;
  char expect;          // 'B' block, 'O' object, 'M' miss
};

TEST(WorldPicking, TheNearerOfBlockAndObjectWinsAndATieGoesToTheObject) {
  const float block_face = 10.0f * kVoxelSize;  // the near face of a block at x 10
  const Case cases[] = {
      {"nothing on the ray", -1, -1.0f, 10.0f, 'M'},
      {"a block alone", 10, -1.0f, 10.0f, 'B'},
      {"a block in front of an object", 10, block_face + 1.5f, 10.0f, 'B'},
      {"an object in front of a block", 10, block_face - 1.0f, 10.0f, 'O'},
      {"a block and an object at exactly the same distance", 10, block_face + 0.5f, 10.0f, 'O'},
      {"an object beyond the reach", -1, 8.0f, 5.0f, 'M'},
      {"a block beyond the reach", 30, -1.0f, 5.0f, 'M'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    if (c.block_x >= 0) g.terrain_data.material(std::size_t(c.block_x), 5, 16) = TerrainCell::Concrete;
    game::ecs::Entity object;
    if (c.object_centre >= 0.0f)
      object = add_box(g, at({c.object_centre, kRayY, kRayZ}), {glm::mat4(1.0f), glm::vec3(0.5f)});
    const auto hit = game::world_picking::raycast(g, {{0.0f, kRayY, kRayZ}, {1.0f, 0.0f, 0.0f}}, c.max_distance);
    switch (c.expect) {
      case 'M': EXPECT_TRUE(std::holds_alternative<game::world_picking::Miss>(hit)); break;
      case 'B': {
        const auto* b = std::get_if<BlockHit>(&hit);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->voxel, glm::ivec3(c.block_x, 5, 16));
        EXPECT_FLOAT_EQ(b->distance, block_face);
        EXPECT_EQ(b->normal, glm::vec3(-1.0f, 0.0f, 0.0f));
        EXPECT_FLOAT_EQ(b->position.x, block_face);
        break;
      }
      case 'O': {
        const auto* o = std::get_if<ObjectHit>(&hit);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->entity, object);
        EXPECT_FLOAT_EQ(o->distance, c.object_centre - 0.5f);
        EXPECT_NEAR(o->normal.x, -1.0f, 1e-6f);
        break;
      }
    }
  }
}

TEST(WorldPicking, ARotatedColliderGivesItsFaceNormalInTheWorld) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // Turned a quarter about y: the box's own z half size (0.3) now lies along world x, and its
  // shape sits 0.2 off the object's origin along the object's own z, which is world x.
  const glm::vec3 origin(4.0f, kRayY, kRayZ);
  const glm::mat4 placement = glm::rotate(at(origin), std::numbers::pi_v<float> / 2.0f, glm::vec3(0.0f, 1.0f, 0.0f));
  const auto e = add_box(g, placement, {at({0.0f, 0.0f, 0.2f}), glm::vec3(0.1f, 0.2f, 0.3f)});
  // Coming from +x towards -x meets the face that looks towards +x.
  const auto hit = game::world_picking::raycast(g, {{8.0f, kRayY, kRayZ}, {-1.0f, 0.0f, 0.0f}}, 10.0f);
  const auto* o = std::get_if<ObjectHit>(&hit);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->entity, e);
  EXPECT_NEAR(o->normal.x, 1.0f, 1e-5f);
  EXPECT_NEAR(o->normal.y, 0.0f, 1e-5f);
  EXPECT_NEAR(o->normal.z, 0.0f, 1e-5f);
  EXPECT_NEAR(o->distance, 8.0f - (4.0f + 0.2f + 0.3f), 1e-4f);
  EXPECT_NEAR(o->position.x, 4.5f, 1e-4f);
}

TEST(WorldPicking, ARayStartingInsideABoxHitsItAtOnceWithTheBoxsUp) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // Tipped over onto its side about z: its own up is world -x.
  const glm::mat4 placement = glm::rotate(at({3.0f, kRayY, kRayZ}), std::numbers::pi_v<float> / 2.0f, glm::vec3(0, 0, 1));
  const auto e = add_box(g, placement, {glm::mat4(1.0f), glm::vec3(0.5f)});
  const auto hit = game::world_picking::raycast(g, {{3.1f, kRayY, kRayZ}, {0.0f, 0.0f, 1.0f}}, 10.0f);
  const auto* o = std::get_if<ObjectHit>(&hit);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->entity, e);
  EXPECT_EQ(o->distance, 0.0f);
  EXPECT_NEAR(o->normal.x, -1.0f, 1e-5f);
  EXPECT_NEAR(o->normal.y, 0.0f, 1e-5f);
}

TEST(WorldPicking, ARayThroughTheLowerHalfOfAWalkwayPassesIt) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  g.terrain_data.material(5, 5, 16) = TerrainCell::Walkway;
  g.terrain_data.material(9, 5, 16) = TerrainCell::Concrete;
  const float low = 5.25f * kVoxelSize, high = 5.75f * kVoxelSize;
  const auto below = game::world_picking::raycast(g, {{0.0f, low, kRayZ}, {1.0f, 0.0f, 0.0f}}, 10.0f);
  ASSERT_TRUE(std::holds_alternative<BlockHit>(below));
  EXPECT_EQ(std::get<BlockHit>(below).voxel, glm::ivec3(9, 5, 16));
  const auto above = game::world_picking::raycast(g, {{0.0f, high, kRayZ}, {1.0f, 0.0f, 0.0f}}, 10.0f);
  ASSERT_TRUE(std::holds_alternative<BlockHit>(above));
  EXPECT_EQ(std::get<BlockHit>(above).voxel, glm::ivec3(5, 5, 16));
}

TEST(WorldPicking, TheReachCountsInWorldUnitsForBlocksAsForObjects) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // A block 9.6 units away: within a reach of 10, beyond one of 9.
  g.terrain_data.material(30, 5, 16) = TerrainCell::Concrete;
  EXPECT_TRUE(std::holds_alternative<BlockHit>(
      game::world_picking::raycast(g, {{0.0f, kRayY, kRayZ}, {1.0f, 0.0f, 0.0f}}, 10.0f)));
  EXPECT_TRUE(std::holds_alternative<game::world_picking::Miss>(
      game::world_picking::raycast(g, {{0.0f, kRayY, kRayZ}, {1.0f, 0.0f, 0.0f}}, 9.0f)));
}

}  // namespace
