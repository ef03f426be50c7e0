#include "game/ui/craft_view.hpp"

#include <memory>

#include "game/game.hpp"
#include "game/ui/hud.hpp"

namespace game::ui {

// Until the view is drawn it closes on the inventory key, so a game never stays stuck in it.
void CraftUiState::update(Game& game, const player_input::PlayerInput& input) {
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();
}

}  // namespace game::ui
