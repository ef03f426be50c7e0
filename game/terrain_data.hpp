// game/terrain_data.hpp
// The voxel world's whole state: the cell of every voxel, a moisture value per voxel and the
// water columns. The game state owns exactly one and every edit of the world goes through it;
// each plant simulation step hands the plant worker a deep copy (a plain copy of this value), and
// a save writes it field by field. Used on the game thread; a copy belongs to the worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/cbor_checked.hpp"
#include "base/reflect.hpp"
#include "base/terrain_cell.hpp"
#include "game/water2.hpp"

namespace game::terrain_data {

// All three grids share one shape, the world's size in voxels. A copy copies each grid's
// elements in one block and the column store and edges element by element; copies share nothing.
struct TerrainData {
  base::Array3<base::terrain_cell::TerrainCell> material;
  base::Array3<float> moisture;
  water2::Water2 water2;

  bool operator==(const TerrainData&) const = default;

  // The world's size in voxels (x, y, z): the shape of the grids.
  glm::ivec3 size() const {
    return {static_cast<int>(material.nx()), static_cast<int>(material.ny()), static_cast<int>(material.nz())};
  }

  // Reading refuses a record whose grids differ in shape (the water model checks itself).
  std::optional<std::string> check_stored() const;

  static constexpr std::string_view record_name = "TerrainData";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("material", &TerrainData::material), field("moisture", &TerrainData::moisture),
                      field("water2", &TerrainData::water2)};
  }
};

}  // namespace game::terrain_data
