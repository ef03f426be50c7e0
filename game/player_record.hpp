// game/player_record.hpp
// Reading the player and paying from an inventory: the player's record, how many of an item an
// entity holds, and taking a list of items out of its inventory (a sown seed, a building's
// recipe inputs). The game state forwards its player entity. Used on the game thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "game/components.hpp"
#include "game/ecs.hpp"

namespace game {

// An item key and a count.
using ItemCount = std::pair<std::string, std::uint64_t>;

// A copy of the player's Player component. A missing entity or component is fatal.
components::Player get_player(const ecs::EntityStore& world, ecs::Entity player);

// How many of `item` the entity's Inventory holds (0 when the key is absent). An entity without
// an Inventory is fatal.
std::uint64_t get_item_count(const ecs::EntityStore& world, ecs::Entity entity, std::string_view item);

// Takes each (item, count) out of the entity's Inventory in list order, skipping keys it does not
// hold; a count above what is held leaves 0 rather than wrapping. Then removes every entry at 0.
// An entity without an Inventory is fatal.
void consume_items(ecs::EntityStore& world, ecs::Entity entity, std::span<const ItemCount> items);

}  // namespace game
