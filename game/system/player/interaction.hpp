// game/system/player/interaction.hpp
// The player-interaction system of the frame: the player picks up the loose items lying close,
// then the current interface state (the HUD or an open view) runs its frame. Used on the game
// thread, once per frame.
#pragma once

#include <glm/vec3.hpp>

#include "game/player_input.hpp"

namespace game {
class Game;
}

namespace game::system::player::interaction {

// The pickup reach: items within this distance of the segment from 0.9 below to 0.1 above the
// player's origin are taken.
inline constexpr float kPickupRadius = 0.96f;

// Item pickup, then the current interface state's update. The state may replace itself; the
// replaced one finishes this frame and the new one runs from the next.
void update(Game& game, const player_input::PlayerInput& input);

namespace detail {

// The distance from `item` to the vertical segment of the player at `player`: the distance to
// the segment's nearer end when the item lies below or above it, else the horizontal distance.
float pickup_distance(glm::vec3 player, glm::vec3 item);

}  // namespace detail

}  // namespace game::system::player::interaction
