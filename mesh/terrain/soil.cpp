#include "mesh/terrain/soil.hpp"

#include <bit>

#include "mesh/passes.hpp"

namespace mesh::terrain::soil {

namespace {
// The kinds a soil face is drawn towards: Air, Walkway and the beams (soil hides the face).
constexpr std::uint32_t kSoilFaceNeighbours = 0x7401;

}  // namespace

Soil::Soil() : Soil(tiles::load_models(kModelFile), kModelFile) {}

Soil::Soil(ModelMeshes models, std::string_view file) : tiles_(tiles::take_tiles(models, file)) {}

std::optional<DefaultGeometry> Soil::do_voxel(const CellGrid& cells, Voxel v) const {
  if (cell_at(cells, v) != TerrainCell::Soil) return std::nullopt;
  const float variation = voxel_variation(v);
  const DefaultGeometry* tile = nullptr;
  if (tiles::open_above(cells, v, [](TerrainCell c) { return in_set(kExposing, c); })) {
    const std::uint32_t mask =
        tiles::neighbourhood_mask(cells, v, [](TerrainCell c) { return c == TerrainCell::Soil; });
    tile = &tiles_[tiles::tile_index(mask)];
  }
  const auto open = [&](int dx, int dy, int dz) {
    return in_set(kSoilFaceNeighbours, cell_at(cells, v + Voxel{dx, dy, dz}));
  };
  std::uint32_t faces = 0;
  if (open(-1, 0, 0)) faces |= kFaceNegX;
  if (open(1, 0, 0)) faces |= kFacePosX;
  if (open(0, -1, 0)) faces |= kFaceNegY;
  if (open(0, 0, -1)) faces |= kFaceNegZ;
  if (open(0, 0, 1)) faces |= kFacePosZ;

  DefaultGeometry mesh;
  const auto face_count = static_cast<std::size_t>(std::popcount(faces));
  mesh.vertices.reserve((tile != nullptr ? tile->vertices.size() : 0) + 4 * face_count);
  mesh.indices.reserve((tile != nullptr ? tile->indices.size() : 0) + 6 * face_count);
  if (tile != nullptr) tiles::add_tile(mesh, *tile, v, variation, relief_, tiles::TileExtra::VoxelCoordinates);
  add_faces_from_mask(mesh, faces, v, 0x000000FFu, base::terrain_cell::uv(TerrainCell::Soil, variation));
  update_triangle_normals(mesh);
  update_triangle_tangents(mesh);
  return mesh;
}

}  // namespace mesh::terrain::soil
