// game/ui/tab_view.hpp
// What the full-screen views share: the tab line of the three tab views (inventory, spells,
// build), their screen frame with the greyed hotbar and the key hint, and the selection step that
// every view's list uses (the container view draws the greyed hotbar and steps its selection
// too). Used on the game thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "game/player_input.hpp"

namespace game {
class Game;
}

namespace game::ui {

// The tabs in ring order; a view's tab index is its position here.
inline constexpr std::size_t kInventoryTab = 0;
inline constexpr std::size_t kSpellsTab = 1;
inline constexpr std::size_t kBuildTab = 2;

// The main panel of a tab view: top-left cell, width and height. Its list rows start at row 21;
// the description column starts at 58.
inline constexpr std::int32_t kPanelX = 32, kPanelY = 19, kPanelWidth = 72, kPanelHeight = 18;
inline constexpr std::int32_t kListRow = 21;
inline constexpr std::int32_t kDescriptionColumn = 58;

// The tab line: "Inventory", "Spells", "Build", the selected one white in brackets and the others
// grey. A `selected` of 3 or more brackets none.
std::string tab_header(std::size_t selected);

// The player's hotbar drawn all grey, as every full-screen view shows it behind its panels. A
// player without a Hotbar or Inventory shows none.
void draw_greyed_hotbar(Game& game);

// The first part of a tab view's frame: the greyed hotbar and the key hint below the panel.
void draw_tab_frame(Game& game);

// The main panel with the tab line of tab `selected` as its title.
void draw_tab_panel(Game& game, std::size_t selected);

// One frame's move of a list selection among `rows` rows: the wheel and the up and down keys
// together move it by one row at most, past either end onto the other end; a selection beyond a
// list that became shorter lands on the first row. An empty list gives 0.
std::size_t step_selection(std::size_t selection, std::size_t rows, const player_input::PlayerInput& input);

}  // namespace game::ui
