/*
 * Runs the build tab: it lists the recipes marked for the build menu, grouped by category, pages
 * them, shows the selected recipe's description and cost, and puts a building action for it into
 * each hotbar slot whose select key is pressed this frame. The list is rebuilt from game.recipes
 * every frame, and the page is derived from the selection each time.
 */
#include "game/ui/craft_view.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "game/game.hpp"
#include "game/items/building/action.hpp"
#include "game/strings.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/inventory_view.hpp"
#include "game/ui/spell_view.hpp"
#include "game/ui/tab_view.hpp"

namespace game::ui {

namespace {

// Inside the tab panel: the recipe rows (from one row below the other views' lists), the page
// indicator under them, and the cost under the description.
constexpr std::int32_t kRowsX = kPanelX + 2;
constexpr std::int32_t kFirstRow = kListRow + 1;
constexpr std::int32_t kPageIndicatorRow = 35;
constexpr std::int32_t kCostRow = 30;

}  // namespace

// The map yields recipes in key order, and the stable sort groups them by category while keeping
// key order inside each group. The pointers point into `recipes` and stay valid only as long as it
// does.
std::vector<std::pair<std::string, const items::crafting::CraftingRecipe*>> build_menu(
    const std::map<std::string, items::crafting::CraftingRecipe>& recipes) {
  std::vector<std::pair<std::string, const items::crafting::CraftingRecipe*>> list;
  for (const auto& [key, recipe] : recipes)
    if (recipe.in_build_menu) list.emplace_back(key, &recipe);
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second->category < b.second->category; });
  return list;
}

// Zero recipes still count as one page, so the indicator reads "Page 1/1". One recipe more than a
// page holds gives 2 pages.
std::size_t CraftUiState::page_count(std::size_t recipes) {
  return recipes == 0 ? 1 : (recipes + kPageRows - 1) / kPageRows;
}

void CraftUiState::update(Game& game, const player_input::PlayerInput& input) {
  // Each key stores its state; with several in one frame the last one here wins. This frame
  // still runs to its end.
  if (input.left_pressed) game.ui_state = std::make_shared<SpellView>();
  if (input.right_pressed) game.ui_state = std::make_shared<InventoryView>();
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();

  draw_tab_frame(game);
  const auto list = build_menu(game.recipes);
  // An empty list keeps the selection at 0, so step_selection never sees a size of 0.
  selection = list.empty() ? 0 : step_selection(selection, list.size(), input);
  // The page follows the selection, so stepping past a page's last row turns to the next page.
  page = selection / kPageRows;
  draw_tab_panel(game, kBuildTab);

  auto& terminal = game.terminal;
  terminal.add_text(kRowsX, kPageIndicatorRow,
                    "Page " + std::to_string(page + 1) + "/" + std::to_string(page_count(list.size())),
                    tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(50));

  // The last page may be short, and `last` stops at the list's end.
  const std::size_t first = page * kPageRows;
  const std::size_t last = std::min(list.size(), first + kPageRows);
  for (std::size_t i = first; i < last; ++i) {
    const auto& [key, recipe] = list[i];
    const auto row = kFirstRow + static_cast<std::int32_t>(i - first);
    const std::string label = strings::get({"buildings", key, "name"});
    terminal.add_text(kRowsX, row, "\x01" + label, tui::TextEffect::Scramble, 0.4f, tui::Lifetime::random(10));
    if (i != selection) continue;
    // Written after the white label in the same cells, this red Instant write always lands and
    // replaces it; Instant ignores probability.
    terminal.add_text(kRowsX, row, "\x02" + label, tui::TextEffect::Instant, 0.0f, tui::Lifetime::random(5));
    terminal.add_text(kDescriptionColumn, kListRow, strings::get({"buildings", key, "description"}),
                      tui::TextEffect::Scramble, 0.4f, tui::Lifetime::random(10));
    terminal.add_text(kDescriptionColumn, kCostRow, "Cost:", tui::TextEffect::Scramble, 0.4f,
                      tui::Lifetime::random(10));
    std::int32_t j = 0;
    // Each input of the recipe takes one row under "Cost:", in the order of the recipe's inputs.
    for (const auto& [item, count] : recipe->inputs)
      terminal.add_text(kDescriptionColumn, kCostRow + 1 + j++,
                        std::to_string(count) + "x " + strings::get({"items", item, "name"}),
                        tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    // A player without a hotbar has nowhere to put the action.
    auto* hotbar = game.world.get<system::player::hotbar::Hotbar>(game.cache.player);
    if (hotbar == nullptr) continue;
    // Only the slots that both the input and the hotbar have are checked. Each pressed slot gets a
    // new action for the selected building.
    for (std::size_t slot = 0; slot < input.select.size() && slot < hotbar->items.size(); ++slot)
      if (input.select[slot]) hotbar->items[slot] = std::make_shared<items::building::BuildingAction>(key);
  }
}

}  // namespace game::ui
