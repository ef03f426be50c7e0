/*
 * Handles the frame's player interaction. pick_up_items moves each loose physics item within reach
 * of a player into that player's inventory, one unit per item while room remains, and queues the
 * item for despawn. update runs that first and then the interface state's own update.
 * detail::pickup_distance measures reach against a vertical segment, not a point.
 */
#include "game/system/player/interaction.hpp"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/physics.hpp"

namespace game::system::player::interaction {

namespace detail {

float pickup_distance(glm::vec3 player, glm::vec3 item) {
  // The segment runs from 0.9 below to 0.1 above the origin. For a player at y = 1, an item at
  // (0.5, 0.5, 0) is beside it, giving horizontal distance 0.5, and an item at y = −0.5 is 0.6
  // from the lower end.
  const glm::vec3 low(player.x, player.y - 0.9f, player.z);
  const glm::vec3 high(player.x, player.y + 0.1f, player.z);
  if (item.y < low.y) return glm::distance(item, low);
  if (item.y > high.y) return glm::distance(item, high);
  return glm::distance(glm::vec2(item.x, item.z), glm::vec2(player.x, player.z));
}

}  // namespace detail

namespace {

void pick_up_items(Game& game) {
  ecs::EntityStore& world = game.world;
  world.each<const components::Base, const components::Player, items::inventory::Inventory>(
      [&](const components::Base& player, const components::Player&, items::inventory::Inventory& inventory) {
        const glm::vec3 p(player.transform[3]);
        world.each<const components::Base, const items::Item, const physics::Physics>(
            [&](ecs::Entity e, const components::Base& base, const items::Item& item, const physics::Physics&) {
              if (item.pickup_timer != 0) return;
              // Written as a negated less-than so that a NaN distance also counts as out of reach.
              if (!(detail::pickup_distance(p, glm::vec3(base.transform[3])) < kPickupRadius)) return;
              std::uint64_t held = 0;
              // The total is recomputed for every item, so an inventory that fills part way
              // through the loop stops taking items at once.
              for (const auto& [kind, count] : inventory.items) held += count;
              if (held >= inventory.max_size) return;
              ++inventory.items[item.kind];
              // The entity is queued rather than destroyed, so the world is not changed during its
              // own iteration.
              game.despawn_queue.push_back(e);
            });
      });
}

}  // namespace

void update(Game& game, const player_input::PlayerInput& input) {
  pick_up_items(game);
  // Our own handle: the state may store another one into the game during its update.
  const ui::UiStateHandle state = game.ui_state;
  if (state != nullptr) state->update(game, input);
}

}  // namespace game::system::player::interaction
