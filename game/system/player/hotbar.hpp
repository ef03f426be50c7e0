// game/system/player/hotbar.hpp
// The player's ten quick slots, each empty or holding an action, and which one is selected; the
// HUD runs the selected slot every frame and every interface state draws the slots. A component
// of the player entity; used on the game thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "game/player_input.hpp"
#include "game/system/player/action.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::system::player::hotbar {

inline constexpr std::size_t kSlots = 10;

struct Hotbar {
  // Actions are immutable and shared: one may sit in an item prototype and several slots at once.
  std::vector<std::shared_ptr<const action::Action>> items =
      std::vector<std::shared_ptr<const action::Action>>(kSlots);
  std::size_t selected = 0;  // index into items
  bool use_reset = false;    // the slot latch: set once a slot's use was handled until the use input ends
};

// One frame of the player's hotbar: the wheel moves the selection (past either end onto the other
// end), a select key of a filled slot selects it (the highest wins), the latch clears while the
// use binding is up, then the selected slot's action runs with the hit and its answer becomes the
// latch. A player without a Hotbar is fatal.
void update(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit);

// Draws the slots with their names and counts and the pockets' fill level into the game's
// terminal (columns 2 to 30, rows 19 to 33): with `highlight` the selected slot in red and the
// others white, without it every slot grey. A player without a Hotbar or Inventory is fatal.
void render(Game& game, bool highlight);

}  // namespace game::system::player::hotbar
