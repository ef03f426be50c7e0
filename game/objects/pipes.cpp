/*
 * Creates the water fittings. Each one spawns the object body of its kind, then adds the
 * components that update_water reads: an empty Anchor for all of them, a Pump source for pumps,
 * and a WaterSpawner for outlets.
 */
#include "game/objects/pipes.hpp"

#include "game/game.hpp"
#include "game/objects/placeable.hpp"

namespace game::objects::pipes {

ecs::Entity create_anchor(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kAnchor);
  game.world.add(e, Anchor{{0.0f, 0.0f, 0.0f}, 0.0f});
  return e;
}

ecs::Entity create_pump(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kPump);
  // The pump's connection point and its source mirror each other in y across its origin, one above
  // and one below.
  game.world.add(e, Anchor{{0.0f, 0.319679f, 0.033376f}, 0.0f});
  game.world.add(e, Pump{{0.0f, -0.319679f, 0.033376f}});
  return e;
}

ecs::Entity create_outlet(Game& game, const glm::mat4& transform) {
  const ecs::Entity e = spawn_object(game, transform, kOutlet);
  game.world.add(e, Anchor{{0.0f, 0.0f, 0.0f}, 0.0f});
  game.world.add(e, WaterSpawner{});
  return e;
}

ecs::Entity create_test_pump(Game& game, const glm::mat4& transform) {
  // A test pump is an outlet with the outlet's mesh plus a TestPump marker, so each water step
  // both refills it and releases its water.
  const ecs::Entity e = create_outlet(game, transform);
  game.world.add(e, TestPump{});
  return e;
}

}  // namespace game::objects::pipes
