// Loose items: falling, floating, the pickup delay, and the player picking them up.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/frame_stages.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/physics.hpp"
#include "game/system/player/interaction.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::components::Base;
using game::items::Item;
using game::physics::Physics;
using game::physics::Sleeping;

// A pure translation to p.
glm::mat4 at(glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); }

game::items::inventory::Inventory& pockets(game::Game& g) {
  return *g.world.get<game::items::inventory::Inventory>(g.cache.player);
}

// The translation column of the entity's transform.
glm::vec3 position(const game::Game& g, game::ecs::Entity e) { return glm::vec3(g.world.get<Base>(e)->transform[3]); }

TEST(LooseItems, FallToTheGroundAndComeToRest) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // The small world's soil ends at y 4 × 0.32 = 1.28; the item is a box of half size 0.05.
  const auto e = game::items::create_with_transform(g, at({3.0f, 3.0f, 3.0f}), "soil");
  // The physics step and this system, as the frame runs them (without the water's flow: the
  // small world's rim lets the sea in).
  for (int i = 0; i < 240; ++i) {
    game::frame_stages::physics_step(g);
    game::frame_stages::loose_items(g);
  }
  // At rest the box's centre sits half its size above the soil's top, within 0.02.
  EXPECT_NEAR(position(g, e).y, 1.28f + 0.05f, 0.02f);
  // The fall does not move it sideways.
  EXPECT_NEAR(position(g, e).x, 3.0f, 1e-4f);
  EXPECT_TRUE(g.world.has<Sleeping>(e)) << "at rest it sleeps";
}

struct FloatCase {
  const char* what;
  float depth;  // below the water surface; negative: above it
  // The fraction of lift expected, from 0 to 1.
  float submersion;
};

TEST(LooseItems, DampTheirMotionAndFloatByHowDeepTheyLie) {
  const FloatCase cases[] = {
      {"above the water", -0.5f, 0.0f},
      {"at the surface", 0.0f, 0.0f},
      {"half way into the lift", 0.025f, 0.5f},
      {"at full lift", 0.05f, 1.0f},
      {"deep below gets no more lift", 1.0f, 1.0f},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    // Water in the column above the soil at (10, z 10): its surface at (4 + 4) × 0.32.
    ASSERT_GT(g.terrain_data.water2.add_water({10, 4, 10}, 4.0f), 0.0f);
    const float surface = g.terrain_data.water2.water_level_at_position({10.5f * 0.32f, 1.5f, 10.5f * 0.32f}, 0.0f);
    ASSERT_NEAR(surface, 8 * 0.32f, 1e-5f);
    const auto e = game::items::create_with_transform(g, at({10.5f * 0.32f, surface - c.depth, 10.5f * 0.32f}), "soil");
    const glm::vec3 v(2.0f, -1.0f, 0.5f);
    g.world.get<Physics>(e)->velocity = v;
    // Marking the item asleep lets the test see whether submersion wakes it.
    g.world.add(e, Sleeping{});
    game::items::update(g);
    const float s = c.submersion;
    const glm::vec3 got = g.world.get<Physics>(e)->velocity;
    // Damping applies even in air or asleep. Horizontal velocity keeps 0.6 and vertical keeps
    // 0.99, minus a drag of v·s·0.01/60 and plus a lift of s·15/60. With s = 0.5 and v.y = −1,
    // that gives −0.99 + 0.0000833 + 0.125 ≈ −0.8649.
    EXPECT_NEAR(got.x, 0.6f * v.x - v.x * s * 0.01f / 60.0f, 1e-6f);
    EXPECT_NEAR(got.y, 0.99f * v.y - v.y * s * 0.01f / 60.0f + s * 15.0f / 60.0f, 1e-5f);
    EXPECT_NEAR(got.z, 0.6f * v.z - v.z * s * 0.01f / 60.0f, 1e-6f);
    EXPECT_EQ(g.world.has<Sleeping>(e), s == 0.0f) << "an item in water wakes";
  }
}

