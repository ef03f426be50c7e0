// game/ui/hud.hpp
// The in-game HUD, the interface state that is current while no view is open: it leaves the
// movement keys and the mouse to the player. Its drawing and the hotbar's use come with the
// player interaction. Used on the game thread.
#pragma once

#include "game/ui/ui_state.hpp"

namespace game::ui {

class NoUiState final : public UiState {
 public:
  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return false; }
};

}  // namespace game::ui
