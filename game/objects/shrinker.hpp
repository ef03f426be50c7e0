// game/objects/shrinker.hpp
// The shrinker machine: every 21 frames it shoots a ray in a random direction in front of it
// (its own +Z side) and shrinks the first block the ray meets within 3 units, leaving a trail of
// particles along the ray. Used on the game thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace game {
class Game;
}

namespace game::objects::shrinker {

// Frames left until the shrinker fires; it fires when the value is 0 or less.
struct Shrinker {
  std::int32_t countdown = 50;
  bool operator==(const Shrinker&) const = default;
  static constexpr std::string_view record_name = "Shrinker";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{base::reflect::field("0", &Shrinker::countdown)}; }
};

// The countdown a shrinker restarts from after firing, and the reach of its ray.
inline constexpr std::int32_t kReload = 20;
inline constexpr float kReach = 3.0f;

// One frame of every shrinker: count down, or fire and restart the count. The blocks hit are
// shrunk after all shrinkers have fired, in the order they fired.
void update(Game& game);

}  // namespace game::objects::shrinker