TEST(LooseItems, ThePickupDelayRunsDownToZeroAndStays) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  const auto e = game::items::create_with_transform(g, at({3.0f, 3.0f, 3.0f}), "soil");
  g.world.get<Item>(e)->pickup_timer = 300;
  // Each update lowers the timer by one: after 299 updates, 300 has become 1.
  for (int i = 0; i < 299; ++i) game::items::update(g);
  EXPECT_EQ(g.world.get<Item>(e)->pickup_timer, 1u);
  game::items::update(g);
  game::items::update(g);
  // The next update reaches 0, and a further update leaves it at 0 rather than wrapping.
  EXPECT_EQ(g.world.get<Item>(e)->pickup_timer, 0u);
}

struct PickupCase {
  const char* what;
  glm::vec3 offset;  // from the player's origin
  std::uint64_t timer;
  bool taken;
};

// Reach is measured to a vertical segment through the player. Horizontally, 0.95 is inside and
// 0.96 is outside, and the below-the-end cases put the lower end 0.9 below the player's origin.
TEST(ItemPickup, TakesItemsWithinReachOfThePlayersSegment) {
  const PickupCase cases[] = {
      {"beside the segment just within reach", {0.95f, -0.5f, 0.0f}, 0, true},
      {"beside the segment at the reach", {0.96f, -0.5f, 0.0f}, 0, false},
      {"beside the segment diagonally", {0.6f, 0.05f, 0.6f}, 0, true},
      {"below the segment, near its lower end", {0.5f, -1.5f, 0.0f}, 0, true},   // √(0.25 + 0.36) ≈ 0.78
      {"below the segment, too far from its lower end", {0.8f, -1.5f, 0.0f}, 0, false},  // 1.0
      {"above the segment, near its upper end", {0.0f, 1.0f, 0.0f}, 0, true},
      {"above the segment, too far from its upper end", {0.0f, 1.1f, 0.0f}, 0, false},
      {"close but with its delay running", {0.1f, -0.5f, 0.0f}, 1, false},
  };
  for (const PickupCase& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    const glm::vec3 p(g.world.get<Base>(g.cache.player)->transform[3]);
    const auto e = game::items::create_with_transform(g, at(p + c.offset), "concrete");
    g.world.get<Item>(e)->pickup_timer = c.timer;
    game::system::player::interaction::update(g, game::player_input::PlayerInput{});
    EXPECT_EQ(pockets(g).items.contains("concrete"), c.taken);
    // A taken item is queued for despawn, not destroyed in the update. Only flush_despawn_queue
    // removes it.
    EXPECT_EQ(g.despawn_queue == std::vector<game::ecs::Entity>{e}, c.taken);
    g.flush_despawn_queue();
    EXPECT_EQ(g.world.alive(e), !c.taken);
  }
}

TEST(ItemPickup, StopsAtThePocketsCapacity) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // 149 of the 150 held, so exactly one more item fits.
  pockets(g).items = {{"concrete", 100}, {"soil", 49}};
  const glm::vec3 p(g.world.get<Base>(g.cache.player)->transform[3]);
  const auto a = game::items::create_with_transform(g, at(p + glm::vec3(0.2f, -0.5f, 0.0f)), "soil");
  const auto b = game::items::create_with_transform(g, at(p + glm::vec3(-0.2f, -0.5f, 0.0f)), "metal");
  game::system::player::interaction::update(g, game::player_input::PlayerInput{});
  EXPECT_EQ(pockets(g).items.at("soil"), 50u) << "one short of full: the first in store order goes in";
  EXPECT_FALSE(pockets(g).items.contains("metal"));
  // Only the soil item is queued. The metal item would go over the capacity.
  EXPECT_EQ(g.despawn_queue, std::vector<game::ecs::Entity>{a});
  g.flush_despawn_queue();
  game::system::player::interaction::update(g, game::player_input::PlayerInput{});
  // The second update finds the pockets full at 150 and leaves the metal item alone.
  EXPECT_TRUE(g.world.alive(b)) << "full pockets leave the item lying";
  EXPECT_TRUE(g.despawn_queue.empty());
}

TEST(ItemPickup, AnItemWithoutABodyIsNeverTaken) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  const auto e = game::items::create_with_transform(g, g.world.get<Base>(g.cache.player)->transform, "soil");
  // Without its Physics component, the item stays in the world even at the player's own position.
  g.world.remove<Physics>(e);
  game::system::player::interaction::update(g, game::player_input::PlayerInput{});
  EXPECT_TRUE(pockets(g).items.empty());
}

}  // namespace
