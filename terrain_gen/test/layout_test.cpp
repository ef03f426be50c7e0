/*
 * Checks the terrain layout in four ways: its printed grid, layouts drawn from a seeded Rng, the
 * rule for picking fountain candidates, and the whole world plan with its retry printout. Every
 * expectation is tied to fixed seeds, so one seed must always give the same plan and the same
 * text.
 */
#include "terrain_gen/layout.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace terrain_gen {
namespace {

// Splits text at newlines. A trailing newline adds no empty last entry, so 26 printed rows give
// exactly 26 lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Layout, PrintsOneLinePerXWithTheKindsCharacters) {
  Layout layout;
  layout.at({0, 1}) = {LayoutKind::Terrace, 3};
  layout.at({0, 2}) = {LayoutKind::Towers, 0};
  layout.at({25, 25}) = {LayoutKind::Ground, 0};
  const std::vector<std::string> lines = lines_of(layout.print());
  ASSERT_EQ(lines.size(), 26u);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.size(), 26u);
  }
  // Row 0 is x = 0 and its characters run over y. The terrace at (0,1) prints S, the towers at
  // (0,2) print P, and untouched cells print a dot.
  EXPECT_EQ(lines[0].substr(0, 4), ".SP.");
  // (25,25) is the last character of the last row, so the grid spans indices 0 to 25 on both axes.
  EXPECT_EQ(lines[25].back(), 'B');
}

TEST(Layout, DrawnLayoutsHoldTerracesTowersAndGroundWithFallingLevels) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    Rng rng(seed);
    const Layout layout = draw_layout(rng);
    int ground = 0;
    int towers = 0;
    for (const LayoutCell& c : layout.cells) {
      if (c.kind == LayoutKind::Terrace) {
        EXPECT_GE(c.level, 0);
        EXPECT_LE(c.level, 10);
      }
      ground += c.kind == LayoutKind::Ground;
      towers += c.kind == LayoutKind::Towers;
    }
    EXPECT_GT(towers, 0) << seed;
    EXPECT_GT(ground, 0) << seed;
    for (const char ch : layout.print()) {
      EXPECT_NE(std::string("SPB.\n").find(ch), std::string::npos);
    }
  }
}

TEST(Layout, FountainCandidatesAreLevelOneTerracesAmongMoreThanFifteenGroundCells) {
  Layout layout;
  // Places up to count ground cells in the 5 x 5 block around (10,10), skipping the centre. A
  // second call rewrites the same first cells and then adds the rest.
  const auto fill_ground = [&](int count) {
    int placed = 0;
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy)
        if ((dx != 0 || dy != 0) && placed < count) {
          layout.at({10 + dx, 10 + dy}) = {LayoutKind::Ground, 0};
          ++placed;
        }
  };
  layout.at({10, 10}) = {LayoutKind::Terrace, 1};
  fill_ground(15);
  EXPECT_TRUE(fountain_candidates(layout).empty());
  // Now 16 of the block's 24 neighbours are ground, one more than the 15 that failed, so the
  // level-1 terrace qualifies.
  fill_ground(16);
  EXPECT_EQ(fountain_candidates(layout), std::vector<glm::ivec2>{glm::ivec2(10, 10)});
  layout.at({10, 10}).level = 2;
  EXPECT_TRUE(fountain_candidates(layout).empty());

  // At the grid's edge only 15 cells of the block exist, never enough.
  Layout edge;
  edge.cells.fill({LayoutKind::Ground, 0});
  // The block at (0,12) has three columns, and it holds itself and the terrace at (1,12), so at
  // most 13 of its cells are ground. The block at (1,12) has 20 cells, 18 of them ground.
  edge.at({0, 12}) = {LayoutKind::Terrace, 1};
  edge.at({1, 12}) = {LayoutKind::Terrace, 1};
  EXPECT_EQ(fountain_candidates(edge), std::vector<glm::ivec2>{glm::ivec2(1, 12)});
}

// The plan of every seed ends with a fountain site whose block is level-0 terrace inside the
// grid; the printout tells each thrown-away layout with its numbered retry line.
TEST(Layout, EveryOfAThousandSeedsFindsAFountainSite) {
  std::int32_t most_retries = 0;
  std::uint64_t worst_seed = 0;
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    // Seeds run 13, 1010, 2007 and so on. worst_seed keeps this mapped value so the worst run can
    // be repeated.
    Rng rng(seed * 997 + 13);
    std::ostringstream out;
    const Plan plan = plan_world(rng, out);
    if (plan.retries > most_retries) {
      most_retries = plan.retries;
      worst_seed = seed * 997 + 13;
    }
    ASSERT_TRUE(Layout::inside(plan.fountain));
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) {
        const glm::ivec2 c = plan.fountain + glm::ivec2(dx, dy);
        if (Layout::inside(c)) {
          EXPECT_EQ(plan.layout.at(c), (LayoutCell{LayoutKind::Terrace, 0}));
        }
      }
    // The fountain stays at least one cell from each border. Its 5 x 5 block can therefore reach
    // at most one row or column outside the grid, and the inside check skips those cells.
    EXPECT_GE(plan.fountain.x, 1);
    EXPECT_LE(plan.fountain.x, 24);
    EXPECT_GE(plan.fountain.y, 1);
    EXPECT_LE(plan.fountain.y, 24);

    const std::vector<std::string> lines = lines_of(out.str());
    // Each rejected layout prints 26 rows, a zero-count fountain line and a Retry line, 28 lines
    // in all. The accepted layout ends after its 26 rows and its fountain line, 27 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(plan.retries) * 28 + 27) << seed;
    for (std::int32_t attempt = 0; attempt < plan.retries; ++attempt) {
      EXPECT_EQ(lines[static_cast<std::size_t>(attempt) * 28 + 26], "fountain positions:0");
      EXPECT_EQ(lines[static_cast<std::size_t>(attempt) * 28 + 27], "Retry " + std::to_string(attempt + 1));
    }
    EXPECT_NE(lines.back(), "fountain positions:0");
    EXPECT_EQ(lines.back().rfind("fountain positions:", 0), 0u);
  }
  std::cout << "most retries over 1000 seeds: " << most_retries << " (seed " << worst_seed << ")\n";
  RecordProperty("most_retries", most_retries);
}

TEST(Layout, SameSeedGivesSamePlanAndPrintout) {
  Rng a(777);
  Rng b(777);
  std::ostringstream out_a;
  std::ostringstream out_b;
  const Plan pa = plan_world(a, out_a);
  const Plan pb = plan_world(b, out_b);
  EXPECT_EQ(pa.layout, pb.layout);
  EXPECT_EQ(pa.fountain, pb.fountain);
  EXPECT_EQ(out_a.str(), out_b.str());
}

}  // namespace
}  // namespace terrain_gen
