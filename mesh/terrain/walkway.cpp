#include "mesh/terrain/walkway.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"
#include "mesh/terrain/turns.hpp"

namespace mesh::terrain::walkway {

namespace {
// Air and the beams do not join a walkway; blocks, soil and other walkways do.
constexpr std::uint32_t kNotJoining = 0x7001;

// A walkway draws its tile and supports only where the cells above it are open to the air.
template <class Grid>
bool open_to_air(const Grid& cells, Voxel v) {
  return tiles::open_above(cells, v, [](TerrainCell c) { return c == TerrainCell::Air; });
}

// The tile and supports of walkway voxel `v`, whose top is open, then the passes.
template <class Grid>
void build_walkway(DefaultGeometry& mesh, const Grid& cells, Voxel v, const std::vector<DefaultGeometry>& tiles,
                   const DefaultGeometry& support, const tiles::Relief& relief) {
  const float variation = voxel_variation(v);
  if (open_to_air(cells, v)) {
    const std::uint32_t mask =
        tiles::neighbourhood_mask(cells, v, [](TerrainCell c) { return !in_set(kNotJoining, c); });
    tiles::add_tile(mesh, tiles[tiles::tile_index(mask)], v, variation, relief, tiles::TileExtra::FromModel);

    // Supports towards blocks, in the order +z, +x, -z, -x.
    struct Side {
      Voxel offset;
      Turn turn;
    };
    static constexpr std::array<Side, 4> kSides = {{
        {{0, 0, 1}, Turn::R1}, {{1, 0, 0}, Turn::R0}, {{0, 0, -1}, Turn::R3}, {{-1, 0, 0}, Turn::R2}}};
    const glm::mat4 to_centre = glm::translate(glm::mat4(1.0f), voxel_centre(v));
    for (const Side& side : kSides)
      if (!in_set(kExposing, cell_at(cells, v + side.offset)))
        add_mesh(mesh, support, to_centre * turn_matrix(side.turn), 1.0f, vertex::kWhite);
  }
  update_triangle_normals(mesh);
  update_triangle_tangents(mesh);
}

}  // namespace

Walkway::Walkway()
    : Walkway(tiles::load_models(kTileFile), kTileFile, tiles::load_models(kSupportFile), kSupportFile) {}

Walkway::Walkway(ModelMeshes tiles, std::string_view tile_file, ModelMeshes support, std::string_view support_file)
    : tiles_(tiles::take_tiles(tiles, tile_file)), support_(tiles::take_mesh(support, kSupportMesh, support_file)) {}

std::optional<DefaultGeometry> Walkway::do_voxel(const CellGrid& cells, Voxel v) const {
  if (cell_at(cells, v) != TerrainCell::Walkway) return std::nullopt;
  DefaultGeometry mesh;
  build_walkway(mesh, cells, v, tiles_, support_, relief_);
  return mesh;
}

bool Walkway::draws_kind(TerrainCell kind) const { return kind == TerrainCell::Walkway; }

bool Walkway::draws(const Neighbourhood& n) const {
  if (cell_at(n, n.centre) != TerrainCell::Walkway || !open_to_air(n, n.centre)) return false;
  // The tile is drawn, and the supports when a model is empty but blocks stand beside.
  const std::uint32_t mask =
      tiles::neighbourhood_mask(n, n.centre, [](TerrainCell c) { return !in_set(kNotJoining, c); });
  const DefaultGeometry& tile = tiles_[tiles::tile_index(mask)];
  if (!tile.vertices.empty() || !tile.indices.empty()) return true;
  if (support_.vertices.empty() && support_.indices.empty()) return false;
  for (const Voxel d : {Voxel{0, 0, 1}, Voxel{1, 0, 0}, Voxel{0, 0, -1}, Voxel{-1, 0, 0}})
    if (!in_set(kExposing, cell_at(n, n.centre + d))) return true;
  return false;
}

void Walkway::build(const Neighbourhood& n, DefaultGeometry& mesh) const {
  mesh.vertices.clear();
  mesh.indices.clear();
  if (cell_at(n, n.centre) != TerrainCell::Walkway) return;
  build_walkway(mesh, n, n.centre, tiles_, support_, relief_);
}

MeshSize Walkway::size(const Neighbourhood& n) const {
  if (cell_at(n, n.centre) != TerrainCell::Walkway || !open_to_air(n, n.centre)) return {};
  const std::uint32_t mask =
      tiles::neighbourhood_mask(n, n.centre, [](TerrainCell c) { return !in_set(kNotJoining, c); });
  MeshSize out = size_of(tiles_[tiles::tile_index(mask)]);
  const MeshSize support = size_of(support_);
  for (const Voxel d : {Voxel{0, 0, 1}, Voxel{1, 0, 0}, Voxel{0, 0, -1}, Voxel{-1, 0, 0}})
    if (!in_set(kExposing, cell_at(n, n.centre + d))) out += support;
  return out;
}

}  // namespace mesh::terrain::walkway
