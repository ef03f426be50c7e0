// game/objects/shrinker_machine.hpp
// What the shrinker machine does: every 21 frames it shoots a ray in a random direction in front
// of it (its own +Z side) and shrinks the first block the ray meets within 3 units, leaving a
// trail of particles along the ray up to the hit. Used on the game thread.
#pragma once

#include <cstdint>

#include "game/objects/shrinker.hpp"

namespace game {
class Game;
}

namespace game::objects::shrinker {

// The countdown a shrinker restarts from after firing, and the reach of its ray.
inline constexpr std::int32_t kReload = 20;
inline constexpr float kReach = 3.0f;

// One frame of every shrinker: count down, or fire and restart the count. The blocks hit are
// shrunk after all shrinkers have fired, in the order they fired.
void update(Game& game);

}  // namespace game::objects::shrinker
