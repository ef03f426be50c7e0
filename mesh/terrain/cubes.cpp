/*
 * Builds the block layer's per-voxel meshes. face_mask sets one bit per neighbour whose kind is in
 * kExposing. build_faces turns those bits into textured quads, using the kind's atlas tile picked
 * by voxel_variation, then runs the tangent pass. do_voxel, draws, build and size all derive faces
 * from the same mask, so their counts agree.
 */
#include "mesh/terrain/cubes.hpp"

#include <bit>

#include "mesh/passes.hpp"

namespace mesh::terrain::cubes {

namespace {

// The faces of cube voxel `v` towards open neighbours, read in the order x-1, x+1, y-1, y+1,
// z-1, z+1.
template <class Grid>
std::uint32_t face_mask(const Grid& cells, Voxel v) {
  const auto open = [&](int dx, int dy, int dz) { return in_set(kExposing, cell_at(cells, v + Voxel{dx, dy, dz})); };
  std::uint32_t mask = 0;
  if (open(-1, 0, 0)) mask |= kFaceNegX;
  if (open(1, 0, 0)) mask |= kFacePosX;
  if (open(0, -1, 0)) mask |= kFaceNegY;
  if (open(0, 1, 0)) mask |= kFacePosY;
  if (open(0, 0, -1)) mask |= kFaceNegZ;
  if (open(0, 0, 1)) mask |= kFacePosZ;
  return mask;
}

// The faces of `mask` of a voxel of `kind` at `v` into `mesh`.
void build_faces(DefaultGeometry& mesh, TerrainCell kind, std::uint32_t mask, Voxel v) {
  const auto faces = static_cast<std::size_t>(std::popcount(mask));
  mesh.vertices.reserve(4 * faces);
  mesh.indices.reserve(6 * faces);
  const glm::vec4 rect = base::terrain_cell::uv(kind, voxel_variation(v));
  // Packs the low byte of each coordinate, with alpha 255; for example, voxel (3, 300, -1) gives
  // bytes 3, 44, 255, 255.
  const std::uint32_t color = (static_cast<std::uint32_t>(v.x) & 255u) | (static_cast<std::uint32_t>(v.y) & 255u) << 8 |
                              (static_cast<std::uint32_t>(v.z) & 255u) << 16 | 255u << 24;
  add_faces_from_mask(mesh, mask, v, color, rect);
  update_triangle_tangents(mesh);
}

}  // namespace

std::optional<DefaultGeometry> Cubes::do_voxel(const CellGrid& cells, Voxel v) const {
  const TerrainCell kind = cell_at(cells, v);
  // Open kinds yield nullopt rather than an empty mesh.
  if (in_set(kExposing, kind)) return std::nullopt;
  const std::uint32_t mask = face_mask(cells, v);
  if (mask == 0) return std::nullopt;
  DefaultGeometry mesh;
  build_faces(mesh, kind, mask, v);
  return mesh;
}

bool Cubes::draws_kind(TerrainCell kind) const { return !in_set(kExposing, kind); }

bool Cubes::draws(const Neighbourhood& n) const {
  return draws_kind(cell_at(n, n.centre)) && face_mask(n, n.centre) != 0;
}

void Cubes::build(const Neighbourhood& n, DefaultGeometry& mesh) const {
  mesh.vertices.clear();
  mesh.indices.clear();
  const TerrainCell kind = cell_at(n, n.centre);
  // The mesh was cleared first, so an open kind leaves it empty; a zero mask appends no faces.
  if (!draws_kind(kind)) return;
  build_faces(mesh, kind, face_mask(n, n.centre), n.centre);
}

MeshSize Cubes::size(const Neighbourhood& n) const {
  if (!draws_kind(cell_at(n, n.centre))) return {};
  // For example, three open faces count as 12 vertices and 18 indices, matching what build_faces
  // appends.
  const auto faces = static_cast<std::uint64_t>(std::popcount(face_mask(n, n.centre)));
  return {4 * faces, 6 * faces};
}

}  // namespace mesh::terrain::cubes
