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

namespace game::ui {

namespace {

constexpr std::int32_t kRowsX = 34;
constexpr std::int32_t kFirstRow = 22;
constexpr std::int32_t kDetailX = 58;
constexpr std::size_t kTabIndex = 2;

// The tab line with tab `selected` in brackets (white) and the others grey.
std::string tab_line(std::size_t selected) {
  constexpr const char* kTabs[] = {"Inventory", "Spells", "Build"};
  std::string out;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i == selected)
      out += std::string("\x01[") + kTabs[i] + "]\x01  ";
    else
      out += std::string("\x05 ") + kTabs[i] + " \x01  ";
  }
  return out;
}

// One step of the selection through a list of n rows: at most one row per frame, wrapping at
// both ends; a selection left beyond a shorter list lands on the first row.
std::size_t step_selection(std::size_t selection, std::size_t n, const player_input::PlayerInput& input) {
  const std::int64_t d =
      std::clamp<std::int64_t>(std::int64_t{input.scroll} - input.up_pressed + input.down_pressed, -1, 1);
  std::int64_t t = static_cast<std::int64_t>(selection) + d;
  if (t < 0) t = static_cast<std::int64_t>(n) - 1;
  if (t >= static_cast<std::int64_t>(n)) t = 0;
  return static_cast<std::size_t>(t);
}

}  // namespace

std::vector<std::pair<std::string, const items::crafting::CraftingRecipe*>> build_menu(
    const std::map<std::string, items::crafting::CraftingRecipe>& recipes) {
  std::vector<std::pair<std::string, const items::crafting::CraftingRecipe*>> list;
  for (const auto& [key, recipe] : recipes)
    if (recipe.in_build_menu) list.emplace_back(key, &recipe);
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second->category < b.second->category; });
  return list;
}

std::size_t CraftUiState::page_count(std::size_t recipes) {
  return recipes == 0 ? 1 : (recipes + kPageRows - 1) / kPageRows;
}

void CraftUiState::update(Game& game, const player_input::PlayerInput& input) {
  if (input.left_pressed) game.ui_state = std::make_shared<SpellView>();
  if (input.right_pressed) game.ui_state = std::make_shared<InventoryView>();
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();

  auto& terminal = game.terminal;
  terminal.add_text(34, 40, "AD - switch tabs | WS - move selection | 1-9 assign slot", tui::TextEffect::Scramble, 0.2f,
                    tui::Lifetime::random(10));

  const auto list = build_menu(game.recipes);
  selection = list.empty() ? 0 : step_selection(selection, list.size(), input);
  page = selection / kPageRows;

  terminal.add_panel(32, 19, 72, 18, tab_line(kTabIndex));
  terminal.add_text(kRowsX, 35, "Page " + std::to_string(page + 1) + "/" + std::to_string(page_count(list.size())),
                    tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(50));

  const std::size_t first = page * kPageRows;
  const std::size_t last = std::min(list.size(), first + kPageRows);
  for (std::size_t i = first; i < last; ++i) {
    const auto& [key, recipe] = list[i];
    const auto row = kFirstRow + static_cast<std::int32_t>(i - first);
    const std::string label = strings::get({"buildings", key, "name"});
    terminal.add_text(kRowsX, row, "\x01" + label, tui::TextEffect::Scramble, 0.4f, tui::Lifetime::random(10));
    if (i != selection) continue;
    terminal.add_text(kRowsX, row, "\x02" + label, tui::TextEffect::Instant, 0.0f, tui::Lifetime::random(5));
    terminal.add_text(kDetailX, 21, strings::get({"buildings", key, "description"}), tui::TextEffect::Scramble, 0.4f,
                      tui::Lifetime::random(10));
    terminal.add_text(kDetailX, 30, "Cost:", tui::TextEffect::Scramble, 0.4f, tui::Lifetime::random(10));
    std::int32_t j = 0;
    for (const auto& [item, count] : recipe->inputs)
      terminal.add_text(kDetailX, 31 + j++, std::to_string(count) + "x " + strings::get({"items", item, "name"}),
                        tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    // A player without a hotbar has nowhere to put the action.
    auto* hotbar = game.world.get<system::player::hotbar::Hotbar>(game.cache.player);
    if (hotbar == nullptr) continue;
    for (std::size_t slot = 0; slot < input.select.size() && slot < hotbar->items.size(); ++slot)
      if (input.select[slot]) hotbar->items[slot] = std::make_shared<items::building::BuildingAction>(key);
  }
}

}  // namespace game::ui
