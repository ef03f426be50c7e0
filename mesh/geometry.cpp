#include "mesh/geometry.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"

namespace mesh {

void update_bounds(DefaultGeometry& mesh) {
  constexpr float kMax = 3.4028235e38f;
  glm::vec3 lo, hi;
  if (!mesh.indices.empty()) {
    lo = glm::vec3(kMax);
    hi = glm::vec3(-kMax);
  } else {
    lo = glm::vec3(-1000.0f);
    hi = glm::vec3(-999.0f);
  }
  for (const vertex::DefaultVertex& v : mesh.vertices) {
    lo = base::fmin(lo, v.position);
    hi = base::fmax(hi, v.position);
  }
  mesh.bounds = base::types::Aabb3{lo, hi};
}

std::expected<void, std::string> check_indices(std::span<const std::uint32_t> indices, std::size_t vertex_count) {
  for (std::size_t i = 0; i < indices.size(); ++i)
    if (indices[i] >= vertex_count)
      return std::unexpected(
          fmt::format("index {} at position {} is outside the {} vertices", indices[i], i, vertex_count));
  return {};
}

UploadableGeometry make_uploadable(DefaultGeometry&& mesh) {
  return UploadableGeometry{
      .indices = std::move(mesh.indices),
      .vertices = std::move(mesh.vertices),
      .bounds = mesh.bounds,
      .topology = mesh.topology,
  };
}

ChunkMap<UploadableGeometry> chunked_geometry(ChunkMap<DefaultGeometry> chunks) {
  ChunkMap<UploadableGeometry> result;
  for (auto& [chunk, pieces] : chunks) {
    std::vector<std::pair<UploadableGeometry, float>> converted;
    converted.reserve(pieces.size());
    for (auto& [piece, distance] : pieces) converted.emplace_back(make_uploadable(std::move(piece)), distance);
    result.emplace_hint(result.end(), chunk, std::move(converted));
  }
  return result;
}

}  // namespace mesh
