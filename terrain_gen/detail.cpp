/*
 * Turns the plan into voxels. fill_cell reads only the noise and the layout, and maps a voxel to a
 * layout cell through a noise-warped position divided by 5; it then shapes the voxel by that
 * cell's kind. fill_slab writes the results for one range of x. fill hands disjoint x ranges to
 * oneTBB tasks, so no two tasks write the same voxel. add_cuboid is run after the fill and
 * overwrites voxels in a box with ConcreteBox wherever its noise test passes.
 */
#include "terrain_gen/detail.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/numeric.hpp"

namespace terrain_gen::detail {

using base::terrain_cell::TerrainCell;

// q is the parabola 0.0184y² − 0.739y + 7.2, clamped to 0.1..0.9 and then halved. At y = 0, q =
// 7.2 clamps to 0.9, giving 0.45. At y = 20, q ≈ −0.22 clamps to 0.1, giving 0.05. The minimum of
// the parabola lies near y = 20.
float prof(int y) {
  const auto fy = static_cast<float>(y);
  const float q = (fy * -0.739f + (fy * 0.0184f) * fy) + 7.2f;
  return 0.5f * std::clamp(q, 0.1f, 0.9f);
}

Detail::Detail(std::uint32_t seed)
    : fbm(seed), cells({kWorldSize, kWorldSize, kWorldSize}, TerrainCell::Air) {}

TerrainCell Detail::fill_cell(const Layout& layout, int x, int y, int z) const {
  const double dx = x;
  const double dy = y;
  const double dz = z;
  // The x and z warps sample the same noise at offsets 1000 and 10000 apart, so the two axes get
  // unrelated shifts of up to three times the noise value.
  const double warp_x = fbm.get3(0.03 * dx + 1000.0, 0.03 * dy, 0.03 * dz);
  const double warp_z = fbm.get3(0.03 * dx + 10000.0, 0.03 * dy, 0.03 * dz);
  const auto gx = base::saturating_cast<std::uint32_t>((dx + 3.0 * warp_x) / 5.0);
  const auto gz = base::saturating_cast<std::uint32_t>((dz + 3.0 * warp_z) / 5.0);
  // A warped position that lands on or past cell 26 reads as Air instead of indexing outside the
  // 26 × 26 layout.
  if (gx >= kLayoutSize || gz >= kLayoutSize) return TerrainCell::Air;
  const LayoutCell& cell = layout.at({static_cast<int>(gx), static_cast<int>(gz)});
  switch (cell.kind) {
    case LayoutKind::Empty: return TerrainCell::Air;
    case LayoutKind::Terrace: {
      // The sum is in 64 bits so that 5 × level cannot overflow. For example, level 4 puts the top
      // at 54.
      const std::int64_t top = 5 * static_cast<std::int64_t>(cell.level) + 34;
      TerrainCell out = TerrainCell::Air;
      if (y <= top) {
        float value = static_cast<float>(fbm.get3(0.04 * dx, 0.03 * dy, 0.04 * dz)) + prof(y);
        // The top layer itself gets a bonus of 0.25, so it turns to concrete more often than the
        // noise alone would allow.
        if (y == top) value += 0.25f;
        if (value > 0.0f) out = TerrainCell::Concrete;
      }
      // Posts sit on an 8-voxel lattice and replace concrete or air up to three layers below the
      // top.
      if (y < top - 2 && x % 8 == 2 && z % 8 == 2) out = TerrainCell::Metal;
      return out;
    }
    case LayoutKind::Towers: {
      // band is constant across each five-layer slab. With gx and gz also constant over a layout
      // cell, the noise term is shared by that whole block. The cubic term then thins it with
      // height: about 0.375 is subtracted at y = 50 and about 1.84 at y = 85.
      const double band = std::floor(dy / 5.0);
      const double d = fbm.get3(0.2 * gx, 0.25 * band, 0.2 * gz) - 0.000003 * dy * dy * dy;
      return d > 0.0 ? TerrainCell::Concrete : TerrainCell::Air;
    }
    case LayoutKind::Ground: {
      // Soil appears only in columns where soil_top, about 19, exceeds concrete_top, about 16 ± 7.
      const float concrete_top = 7.0f * static_cast<float>(fbm.get2(0.1 * dx, 0.1 * dz)) + 16.0f;
      const float soil_top = static_cast<float>(fbm.get2(0.03 * dx, 0.03 * dz)) + 19.0f;
      const auto fy = static_cast<float>(y);
      if (fy < concrete_top) return TerrainCell::Concrete;
      if (fy < soil_top) return TerrainCell::Soil;
      return TerrainCell::Air;
    }
  }
  // This line is reached only by a kind value outside the four enumerators.
  return TerrainCell::Air;
}

// The clip keeps the one-voxel border and every layer from kFillTop up as the Air set by the
// constructor.
void Detail::fill_slab(const Layout& layout, int x_begin, int x_end) {
  x_begin = std::max(x_begin, 1);
  x_end = std::min(x_end, kWorldSize - 1);
  for (int x = x_begin; x < x_end; ++x)
    for (int y = 1; y < kFillTop; ++y)
      for (int z = 1; z < kWorldSize - 1; ++z)
        cells(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)) =
            fill_cell(layout, x, y, z);
}

void Detail::fill(const Layout& layout) {
  // The grain size is 1, so a range may be as small as a single x slab. Each range is a distinct
  // set of x values.
  tbb::parallel_for(tbb::blocked_range<int>(1, kWorldSize - 1, 1),
                    [&](const tbb::blocked_range<int>& r) { fill_slab(layout, r.begin(), r.end()); });
}

// The clip here is to 0..127, wider than the fill's 1..126, so a box can reach the border voxels.
// When a minimum exceeds its maximum, the loop on that axis does not run.
void Detail::add_cuboid(glm::ivec3 min, glm::ivec3 max) {
  min = glm::max(min, glm::ivec3(0));
  max = glm::min(max, glm::ivec3(kWorldSize - 1));
  for (int x = min.x; x <= max.x; ++x)
    for (int y = min.y; y <= max.y; ++y)
      for (int z = min.z; z <= max.z; ++z) {
        // The extra 0.5 makes these boxes denser than terrace concrete at the same height.
        const float value = static_cast<float>(fbm.get3(0.04 * x, 0.03 * y, 0.04 * z)) + prof(y) + 0.5f;
        if (value > 0.0f)
          cells(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)) =
              TerrainCell::ConcreteBox;
      }
}

}  // namespace terrain_gen::detail
