// terrain_gen/layout.hpp
// The world generator's coarse plan: a 26 × 26 grid of layout cells (terraces, towers, ground
// strips, empty space), each standing for about 5 × 5 voxel columns, and the search for the
// fountain site. Drawing a plan takes every random draw of a generation; the voxel stage after
// it uses noise only. Plain values and functions on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "terrain_gen/rng.hpp"

namespace terrain_gen {

enum class LayoutKind : std::uint8_t {
  Empty,    // air
  Terrace,  // a noisy concrete terrace with its top near y = 5 × level + 34, on metal posts
  Towers,   // stacks of five-layer slabs that thin out with height
  Ground,   // concrete ground with soil on top near y = 19
};

struct LayoutCell {
  LayoutKind kind = LayoutKind::Empty;
  std::int32_t level = 0;  // Terrace only
  bool operator==(const LayoutCell&) const = default;
};

inline constexpr int kLayoutSize = 26;

// The plan grid, indexed [x][y]; the second index runs along the voxel z axis.
struct Layout {
  std::array<LayoutCell, kLayoutSize * kLayoutSize> cells{};

  static bool inside(glm::ivec2 c) { return c.x >= 0 && c.y >= 0 && c.x < kLayoutSize && c.y < kLayoutSize; }
  LayoutCell& at(glm::ivec2 c) { return cells[static_cast<std::size_t>(c.x * kLayoutSize + c.y)]; }
  const LayoutCell& at(glm::ivec2 c) const { return cells[static_cast<std::size_t>(c.x * kLayoutSize + c.y)]; }

  // 26 lines of 26 characters, one line per x: "S" terrace, "P" towers, "." empty, "B" ground.
  std::string print() const;
  bool operator==(const Layout&) const = default;
};

// The plan that the voxel stage builds: the layout with the fountain block set to level-0
// terrace, the fountain's layout cell, and how many attempts were thrown away first.
struct Plan {
  Layout layout;
  glm::ivec2 fountain{0};
  std::int32_t retries = 0;
};

// Draws one layout: three grown regions (two terraces with falling levels, one of towers) and
// five ground strips grown from cells on the terraces' rims. When the rim list runs out, the
// remaining strips are left out.
Layout draw_layout(Rng& rng);

// The terrace cells of level 1 with more than 15 ground cells in their 5 × 5 block, in scan
// order (x, then y).
std::vector<glm::ivec2> fountain_candidates(const Layout& layout);

// Draws layouts until one has a fountain site, printing each layout, its candidate count and a
// "Retry N" line per layout thrown away to `out`; then picks the site and lays the level-0
// fountain block around it (the part of the block inside the grid).
Plan plan_world(Rng& rng, std::ostream& out);

}  // namespace terrain_gen
