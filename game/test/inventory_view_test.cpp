// The inventory view and what the tab views share: the tab line, the list, the selection step,
// dropping, hotbar assignment and tab switching.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include <glm/gtc/matrix_transform.hpp>

#include "base/random.hpp"
#include "game/components.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/strings.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/terminal_text.hpp"
#include "game/ui/craft_view.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/inventory_view.hpp"
#include "game/ui/spell_view.hpp"
#include "game/ui/tab_view.hpp"

namespace {

using game::items::inventory::Inventory;
using game::player_input::PlayerInput;
using game::test::colour_at;
using game::test::row_text;

// The player's Inventory component, dereferenced directly, so the player entity must have one.
Inventory& pockets(game::Game& g) { return *g.world.get<Inventory>(g.cache.player); }

TEST(TabView, TheTabLineBracketsTheSelectedTab) {
  // Only the tab at the given index is bracketed, and the others are padded with spaces instead.
  EXPECT_EQ(game::ui::tab_header(0), "\x01[Inventory]\x01  \x05 Spells \x01  \x05 Build \x01  ");
  EXPECT_EQ(game::ui::tab_header(1), "\x05 Inventory \x01  \x01[Spells]\x01  \x05 Build \x01  ");
  // Index 3 matches none of the three tabs, so no tab is bracketed.
  EXPECT_EQ(game::ui::tab_header(3), "\x05 Inventory \x01  \x05 Spells \x01  \x05 Build \x01  ");
}

// One call to step_selection: the current selection, the list length, the wheel and key input, and
// the expected result.
struct StepCase {
  const char* what;
  std::size_t selection, rows;
  std::int32_t scroll;
  bool up, down;
  std::size_t expect;
};

TEST(TabView, TheSelectionMovesOneRowAtMostAndWrapsAround) {
  // The cases show that a scroll of 3 moves one row, that opposite inputs cancel (as with scroll
  // -1 and down), that a selection past the end falls back to 0, and that an empty list always
  // gives 0.
  const StepCase cases[] = {
      {"down", 0, 3, 0, false, true, 1},
      {"down from the last row", 2, 3, 0, false, true, 0},
      {"up from the first row", 0, 3, 0, true, false, 2},
      {"a wheel of three lines moves one row", 0, 3, 3, false, false, 1},
      {"up and down together", 1, 3, 0, true, true, 1},
      {"wheel up and down key together", 1, 3, -1, false, true, 1},
      {"nothing pressed", 1, 3, 0, false, false, 1},
      {"a selection past a list that shrank", 5, 3, 0, false, false, 0},
      {"an empty list", 4, 0, 0, false, true, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerInput input;
    input.scroll = c.scroll;
    input.up_pressed = c.up;
    input.down_pressed = c.down;
    EXPECT_EQ(game::ui::step_selection(c.selection, c.rows, input), c.expect);
  }
}

// Draws a few dozen times so that every fading character has been written.
void draw(const Inventory& inventory, bool active, std::size_t selection, game::tui::Terminal& terminal) {
  // A fixed seed makes the random fading repeat the same way on every run.
  base::random::seed_thread(3);
  for (int i = 0; i < 40; ++i) inventory.draw(32, active, selection, terminal);
}

TEST(InventoryList, ShowsCountsAndNamesWithTheSelectionInRed) {
  game::strings::set_table({{"items.concrete.name", "Concrete"}, {"items.soil.name", "Soil"}});
  // The second value is the capacity that the view later shows as "Pockets 2/150". An entry at
  // count 0 is still listed.
  const Inventory inventory{{{"concrete", 3}, {"soil", 0}}, 150};
  game::tui::Terminal active;
  draw(inventory, true, 1, active);
  // In an active list, an unselected row starts with a space and the selected row is bracketed.
  // The colour is read at column 34, the count's digit.
  EXPECT_EQ(row_text(active, 21, 33), " 3xConcrete");
  EXPECT_EQ(row_text(active, 22, 33), "[0xSoil]");
  EXPECT_EQ(colour_at(active, 34, 21), game::tui::kWhite);
  EXPECT_EQ(colour_at(active, 34, 22), game::tui::kRed);
  game::tui::Terminal inactive;
  draw(inventory, false, 1, inactive);
  // An inactive list brackets every row and draws all of them grey, whatever the selection is.
  EXPECT_EQ(row_text(inactive, 21, 33), "[3xConcrete]");
  EXPECT_EQ(row_text(inactive, 22, 33), "[0xSoil]");
  EXPECT_EQ(colour_at(inactive, 34, 21), game::tui::kGrey);
  EXPECT_EQ(colour_at(inactive, 34, 22), game::tui::kGrey);
}

TEST(InventoryList, ALongListStaysInsideThePanelAndScrollsWithTheSelection) {
  // With an empty string table, every item name draws as NO_TEXT.
  game::strings::set_table({});
  Inventory inventory{{}, 150};
  // Twenty one-letter entries, 'a' to 't', each at count 1.
  for (char c = 'a'; c < 'a' + 20; ++c) inventory.items[std::string(1, c)] = 1;
  const auto rows = [&](bool active, std::size_t selection) {
    game::tui::Terminal t;
    draw(inventory, active, selection, t);
    // The names are swapped: `lowest` collects the largest y and `highest` the smallest. The
    // starting values 0 and 1000 let the first cell set both.
    int lowest = 0, highest = 1000;
    for (const auto& [pos, cell] : t.cells()) {
      lowest = std::max(lowest, pos.y);
      highest = std::min(highest, pos.y);
    }
    // Returns {top row, bottom row}.
    return std::pair{highest, lowest};
  };
  EXPECT_EQ(rows(true, 0), (std::pair{21, 35})) << "fifteen rows, above the panel's bottom border (row 36)";
  EXPECT_EQ(rows(false, 19), (std::pair{21, 35}));
  game::tui::Terminal t;
  draw(inventory, true, 19, t);
  // Selecting entry 19 of 20 scrolls the list so that entry sits on the bottom row, 35, and row 21
  // then holds an unselected entry.
  EXPECT_EQ(row_text(t, 35, 33), "[1xNO_TEXT]") << "the last entry selected shows on the last row";
  EXPECT_EQ(row_text(t, 21, 33), " 1xNO_TEXT");
  EXPECT_EQ(colour_at(t, 34, 35), game::tui::kRed);
  game::tui::Terminal mid;
  draw(inventory, true, 14, mid);
  // Entry 14 lands at 21 + 14 = 35, the last visible row, so no scroll is needed yet.
  EXPECT_EQ(colour_at(mid, 34, 35), game::tui::kRed) << "the fifteenth entry still shows without scrolling";
}

TEST(InventoryList, ARowIsCutToTheWidthItIsGiven) {
  game::strings::set_table({{"items.a.name", "Alder"}, {"items.b.name", "\xc3\x89rable \xc3\xa9t\xc3\xa9"}});
  struct Case {
    const char* what;
    const char* name;
    bool active;
    std::size_t selection, width;
    std::string row;  // the cells from column 33
  };
  // The width counts every cell of the row, brackets included. In a width of 6, " 4xAld" keeps
  // three letters, but the selected "[4xAl]" keeps only two because the closing bracket takes a
  // cell.
  const Case cases[] = {
      {"plain row", "a", true, 1, 6, " 4xAld"},
      {"selected row", "a", true, 0, 6, "[4xAl]"},
      {"inactive row", "a", false, 0, 6, "[4xAl]"},
      {"wide enough", "a", true, 1, 8, " 4xAlder"},
      {"one cell per character of a multi-byte label", "b", true, 1, 8, " 4x\xc9rabl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::tui::Terminal t;
    base::random::seed_thread(3);
    const Inventory inventory{{{c.name, 4}}, 150};
    for (int i = 0; i < 40; ++i) inventory.draw(32, c.active, c.selection, t, c.width);
    EXPECT_EQ(row_text(t, 21, 33), c.row);
  }
}

// A game whose ui_state is a fresh InventoryView, so each run() updates that view as the current
// state.
struct ViewHarness {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  std::shared_ptr<game::ui::InventoryView> view = std::make_shared<game::ui::InventoryView>();
  ViewHarness() { g.ui_state = view; }
  void run(const PlayerInput& input) { view->update(g, input); }
  // Collects every entity that has an Item component, meaning items lying in the world.
  std::vector<game::ecs::Entity> loose() {
    std::vector<game::ecs::Entity> out;
    g.world.each<const game::items::Item>([&](game::ecs::Entity e, const game::items::Item&) { out.push_back(e); });
    return out;
  }
};

TEST(InventoryView, DropsOneOfTheSelectedEntryAtThePlayerWithAPickupDelay) {
  ViewHarness v;
  pockets(v.g).items = {{"concrete", 1}, {"soil", 2}};
  PlayerInput drop;
  drop.drop = 1;
  v.run(drop);
  // The entry is kept at 0 rather than erased, and the map is ordered, so concrete is still entry
  // 0.
  EXPECT_EQ(pockets(v.g).items.at("concrete"), 0u) << "the entry stays at 0";
  auto items = v.loose();
  ASSERT_EQ(items.size(), 1u);
  const auto& item = *v.g.world.get<game::items::Item>(items[0]);
  EXPECT_EQ(item.kind, "concrete");
  // The dropped item gets a pickup delay of 300 updates, so the player cannot take it back at
  // once.
  EXPECT_EQ(item.pickup_timer, 300u);
  // The item is placed at the player's position only, with no rotation.
  EXPECT_EQ(v.g.world.get<game::components::Base>(items[0])->transform,
            glm::translate(glm::mat4(1.0f), glm::vec3(v.g.world.get<game::components::Base>(v.g.cache.player)->transform[3])));
  v.run(drop);
  EXPECT_EQ(v.loose().size(), 1u) << "nothing more to drop from an entry at 0";
  PlayerInput sprint_drop;
  // A drop value of 2, which the message calls a drop with sprint, removes nothing, but the down
  // key still moves the selection from 0 to 1.
  sprint_drop.drop = 2;
  sprint_drop.down_pressed = true;
  v.run(sprint_drop);
  EXPECT_EQ(v.view->selection, 1u);
  EXPECT_EQ(pockets(v.g).items.at("soil"), 2u) << "a drop with sprint does nothing";
  // The drop takes last frame's selection, then the selection moves.
  PlayerInput drop_and_down = drop;
  drop_and_down.down_pressed = true;
  v.run(drop_and_down);
  EXPECT_EQ(pockets(v.g).items.at("soil"), 1u);
  // With two entries, moving down from 1 wraps to 0.
  EXPECT_EQ(v.view->selection, 0u) << "down past the last row wraps to the first";
}

TEST(InventoryView, TheSelectKeysPutTheSelectedItemsActionOnTheHotbar) {
  ViewHarness v;
  auto& bar = *v.g.world.get<game::system::player::hotbar::Hotbar>(v.g.cache.player);
  pockets(v.g).items = {{"concrete", 0}, {"no_such_item", 2}};
  PlayerInput keys;
  // Both keys assign the entry at selection 0, concrete, to slots 0 and 9 in one update.
  keys.select[0] = true;
  keys.select[9] = true;
  v.run(keys);
  ASSERT_NE(bar.items[0], nullptr) << "an item at count 0 still assigns";
  // This compares pointers, so the slot holds the very action object of the item's prototype in
  // g.items.
  EXPECT_EQ(bar.items[0], v.g.items.at("concrete").action) << "the prototype's own action, shared";
  EXPECT_EQ(bar.items[9], bar.items[0]) << "the tenth key is the tenth slot";
  EXPECT_EQ(bar.items[1], nullptr);
  PlayerInput down_and_key;
  down_and_key.down_pressed = true;
  down_and_key.select[0] = true;
  v.run(down_and_key);
  EXPECT_EQ(v.view->selection, 1u);
  EXPECT_EQ(bar.items[0], v.g.items.at("concrete").action) << "an item without a prototype leaves the slot";
}

TEST(InventoryView, AnEmptyInventoryResetsTheSelectionAndIgnoresTheKeys) {
  ViewHarness v;
  // A stale selection past the end of an empty list.
  v.view->selection = 4;
  PlayerInput keys;
  keys.drop = 1;
  keys.select[2] = true;
  keys.down_pressed = true;
  v.run(keys);
  // The selection resets to 0 even though down is pressed. Drop and select then find no entry to
  // act on.
  EXPECT_EQ(v.view->selection, 0u);
  EXPECT_TRUE(v.loose().empty());
  EXPECT_EQ(v.g.world.get<game::system::player::hotbar::Hotbar>(v.g.cache.player)->items[2], nullptr);
}

struct TabCase {
  const char* what;
  bool inventory, left, right;
  // The dynamic type of g.ui_state expected after one update.
  const std::type_info* expect;
};

TEST(InventoryView, TabKeysStoreTheNextStateAndTheLastInOrderWins) {
  // Keys apply in the order inventory, left, right. Each one stores the next state, so the last
  // one pressed decides.
  const TabCase cases[] = {
      {"no key stays", false, false, false, &typeid(game::ui::InventoryView)},
      {"the inventory key closes", true, false, false, &typeid(game::ui::NoUiState)},
      {"left goes to Build", false, true, false, &typeid(game::ui::CraftUiState)},
      {"right goes to Spells", false, false, true, &typeid(game::ui::SpellView)},
      {"left and right end in Spells", false, true, true, &typeid(game::ui::SpellView)},
      {"inventory and right end in Spells", true, false, true, &typeid(game::ui::SpellView)},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.what);
    ViewHarness v;
    PlayerInput input;
    input.inventory = c.inventory;
    input.left_pressed = c.left;
    input.right_pressed = c.right;
    v.run(input);
    const game::ui::UiState& now = *v.g.ui_state;
    EXPECT_EQ(typeid(now), *c.expect);
    // Every state reached without the inventory key is a menu.
    EXPECT_TRUE(v.g.ui_state->is_menu() || c.inventory);
  }
}

TEST(InventoryView, DrawsTheFrameTheListAndTheDescription) {
  ViewHarness v;
  game::strings::set_table({{"items.soil.name", "Soil"}, {"items.soil.description", "Dirt.\nGood dirt."}});
  pockets(v.g).items = {{"soil", 2}};
  base::random::seed_thread(5);
  // Forty frames with a fixed seed, so the fading text is fully drawn.
  for (int i = 0; i < 40; ++i) v.run(PlayerInput{});
  // The list row is read up to column 58, where the description panel begins.
  EXPECT_EQ(row_text(v.g.terminal, 21, 33, 58), "[2xSoil]");
  // The description is split at its newline onto rows 21 and 22.
  EXPECT_EQ(row_text(v.g.terminal, 21, 58), "Dirt.");
  EXPECT_EQ(row_text(v.g.terminal, 22, 58), "Good dirt.");
  EXPECT_EQ(row_text(v.g.terminal, 40, 34), "AD - switch tabs | WS - move selection | 1-9 assign slot");
  EXPECT_EQ(row_text(v.g.terminal, 30), "    Pockets 2/150");
  EXPECT_EQ(row_text(v.g.terminal, 19, 34), "[Inventory]   Spells    Build");
}

}  // namespace
