// game/game_internal.hpp
// Pieces of the game's construction and intake that tests check on their own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "libvirid/garden.hpp"
#include "mesh/geometry.hpp"
#include "game/ecs.hpp"
#include "game/material.hpp"
#include "game/terrain_data.hpp"
#include "game/update_loop/messages.hpp"

namespace game {
class Game;
}

namespace game::detail {

// The save's writing step: the game's state with the worker's `garden` into both files of the
// save, swapped into place as one unit. The error names the step's file.
std::expected<void, std::string> write_game_save(Game& game, libvirid::garden::Garden garden);
// The entity rows and the material table a save holds: only the materials the saved entities
// use, numbered densely in the order the rows use them (the numbering a load gives them), so a
// loaded game saves the bytes it was loaded from. The rows are checked as a load checks them
// (with the `player`, the `garden` and the world of `terrain` that go with them): the error names
// an entity whose material is missing or unusable, or the entity and field a load would refuse.
struct SavedRows {
  std::string rows;
  material::MaterialStore materials;
};
std::expected<SavedRows, std::string> saved_rows(const ecs::EntityStore& world, const material::MaterialStore& materials,
                                                 ecs::Entity player, const libvirid::garden::Garden& garden,
                                                 const terrain_data::TerrainData& terrain);
// The intake of the worker's garden copy: writes the save the game waits for, records its
// outcome in save_error and ends the wait. A copy that comes after the wait gave up is dropped.
void take_save_garden(Game& game, libvirid::garden::Garden garden);
// Takes in one message of the plant worker, as Game::handle_data_rx does for each.
void handle_data(Game& game, update_loop::DrawData message);

// The packed RGBA colour of a cell in the renderer's voxel volume.
std::uint32_t voxel_colour(base::terrain_cell::TerrainCell cell);
// The colour volume of a whole grid, in one pass.
base::Array3<std::uint32_t> voxel_colours(const base::Array3<base::terrain_cell::TerrainCell>& cells);
// The flat water grid at y = 0 over nx × nz cells.
mesh::DefaultGeometry near_water_mesh(int nx, int nz);
// The four levels of the far-water plane with their distances 30, 60, 120 and 9999.
std::vector<std::pair<mesh::UploadableGeometry, float>> far_water_levels(int nx, int nz);

// Where a fallen leaf lies: from eye `e`, the tilted normal `n` and the spin direction `t`, the
// inverse of the look-at view from e towards e + n × t with up n.
glm::mat4 leaf_transform(glm::vec3 e, glm::vec3 n, glm::vec3 t);

// The chunk of a cell: the cell divided by 16 on each axis, rounding toward zero.
glm::ivec3 dead_leaf_chunk(glm::ivec3 cell);

}  // namespace game::detail
