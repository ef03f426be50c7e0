// Saving a game. Writing the save files comes with the save command; until then a save request
// is reported as not done.
#include "base/log.hpp"
#include "game/game.hpp"

namespace game {

void Game::save() {
  base::log::get("game").warn("Cannot save {}: saving is not available yet", name);
}

}  // namespace game
