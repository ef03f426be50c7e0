#include "game/tui.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/random.hpp"

namespace game::tui {
namespace {

// The cells as a map ordered by (row, column) for comparisons.
std::map<std::pair<int, int>, TerminalCell> cells_of(const Terminal& t) {
  std::map<std::pair<int, int>, TerminalCell> out;
  for (const auto& [pos, cell] : t.cells()) out[{pos.y, pos.x}] = cell;
  return out;
}

TEST(Terminal, LaysOutTextWithNewLinesAndColourCodes) {
  Terminal t;
  t.add_text(5, 7, "ab\nc", TextEffect::Instant, 0.0f, Lifetime::fixed(1));
  auto cells = cells_of(t);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells.at({7, 5}), (TerminalCell{kWhite, 3, 'a'}));
  EXPECT_EQ(cells.at({7, 6}).character, 'b');
  EXPECT_EQ(cells.at({8, 5}).character, 'c');

  Terminal colours;
  colours.add_text(0, 0, "a\x02" "b\n\x04" "c\x05" "d\x03" "e\x01" "f", TextEffect::Instant, 0.0f, Lifetime::fixed(0));
  colours.add_text(0, 3, "g", TextEffect::Instant, 0.0f, Lifetime::fixed(0));
  cells = cells_of(colours);
  EXPECT_EQ(cells.at({0, 0}).colour, kWhite);
  EXPECT_EQ(cells.at({0, 1}).colour, kRed);
  EXPECT_EQ(cells.at({1, 0}).colour, kGreen);  // the colour is kept over a new line
  EXPECT_EQ(cells.at({1, 1}).colour, kGrey);
  EXPECT_EQ(cells.at({1, 2}).colour, kBlue);
  EXPECT_EQ(cells.at({1, 3}).colour, kWhite);
  EXPECT_EQ(cells.at({3, 0}).colour, kWhite);  // a new call starts white
  EXPECT_EQ(kRed & 0xff, 0xffu);
  EXPECT_EQ(kBlue >> 16 & 0xff, 0xffu);
}

TEST(Terminal, ControlOnlyOrEmptyTextWritesNothingAndHighCodePointsKeepTheirLowByte) {
  Terminal t;
  t.add_text(0, 0, "", TextEffect::Instant, 1.0f, Lifetime::fixed(5));
  t.add_text(0, 0, "\x01\x02\n\x05", TextEffect::Instant, 1.0f, Lifetime::fixed(5));
  EXPECT_TRUE(t.cells().empty());
  t.add_text(0, 0, "\xc5\x81\t", TextEffect::Instant, 1.0f, Lifetime::fixed(5));  // U+0141, tab
  auto cells = cells_of(t);
  EXPECT_EQ(cells.at({0, 0}).character, 0x41);
  EXPECT_EQ(cells.at({0, 1}).character, '\t');
  t.add_text(0, 1, "\xff" "z", TextEffect::Instant, 1.0f, Lifetime::fixed(5));  // a stray byte takes a cell
  cells = cells_of(t);
  EXPECT_EQ(cells.at({1, 0}).character, 0xfd);
  EXPECT_EQ(cells.at({1, 1}).character, 'z');
}

TEST(Terminal, CellsLiveTheirFrameCountThenDisappear) {
  Terminal t;
  t.add_text(0, 0, "abc", TextEffect::Instant, 0.0f, Lifetime::fixed(0));
  EXPECT_EQ(t.to_renderable_characters().characters.size(), 3u);
  t.update();
  EXPECT_EQ(t.to_renderable_characters().characters.size(), 3u);
  t.update();
  EXPECT_TRUE(t.cells().empty());

  // A shorter text over a longer one leaves the rest to run out.
  Terminal over;
  over.add_text(0, 0, "long", TextEffect::Instant, 0.0f, Lifetime::fixed(3));
  over.update();
  over.add_text(0, 0, "ab", TextEffect::Instant, 0.0f, Lifetime::fixed(3));
  auto cells = cells_of(over);
  EXPECT_EQ(cells.at({0, 0}).frames_left, 5);
  EXPECT_EQ(cells.at({0, 2}), (TerminalCell{kWhite, 4, 'n'}));

  Terminal empty;
  empty.update();
  const RenderableCharacters r = empty.to_renderable_characters();
  EXPECT_TRUE(r.characters.empty());
  EXPECT_TRUE(r.panels.empty());
}

TEST(Terminal, RandomLifetimesStayInTheirRange) {
  base::random::seed_thread(3);
  Terminal t;
  t.add_text(0, 0, std::string(200, 'x'), TextEffect::Instant, 0.0f, Lifetime::random(10));
  int lowest = 100, highest = 0;
  for (const auto& [pos, cell] : t.cells()) {
    lowest = std::min(lowest, cell.frames_left);
    highest = std::max(highest, cell.frames_left);
  }
  EXPECT_EQ(lowest, 2);
  EXPECT_EQ(highest, 11);
  Terminal zero;
  zero.add_text(0, 0, "q", TextEffect::Instant, 0.0f, Lifetime::random(0));
  EXPECT_EQ(zero.cells().begin()->second.frames_left, 2);
}

TEST(Terminal, FadeInSwitchesLettersOneByOneWhileOldOnesAge) {
  base::random::seed_thread(11);
  Terminal t;
  t.add_text(0, 0, "\x02word", TextEffect::Instant, 0.0f, Lifetime::fixed(20));
  std::vector<int> switched_at(4, -1);
  for (int frame = 0; frame < 60; ++frame) {
    t.add_text(0, 0, "word", TextEffect::FadeIn, 0.1f, Lifetime::fixed(20));
    const auto cells = cells_of(t);
    for (int i = 0; i < 4; ++i)
      if (switched_at[static_cast<std::size_t>(i)] < 0 && cells.at({0, i}).colour == kWhite)
        switched_at[static_cast<std::size_t>(i)] = frame;
    t.update();
  }
  // Every letter switched, not all on the same frame, and none came back red.
  for (const int f : switched_at) EXPECT_GE(f, 0);
  EXPECT_FALSE(std::all_of(switched_at.begin(), switched_at.end(), [&](int f) { return f == switched_at[0]; }));
  for (const auto& [pos, cell] : t.cells()) EXPECT_EQ(cell.colour, kWhite);
}

TEST(Terminal, FadeInWithProbabilityZeroNeverWritesAndCertaintyDrawsNothing) {
  base::random::seed_thread(5);
  Terminal t;
  t.add_text(0, 0, "old", TextEffect::Instant, 0.0f, Lifetime::fixed(1));
  for (int frame = 0; frame < 4; ++frame) {
    t.add_text(0, 0, "new", TextEffect::FadeIn, 0.0f, Lifetime::fixed(1));
    t.update();
  }
  EXPECT_TRUE(t.cells().empty());

  // Probability 1 writes like Instant and leaves the thread's generator untouched.
  base::random::seed_thread(5);
  const std::uint64_t expected = base::random::thread_rng().next_u64();
  base::random::seed_thread(5);
  Terminal sure;
  sure.add_text(0, 0, "abc", TextEffect::Scramble, 1.0f, Lifetime::fixed(0));
  sure.add_text(0, 0, "xyz", TextEffect::FadeIn, 1.0f, Lifetime::fixed(0));
  EXPECT_EQ(base::random::thread_rng().next_u64(), expected);
  EXPECT_EQ(cells_of(sure).at({0, 2}).character, 'z');
}

TEST(Terminal, ScrambleShowsRandomCharactersBeforeSettling) {
  base::random::seed_thread(17);
  Terminal t;
  bool saw_other = false;
  for (int frame = 0; frame < 80; ++frame) {
    t.add_text(0, 0, "settle", TextEffect::Scramble, 0.3f, Lifetime::fixed(5));
    for (const auto& [pos, cell] : t.cells()) {
      ASSERT_LT(cell.character, 255);
      saw_other |= cell.character != static_cast<std::uint8_t>("settle"[pos.x]);
    }
    t.update();
  }
  EXPECT_TRUE(saw_other);
  const auto cells = cells_of(t);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cells.at({0, i}).character, static_cast<std::uint8_t>("settle"[i]));
}

