// game/system/player/movement.hpp
// The player's movement state between frames. A component of the player entity; used on the
// game thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace game::system::player::movement {

struct CharacterController {
  bool can_jump = false;
  float ladder_grip = 0.0f;
  std::int32_t fall_timer = 0;

  bool operator==(const CharacterController&) const = default;
  static constexpr std::string_view record_name = "CharacterController";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("can_jump", &CharacterController::can_jump),
                      field("ladder_grip", &CharacterController::ladder_grip),
                      field("fall_timer", &CharacterController::fall_timer)};
  }
};

}  // namespace game::system::player::movement
