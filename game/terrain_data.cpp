#include "game/terrain_data.hpp"

#include <fmt/format.h>

namespace game::terrain_data {

std::optional<std::string> TerrainData::check_stored() const {
  const auto& shape = material.shape();
  if (moisture.shape() != shape || water2.column_indices().shape() != shape)
    return "terrain data: the grids differ in shape";
  // Soaking sets a voxel's moisture to at most 1 and the daily spread mixes neighbours with
  // weights that sum to at most 1, so every voxel stays between 0 and 1; anything else (NaN
  // included) would reach the roots of every plant on the next day.
  const std::vector<float>& m = moisture.data();
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] >= 0.0f && m[i] <= 1.0f) continue;
    const std::size_t nz = shape[2], ny = shape[1];
    return fmt::format("terrain data: the moisture of voxel ({}, {}, {}) is {}, outside 0 to 1", i / (ny * nz),
                       i / nz % ny, i % nz, m[i]);
  }
  return std::nullopt;
}

}  // namespace game::terrain_data
