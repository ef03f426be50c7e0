// game/test/terminal_text.hpp
// Reading back what interface code wrote into the text terminal: the characters and colours of a
// row. Texts that fade in are written with a probability per call, so tests draw a few dozen
// times (with the thread's generator seeded) before reading.
#pragma once

#include <cstdint>
#include <string>

#include "game/tui.hpp"

namespace game::test {

// Columns x0 to x1 - 1 of row y; a cell without a character reads as a blank.
inline std::string row_text(const tui::Terminal& terminal, std::int32_t y, std::int32_t x0 = 0, std::int32_t x1 = 140) {
  std::string out(static_cast<std::size_t>(x1 - x0), ' ');
  for (const auto& [pos, cell] : terminal.cells())
    if (pos.y == y && pos.x >= x0 && pos.x < x1) out[static_cast<std::size_t>(pos.x - x0)] = static_cast<char>(cell.character);
  const auto end = out.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

// The colour of one cell, or 0 when nothing is written there.
inline std::uint32_t colour_at(const tui::Terminal& terminal, std::int32_t x, std::int32_t y) {
  const auto it = terminal.cells().find({x, y});
  return it == terminal.cells().end() ? 0u : it->second.colour;
}

}  // namespace game::test
