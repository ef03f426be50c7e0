// game/ui/craft_view.hpp
// The building menu: the recipes by page, to put a building action on the hotbar; a tab beside the
// inventory and spell views.
// An interface state: used on the game thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/items/crafting.hpp"
#include "game/ui/ui_state.hpp"

namespace game::ui {

// The recipes the build menu lists: those marked for it, grouped by category in byte order and
// by key within a category. The pointers point into `recipes`.
std::vector<std::pair<std::string, const items::crafting::CraftingRecipe*>> build_menu(
    const std::map<std::string, items::crafting::CraftingRecipe>& recipes);

class CraftUiState final : public UiState {
 public:
  static constexpr std::size_t kPageRows = 12;

  std::size_t selection = 0;  // index into the build-menu list
  std::size_t page = 0;       // selection / kPageRows

  // The pages shown for a list of `recipes`: one for an empty list, else every page a recipe is on.
  static std::size_t page_count(std::size_t recipes);

  // Tab keys (left: spells, right: inventory, the inventory key: the HUD; the last wins), the
  // tab frame (greyed hotbar, key hint, panel), the page of rows around the selection with the
  // selected recipe's description and cost, and the select keys put a new building action for it
  // into their hotbar slots.

  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return true; }
};

}  // namespace game::ui
