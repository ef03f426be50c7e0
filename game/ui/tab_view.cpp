/*
 * These are the drawing helpers the tab views share, plus the one-frame selection step. A tab view
 * calls draw_tab_frame and then draw_tab_panel, passing its own tab index.
 */
#include "game/ui/tab_view.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/system/player/hotbar.hpp"

namespace game::ui {

// Each name is followed by two spaces. For a selected tab of 1 the result reads "Inventory", then
// "[Spells]", then "Build", with the control bytes between them.
std::string tab_header(std::size_t selected) {
  constexpr std::array<std::string_view, 3> kTabs = {"Inventory", "Spells", "Build"};
  std::string out;
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    if (i == selected)
      out += "\x01[" + std::string(kTabs[i]) + "]\x01  ";
    else
      out += "\x05 " + std::string(kTabs[i]) + " \x01  ";
  }
  return out;
}

void draw_greyed_hotbar(Game& game) {
  const ecs::Entity player = game.cache.player;
  if (!game.world.has<system::player::hotbar::Hotbar>(player) || !game.world.has<items::inventory::Inventory>(player))
    return;
  system::player::hotbar::render(game, false);
}

void draw_tab_frame(Game& game) {
  draw_greyed_hotbar(game);
  game.terminal.add_panel_rect({32, 39, 104, 42});
  game.terminal.add_text(34, 40, "AD - switch tabs | WS - move selection | 1-9 assign slot", tui::TextEffect::Scramble,
                         0.2f, tui::Lifetime::random(10));
}

void draw_tab_panel(Game& game, std::size_t selected) {
  game.terminal.add_panel(kPanelX, kPanelY, kPanelWidth, kPanelHeight, tab_header(selected));
}

// A scroll of 3 together with a down key is clamped to a step of one. With 5 rows: selection 4
// stepped down gives 5, which wraps to 0. Selection 0 stepped up gives -1, which wraps to 4. A
// stale selection of 9 with no input gives 9, which is 5 or more, so it goes to 0.
std::size_t step_selection(std::size_t selection, std::size_t rows, const player_input::PlayerInput& input) {
  if (rows == 0) return 0;
  const std::int64_t d = std::clamp<std::int64_t>(
      std::int64_t{input.scroll} - std::int64_t{input.up_pressed} + std::int64_t{input.down_pressed}, -1, 1);
  // Capping at 2^40 keeps the cast to int64 and the step within range.
  const std::int64_t s = static_cast<std::int64_t>(std::min<std::size_t>(selection, std::size_t{1} << 40));
  std::int64_t t = s + d;
  if (t < 0) t = static_cast<std::int64_t>(rows) - 1;
  if (t >= static_cast<std::int64_t>(rows)) t = 0;
  return static_cast<std::size_t>(t);
}

}  // namespace game::ui
