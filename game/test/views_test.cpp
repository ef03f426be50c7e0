// The container view (moving items between the pockets and a container), the spell view, and
// the frame every full-screen view draws around its panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/random.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/spells/spells.hpp"
#include "game/strings.hpp"
#include "game/system/converter.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/terminal_text.hpp"
#include "game/ui/container_view.hpp"
#include "game/ui/craft_view.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/inventory_view.hpp"
#include "game/ui/spell_view.hpp"
#include "game/ui/tab_view.hpp"

namespace {

using game::components::Base;
using game::ecs::Entity;
using game::items::inventory::Inventory;
using game::player_input::PlayerInput;
using game::test::GameHarness;
using Items = std::map<std::string, std::uint64_t>;

// Returns the player's Inventory by reference so tests can overwrite its items in place. The
// lookup is dereferenced unchecked, so the player entity must carry an Inventory.
Inventory& pockets(game::Game& g) { return *g.world.get<Inventory>(g.cache.player); }

// Spawns a plain container entity: a Base named "Cabinet" at the identity transform, with an
// Inventory holding the given items. Its capacity is max_size, which defaults to 150.
Entity cabinet(game::Game& g, Items items, std::uint64_t max_size = 150) {
  return g.world.spawn(Base{"Cabinet", glm::mat4(1.0f)}, Inventory{std::move(items), max_size});
}

// The characters written on row y from column x on, `n` cells (a space where none is).
std::string row(const game::tui::Terminal& t, std::int32_t x, std::int32_t y, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Cells are looked up by position in a map, so any column that was never drawn comes back as a
    // space.
    const auto it = t.cells().find({x + static_cast<std::int32_t>(i), y});
    out += it == t.cells().end() ? ' ' : static_cast<char>(it->second.character);
  }
  return out;
}

