// libvirid/plant/underground_internal.hpp
// Helpers shared by the root and rhizome growth phases: the terrain lookups of a world
// position, the random draws of a growing tip and the tip's placement search. Used on the plant
// worker's thread inside the garden step; the draws come from that thread's generator.
#pragma once

#include <cmath>
#include <optional>

#include "base/random.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "base/utility.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::plant::detail {

using base::types::Vec3;

// The soil moisture of the voxel that holds `p`, or none when the voxel is outside the terrain.
// A position whose voxel does not convert is fatal.
inline std::optional<float> moisture_at(const terrain::Terrain& terrain, const Vec3& p) {
  const base::types::IVec3 v = base::types::world_to_voxel(p);
  if (!terrain.moisture.contains(v)) return std::nullopt;
  return terrain.moisture(static_cast<std::size_t>(v.x), static_cast<std::size_t>(v.y), static_cast<std::size_t>(v.z));
}

// Whether the voxel that holds `p` lies inside the terrain and is Soil.
inline bool is_soil(const terrain::Terrain& terrain, const Vec3& p) {
  const base::types::IVec3 v = base::types::world_to_voxel(p);
  return terrain.cells.contains(v) &&
         terrain.cells(static_cast<std::size_t>(v.x), static_cast<std::size_t>(v.y), static_cast<std::size_t>(v.z)) ==
             base::terrain_cell::TerrainCell::Soil;
}

// v / |v|, or `fallback` when that is not finite (a zero vector).
inline Vec3 normalise_or(const Vec3& v, const Vec3& fallback) {
  const Vec3 n = v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : fallback;
}

// A random horizontal unit direction: a random vector of half-width 1 with its y dropped (+x in
// the all but impossible case of a draw with x = z = 0).
inline Vec3 random_horizontal() {
  const Vec3 v = base::utility::random_vector(1.0f);
  return normalise_or(Vec3(v.x, 0.0f, v.z), Vec3(1.0f, 0.0f, 0.0f));
}

// The random factor of a tip's growth, uniform in [0.3, 1.0).
inline float growth_factor() { return base::utility::random_range(base::random::thread_rng(), 0.3f, 1.0f); }

// The first of at most ten candidates that `accept` takes: `start`, then start plus a fresh
// random offset of half-width 0.05 each time. None when all ten are refused.
template <typename Accept>
std::optional<Vec3> place_tip(const Vec3& start, Accept&& accept) {
  for (int i = 0; i < 10; ++i) {
    const Vec3 pos = i == 0 ? start : start + base::utility::random_vector(0.05f);
    if (accept(pos)) return pos;
  }
  return std::nullopt;
}

}  // namespace libvirid::plant::detail
