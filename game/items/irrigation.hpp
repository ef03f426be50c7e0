// game/items/irrigation.hpp
// Laying a pipe: press the use binding on a first anchor, drag to a second one, release. While
// dragging, a tube from the first anchor's connection point shows white where a release would lay
// a pipe and red where it would not; otherwise a marker shows what the aim would start from. The
// state between frames is the StartingAnchor component of the player entity, never saved. Used on
// the game thread.
#pragma once

#include <optional>

#include "game/ecs.hpp"
#include "game/player_input.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::items::irrigation {

// The anchor a pipe being laid starts from; on the player entity while the use binding is held.
struct StartingAnchor {
  ecs::Entity anchor;
};

// One frame of laying a pipe with the frame's input, the view ray's hit and the slot latch.
// Returns the new pipe when the release over a second anchor laid one; the building action pays
// the "pipe" recipe for it.
std::optional<ecs::Entity> build_pipe(Game& game, const player_input::PlayerInput& input,
                                      const world_picking::Hit& hit, bool use_reset);

}  // namespace game::items::irrigation
