// game/system/player/movement.hpp
// The player's movement state between frames. A component of the player entity; used on the
// game thread.
#pragma once

#include <cstdint>

namespace game::system::player::movement {

struct CharacterController {
  bool can_jump = false;
  float ladder_grip = 0.0f;
  std::int32_t fall_timer = 0;

  bool operator==(const CharacterController&) const = default;
};

}  // namespace game::system::player::movement
