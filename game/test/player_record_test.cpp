/*
 * Checks the player record helpers on a player spawned at (2, 3, 4) in a fresh entity store. The
 * tests read the Player component and item counts, and take item lists out of the inventory. They
 * also write the player's components in the record notation and read them back equal.
 */
#include "game/player_record.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "game/items/inventory.hpp"
#include "game/new_game.hpp"

namespace game {
namespace {

using Items = std::map<std::string, std::uint64_t>;

// world is declared before player because player's initializer spawns into it. items() returns the
// inventory's map by reference, so tests can set counts directly.
struct Fixture {
  ecs::EntityStore world;
  ecs::Entity player = spawn_player(world, {2, 3, 4});
  Items& items() { return world.get<items::inventory::Inventory>(player)->items; }
};

TEST(PlayerRecord, ReadsThePlayerAndItemCounts) {
  Fixture f;
  const components::Player p = get_player(f.world, f.player);
  EXPECT_EQ(p.energy, 10.0f);
  // The start position is the spawn argument scaled by 0.32.
  EXPECT_EQ(p.start_position, glm::vec3(2, 3, 4) * 0.32f);
  EXPECT_EQ(get_item_count(f.world, f.player, "concrete"), 0u);
  f.items()["concrete"] = 5;
  EXPECT_EQ(get_item_count(f.world, f.player, "concrete"), 5u);
}

TEST(PlayerRecord, ConsumesItemsAndDropsEmptyEntries) {
  struct Case {
    const char* what;
    Items held;
    std::vector<ItemCount> take;
    Items left;
  };
  // Consuming walks the list in order, subtracts and stops at zero, then drops every zero entry,
  // including ones the list never named. So "a" at 3, minus 1 twice, leaves 1, and a held seed at
  // 0 goes.
  const Case cases[] = {
      {"part of a stack", {{"seed", 5}}, {{"seed", 2}}, {{"seed", 3}}},
      {"a whole stack", {{"seed", 5}}, {{"seed", 5}}, {}},
      {"an item not held, zero entries go", {{"seed", 0}, {"metal", 2}}, {{"gold", 1}}, {{"metal", 2}}},
      {"nothing", {{"seed", 0}}, {}, {}},
      {"more than held stops at zero", {{"seed", 2}, {"metal", 1}}, {{"seed", 7}}, {{"metal", 1}}},
      {"a list in order", {{"a", 3}, {"b", 3}}, {{"a", 1}, {"b", 3}, {"a", 1}}, {{"a", 1}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.items() = c.held;
    consume_items(f.world, f.player, c.take);
    EXPECT_EQ(f.items(), c.left) << c.what;
  }
}

}  // namespace
}  // namespace game

#include "base/notation.hpp"
#include "game/system/player/movement.hpp"

namespace game {
namespace {

// The player's plain components declare their fields once; they write and read back whole.
TEST(PlayerRecord, PlayerComponentsRoundTripThroughTheRecordNotation) {
  Fixture f;
  f.items() = {{"seed", 4}, {"metal", 0}};
  // Writes a value to text, reads it back as the same type and requires equality; a read error
  // prints its message.
  const auto round_trip = [](const auto& value) {
    using T = std::decay_t<decltype(value)>;
    const auto back = base::notation::read<T>(base::notation::write(value));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_TRUE(*back == value);
  };
  round_trip(get_player(f.world, f.player));
  round_trip(*f.world.get<items::inventory::Inventory>(f.player));
  round_trip(system::player::movement::CharacterController{true, 0.4f, -3});
}

}  // namespace
}  // namespace game
