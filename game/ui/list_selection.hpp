// game/ui/list_selection.hpp
// The selection of a list view: one row per frame at most, up or down by the arrow keys or the
// wheel, wrapping at both ends. Used on the game thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "game/player_input.hpp"

namespace game::ui {

// The selection after one frame's input over a list of n rows. A selection beyond the end of a
// list that became shorter lands on the first row.
inline std::size_t step_selection(std::size_t selection, std::size_t n, const player_input::PlayerInput& input) {
  const std::int64_t d = std::clamp<std::int64_t>(
      std::int64_t{input.scroll} - std::int64_t{input.up_pressed} + std::int64_t{input.down_pressed}, -1, 1);
  std::int64_t t = static_cast<std::int64_t>(std::min<std::size_t>(selection, INT32_MAX)) + d;
  if (t < 0) t = static_cast<std::int64_t>(n) - 1;
  if (t < 0 || t >= static_cast<std::int64_t>(n)) t = 0;
  return static_cast<std::size_t>(t);
}

}  // namespace game::ui
