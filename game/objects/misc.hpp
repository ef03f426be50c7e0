// game/objects/misc.hpp
// Placed objects without machinery of their own: ladders, cabinets and converters, with the
// ladder's marker component. Used on the game thread.
#pragma once

#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>

#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::objects::misc {

// A ladder: the player climbs while touching one of its StaticCollider boxes.
struct Ladder {
  bool operator==(const Ladder&) const = default;
  static constexpr std::string_view record_name = "Ladder";
  static constexpr auto fields() { return std::tuple{}; }
};

// A ladder at `transform`, fixed to the block behind it (its own −z).
ecs::Entity create_ladder(Game& game, const glm::mat4& transform);
// A cabinet standing on the cell below it: a container of 150 items.
ecs::Entity create_cabinet(Game& game, const glm::mat4& transform);
// A converter standing on the cell below it: a container of 150 items with its machine state.
ecs::Entity create_converter(Game& game, const glm::mat4& transform);

}  // namespace game::objects::misc
