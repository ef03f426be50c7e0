#include "game/terrain_data.hpp"

namespace game::terrain_data {

std::optional<std::string> TerrainData::check_stored() const {
  const auto& shape = material.shape();
  if (moisture.shape() != shape || water2.column_indices().shape() != shape)
    return "terrain data: the grids differ in shape";
  return std::nullopt;
}

}  // namespace game::terrain_data
