/*
 * Builds the coarse plan. draw_layout grows three regions by random walks, then grows ground
 * strips from terrace rim cells found by rim_cells. fountain_candidates scans for level-1 terrace
 * cells with enough ground around them. plan_world redraws the whole layout until a candidate
 * exists, then stamps the fountain block. Every draw comes from the one Rng in a fixed order, so
 * its state fixes the printout and the plan.
 */
#include "terrain_gen/layout.hpp"

#include <cmath>

#include "terrain_gen/utility.hpp"

namespace terrain_gen {
namespace {

// Enumerators without a letter of their own, and values outside the enum, print as '.'.
char kind_char(LayoutKind k) {
  switch (k) {
    case LayoutKind::Terrace: return 'S';
    case LayoutKind::Towers: return 'P';
    case LayoutKind::Ground: return 'B';
    case LayoutKind::Empty: break;
  }
  return '.';
}

// Terrace cells with an empty cell in their 3 × 3 block (itself included), in scan order.
std::vector<glm::ivec2> rim_cells(const Layout& layout) {
  std::vector<glm::ivec2> rim;
  for (int x = 0; x < kLayoutSize; ++x)
    for (int y = 0; y < kLayoutSize; ++y) {
      if (layout.at({x, y}).kind != LayoutKind::Terrace) continue;
      bool near_empty = false;
      // The search stops at the first empty neighbour. Neighbours off the grid do not count, so
      // the grid edge alone does not make a rim cell.
      for (int dx = -1; dx <= 1 && !near_empty; ++dx)
        for (int dy = -1; dy <= 1 && !near_empty; ++dy) {
          const glm::ivec2 n{x + dx, y + dy};
          near_empty = Layout::inside(n) && layout.at(n).kind == LayoutKind::Empty;
        }
      if (near_empty) rim.push_back({x, y});
    }
  return rim;
}

}  // namespace

std::string Layout::print() const {
  std::string text;
  // The reserve is 26 rows of 26 characters plus one newline each, 702 in all.
  text.reserve(kLayoutSize * (kLayoutSize + 1));
  for (int x = 0; x < kLayoutSize; ++x) {
    for (int y = 0; y < kLayoutSize; ++y) text += kind_char(at({x, y}).kind);
    text += '\n';
  }
  return text;
}

Layout draw_layout(Rng& rng) {
  Layout layout;
  for (int region = 0; region < 3; ++region) {
    // Each region starts at a cell from 7 to 18 on both axes and walks 100 to 129 steps.
    const auto x0 = static_cast<int>(7 + rng.draw(12));
    const auto y0 = static_cast<int>(7 + rng.draw(12));
    const std::uint64_t steps = 100 + rng.draw(30);
    utility::RandomWalk walk({x0, y0}, rng, steps);
    // value decays only on steps inside the grid, because the continue skips the multiplication.
    // The first 32 in-grid steps give levels 10 down to 2, steps 32 to 44 give level 1, and later
    // steps give level 0. A later step or region overwrites earlier cells.
    double value = 10.0;
    while (const auto cell = walk.next()) {
      if (!Layout::inside(*cell)) continue;
      LayoutCell& c = layout.at(*cell);
      if (region < 2) {
        c = {LayoutKind::Terrace, static_cast<std::int32_t>(std::trunc(value))};
      } else {
        // Only the kind changes here, so a towers cell keeps the level of any terrace it covered.
        c.kind = LayoutKind::Towers;
      }
      value *= 0.95;
    }
  }
  // The rim list is computed once, before any strip is laid, and each chosen start is removed from
  // it so no start is used twice.
  std::vector<glm::ivec2> rim = rim_cells(layout);
  for (int strip = 0; strip < 5 && !rim.empty(); ++strip) {
    const auto i = static_cast<std::ptrdiff_t>(rng.draw(rim.size()));
    const glm::ivec2 start = rim[static_cast<std::size_t>(i)];
    rim.erase(rim.begin() + i);
    utility::RandomWalk walk(start, rng, 27);
    // A strip overwrites any kind, including towers and terrace, with level-0 ground.
    while (const auto cell = walk.next())
      if (Layout::inside(*cell)) layout.at(*cell) = {LayoutKind::Ground, 0};
  }
  return layout;
}

std::vector<glm::ivec2> fountain_candidates(const Layout& layout) {
  std::vector<glm::ivec2> found;
  for (int x = 0; x < kLayoutSize; ++x)
    for (int y = 0; y < kLayoutSize; ++y) {
      const LayoutCell& c = layout.at({x, y});
      // The 5 × 5 block includes the candidate itself, which is not ground. More than 15 therefore
      // means at least 16 of the other 24 cells.
      if (c.kind != LayoutKind::Terrace || c.level != 1) continue;
      int ground = 0;
      for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy) {
          const glm::ivec2 n{x + dx, y + dy};
          if (Layout::inside(n) && layout.at(n).kind == LayoutKind::Ground) ++ground;
        }
      if (ground > 15) found.push_back({x, y});
    }
  return found;
}

Plan plan_world(Rng& rng, std::ostream& out) {
  Plan plan;
  for (;;) {
    plan.layout = draw_layout(rng);
    out << plan.layout.print();
    const std::vector<glm::ivec2> candidates = fountain_candidates(plan.layout);
    out << "fountain positions:" << candidates.size() << "\n";
    if (!candidates.empty()) {
      // The site is drawn uniformly from the candidates, which are in scan order.
      plan.fountain = candidates[rng.draw(candidates.size())];
      break;
    }
    ++plan.retries;
    out << "Retry " << plan.retries << "\n";
  }
  // The block is set to level 0, which puts its terrace top at y 34, just under the fountain
  // cuboids that start at y 35.
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      const glm::ivec2 n = plan.fountain + glm::ivec2{dx, dy};
      if (Layout::inside(n)) plan.layout.at(n) = {LayoutKind::Terrace, 0};
    }
  return plan;
}

}  // namespace terrain_gen