TEST(ContainerView, MovesTheSelectedItemsIntoTheOtherColumnAsFarAsItHasRoom) {
  // Each case sets both inventories, the cabinet's capacity, the active column and the selected
  // row. It then applies one use press in the given move mode and lists both inventories expected
  // afterwards.
  struct Case {
    const char* what;
    Items pockets, cabinet;
    std::uint64_t cabinet_size;
    bool from_cabinet;
    std::size_t selection;
    std::uint8_t move_mode;  // 0 one, 1 all (crawl), 2 five (sprint)
    Items pockets_after, cabinet_after;
  };
  // In the third case the cabinet holds 146 of 150, so "all" moves only 4 of the 7 soil and leaves
  // 3. In the fourth, 10 metal already fill a capacity of 10, so the selected soil (row 1) stays,
  // yet the zero-count concrete entry still vanishes. The last case takes red_box from cabinet row
  // 1 and expects it to sit between metal and soil, the order a std::map keeps.
  const Case cases[] = {
      {"one of the selected entry", {{"metal", 3}}, {}, 150, false, 0, 0, {{"metal", 2}}, {{"metal", 1}}},
      {"five asked, three held: all three move and the entry goes",
       {{"metal", 3}, {"soil", 2}}, {}, 150, false, 0, 2, {{"soil", 2}}, {{"metal", 3}}},
      {"all of seven into room for four", {{"soil", 7}}, {{"metal", 146}}, 150, false, 0, 1, {{"soil", 3}},
       {{"metal", 146}, {"soil", 4}}},
      {"a full destination takes nothing, yet empty entries go",
       {{"concrete", 0}, {"soil", 5}}, {{"metal", 10}}, 10, false, 1, 0, {{"soil", 5}}, {{"metal", 10}}},
      {"from the cabinet into the pockets, a new kind in name order",
       {{"metal", 1}, {"soil", 1}}, {{"concrete", 2}, {"red_box", 4}}, 150, true, 1, 2,
       {{"metal", 1}, {"red_box", 4}, {"soil", 1}}, {{"concrete", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case, so no inventory or UI state carries over between cases.
    GameHarness h;
    game::Game& g = *h.game;
    pockets(g).items = c.pockets;
    const Entity box = cabinet(g, c.cabinet, c.cabinet_size);
    auto view = std::make_shared<game::ui::ContainerView>();
    view->container = box;
    view->pockets_active = !c.from_cabinet;
    view->selection = c.selection;
    g.ui_state = view;
    PlayerInput input;
    input.use_world = true;
    input.move_mode = c.move_mode;
    view->update(g, input);
    EXPECT_EQ(pockets(g).items, c.pockets_after);
    EXPECT_EQ(g.world.get<Inventory>(box)->items, c.cabinet_after);
    // A transfer must leave this same view installed rather than close or replace it.
    EXPECT_EQ(g.ui_state, view);
  }
}

TEST(ContainerView, ColumnKeysSelectionAndClosing) {
  GameHarness h;
  game::Game& g = *h.game;
  pockets(g).items = {{"metal", 1}, {"soil", 1}};
  const Entity box = cabinet(g, {{"concrete", 1}});
  game::ui::ContainerView view;
  view.container = box;
  // Both column keys arrive in one update. The expectation shows that right is handled after left,
  // so the cabinet column ends active.
  PlayerInput both;
  both.left_pressed = both.right_pressed = true;
  view.update(g, both);
  EXPECT_FALSE(view.pockets_active) << "with both keys the right column ends active";
  // The selection wraps within the active column: one entry, so it stays at 0.
  PlayerInput down;
  down.down_pressed = true;
  view.update(g, down);
  EXPECT_EQ(view.selection, 0u);
  // Left switches to the pockets column (two entries), and down then moves the selection to 1
  // within the same update. The column change is therefore applied before the selection moves.
  PlayerInput left;
  left.left_pressed = true;
  left.down_pressed = true;
  view.update(g, left);
  EXPECT_EQ(view.selection, 1u);
  PlayerInput up;
  up.up_pressed = true;
  // Two presses from row 1: the first reaches 0, the second wraps to the last pocket row, 1.
  view.update(g, up);
  view.update(g, up);
  EXPECT_EQ(view.selection, 1u) << "up from the first row wraps to the last";

  // A container that is gone closes the view and writes nothing back.
  const Items before = pockets(g).items;
  g.world.despawn(box);
  // ui_state is cleared so the check below proves that update itself installs the new state.
  g.ui_state = nullptr;
  PlayerInput press;
  press.use_world = true;
  view.update(g, press);
  // With its container gone, the view hands control back to the plain game state.
  EXPECT_NE(std::dynamic_pointer_cast<game::ui::NoUiState>(g.ui_state), nullptr);
  EXPECT_EQ(pockets(g).items, before);
}

TEST(ContainerView, ShowsAConvertersProgressAndKeepsItsColumnsInsideTheirPanels) {
  GameHarness h;
  game::Game& g = *h.game;
  // More entries than the panel has rows, with names too long for its width. (Counts stay small:
  // the hotbar's pockets line beside the panels shows their sum.)
  Items many;
  game::strings::Table labels;
  // Twenty entries, item_100 to item_119, sort in numeric order because the numbers all have three
  // digits. Each label is longer than a panel row.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "item_" + std::to_string(100 + i);
    many[name] = 1;
    labels["items." + name + ".name"] = "A name much too long for its column " + std::to_string(i);
  }
  game::strings::set_table(std::move(labels));
  pockets(g).items = many;
  // The expectations below read these four numbers as "Red: 50%", "+25%/day", "Yellow: 99%" and
  // "+100%/day". So 0.999 is shown as 99%, not rounded up to 100.
  const Entity machine = g.world.spawn(Base{"Converter", glm::mat4(1.0f)}, Inventory{many, 150},
                                       game::system::converter::Converter{0.5f, 0.25f, 0.999f, 1.0f});
  game::ui::ContainerView view;
  view.container = machine;
  // Row 18 of 20 lies past the rows the panel can show, so the view must scroll to keep it
  // visible.
  view.selection = 18;
  for (int i = 0; i < 150; ++i) view.update(g, {});
  EXPECT_EQ(row(g.terminal, 64, 16, 21), "Red:    50%  +25%/day");
  EXPECT_EQ(row(g.terminal, 64, 15, 22), "Yellow: 99%  +100%/day");
  for (const auto& [pos, cell] : g.terminal.cells()) {
    // Row 36 is the bottom border of the panels, so only border characters may appear there.
    if (pos.y == 36) {
      EXPECT_TRUE(cell.character == '+' || cell.character == '-') << "no row runs onto the border";
    }
    // The hotbar's own box (columns 2 to 30) is not one of the view's columns.
    if (pos.y < 21 || pos.y > 35 || pos.x < 30) continue;
    // These are the interiors of the two panels, columns 33 to 56 and 63 to 86. A cell in columns
    // 57 to 62 would mean a row spilled past its panel.
    const bool left = pos.x > 32 && pos.x < 57;
    const bool right = pos.x > 62 && pos.x < 87;
    EXPECT_TRUE(left || right) << "a cell outside both panels at (" << pos.x << ", " << pos.y << ")";
  }
  // The container's row starts at column 63 as "[1x" plus the cut label, closes its bracket at
  // column 85 and leaves column 86 blank.
  EXPECT_EQ(row(g.terminal, 63, 21, 24), "[1xA name much too lon] ") << "a row cut to the panel's width";
  // The selected row stays in view, marked in red.
  bool red_row = false;
  // The red mark is searched only in the pockets panel, which is active by default and holds
  // selection 18.
  for (const auto& [pos, cell] : g.terminal.cells())
    if (pos.x > 32 && pos.x < 57 && cell.colour == game::tui::kRed) red_row = true;
  EXPECT_TRUE(red_row);
}

TEST(ContainerView, ACabinetShowsNoConverterLines) {
  GameHarness h;
  game::Game& g = *h.game;
  game::ui::ContainerView view;
  view.container = cabinet(g, {});
  for (int i = 0; i < 50; ++i) view.update(g, {});
  // Where a converter shows its Red line, a cabinet leaves only blanks.
  EXPECT_EQ(row(g.terminal, 64, 16, 8), "        ");
  // {62, 14, 87, 18} is the box that would frame the converter lines, so no panel may be drawn
  // there.
  for (const auto& p : g.terminal.panels()) EXPECT_NE(p, (game::tui::PanelRect{62, 14, 87, 18}));
}

TEST(SpellView, ListsTheSpellsAndPutsTheSelectedOneOnTheSlotsPressed) {
  GameHarness h;
  game::Game& g = *h.game;
  auto view = std::make_shared<game::ui::SpellView>();
  g.ui_state = view;
  PlayerInput up;
  up.up_pressed = true;
  view->update(g, up);
  // Five spells are listed, so up from index 0 wraps to index 4.
  EXPECT_EQ(view->selection, 4u) << "up from the first spell wraps to the last";
  PlayerInput down;
  down.down_pressed = true;
  view->update(g, down);
  EXPECT_EQ(view->selection, 0u);
  PlayerInput assign;
  assign.down_pressed = true;
  // The down press moves the selection to index 1 first, and that spell ("shrink", per the check
  // below) then goes on both pressed slots.
  assign.select[0] = assign.select[1] = true;
  view->update(g, assign);
  const auto& hotbar = *g.world.get<game::system::player::hotbar::Hotbar>(g.cache.player);
  for (const std::size_t slot : {0u, 1u}) {
    // dynamic_cast gives null if the slot holds any other kind of action, which ASSERT_NE stops
    // on.
    const auto* spell = dynamic_cast<const game::spells::SpellAction*>(hotbar.items[slot].get());
    ASSERT_NE(spell, nullptr);
    EXPECT_EQ(spell->spell, "shrink");
  }
  // The smart pointers are compared, so equal values would mean both slots share one action
  // object.
  EXPECT_NE(hotbar.items[0], hotbar.items[1]) << "each slot gets its own action";
  EXPECT_EQ(g.ui_state, view);
}

TEST(SpellView, TabKeysInTheirOrder) {
  struct Case {
    const char* what;
    bool left, right, inventory;
    const char* state;
  };
  const Case cases[] = {
      {"left opens the inventory", true, false, false, "inventory"},
      {"right opens the build menu", false, true, false, "craft"},
      {"the inventory key returns to the game", false, false, true, "hud"},
      {"right and the inventory key: the inventory key wins", false, true, true, "hud"},
      {"left and right: right wins", true, true, false, "craft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    auto view = std::make_shared<game::ui::SpellView>();
    g.ui_state = view;
    PlayerInput input;
    input.left_pressed = c.left;
    input.right_pressed = c.right;
    input.inventory = c.inventory;
    view->update(g, input);
    // Each known view type is tried in turn; anything else, including the spell view staying open,
    // reads "other" and fails. The last two cases fix the precedence: the inventory key beats
    // right, and right beats left.
    const std::string got = std::dynamic_pointer_cast<game::ui::InventoryView>(g.ui_state) ? "inventory"
                            : std::dynamic_pointer_cast<game::ui::CraftUiState>(g.ui_state) ? "craft"
                            : std::dynamic_pointer_cast<game::ui::NoUiState>(g.ui_state) ? "hud"
                                                                                          : "other";
    EXPECT_EQ(got, c.state);
  }
}

// The hotbar all grey on the left, the hint box under the panels and the view's title, for every
// full-screen view; a player without a hotbar sees the view without it.
TEST(ViewFrames, EveryFullScreenViewShowsTheGreyHotbarAndItsHint) {
  using game::test::colour_at;
  using game::test::row_text;
  using MakeView = std::function<std::shared_ptr<game::ui::UiState>(game::Game&)>;
  struct Case {
    const char* what;
    // Each view is built by a factory because the container view needs a cabinet spawned in that
    // case's own game.
    MakeView make;
    std::string title;  // row 19 from column 34
    const char* hint;   // row 40 from column 34
    game::tui::PanelRect hint_box;
  };
  // The three tab views share this hint and a hint box ending at column 104. The container view's
  // shorter hint sits in a box ending at column 100.
  const std::string tab_hint = "AD - switch tabs | WS - move selection | 1-9 assign slot";
  const Case cases[] = {
      {"inventory", [](game::Game&) { return std::make_shared<game::ui::InventoryView>(); },
       "[Inventory]   Spells    Build", tab_hint.c_str(), {32, 39, 104, 42}},
      {"spells", [](game::Game&) { return std::make_shared<game::ui::SpellView>(); },
       " Inventory   [Spells]   Build", tab_hint.c_str(), {32, 39, 104, 42}},
      {"build", [](game::Game&) { return std::make_shared<game::ui::CraftUiState>(); },
       " Inventory    Spells   [Build]", tab_hint.c_str(), {32, 39, 104, 42}},
      {"container",
       [](game::Game& g) {
         auto view = std::make_shared<game::ui::ContainerView>();
         view->container = cabinet(g, {{"metal", 2}});
         return view;
       },
       "Pockets", "WASD - navigate | LMB - transfer | Shift - 5x | Ctrl - All", {32, 39, 100, 42}},
  };
  for (const Case& c : cases) {
    for (const bool with_hotbar : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (with_hotbar ? "" : ", player without a hotbar"));
      // Reseeding before each run makes anything drawn from base::random the same for every view
      // and hotbar variant.
      base::random::seed_thread(7);
      GameHarness h;
      game::Game& g = *h.game;
      pockets(g).items = {{"soil", 3}};
      // Removing the Hotbar component must still leave the view drawable; only the hotbar box and
      // its pockets line should go.
      if (!with_hotbar) g.world.remove<game::system::player::hotbar::Hotbar>(g.cache.player);
      const auto view = c.make(g);
      g.ui_state = view;
      PlayerInput assign;
      assign.select[0] = true;
      // Slot key 1 is pressed once before drawing, so the checks below see a view that has already
      // handled an assignment.
      view->update(g, assign);
      for (int i = 0; i < 60; ++i) view->update(g, {});
      EXPECT_EQ(row_text(g.terminal, 19, 34, 34 + static_cast<std::int32_t>(c.title.size())), c.title);
      EXPECT_EQ(row_text(g.terminal, 40, 34), c.hint);
      const auto& panels = g.terminal.panels();
      EXPECT_NE(std::find(panels.begin(), panels.end(), c.hint_box), panels.end());
      const bool hotbar_box =
          std::find(panels.begin(), panels.end(), game::tui::PanelRect{2, 19, 30, 33}) != panels.end();
      EXPECT_EQ(hotbar_box, with_hotbar);
      if (with_hotbar) {
        // Row 30 shows the pockets line, where 3 is the soil count set above.
        EXPECT_EQ(row_text(g.terminal, 30, 0, 30), "    Pockets 3/150");
        // Row 20 shows the label "2:", and column 7 after it is grey because that slot is empty.
        EXPECT_EQ(row_text(g.terminal, 20, 0, 7), "    2:");
        EXPECT_EQ(colour_at(g.terminal, 7, 20), game::tui::kGrey) << "an empty slot, grey";
        EXPECT_EQ(colour_at(g.terminal, 8, 19), game::tui::kGrey) << "the selected slot, grey as well";
      } else {
        // Without a hotbar, nothing is written on row 30.
        EXPECT_EQ(row_text(g.terminal, 30, 0, 30), "");
      }
    }
  }
}

}  // namespace
