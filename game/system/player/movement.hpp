// game/system/player/movement.hpp
// Player movement: once per frame it turns the frame's input into the player's view and into the
// velocity and acceleration of the player's body (walking, sprint and crawl, jumping, ladders,
// swimming and floating, climbing out of water at a wall, free flight, a keep-in boundary around
// the world). It moves nothing itself: the next physics step integrates what it leaves. The
// CharacterController is the movement state of a walking body. Used on the game thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "game/ecs.hpp"
#include "game/player_input.hpp"
#include "game/terrain_data.hpp"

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

// What movement reads of the game besides the entities and the terrain.
struct MovementContext {
  float fov = 0.0f;   // the game's field of view, copied into the camera
  bool fly = false;   // free flight
  bool menu = false;  // the current interface state takes the keys and the mouse
  float time = 0.0f;  // the water's wave clock (the frame counter)
};

// Grip added per ladder box a character touches.
inline constexpr float kGripPerLadder = 0.2f;
// How far below the eye the water depth is measured.
inline constexpr float kWaterProbe = 1.29f;
// How far beyond the world's edge the player may go.
inline constexpr float kBoundaryMargin = 30.0f;
// The upward speed a jump sets.
inline constexpr float kJumpSpeed = 4.6f;

// One frame of movement: recomputes `ladder_grip` of every entity with Base, CharacterController
// and Physics, then updates the camera, velocity, acceleration, `can_jump` and `use_stairs` of
// `player` (which must have Player, Base, Physics and CharacterController; fatal otherwise).
void update(ecs::EntityStore& world, ecs::Entity player, const terrain_data::TerrainData& terrain,
            const MovementContext& context, const player_input::PlayerInput& input);

}  // namespace game::system::player::movement