// A message taken off before its time: only the cells that still show it go; what was
// written over it since, and everything around it, stays.
TEST(Terminal, ErasingATextRemovesOnlyTheCellsThatStillShowIt) {
  Terminal t;
  t.add_text(0, 0, "xyz", TextEffect::Instant, 0.0f, Lifetime::fixed(50));
  const std::string message = "ab\n\x02" "cd";
  t.add_text(0, 1, message, TextEffect::Instant, 0.0f, Lifetime::fixed(50));
  t.add_text(1, 1, "Q", TextEffect::Instant, 0.0f, Lifetime::fixed(50));  // another character
  t.add_text(1, 2, "d", TextEffect::Instant, 0.0f, Lifetime::fixed(50));  // the same one in white
  t.erase_text(0, 1, message);
  auto cells = cells_of(t);
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells.at({0, 0}).character, 'x');
  EXPECT_EQ(cells.at({1, 1}).character, 'Q');
  EXPECT_EQ(cells.at({2, 1}).colour, kWhite);
  EXPECT_EQ(cells.count({1, 0}), 0u);
  EXPECT_EQ(cells.count({2, 0}), 0u);

  t.erase_text(0, 0, "");  // an empty text erases nothing
  EXPECT_EQ(cells_of(t).size(), 5u);
}

