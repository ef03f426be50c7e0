// terrain_gen/detail.hpp
// The world generator's voxel stage: turns each layout cell into noise-shaped voxels (warped
// lookups into the plan, terraces with posts, towers, ground with soil) and fills the fountain's
// boxes. Every voxel depends on the noise and the plan only, so the fill runs in parallel on the
// oneTBB pool and gives the same bytes on any number of threads.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/noise.hpp"
#include "base/terrain_cell.hpp"
#include "terrain_gen/layout.hpp"

namespace terrain_gen::detail {

inline constexpr int kWorldSize = 128;  // voxels along each axis
inline constexpr int kFillTop = 96;     // the fill leaves every layer from here up as air

// The height profile that thins the terraces' noise: 0.45 low and high, 0.05 for y in 16..24.
float prof(int y);

class Detail {
 public:
  // The noise seeded with `seed` and a 128³ grid of Air.
  explicit Detail(std::uint32_t seed);

  // The cell the plan gives voxel (x, y, z) of the filled region (1..126, 1..95, 1..126).
  base::terrain_cell::TerrainCell fill_cell(const Layout& layout, int x, int y, int z) const;

  // Fills x from x_begin to x_end - 1 (clipped to 1..126) of the fill region on this thread.
  void fill_slab(const Layout& layout, int x_begin, int x_end);

  // Fills the whole region, the x slabs spread over the current oneTBB arena.
  void fill(const Layout& layout);

  // Sets the voxels of the inclusive box min..max (clipped to the grid) whose noise passes to
  // ConcreteBox and keeps the others; nothing when a minimum exceeds its maximum.
  void add_cuboid(glm::ivec3 min, glm::ivec3 max);

  base::noise::Fbm fbm;
  base::Array3<base::terrain_cell::TerrainCell> cells;
};

}  // namespace terrain_gen::detail
