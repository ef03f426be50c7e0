// game/ui/hud.hpp
// The in-game HUD, the interface state that is current while no view is open: it leaves the
// movement keys and the mouse to the player, draws the hotbar, casts the view ray, outlines the
// block or object the player looks at, runs the selected hotbar slot and opens the inventory or a
// container's view. Used on the game thread.
#pragma once

#include <glm/vec3.hpp>

#include "base/terrain_cell.hpp"
#include "base/utility.hpp"
#include "game/ecs.hpp"
#include "game/ui/ui_state.hpp"
#include "game/world_picking.hpp"
#include "mesh/geometry.hpp"

namespace game::ui {

class NoUiState final : public UiState {
 public:
  void update(Game& game, const player_input::PlayerInput& input) override;
  bool is_menu() const override { return false; }
};

// How far the view ray reaches, in world units.
inline constexpr float kReach = 10.0f;

// The view ray of the player: the camera's position and forward direction in the world.
base::utility::Ray view_ray(const Game& game);

// The one-frame highlight of what `hit` names, queued for removal in the same frame: for a block
// one entity with its own outline mesh (uploaded for it), for an object one "cursor/cursor"
// entity per collider box. Nothing for a miss or a gone object.
void highlight(Game& game, const world_picking::Hit& hit);

namespace detail {

// The outline mesh of the cell at `voxel` as seen from the face with normal `normal`, relative to
// the cell's centre: its collision box one per cent larger, faces towards the hit face more opaque.
mesh::DefaultGeometry block_outline(base::terrain_cell::TerrainCell cell, glm::ivec3 voxel, glm::vec3 normal);

}  // namespace detail

}  // namespace game::ui
