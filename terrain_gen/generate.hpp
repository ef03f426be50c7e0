// terrain_gen/generate.hpp
// The world generator: a 128 × 128 × 128 terrain of terraces, towers and ground around a
// stepped fountain, and the player's start voxel on the fountain's spire. It prints its layout,
// the fountain candidate count and its retries on standard output. Runs to the end on the
// calling thread (the voxel fill spreads over the oneTBB pool); nothing is kept between calls.
#pragma once

#include <cstdint>
#include <ostream>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"

namespace terrain_gen {

struct World {
  base::Array3<base::terrain_cell::TerrainCell> cells;  // [x][y][z], y up
  glm::ivec3 start{0};                                  // the player's start voxel
  std::int32_t retries = 0;                             // layouts thrown away for want of a fountain site
};

// Seeds below this bound are what generate_world draws.
inline constexpr std::uint64_t kSeedBound = 1000000;

// A new world from a seed drawn from the calling thread's generator, printing to standard output.
World generate_world();

// The world of `seed`: the same seed gives the same printout and the same world. The random
// draws use the whole seed; the noise is seeded with its low 32 bits.
World generate_world_from_seed(std::uint64_t seed, std::ostream& out);

}  // namespace terrain_gen
