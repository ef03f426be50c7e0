// game/spells/spells.hpp
// The spell table: each spell key names a description, a number and the handler that does the
// spell's work for one frame. Built once at construction. Used on the game thread.
#pragma once

#include <string>

#include "game/player_input.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::spells {

struct SpellInfo {
  // One frame of the spell with the game, the input, the view ray's hit and the slot latch;
  // returns the new latch.
  using Handler = bool (*)(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                           bool use_reset);

  std::string description;  // kept with the entry, never displayed
  float value = 0.0f;       // read by nothing
  Handler on_use = nullptr;
};

}  // namespace game::spells