TEST(Terminal, PanelsDrawTitleAndBordersAndLastOneFrame) {
  base::random::seed_thread(1);
  Terminal t;
  // Scramble at 0.3 may take a few frames to settle; rewrite until it shows.
  for (int frame = 0; frame < 100; ++frame) t.add_panel(3, 4, 6, 5, "Hi");
  auto cells = cells_of(t);
  EXPECT_EQ(cells.at({4, 5}).character, 'H');
  EXPECT_EQ(cells.at({4, 6}).character, 'i');
  const std::string border = "+----+";
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cells.at({5, 3 + i}).character, static_cast<std::uint8_t>(border[static_cast<std::size_t>(i)]));
    EXPECT_EQ(cells.at({8, 3 + i}).character, static_cast<std::uint8_t>(border[static_cast<std::size_t>(i)]));
  }
  EXPECT_FALSE(cells.contains({6, 3}));  // the sides are not drawn
  ASSERT_EQ(t.panels().size(), 100u);
  EXPECT_EQ(t.panels().front(), (PanelRect{3, 4, 9, 9}));
  EXPECT_EQ(t.to_renderable_characters().panels.size(), 100u);
  t.update();
  EXPECT_TRUE(t.panels().empty());

  Terminal narrow;
  for (int frame = 0; frame < 100; ++frame) narrow.add_panel(0, 0, 2, 3, "T");
  cells = cells_of(narrow);
  EXPECT_EQ(cells.at({1, 0}).character, '+');
  EXPECT_EQ(cells.at({1, 1}).character, '+');
  EXPECT_EQ(cells.at({0, 2}).character, 'T');  // the title starts at x + 2 even outside the panel
}

TEST(Wrap, BreaksAtSpacesHyphensAndSlashesAndHyphenatesLongWords) {
  struct Case {
    std::string_view text;
    std::size_t width;
    std::string_view want;
  };
  const Case cases[] = {
      {"fits as it is", 13, "fits as it is"},
      {"Slot 3 could not be loaded: file saves/Slot 3/resources.cbor: truncated", 20,
       "Slot 3 could not be\nloaded: file saves/\nSlot 3/\nresources.cbor:\ntruncated"},
      {"abcdefghij", 4, "abc-\ndef-\nghij"},                 // a word longer than a line
      {"no space-left", 9, "no space-\nleft"},               // after a hyphen, which stays
      {"-5 degrees", 3, "-5\nde-\ngr-\nees"},
      {"-abcd", 3, "-a-\nbcd"},                              // a leading hyphen is no break
      {"abcdefghij", 2, "a-\nb-\nc-\nd-\ne-\nf-\ng-\nh-\nij"},
      {"aaaa    bbbb", 4, "aaaa\nbbbb"},                     // spaces at a break go
      {"a  b", 10, "a  b"},                                  // spaces inside a line stay
      {"ab\ncd ef", 5, "ab\ncd ef"},                         // the text's own breaks stay
      {"ab\ncdef gh", 4, "ab\ncdef\ngh"},
      {"\x02" "ab cd", 2, "\x02" "ab\ncd"},                   // colour characters take no cell
      {"a\x05" "b\x01" "c d", 3, "a\x05" "b\x01" "c\nd"},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4 \xc3\xa4\xc3\xa4", 4,
       "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\n\xc3\xa4\xc3\xa4"},   // one cell per code point
      {"abc", 0, "a-\nbc"},                                  // a width below 2 counts as 2
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap(c.text, c.width), c.want) << c.text << " in " << c.width;
  }
}

TEST(Wrap, EveryLineFitsAndNothingButBreaksIsLost) {
  // A long error text with a path, at every width from 2 to beyond its length.
  const std::string text =
      "Game not saved: file saves/My very first garden/data.new-4242-7: No space left on device "
      "(close again within 5 s to quit without saving)";
  for (std::size_t width = 0; width < text.size() + 3; ++width) {
    const std::string wrapped = wrap(text, width);
    std::string joined;
    std::size_t cells = 0;
    for (const char ch : wrapped) {
      if (ch == '\n') {
        // A break took the place of a space, or follows a hyphen or slash or an added hyphen.
        cells = 0;
        if (joined.size() < text.size() && text[joined.size()] == ' ') joined.push_back(' ');
        continue;
      }
      ++cells;
      ASSERT_LE(cells, std::max<std::size_t>(width, 2)) << wrapped;
      if (ch == '-' && (joined.size() >= text.size() || text[joined.size()] != '-')) continue;  // added
      joined.push_back(ch);
    }
    EXPECT_EQ(joined, text) << "width " << width << ":\n" << wrapped;
  }
}

TEST(Terminal, EffectNumbersMapToEffects) {
  EXPECT_EQ(effect_from_number(0), TextEffect::Instant);
  EXPECT_EQ(effect_from_number(1), TextEffect::FadeIn);
  EXPECT_EQ(effect_from_number(2), TextEffect::Scramble);
  EXPECT_EQ(effect_from_number(3), std::nullopt);
}

}  // namespace
}  // namespace game::tui
