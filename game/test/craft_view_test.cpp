// The build menu: which recipes it lists in which order, its pages, the tabs and putting a
// building action on the hotbar.
#include <gtest/gtest.h>

#include <string>

#include "base/random.hpp"
#include "game/game.hpp"
#include "game/items/building/action.hpp"
#include "game/strings.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "game/ui/craft_view.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/inventory_view.hpp"
#include "game/ui/spell_view.hpp"

namespace {

using game::items::crafting::CraftingRecipe;
using game::player_input::PlayerInput;
using game::test::GameHarness;
using game::ui::CraftUiState;

// The characters of row y from column x on, up to the first empty cell.
std::string row(const game::tui::Terminal& t, std::int32_t x, std::int32_t y) {
  // Returns empty when the starting cell is unset, which is how the tests find the end of the
  // listed rows.
  std::string out;
  for (;; ++x) {
    const auto it = t.cells().find({x, y});
    if (it == t.cells().end()) return out;
    out += static_cast<char>(it->second.character);
  }
}

// Unset cells read as colour 0.
std::uint32_t colour(const game::tui::Terminal& t, std::int32_t x, std::int32_t y) {
  const auto it = t.cells().find({x, y});
  return it == t.cells().end() ? 0u : it->second.colour;
}

// Runs the view for enough frames that every scrambled text has settled.
void settle(game::Game& g, CraftUiState& view) {
  // The terminal is updated between view frames but not after the 80th, so the checks read what
  // the last view update drew.
  for (int i = 0; i < 80; ++i) {
    view.update(g, PlayerInput{});
    if (i + 1 < 80) g.terminal.update();
  }
}

// `n` listed recipes "r00", "r01", ... of one category.
std::map<std::string, CraftingRecipe> recipes(std::size_t n) {
  std::map<std::string, CraftingRecipe> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Keys below 10 are zero-padded so the map's text order is numeric order: r09 sorts before
    // r10, where r9 would sort after it.
    const std::string key = (i < 10 ? "r0" : "r") + std::to_string(i);
    out.emplace(key, CraftingRecipe{{{"metal", 1}}, {game::items::building::BuildingProcess::Beam{}}, "block", true});
  }
  return out;
}

TEST(CraftView, ListsTheMenuRecipesByCategoryThenKey) {
  const auto table = game::items::crafting::build_recipe_table(false);
  std::vector<std::string> keys;
  for (const auto& [key, recipe] : game::ui::build_menu(table)) keys.push_back(key);
  // Menu order goes by category, then by key within each category.
  EXPECT_EQ(keys, (std::vector<std::string>{"concrete_ornament", "concrete_tiles", "gabion", "cabinet", "converter",
                                            "shrinker", "anchor", "outlet", "pipe", "pump", "beam", "ladder",
                                            "walkway"}));
}

