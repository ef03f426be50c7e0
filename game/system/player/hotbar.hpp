// game/system/player/hotbar.hpp
// The player's ten quick slots, each empty or holding an action, and which one is selected.
// A component of the player entity; used on the game thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "game/system/player/action.hpp"

namespace game::system::player::hotbar {

inline constexpr std::size_t kSlots = 10;

struct Hotbar {
  std::vector<std::shared_ptr<action::Action>> items = std::vector<std::shared_ptr<action::Action>>(kSlots);
  std::size_t selected = 0;  // index into items
  bool use_reset = false;    // the slot latch: set once a slot's use was handled until the use input ends
};

}  // namespace game::system::player::hotbar
