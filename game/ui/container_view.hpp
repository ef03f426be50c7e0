// game/ui/container_view.hpp
// A cabinet's or machine's contents beside the player's pockets, moving items between the two,
// with the hotbar greyed behind them.
// An interface state: used on the game thread.
#pragma once

#include <cstddef>

#include "game/ecs.hpp"
#include "game/ui/ui_state.hpp"

namespace game::ui {

class ContainerView final : public UiState {
 public:
  ecs::Entity container = {};
  std::size_t selection = 0;
  bool pockets_active = true;

  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return true; }
};

}  // namespace game::ui
