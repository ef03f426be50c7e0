/*
 * Builds the parts of a new game from its input terrain. The terrain's outer layer is cleared to
 * air first, then the requested start is moved to open room and the player is spawned there. Water
 * and a zeroed moisture grid of the same shape are made from the terrain before it moves into the
 * terrain data, and the garden is created from the species and moss tables before they move into
 * the parts. The one-argument create reads both tables from data and hands over to the
 * three-argument one.
 */
#include "game/new_game.hpp"

#include <algorithm>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "base/types.hpp"
#include "game/components.hpp"
#include "game/items/inventory.hpp"
#include "game/physics.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/system/player/movement.hpp"
#include "libvirid/utility.hpp"

namespace game {

// The start is a voxel index, scaled by kVoxelSize into world units; the same position is kept as
// start_position, and energy begins full at 10.
ecs::Entity spawn_player(ecs::EntityStore& world, glm::ivec3 start) {
  const glm::vec3 position = glm::vec3(start) * base::types::kVoxelSize;
  components::Base base{"player", glm::translate(glm::mat4(1.0f), position)};
  items::inventory::Inventory inventory{{}, 150};
  system::player::hotbar::Hotbar hotbar;
  components::Player player;
  player.camera.origin = {-1.6f, -1.0f, -1.6f};
  player.camera.fov = 45.0f;
  player.energy = 10.0f;
  player.max_energy = 10.0f;
  player.start_position = position;
  physics::Physics body;
  body.shape = physics::shape::Box{glm::vec3(0.2f, 0.7f, 0.2f)};
  body.use_stairs = true;
  body.sleep = false;
  return world.spawn(std::move(base), std::move(inventory), std::move(hotbar), std::move(player), std::move(body),
                     system::player::movement::CharacterController{});
}

// Visits every cell and sets each one on any face of the grid to Air; along an axis two cells or
// fewer thick, the whole grid becomes air.
void clear_border(base::Array3<base::terrain_cell::TerrainCell>& cells) {
  const std::size_t nx = cells.nx(), ny = cells.ny(), nz = cells.nz();
  for (std::size_t x = 0; x < nx; ++x)
    for (std::size_t y = 0; y < ny; ++y)
      for (std::size_t z = 0; z < nz; ++z)
        if (x == 0 || y == 0 || z == 0 || x + 1 == nx || y + 1 == ny || z + 1 == nz)
          cells(x, y, z) = base::terrain_cell::TerrainCell::Air;
}

NewGameParts NewGameParts::create(NewGameInput input) {
  auto species = libvirid::utility::read_species();
  auto moss = libvirid::utility::read_moss_species();
  return create(std::move(input), std::move(species), std::move(moss));
}

// Example on a 10×6×10 grid with start (0, 3, 12): x clamps to 1 and z to 8, y stays 3, and the
// scan climbs from y = 3 to the first y where y and y + 1 are both air. Above the grid counts as
// open, so at y = 5 only that cell needs to be air.
glm::ivec3 lift_start(const base::Array3<base::terrain_cell::TerrainCell>& cells, glm::ivec3 start) {
  const int nx = static_cast<int>(cells.nx()), ny = static_cast<int>(cells.ny()), nz = static_cast<int>(cells.nz());
  // With no cells nothing can be read, so the start is returned unchanged.
  if (nx == 0 || ny == 0 || nz == 0) return start;
  // Inside the grid, off its cleared outer layer where the grid is wide enough.
  auto inside = [](int v, int n) { return n > 2 ? std::clamp(v, 1, n - 2) : std::clamp(v, 0, n - 1); };
  start.x = inside(start.x, nx);
  start.z = inside(start.z, nz);
  start.y = std::clamp(start.y, 0, ny - 1);
  auto open = [&](int y) {
    return y >= ny || cells(static_cast<std::size_t>(start.x), static_cast<std::size_t>(y),
                            static_cast<std::size_t>(start.z)) == base::terrain_cell::TerrainCell::Air;
  };
  // The player's body is two voxels tall: the first voxel with open room for it, else the top.
  for (int y = start.y; y < ny; ++y)
    if (open(y) && open(y + 1)) return {start.x, y, start.z};
  return {start.x, ny - 1, start.z};
}

NewGameParts NewGameParts::create(NewGameInput input, libvirid::params::SpeciesTable species,
                                  libvirid::moss::MossTable moss_species) {
  NewGameParts parts;
  // Must run before lift_start so the lift sees the cleared layer it steps the player off.
  clear_border(input.terrain);
  parts.player = spawn_player(parts.world, lift_start(input.terrain, input.start));
  // Built from the terrain while it is still in the input, before the move below.
  water2::Water2 water(input.terrain);
  base::Array3<float> moisture(input.terrain.shape(), 0.0f);
  // Read before the next line moves the terrain out of the input.
  const auto shape = input.terrain.shape();
  parts.terrain_data = {std::move(input.terrain), std::move(moisture), std::move(water)};
  // Made from the tables before they are moved into the parts below.
  parts.garden = libvirid::garden::Garden::create(species, moss_species, shape);
  parts.species = std::move(species);
  parts.moss_species = std::move(moss_species);
  return parts;
}

}  // namespace game
