/*
 * Reads and spends from an entity's ECS components through one lookup helper, which turns a
 * missing component into a fatal error naming the entity's bits and the component. Counting reads
 * the Inventory's item map directly. Consuming subtracts each listed count and then prunes the
 * entries left at zero.
 */
#include "game/player_record.hpp"

#include <map>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "game/items/inventory.hpp"

namespace game {
namespace {

template <typename T, typename Store>
auto& component_of(Store& world, ecs::Entity entity, std::string_view what) {
  auto* c = world.template get<T>(entity);
  if (c == nullptr)
    base::fatal(fmt::format("entity {} has no {} component", entity.to_bits(), what));
  return *c;
}

}  // namespace

components::Player get_player(const ecs::EntityStore& world, ecs::Entity player) {
  return component_of<components::Player>(world, player, "Player");
}

std::uint64_t get_item_count(const ecs::EntityStore& world, ecs::Entity entity, std::string_view item) {
  const auto& inventory = component_of<items::inventory::Inventory>(world, entity, "Inventory");
  const auto it = inventory.items.find(std::string(item));
  return it == inventory.items.end() ? 0 : it->second;
}

void consume_items(ecs::EntityStore& world, ecs::Entity entity, std::span<const ItemCount> items) {
  auto& inventory = component_of<items::inventory::Inventory>(world, entity, "Inventory");
  for (const auto& [name, count] : items) {
    const auto it = inventory.items.find(name);
    // std::min clamps the subtraction: holding 3 and consuming 5 subtracts 3 and leaves 0, rather
    // than wrapping the unsigned count.
    if (it != inventory.items.end()) it->second -= std::min(it->second, count);
  }
  // Pruning runs once, after every item is taken, so a key reduced to zero by an earlier list
  // entry is still found, and simply skipped, by a later duplicate.
  std::erase_if(inventory.items, [](const auto& entry) { return entry.second == 0; });
}

}  // namespace game
