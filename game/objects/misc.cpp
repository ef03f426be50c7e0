/*
 * Creates the three placed objects that have no machinery of their own. Each one spawns the shared
 * object body through spawn_object with its kind and then adds its own parts: a Ladder marker, or
 * a 150-item Inventory plus, for converters, a Converter state.
 */
#include "game/objects/misc.hpp"

#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/objects/placeable.hpp"
#include "game/system/converter.hpp"

namespace game::objects::misc {

namespace {

// The item capacity of cabinet and converter inventories.
constexpr std::uint64_t kContainerSize = 150;

}  // namespace

ecs::Entity create_ladder(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kLadder);
  game.world.add(e, Ladder{});
  return e;
}

ecs::Entity create_cabinet(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kCabinet);
  game.world.add(e, items::inventory::Inventory{{}, kContainerSize});
  return e;
}

ecs::Entity create_converter(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kConverter);
  game.world.add(e, items::inventory::Inventory{{}, kContainerSize});
  game.world.add(e, system::converter::Converter{});
  return e;
}

}  // namespace game::objects::misc
