// game/items/item.hpp
// Loose items: the component of an item lying in the world and the one way such items are made.
// Used on the game thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>

#include "base/reflect.hpp"
#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::items {

struct Item {
  std::string kind;               // the item key
  std::uint64_t pickup_timer = 0;  // frames left before the item may be picked up
  bool operator==(const Item&) const = default;
  static constexpr std::string_view record_name = "Item";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("kind", &Item::kind), field("pickup_timer", &Item::pickup_timer)};
  }
};

// Spawns a loose item of `kind` at `transform`: MeshRender with the prototype's mesh and
// material, Base named after the kind, Item and a small sleeping box body. A kind without a
// prototype is fatal; callers holding keys from outside (saves) check game.items first.
ecs::Entity create_with_transform(Game& game, const glm::mat4& transform, std::string_view kind);

// One frame of every loose item: counts its pickup delay down, damps its motion (horizontal
// speed to 60 %, vertical to 99 % per frame) and lifts it by how deep it lies under the water
// surface (full lift from 0.05 below); an item in water is woken from the physics step's sleep.
void update(Game& game);

}  // namespace game::items
