#include "game/terrain_data.hpp"

namespace base::cbor {

bool Codec<game::terrain_data::TerrainData>::read(Reader& r, game::terrain_data::TerrainData& v) {
  if (!detail::read_struct(r, v, {"struct", {}, "TerrainData"})) return false;
  const auto& shape = v.material.shape();
  if (v.moisture.shape() != shape || v.water2.column_indices().shape() != shape)
    return r.fail(ErrorKind::Custom, "terrain grids differ in shape");
  return true;
}

}  // namespace base::cbor
