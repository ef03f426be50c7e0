#include "game/ui/spell_view.hpp"

#include <memory>
#include <string>

#include "game/game.hpp"
#include "game/spells/spells.hpp"
#include "game/strings.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/ui/craft_view.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/inventory_view.hpp"
#include "game/ui/list_selection.hpp"

namespace game::ui {

namespace {

// The tab line with the "Spells" tab selected.
std::string spells_tab_line() {
  std::string line;
  const char* tabs[] = {"Inventory", "Spells", "Build"};
  for (int i = 0; i < 3; ++i) {
    if (i == 1)
      line += std::string("\x01[") + tabs[i] + "]\x01  ";
    else
      line += std::string("\x05 ") + tabs[i] + " \x01  ";
  }
  return line;
}

}  // namespace

void SpellView::update(Game& game, const player_input::PlayerInput& input) {
  game.terminal.add_panel_rect({32, 39, 104, 42});
  game.terminal.add_text(34, 40, "AD - switch tabs | WS - move selection | 1-9 assign slot", tui::TextEffect::Scramble,
                         0.2f, tui::Lifetime::random(10));
  game.terminal.add_panel(32, 19, 72, 18, spells_tab_line());
  selection = game.spells.empty() ? 0 : step_selection(selection, game.spells.size(), input);

  auto* hotbar = game.world.get<system::player::hotbar::Hotbar>(game.cache.player);
  std::size_t i = 0;
  for (const auto& [key, info] : game.spells) {
    const std::string label = strings::get({"spells", key, "name"});
    const auto row = 21 + static_cast<std::int32_t>(i);
    if (i == selection) {
      game.terminal.add_text(34, row, "\x02" + label, tui::TextEffect::Instant, 0.0f, tui::Lifetime::random(5));
      game.terminal.add_text(58, 21, strings::get({"spells", key, "description"}), tui::TextEffect::Scramble, 0.2f,
                             tui::Lifetime::random(10));
      // A player without a hotbar has no slots to fill.
      if (hotbar != nullptr)
        for (std::size_t j = 0; j < input.select.size() && j < hotbar->items.size(); ++j)
          if (input.select[j]) hotbar->items[j] = std::make_shared<spells::SpellAction>(key);
    } else {
      game.terminal.add_text(34, row, label, tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    }
    ++i;
  }

  if (input.left_pressed) game.ui_state = std::make_shared<InventoryView>();
  if (input.right_pressed) game.ui_state = std::make_shared<CraftUiState>();
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();
}

}  // namespace game::ui
