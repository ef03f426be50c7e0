// game/ui/inventory_view.hpp
// The player's pockets: the item list with the selected entry, dropping, and the tabs to the spell and
// building views.
// An interface state: used on the game thread.
#pragma once

#include <cstddef>

#include "game/ui/ui_state.hpp"

namespace game::ui {

class InventoryView final : public UiState {
 public:
  std::size_t selection = 0;

  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return true; }
};

}  // namespace game::ui
