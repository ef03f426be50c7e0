// game/ui/craft_view.hpp
// The building menu: the recipes by page, to put a building action on the hotbar; a tab beside the
// inventory and spell views.
// An interface state: used on the game thread.
#pragma once

#include <cstddef>

#include "game/ui/ui_state.hpp"

namespace game::ui {

class CraftUiState final : public UiState {
 public:
  std::size_t selection = 0;
  std::size_t page = 0;

  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return true; }
};

}  // namespace game::ui
