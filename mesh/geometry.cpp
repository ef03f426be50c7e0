#include "mesh/geometry.hpp"

#include <cmath>
#include <cstddef>

#include <xmmintrin.h>

#include <fmt/format.h>

#include "base/profiler.hpp"

namespace mesh {

void update_bounds(DefaultGeometry& mesh) {
  PROFILE_SCOPE("mesh::GeometryData::update_bounds");
  constexpr float kMax = 3.4028235e38f;
  glm::vec3 lo, hi;
  if (!mesh.indices.empty()) {
    lo = glm::vec3(kMax);
    hi = glm::vec3(-kMax);
  } else {
    lo = glm::vec3(-1000.0f);
    hi = glm::vec3(-999.0f);
  }
  // Per component, as std::fmin and std::fmax give it with a bound that is never NaN: a NaN
  // coordinate keeps the bound, and otherwise minps and maxps keep the bound only when it is
  // strictly below (above) the coordinate, so a tie of +0 and -0 takes the coordinate, as the
  // C library does. Four lanes per vertex: the position and the normal's x, which is ignored.
  static_assert(offsetof(vertex::DefaultVertex, position) == 0 && sizeof(vertex::DefaultVertex) >= 16);
  __m128 lo4 = _mm_setr_ps(lo.x, lo.y, lo.z, 0.0f), hi4 = _mm_setr_ps(hi.x, hi.y, hi.z, 0.0f);
  for (const vertex::DefaultVertex& v : mesh.vertices) {
    const __m128 p = _mm_loadu_ps(&v.position.x);
    const __m128 nan = _mm_cmpunord_ps(p, p);
    lo4 = _mm_or_ps(_mm_and_ps(nan, lo4), _mm_andnot_ps(nan, _mm_min_ps(lo4, p)));
    hi4 = _mm_or_ps(_mm_and_ps(nan, hi4), _mm_andnot_ps(nan, _mm_max_ps(hi4, p)));
  }
  alignas(16) float l[4], h[4];
  _mm_store_ps(l, lo4);
  _mm_store_ps(h, hi4);
  mesh.bounds = base::types::Aabb3{{l[0], l[1], l[2]}, {h[0], h[1], h[2]}};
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
