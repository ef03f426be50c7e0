#include "game/ui/hud.hpp"

namespace game::ui {

void NoUiState::update(Game&, const player_input::PlayerInput&) {}

}  // namespace game::ui
