/*
 * Runs one frame of laying a pipe between two anchors, keeping the first anchor as a
 * StartingAnchor component on the player. A press over an anchor stores it. Later held frames draw
 * a tube from its connection point, white only when the aim is a different anchor it can connect
 * to. On release, a pipe is created if that is still true. Otherwise the start is dropped and a
 * hover marker shows what the aim would start from. A set reset flag clears the start before
 * anything else.
 */
#include "game/items/irrigation.hpp"

#include <variant>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "game/game.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/objects/preview.hpp"
#include "game/player_record.hpp"

namespace game::items::irrigation {

namespace {

namespace pipes = objects::pipes;

// The aimed entity when it carries an Anchor.
std::optional<ecs::Entity> aimed_anchor(const Game& game, const world_picking::Hit& hit) {
  // Only object hits can be anchors. A block hit or a miss yields nullopt.
  const auto* object = std::get_if<world_picking::ObjectHit>(&hit);
  if (object == nullptr || !game.world.has<pipes::Anchor>(object->entity)) return std::nullopt;
  return object->entity;
}

// A mesh-less preview at the identity transform receives tube geometry built between the two
// points.
void drag_preview(Game& game, glm::vec3 from, glm::vec3 to, bool acceptable) {
  const ecs::Entity e = objects::add_preview_mesh(game, glm::mat4(1.0f), std::nullopt,
                                                  acceptable ? objects::kPreviewWhite : objects::kPreviewRed);
  pipes::upload_tube(game, e, from, to);
}

void hover_marker(Game& game, glm::vec3 at, bool on_anchor) {
  (void)objects::add_preview_mesh(game, glm::translate(glm::mat4(1.0f), at), "pipe_preview/pipe_preview_Mesh.003",
                                  on_anchor ? objects::kPreviewWhite : objects::kPreviewRed);
}

}  // namespace

std::optional<ecs::Entity> build_pipe(Game& game, const player_input::PlayerInput& input,
                                      const world_picking::Hit& hit, bool use_reset) {
  const ecs::Entity player = game.cache.player;
  // While the reset flag is set, no drag can begin or continue.
  if (use_reset) {
    game.world.remove<StartingAnchor>(player);
    return std::nullopt;
  }
  const auto* start = game.world.get<StartingAnchor>(player);
  const std::optional<ecs::Entity> target = aimed_anchor(game, hit);
  if (input.use_item) {
    if (start == nullptr) {
      // A press not aimed at an anchor stores nothing, so no drag starts.
      if (target && game.world.alive(player)) game.world.add(player, StartingAnchor{*target});
      return std::nullopt;
    }
    // The first anchor may have gone while dragging: the laying ends.
    if (!game.world.has<pipes::Anchor>(start->anchor)) {
      game.world.remove<StartingAnchor>(player);
      return std::nullopt;
    }
    const ecs::Entity s = start->anchor;
    const glm::vec3 p = pipes::get_connection_position(game, s);
    glm::vec3 e(0.0f);
    bool acceptable = false;
    if (target) {
      e = pipes::get_connection_position(game, *target);
      acceptable = *target != s && pipes::can_connect(game, s, *target);
    } else if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
      e = object->position;
    } else if (const auto* block = std::get_if<world_picking::BlockHit>(&hit)) {
      e = block->position;
    } else {
      // Aiming at nothing ends the tube at the point one unit ahead along the camera's -z.
      const glm::mat4 view_inverse = glm::inverse(get_player(game.world, player).camera.transform());
      const glm::vec4 ahead = view_inverse * glm::vec4(0.0f, 0.0f, -1.0f, 1.0f);
      e = glm::vec3(ahead) / ahead.w;
    }
    drag_preview(game, p, e, acceptable);
    return std::nullopt;
  }
  // The anchor is checked again because it may have gone between the last held frame and the
  // release.
  if (start != nullptr && target && *target != start->anchor && game.world.has<pipes::Anchor>(start->anchor) &&
      pipes::can_connect(game, start->anchor, *target)) {
    const ecs::Entity s = start->anchor;
    game.world.remove<StartingAnchor>(player);
    return pipes::create_pipe(game, s, *target);
  }
  // Releasing over a miss drops the start and draws no marker.
  if (std::holds_alternative<world_picking::Miss>(hit)) {
    game.world.remove<StartingAnchor>(player);
    return std::nullopt;
  }
  if (target) {
    hover_marker(game, pipes::get_connection_position(game, *target), true);
  } else if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
    hover_marker(game, object->position, false);
  } else if (const auto* block = std::get_if<world_picking::BlockHit>(&hit)) {
    hover_marker(game, block->position, false);
  }
  // This path is reached after any release that lays no pipe, and also each unpressed frame with
  // no drag. The removal is then a no-op.
  game.world.remove<StartingAnchor>(player);
  return std::nullopt;
}

}  // namespace game::items::irrigation
