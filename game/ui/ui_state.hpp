// game/ui/ui_state.hpp
// The player's interface is a small state machine: exactly one interface state is current, the
// in-game HUD or one of the full-screen views. The game keeps the current state in a shared
// cell that a state may replace during its own update (the update holds its own handle, so the
// replaced state finishes its frame). Used on the game thread only.
#pragma once

#include <memory>

#include "game/player_input.hpp"

namespace game {
class Game;
}

namespace game::ui {

class UiState {
 public:
  virtual ~UiState() = default;
  // Runs the state for one frame: draws into the game's terminal, reads the input, changes the
  // game, and may store a new state into the game's `ui_state`.
  virtual void update(Game& game, const player_input::PlayerInput& input) = 0;
  // Whether the state is a menu that takes the movement keys and the mouse.
  virtual bool is_menu() const = 0;
};

// The current interface state. Replacing the state stores a new handle; handles taken earlier
// keep the old state alive until they are released.
using UiStateHandle = std::shared_ptr<UiState>;

}  // namespace game::ui
