#include "mesh/terrain/soil.hpp"

#include "mesh/passes.hpp"

namespace mesh::terrain::soil {

namespace {
// The kinds a soil face is drawn towards: Air, Walkway and the beams (soil hides the face).
constexpr std::uint32_t kSoilFaceNeighbours = 0x7401;

// Whether one of the cells above and beside-above is open, read in this order up to the first.
bool open_above(const CellGrid& cells, Voxel v) {
  static constexpr std::array<Voxel, 5> kAbove = {{{0, 1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 1, 1}, {0, 1, -1}}};
  for (const Voxel& d : kAbove)
    if (in_set(kExposing, cell_at(cells, v + d))) return true;
  return false;
}
}  // namespace

Soil::Soil() : Soil(tiles::load_models(kModelFile), kModelFile) {}

Soil::Soil(ModelMeshes models, std::string_view file) : tiles_(tiles::take_tiles(models, file)) {}

std::optional<DefaultGeometry> Soil::do_voxel(const CellGrid& cells, Voxel v) const {
  if (cell_at(cells, v) != TerrainCell::Soil) return std::nullopt;
  const float variation = voxel_variation(v);
  DefaultGeometry mesh;
  if (open_above(cells, v)) {
    const std::uint32_t mask =
        tiles::neighbourhood_mask(cells, v, [](TerrainCell c) { return c == TerrainCell::Soil; });
    tiles::add_tile(mesh, tiles_[tiles::tile_index(mask)], v, variation, relief_, tiles::TileExtra::VoxelCoordinates);
  }
  const auto open = [&](int dx, int dy, int dz) {
    return in_set(kSoilFaceNeighbours, cell_at(cells, v + Voxel{dx, dy, dz}));
  };
  std::uint32_t mask = 0;
  if (open(-1, 0, 0)) mask |= kFaceNegX;
  if (open(1, 0, 0)) mask |= kFacePosX;
  if (open(0, -1, 0)) mask |= kFaceNegY;
  if (open(0, 0, -1)) mask |= kFaceNegZ;
  if (open(0, 0, 1)) mask |= kFacePosZ;
  add_faces_from_mask(mesh, mask, v, 0x000000FFu, base::terrain_cell::uv(TerrainCell::Soil, variation));
  update_triangle_normals(mesh);
  update_triangle_tangents(mesh);
  return mesh;
}

}  // namespace mesh::terrain::soil
