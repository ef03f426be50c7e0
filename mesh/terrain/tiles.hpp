// mesh/terrain/tiles.hpp
// What the soil and walkway processors share: the 48 top tiles of a model file, the choice of a
// tile from which of the eight horizontal neighbours join the voxel, the relief noise that lifts
// and lowers tile vertices, and placing a tile on a voxel. Immutable once built; the processors
// hold them and only read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/noise.hpp"
#include "mesh/model_file.hpp"
#include "mesh/terrain/processor.hpp"

namespace mesh::terrain::tiles {

// Tiles 0 to 47 of a tile set; tile 0 is never chosen.
inline constexpr std::size_t kTileCount = 48;

// The meshes of the GLB file `file`; a file that cannot be read is fatal, naming the file.
ModelMeshes load_models(std::string_view file);
// Moves the mesh `name` out of `models`; a missing name is fatal, naming the file and the mesh.
DefaultGeometry take_mesh(ModelMeshes& models, std::string_view name, std::string_view file);
// Moves the meshes "0" to "47" out of `models`, in that order.
std::vector<DefaultGeometry> take_tiles(ModelMeshes& models, std::string_view file);

// The neighbourhood mask of voxel `v` (in a cell grid or a Neighbourhood) over the cells at its level for which joins(kind) holds:
// bit 1 +x, bit 3 -z, bit 4 +z, bit 6 -x, and the corners only where both edges join: bit 0
// (+x, -z), bit 2 (+x, +z), bit 5 (-x, -z), bit 7 (-x, +z).
template <class Grid, class Joins>
std::uint32_t neighbourhood_mask(const Grid& cells, Voxel v, Joins joins) {
  const auto at = [&](int dx, int dz) { return joins(cell_at(cells, v + Voxel{dx, 0, dz})); };
  const bool px = at(1, 0), nz = at(0, -1), pz = at(0, 1), nx = at(-1, 0);
  const bool c0 = at(1, -1), c2 = at(1, 1), c5 = at(-1, -1), c7 = at(-1, 1);
  std::uint32_t mask = 0;
  if (px) mask |= 1u << 1;
  if (nz) mask |= 1u << 3;
  if (pz) mask |= 1u << 4;
  if (nx) mask |= 1u << 6;
  if (c0 && px && nz) mask |= 1u << 0;
  if (c2 && px && pz) mask |= 1u << 2;
  if (c5 && nx && nz) mask |= 1u << 5;
  if (c7 && nx && pz) mask |= 1u << 7;
  return mask;
}

// Whether is_open holds for one of the cells above and beside-above voxel `v`, read in the order
// (x, y+1, z), (x+1, y+1, z), (x-1, y+1, z), (x, y+1, z+1), (x, y+1, z-1) up to the first.
template <class Grid, class IsOpen>
bool open_above(const Grid& cells, Voxel v, IsOpen is_open) {
  static constexpr std::array<Voxel, 5> kAbove = {{{0, 1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 1, 1}, {0, 1, -1}}};
  for (const Voxel& d : kAbove)
    if (is_open(cell_at(cells, v + d))) return true;
  return false;
}

// The masks neighbourhood_mask can give, apart from 0, in ascending order: mask k of this list
// takes tile k + 1, mask 0 takes tile 47.
inline constexpr std::array<std::uint8_t, 46> kTileMasks = {
    2,   8,   10,  11,  16,  18,  22,  24,  26,  27,  30,  31,  64,  66,  72,  74,
    75,  80,  82,  86,  88,  90,  91,  94,  95,  104, 106, 107, 120, 122, 123, 126,
    127, 208, 210, 214, 216, 218, 219, 222, 223, 248, 250, 251, 254, 255};

// The tile of a neighbourhood mask. A mask the neighbourhood cannot produce is fatal.
std::size_t tile_index(std::uint32_t mask);

// The relief: six 2-D gradient-noise sources seeded 0 to 5 summed as a fractal whose amplitude
// is squared from octave to octave, scaled to a small vertical displacement.
class Relief {
 public:
  Relief();

  // The fractal sum at world position (wx, wz), in double precision.
  double sum(float wx, float wz) const;
  // The displacement of a tile vertex at (wx, wz): 0 for a vertex whose red byte is above 128
  // (it stays), else the scaled sum, capped at 0.017 upward and not capped downward.
  float displacement(float wx, float wz, std::uint32_t color) const;

 private:
  std::array<base::noise::Perlin, 6> sources_;
};

// How a placed tile vertex gets `extra` and `tangent`.
enum class TileExtra {
  VoxelCoordinates,  // extra (x, y, z, 0) as bytes; tangent copied (recomputed afterwards)
  FromModel,         // extra and tangent copied from the model
};

// Appends tile `tile` (local units around the voxel centre) to `mesh` at voxel `v`: indices
// unchanged, positions moved to the voxel with the relief added to y, texture coordinates
// projected along the model normal's axis onto the soil-top tiles (atlas column 0, row 4 plus
// the variation's row), normal and colour copied.
void add_tile(DefaultGeometry& mesh, const DefaultGeometry& tile, Voxel v, float variation, const Relief& relief,
              TileExtra extra);

}  // namespace mesh::terrain::tiles
