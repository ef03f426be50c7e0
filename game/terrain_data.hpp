// game/terrain_data.hpp
// The voxel world's whole state: the cell of every voxel, a moisture value per voxel and the
// water columns. The game state owns exactly one and every edit of the world goes through it;
// each plant simulation step hands the plant worker a deep copy (a plain copy of this value), and
// a save writes it field by field. Used on the game thread; a copy belongs to the worker.
#pragma once

#include <string_view>
#include <tuple>

#include "base/array3.hpp"
#include "base/cbor.hpp"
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

  static constexpr std::string_view record_name = "TerrainData";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("material", &TerrainData::material), field("moisture", &TerrainData::moisture),
                      field("water2", &TerrainData::water2)};
  }
};

}  // namespace game::terrain_data

namespace base::cbor {

// The declared fields; a record whose grids differ in shape is a read error.
template <>
struct Codec<game::terrain_data::TerrainData> {
  static void write(Writer& w, const game::terrain_data::TerrainData& v) { detail::write_fields_map(w, v); }
  static bool read(Reader& r, game::terrain_data::TerrainData& v);
};

}  // namespace base::cbor
