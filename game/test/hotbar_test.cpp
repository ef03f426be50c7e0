// The hotbar: selection by wheel and keys, the slot latch, and its lines in the terminal.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/random.hpp"
#include "game/items/inventory.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/terminal_text.hpp"

namespace {

using game::player_input::PlayerInput;
using game::system::player::hotbar::Hotbar;

// An action that records its calls, acts whenever the use binding is held and the latch is
// clear, and shows a fixed name and count.
class Probe final : public game::system::player::action::Action {
 public:
  Probe(std::string label, std::optional<std::uint64_t> count) : label_(std::move(label)), count_(count) {}
  // Records every call and the latch it was given. It acts only when use is held and the latch is
  // clear, and then returns true. Otherwise it returns the latch unchanged, so the returned value
  // is what the hotbar's latch becomes.
  bool action(game::Game&, const PlayerInput& input, const game::world_picking::Hit&, bool use_reset) const override {
    ++calls;
    latches.push_back(use_reset);
    if (!input.use_item || use_reset) return use_reset;
    ++acts;
    return true;
  }
  std::optional<std::uint64_t> get_count(const game::Game&) const override { return count_; }
  std::string name() const override { return label_; }
  std::string_view tag_name() const override { return "Probe"; }
  std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override {
    return {};
  }
  // These counters are mutable because action and get_count are const.
  mutable int calls = 0;
  mutable int acts = 0;
  mutable std::vector<bool> latches;

 private:
  std::string label_;
  std::optional<std::uint64_t> count_;
};

Hotbar& hotbar(game::Game& g) { return *g.world.get<Hotbar>(g.cache.player); }

struct SelectCase {
  const char* what;
  std::size_t start;
  std::int32_t scroll;
  std::vector<std::size_t> keys;
  // Keys index input.select, and only slots listed here get a probe.
  std::vector<std::size_t> filled;  // slots holding an action
  std::size_t expect;
};

TEST(Hotbar, SelectsByWheelWithWrapAroundAndByTheKeysOfFilledSlots) {
  // The ten slots wrap by one at either end. A longer step past an end lands on the far end rather
  // than wrapping modulo ten: 1 − 3 gives 9, not 8, and 8 + 5 gives 0, not 3. A key selects only a
  // filled slot, and it overrides the wheel.
  const SelectCase cases[] = {
      {"wheel down one", 3, 1, {}, {}, 4},
      {"wheel up from the first slot to the last", 0, -1, {}, {}, 9},
      {"wheel down from the last slot to the first", 9, 1, {}, {}, 0},
      {"a long wheel step past the start lands on the last slot", 1, -3, {}, {}, 9},
      {"a long wheel step past the end lands on the first slot", 8, 5, {}, {}, 0},
      {"the key of a filled slot", 0, 0, {6}, {6}, 6},
      {"the tenth key selects the tenth slot", 0, 0, {9}, {9}, 9},
      {"the key of an empty slot keeps the selection", 2, 0, {6}, {}, 2},
      {"of several keys the highest filled slot wins", 0, 0, {1, 4, 7}, {1, 4}, 4},
      {"a key wins over the wheel", 5, 1, {2}, {2}, 2},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    hotbar(g).selected = c.start;
    for (std::size_t s : c.filled) hotbar(g).items[s] = std::make_shared<Probe>("p", std::nullopt);
    PlayerInput input;
    input.scroll = c.scroll;
    for (std::size_t k : c.keys) input.select[k] = true;
    game::system::player::hotbar::update(g, input, game::world_picking::Miss{});
    EXPECT_EQ(hotbar(g).selected, c.expect);
  }
}

TEST(Hotbar, HoldingUseActsOncePerPressThroughTheLatch) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  auto probe = std::make_shared<Probe>("p", std::nullopt);
  hotbar(g).items[0] = probe;
  PlayerInput held;
  held.use_item = true;
  // The first held frame acts and returns true. The next two see the latch set and keep it.
  for (int i = 0; i < 3; ++i) game::system::player::hotbar::update(g, held, game::world_picking::Miss{});
  EXPECT_EQ(probe->acts, 1) << "one act while held";
  EXPECT_TRUE(hotbar(g).use_reset);
  game::system::player::hotbar::update(g, PlayerInput{}, game::world_picking::Miss{});
  EXPECT_FALSE(hotbar(g).use_reset) << "released: the latch clears";
  game::system::player::hotbar::update(g, held, game::world_picking::Miss{});
  EXPECT_EQ(probe->acts, 2) << "a new press acts again";
  EXPECT_EQ(probe->calls, 5) << "the selected action runs every frame, held or not";
  // The fourth entry is false although the latch was set, so a frame without use held clears the
  // latch before the action runs. The fifth call then acts on a fresh press.
  EXPECT_EQ(probe->latches, (std::vector<bool>{false, true, true, false, false}));
}

