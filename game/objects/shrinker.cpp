/*
 * Builds a shrinker as a placeable object, then attaches its countdown and the RemoveColors
 * marker.
 */
#include "game/objects/shrinker.hpp"

#include "game/game.hpp"
#include "game/objects/placeable.hpp"
#include "game/spells/shrink.hpp"

namespace game::objects::shrinker {

ecs::Entity create_shrinker(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kShrinker);
  // 50 frames before the first shot; later reloads use kReload.
  game.world.add(e, Shrinker{50});
  game.world.add(e, spells::shrink::RemoveColors{});
  return e;
}

}  // namespace game::objects::shrinker
