// game/ui/spell_view.hpp
// The spells the player knows, to put on the hotbar; a tab beside the inventory and building views.
// An interface state: used on the game thread.
#pragma once

#include <cstddef>

#include "game/ui/ui_state.hpp"

namespace game::ui {

class SpellView final : public UiState {
 public:
  std::size_t selection = 0;

  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return true; }
};

}  // namespace game::ui