TEST(CraftView, ShowsEveryPageAndOnlyThose) {
  struct Case {
    std::size_t recipes;
    std::size_t selection;
    const char* indicator;
    std::int32_t rows;  // rows written on the page shown
  };
  // Twelve rows fit a page, and the page count is the recipe count over 12 rounded up, with at
  // least one. So 13 recipes make two pages, the second holding one row, and 25 make three. An
  // empty menu still shows Page 1/1 with no rows.
  const Case cases[] = {
      {13, 0, "Page 1/2", 12}, {13, 11, "Page 1/2", 12}, {13, 12, "Page 2/2", 1}, {12, 11, "Page 1/1", 12},
      {24, 23, "Page 2/2", 12}, {25, 24, "Page 3/3", 1}, {0, 5, "Page 1/1", 0},   {1, 0, "Page 1/1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recipes) + " recipes, selection " + std::to_string(c.selection));
    // A fixed seed per case, so the scrambled text settles the same way every run.
    base::random::seed_thread(3);
    GameHarness h;
    game::Game& g = *h.game;
    g.recipes = recipes(c.recipes);
    CraftUiState view;
    view.selection = c.selection;
    settle(g, view);
    // Selection 23 of 24 gives page 23 / 12 = 1; with no recipes the bool factor forces page 0
    // whatever the selection.
    EXPECT_EQ(view.page, c.selection / 12 * (c.recipes > 0));
    EXPECT_EQ(row(g.terminal, 34, 35), c.indicator);
    // Rows start at screen row 22; counting up to 13 catches a page that draws more than its 12.
    std::int32_t rows = 0;
    while (rows < 13 && !row(g.terminal, 34, 22 + rows).empty()) ++rows;
    EXPECT_EQ(rows, c.rows);
    if (c.recipes > 0) {
      // The selected recipe's row, 22 plus its index within the page, is drawn red.
      EXPECT_EQ(colour(g.terminal, 34, 22 + std::int32_t(c.selection % 12)), game::tui::kRed);
    }
  }
}

TEST(CraftView, MovesThePageWithTheSelectionInTheSameFrame) {
  base::random::seed_thread(4);
  GameHarness h;
  game::Game& g = *h.game;
  g.recipes = recipes(13);
  CraftUiState view;
  view.selection = 11;
  PlayerInput down;
  down.down_pressed = true;
  // One press from the last row of page 1 moves selection and page together, and the new page is
  // drawn in this same update, with no settle.
  view.update(g, down);
  EXPECT_EQ(view.selection, 12u);
  EXPECT_EQ(view.page, 1u);
  EXPECT_EQ(colour(g.terminal, 34, 22), game::tui::kRed);  // the thirteenth recipe, selected, at once

  CraftUiState top;
  PlayerInput up;
  up.up_pressed = true;
  // Up from the first recipe wraps to the last one, 12, and to its page.
  top.update(g, up);
  EXPECT_EQ(top.selection, 12u);  // wrapped to the last recipe and its page
  EXPECT_EQ(top.page, 1u);
}

TEST(CraftView, ShowsTheSelectedRecipesCost) {
  base::random::seed_thread(5);
  GameHarness h;
  game::Game& g = *h.game;
  CraftUiState view;
  view.selection = 6;  // anchor
  settle(g, view);
  // The cost sits at column 58 from row 30; the empty row 32 shows the anchor needs one ingredient
  // only.
  EXPECT_EQ(row(g.terminal, 58, 30), "Cost:");
  EXPECT_EQ(row(g.terminal, 58, 31), "4x " + game::strings::get({"items", "metal", "name"}));
  EXPECT_EQ(row(g.terminal, 58, 32), "");
  // Index 6 is drawn on row 22 + 6 = 28.
  EXPECT_EQ(row(g.terminal, 34, 28), game::strings::get({"buildings", "anchor", "name"}));
  EXPECT_EQ(colour(g.terminal, 34, 28), game::tui::kRed);
}

TEST(CraftView, PutsANewBuildingActionIntoEachChosenSlot) {
  GameHarness h;
  game::Game& g = *h.game;
  CraftUiState view;
  view.selection = 10;  // beam
  PlayerInput input;
  input.select[2] = true;
  input.select[9] = true;
  // Each pressed select key gets its own BuildingAction for the selected recipe, and unpressed
  // slots stay empty.
  view.update(g, input);
  const auto& slots = g.world.get<game::system::player::hotbar::Hotbar>(g.cache.player)->items;
  for (std::size_t i : {2u, 9u}) {
    const auto* action = dynamic_cast<const game::items::building::BuildingAction*>(slots[i].get());
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->recipe, "beam");
  }
  // Two separate objects, not one shared between slots.
  EXPECT_NE(slots[2], slots[9]);
  EXPECT_EQ(slots[0], nullptr);

  // With an empty menu the select keys do nothing.
  g.recipes.clear();
  // select is cleared first so only slot 0 is asked for.
  input.select = {};
  input.select[0] = true;
  view.update(g, input);
  EXPECT_EQ(slots[0], nullptr);
}

TEST(CraftView, SwitchesTabsWithTheLastKeyWinning) {
  struct Case {
    bool left, right, inventory;
    const char* expected;
  };
  // When keys are pressed together the later one wins: inventory beats left, and right beats left.
  const Case cases[] = {
      {true, false, false, "spells"},  {false, true, false, "inventory"},     {false, false, true, "hud"},
      {true, false, true, "hud"},      {true, true, false, "inventory"},      {false, false, false, "craft"},
  };
  for (const Case& c : cases) {
    GameHarness h;
    game::Game& g = *h.game;
    auto view = std::make_shared<CraftUiState>();
    g.ui_state = view;
    PlayerInput input;
    input.left_pressed = c.left;
    input.right_pressed = c.right;
    input.inventory = c.inventory;
    view->update(g, input);
    // The update replaces g.ui_state with the chosen tab's state, or leaves this view in place.
    const auto* state = g.ui_state.get();
    const char* got = dynamic_cast<const game::ui::SpellView*>(state)       ? "spells"
                      : dynamic_cast<const game::ui::InventoryView*>(state) ? "inventory"
                      : dynamic_cast<const game::ui::NoUiState*>(state)     ? "hud"
                      : dynamic_cast<const CraftUiState*>(state)            ? "craft"
                                                                            : "?";
    EXPECT_STREQ(got, c.expected);
    // The replaced view, kept alive by this shared_ptr, still reports itself a menu.
    EXPECT_TRUE(view->is_menu());
  }
}

}  // namespace