TEST(Hotbar, AnActionThatEmptiesItsOwnSlotFinishesItsFrame) {
  // The action clears every slot while it runs; the hotbar's own handle keeps it alive.
  class Clearing final : public game::system::player::action::Action {
   public:
    bool action(game::Game& g, const PlayerInput&, const game::world_picking::Hit&, bool) const override {
      // Clearing the slots drops every other owner while this call is still running.
      for (auto& slot : hotbar(g).items) slot.reset();
      return name_ == "still here";
    }
    std::optional<std::uint64_t> get_count(const game::Game&) const override { return std::nullopt; }
    std::string name() const override { return name_; }
    std::string_view tag_name() const override { return "Clearing"; }
    std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override {
      return {};
    }
    std::string name_ = "still here";
  };
  game::test::GameHarness h;
  game::Game& g = *h.game;
  hotbar(g).items[0] = std::make_shared<Clearing>();
  game::system::player::hotbar::update(g, PlayerInput{}, game::world_picking::Miss{});
  // The returned true still sets the latch after the slot is gone.
  EXPECT_TRUE(hotbar(g).use_reset);
  EXPECT_EQ(hotbar(g).items[0], nullptr);
}

// Draws a few dozen times so that every fading character has been written.
void draw(game::Game& g, bool highlight) {
  // A fixed seed makes the fading characters the same on every run.
  base::random::seed_thread(7);
  for (int i = 0; i < 40; ++i) game::system::player::hotbar::render(g, highlight);
}

TEST(Hotbar, DrawsEachSlotWithItsKeyNameAndCountAndThePocketsLine) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  hotbar(g).items[0] = std::make_shared<Probe>("Fern", 3);
  hotbar(g).items[1] = std::make_shared<Probe>("Pump", 0);
  hotbar(g).items[2] = std::make_shared<Probe>("Smash", std::nullopt);
  hotbar(g).items[3] = std::make_shared<Probe>("A very long name here", 12);
  hotbar(g).selected = 1;
  g.world.get<game::items::inventory::Inventory>(g.cache.player)->items = {{"fern", 3}, {"soil", 4}};
  draw(g, true);
  using game::test::row_text;
  // Slot rows start at row 19. Each row shows the key, a name that is bracketed when selected, and
  // a count in column 27.
  EXPECT_EQ(row_text(g.terminal, 19), "    1:  Fern               3");
  EXPECT_EQ(row_text(g.terminal, 20), "    2: [Pump]              0");
  EXPECT_EQ(row_text(g.terminal, 21), "    3:  Smash              -");
  // A name longer than the column pushes the count to the right.
  EXPECT_EQ(row_text(g.terminal, 22), "    4:  A very long name here   12") << "a long name is not cut";
  EXPECT_EQ(row_text(g.terminal, 23), "    5: ---");
  EXPECT_EQ(row_text(g.terminal, 28), "    0: ---") << "the tenth slot is key 0";
  // The pocket total 7 is the sum of the inventory counts 3 + 4.
  EXPECT_EQ(row_text(g.terminal, 30), "    Pockets 7/150");
  // The last panel drawn is the hotbar's frame, from (2, 19) to (30, 33).
  EXPECT_EQ(g.terminal.panels().back(), (game::tui::PanelRect{2, 19, 30, 33}));

  using game::test::colour_at;
  EXPECT_EQ(colour_at(g.terminal, 4, 19), game::tui::kWhite) << "the key number is white";
  EXPECT_EQ(colour_at(g.terminal, 8, 19), game::tui::kWhite) << "an unselected slot is white";
  EXPECT_EQ(colour_at(g.terminal, 8, 20), game::tui::kRed) << "the selected slot is red";
  EXPECT_EQ(colour_at(g.terminal, 27, 19), game::tui::kWhite) << "a count above 0";
  EXPECT_EQ(colour_at(g.terminal, 27, 20), game::tui::kGrey) << "a count of 0 is grey";
  EXPECT_EQ(colour_at(g.terminal, 27, 21), game::tui::kGrey) << "no count is a grey dash";
}

TEST(Hotbar, InTheViewsEverySlotIsGreyButTheSelectionKeepsItsBrackets) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  hotbar(g).items[0] = std::make_shared<Probe>("Fern", 3);
  hotbar(g).items[1] = std::make_shared<Probe>("Pump", 2);
  hotbar(g).selected = 1;
  draw(g, false);
  // With highlight off, the selection keeps its brackets in the text even though its colour
  // matches the other slots.
  EXPECT_EQ(game::test::row_text(g.terminal, 20), "    2: [Pump]              2");
  using game::test::colour_at;
  // The key number stays white, while the names and counts in columns 8 and 27 turn grey in every
  // slot.
  EXPECT_EQ(colour_at(g.terminal, 4, 20), game::tui::kWhite);
  for (const int x : {8, 27}) {
    EXPECT_EQ(colour_at(g.terminal, x, 19), game::tui::kGrey);
    EXPECT_EQ(colour_at(g.terminal, x, 20), game::tui::kGrey);
  }
}

}  // namespace
