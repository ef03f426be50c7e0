// game/tui.hpp
// What the character-cell text interface hands the renderer each frame: the occupied cells and
// the panel rectangles of a terminal, as plain values that travel inside render commands.
#pragma once

#include <cstdint>
#include <vector>

namespace game::tui {

// One occupied cell: column, row, colour (red in the lowest byte, alpha in the highest) and the
// character byte.
struct RenderableCharacter {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t colour = 0;
  std::uint8_t character = 0;
  bool operator==(const RenderableCharacter&) const = default;
};

// A panel drawn this frame, in cells: (x0, y0) to (x1, y1).
struct PanelRect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  bool operator==(const PanelRect&) const = default;
};

struct RenderableCharacters {
  std::vector<RenderableCharacter> characters;
  std::vector<PanelRect> panels;
  bool operator==(const RenderableCharacters&) const = default;
};

}  // namespace game::tui
