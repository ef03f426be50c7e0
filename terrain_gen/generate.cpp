/*
 * Runs one generation on a single Rng seeded with the whole seed, which drives the whole plan. The
 * noise is seeded with the seed's low 32 bits for the voxel fill. Three nested cuboids are then
 * stamped on the fountain's layout cell, and the player starts on top of them.
 */
#include "terrain_gen/generate.hpp"

#include <iostream>
#include <utility>

#include "base/utility.hpp"
#include "terrain_gen/detail.hpp"
#include "terrain_gen/layout.hpp"
#include "terrain_gen/rng.hpp"

namespace terrain_gen {

World generate_world() {
  const std::uint64_t seed = base::utility::random_index(kSeedBound);
  World world = generate_world_from_seed(seed, std::cout);
  std::cout.flush();
  return world;
}

World generate_world_from_seed(std::uint64_t seed, std::ostream& out) {
  Rng rng(seed);
  const Plan plan = plan_world(rng, out);
  detail::Detail detail(static_cast<std::uint32_t>(seed));
  detail.fill(plan.layout);
  // A layout cell spans 5 voxels, so the fountain cell's corner is at five times its index. The
  // cuboids are a 5 × 5 base up to y 38, a 3 × 3 step up to y 42 and a one-voxel spire up to y 50.
  // The start is the spire's top voxel.
  const int x = 5 * plan.fountain.x;
  const int z = 5 * plan.fountain.y;
  detail.add_cuboid({x, 35, z}, {x + 4, 38, z + 4});
  detail.add_cuboid({x + 1, 35, z + 1}, {x + 3, 42, z + 3});
  detail.add_cuboid({x + 2, 35, z + 2}, {x + 2, 50, z + 2});
  return World{std::move(detail.cells), {x + 2, 50, z + 2}, plan.retries};
}

}  // namespace terrain_gen
