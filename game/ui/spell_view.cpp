/*
 * The spells tab draws the tab frame and panel, steps its selection, and lists every known spell
 * one row each, in the map's key order. The selected row gets a prefix, the spell's description,
 * and the hotbar assignment. Each pressed select key gets its own new SpellAction for that key.
 * The tab keys are read last, after the drawing.
 */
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
#include "game/ui/tab_view.hpp"

namespace game::ui {

void SpellView::update(Game& game, const player_input::PlayerInput& input) {
  draw_tab_frame(game);
  draw_tab_panel(game, kSpellsTab);
  // An empty spell list keeps the selection at 0, and nothing below is drawn selected.
  selection = game.spells.empty() ? 0 : step_selection(selection, game.spells.size(), input);

  auto* hotbar = game.world.get<system::player::hotbar::Hotbar>(game.cache.player);
  std::size_t i = 0;
  for (const auto& [key, info] : game.spells) {
    const std::string label = strings::get({"spells", key, "name"});
    // The row is the spell's position in the map's iteration order, counted down from kListRow.
    // That is the same index the selection counts.
    const auto row = kListRow + static_cast<std::int32_t>(i);
    if (i == selection) {
      game.terminal.add_text(kPanelX + 2, row, "\x02" + label, tui::TextEffect::Instant, 0.0f,
                             tui::Lifetime::random(5));
      game.terminal.add_text(kDescriptionColumn, kListRow, strings::get({"spells", key, "description"}),
                             tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
      // A player without a hotbar has no slots to fill.
      if (hotbar != nullptr)
        for (std::size_t j = 0; j < input.select.size() && j < hotbar->items.size(); ++j)
          if (input.select[j]) hotbar->items[j] = std::make_shared<spells::SpellAction>(key);
    } else {
      game.terminal.add_text(kPanelX + 2, row, label, tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    }
    ++i;
  }

  // The tab keys come after the drawing; with several in one frame the last one here wins.
  if (input.left_pressed) game.ui_state = std::make_shared<InventoryView>();
  if (input.right_pressed) game.ui_state = std::make_shared<CraftUiState>();
  // The inventory key is checked last, so going back to the HUD wins over switching tabs.
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();
}

}  // namespace game::ui
