/*
 * Meshes soil voxels in two steps. First, parts decides whether the voxel gets a top tile and
 * which side and bottom faces it shows; it reads a cell grid or a stored Neighbourhood alike
 * through the overloaded cell_at. Then build_parts turns that choice into geometry. do_voxel and
 * build both go through these steps, so they give the same mesh for the same neighbourhood, while
 * draws and size count the same parts without building.
 */
#include "mesh/terrain/soil.hpp"

#include <bit>

#include "mesh/passes.hpp"

namespace mesh::terrain::soil {

namespace {
// The kinds a soil face is drawn towards: Air, Walkway and the beams (soil hides the face).
constexpr std::uint32_t kSoilFaceNeighbours = 0x7401;

// The top tile of soil voxel `v` (null where its top is closed) and its side and bottom faces.
struct Parts {
  // Points into the processor's tiles_, so a Parts value is only usable while its Soil lives.
  const DefaultGeometry* tile = nullptr;
  std::uint32_t faces = 0;
};

template <class Grid>
Parts parts(const Grid& cells, Voxel v, const std::vector<DefaultGeometry>& tiles) {
  Parts p;
  // The tile is chosen from which same-level horizontal neighbours are soil, so open neighbours of
  // other kinds never join the tile.
  if (tiles::open_above(cells, v, [](TerrainCell c) { return in_set(kExposing, c); })) {
    const std::uint32_t mask =
        tiles::neighbourhood_mask(cells, v, [](TerrainCell c) { return c == TerrainCell::Soil; });
    p.tile = &tiles[tiles::tile_index(mask)];
  }
  const auto open = [&](int dx, int dy, int dz) {
    return in_set(kSoilFaceNeighbours, cell_at(cells, v + Voxel{dx, dy, dz}));
  };
  // There is no +y face: an open top is covered by the tile instead.
  if (open(-1, 0, 0)) p.faces |= kFaceNegX;
  if (open(1, 0, 0)) p.faces |= kFacePosX;
  if (open(0, -1, 0)) p.faces |= kFaceNegY;
  if (open(0, 0, -1)) p.faces |= kFaceNegZ;
  if (open(0, 0, 1)) p.faces |= kFacePosZ;
  return p;
}

void build_parts(DefaultGeometry& mesh, const Parts& p, Voxel v, const tiles::Relief& relief) {
  const float variation = voxel_variation(v);
  // Reserves exactly the tile's counts plus four vertices and six indices per face, the same
  // counts size returns.
  const auto face_count = static_cast<std::size_t>(std::popcount(p.faces));
  mesh.vertices.reserve((p.tile != nullptr ? p.tile->vertices.size() : 0) + 4 * face_count);
  mesh.indices.reserve((p.tile != nullptr ? p.tile->indices.size() : 0) + 6 * face_count);
  if (p.tile != nullptr) tiles::add_tile(mesh, *p.tile, v, variation, relief, tiles::TileExtra::VoxelCoordinates);
  add_faces_from_mask(mesh, p.faces, v, 0x000000FFu, base::terrain_cell::uv(TerrainCell::Soil, variation));
  // Normals and tangents are recomputed over the whole voxel mesh once both parts are in,
  // replacing the tangents add_tile copied from the model.
  update_triangle_normals(mesh);
  update_triangle_tangents(mesh);
}

}  // namespace

Soil::Soil() : Soil(tiles::load_models(kModelFile), kModelFile) {}

Soil::Soil(ModelMeshes models, std::string_view file) : tiles_(tiles::take_tiles(models, file)) {}

std::optional<DefaultGeometry> Soil::do_voxel(const CellGrid& cells, Voxel v) const {
  if (cell_at(cells, v) != TerrainCell::Soil) return std::nullopt;
  DefaultGeometry mesh;
  build_parts(mesh, parts(cells, v, tiles_), v, relief_);
  return mesh;
}

bool Soil::draws_kind(TerrainCell kind) const { return kind == TerrainCell::Soil; }

bool Soil::draws(const Neighbourhood& n) const {
  if (cell_at(n, n.centre) != TerrainCell::Soil) return false;
  const Parts p = parts(n, n.centre, tiles_);
  // A tile model may be empty; faces always draw.
  return p.faces != 0 || (p.tile != nullptr && (!p.tile->vertices.empty() || !p.tile->indices.empty()));
}

void Soil::build(const Neighbourhood& n, DefaultGeometry& mesh) const {
  mesh.vertices.clear();
  mesh.indices.clear();
  if (cell_at(n, n.centre) != TerrainCell::Soil) return;
  build_parts(mesh, parts(n, n.centre, tiles_), n.centre, relief_);
}

MeshSize Soil::size(const Neighbourhood& n) const {
  if (cell_at(n, n.centre) != TerrainCell::Soil) return {};
  const Parts p = parts(n, n.centre, tiles_);
  const auto faces = static_cast<std::uint64_t>(std::popcount(p.faces));
  MeshSize out{4 * faces, 6 * faces};
  if (p.tile != nullptr) out += size_of(*p.tile);
  return out;
}

}  // namespace mesh::terrain::soil
