// game/test/physics_worlds.hpp
// Small voxel worlds for the collision and physics tests. Collision reads only the terrain's
// cell grid, so the worlds leave moisture and water empty.
#pragma once

#include <cstddef>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "game/physics/shape.hpp"
#include "game/terrain_data.hpp"

namespace game::test {

using World = terrain_data::TerrainData;

// The player's body.
inline const physics::shape::Shape kPlayer = physics::shape::Box{{0.2f, 0.7f, 0.2f}};

// A world of Air of the given size.
inline World air_world(std::size_t nx, std::size_t ny, std::size_t nz) {
  World world;
  world.material = base::Array3<base::terrain_cell::TerrainCell>({nx, ny, nz}, base::terrain_cell::TerrainCell::Air);
  return world;
}

// Sets every cell from lo to hi, hi excluded.
inline void fill(World& world, base::types::IVec3 lo, base::types::IVec3 hi, base::terrain_cell::TerrainCell cell) {
  for (int x = lo.x; x < hi.x; ++x)
    for (int y = lo.y; y < hi.y; ++y)
      for (int z = lo.z; z < hi.z; ++z) world.material(x, y, z) = cell;
}

// A 16 × 10 × 16 world with a concrete floor one voxel thick (its top at y = 0.32).
inline World floor_world() {
  World world = air_world(16, 10, 16);
  fill(world, {0, 0, 0}, {16, 1, 16}, base::terrain_cell::TerrainCell::Concrete);
  return world;
}

}  // namespace game::test
