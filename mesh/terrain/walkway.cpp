#include "mesh/terrain/walkway.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"
#include "mesh/terrain/turns.hpp"

namespace mesh::terrain::walkway {

namespace {
// Air and the beams do not join a walkway; blocks, soil and other walkways do.
constexpr std::uint32_t kNotJoining = 0x7001;
}  // namespace

Walkway::Walkway()
    : Walkway(tiles::load_models(kTileFile), kTileFile, tiles::load_models(kSupportFile), kSupportFile) {}

Walkway::Walkway(ModelMeshes tiles, std::string_view tile_file, ModelMeshes support, std::string_view support_file)
    : tiles_(tiles::take_tiles(tiles, tile_file)), support_(tiles::take_mesh(support, kSupportMesh, support_file)) {}

std::optional<DefaultGeometry> Walkway::do_voxel(const CellGrid& cells, Voxel v) const {
  if (cell_at(cells, v) != TerrainCell::Walkway) return std::nullopt;
  const float variation = voxel_variation(v);
  DefaultGeometry mesh;
  if (tiles::open_above(cells, v, [](TerrainCell c) { return c == TerrainCell::Air; })) {
    const std::uint32_t mask =
        tiles::neighbourhood_mask(cells, v, [](TerrainCell c) { return !in_set(kNotJoining, c); });
    tiles::add_tile(mesh, tiles_[tiles::tile_index(mask)], v, variation, relief_, tiles::TileExtra::FromModel);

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
        add_mesh(mesh, support_, to_centre * turn_matrix(side.turn), 1.0f, vertex::kWhite);
  }
  update_triangle_normals(mesh);
  update_triangle_tangents(mesh);
  return mesh;
}

}  // namespace mesh::terrain::walkway
