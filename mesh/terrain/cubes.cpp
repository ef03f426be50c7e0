#include "mesh/terrain/cubes.hpp"

#include <bit>

#include "mesh/passes.hpp"

namespace mesh::terrain::cubes {

std::optional<DefaultGeometry> Cubes::do_voxel(const CellGrid& cells, Voxel v) const {
  const TerrainCell kind = cell_at(cells, v);
  if (in_set(kExposing, kind)) return std::nullopt;
  const auto open = [&](int dx, int dy, int dz) { return in_set(kExposing, cell_at(cells, v + Voxel{dx, dy, dz})); };
  std::uint32_t mask = 0;
  if (open(-1, 0, 0)) mask |= kFaceNegX;
  if (open(1, 0, 0)) mask |= kFacePosX;
  if (open(0, -1, 0)) mask |= kFaceNegY;
  if (open(0, 1, 0)) mask |= kFacePosY;
  if (open(0, 0, -1)) mask |= kFaceNegZ;
  if (open(0, 0, 1)) mask |= kFacePosZ;
  if (mask == 0) return std::nullopt;

  DefaultGeometry mesh;
  const auto faces = static_cast<std::size_t>(std::popcount(mask));
  mesh.vertices.reserve(4 * faces);
  mesh.indices.reserve(6 * faces);
  const glm::vec4 rect = base::terrain_cell::uv(kind, voxel_variation(v));
  const std::uint32_t color = (static_cast<std::uint32_t>(v.x) & 255u) | (static_cast<std::uint32_t>(v.y) & 255u) << 8 |
                              (static_cast<std::uint32_t>(v.z) & 255u) << 16 | 255u << 24;
  add_faces_from_mask(mesh, mask, v, color, rect);
  update_triangle_tangents(mesh);
  return mesh;
}

}  // namespace mesh::terrain::cubes
