#include "mesh/passes.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

namespace mesh {
namespace {

// Stops on the first index that does not name a vertex: the passes index the vertex list with them.
void require_valid_indices(const DefaultGeometry& mesh, std::string_view pass) {
  if (const auto valid = check_indices(mesh.indices, mesh.vertices.size()); !valid)
    base::fatal(fmt::format("{}: {}", pass, valid.error()));
}

glm::vec3 scale_to_unit(glm::vec3 v) { return v * (1.0f / std::sqrt(glm::dot(v, v))); }

// +1 for a positive value or +0, -1 for a negative value or -0, NaN for NaN.
float signum(float v) { return std::isnan(v) ? v : std::copysign(1.0f, v); }

}  // namespace

void update_triangle_normals(DefaultGeometry& mesh) {
  require_valid_indices(mesh, "update_triangle_normals");
  auto& vertices = mesh.vertices;
  const std::size_t triangle_end = mesh.indices.size() / 3 * 3;
  for (std::size_t t = 0; t < triangle_end; t += 3) {
    const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
    const glm::vec3 p0 = vertices[i0].position;
    const glm::vec3 n = glm::cross(vertices[i1].position - p0, vertices[i2].position - p0);
    vertices[i0].normal += n;
    vertices[i1].normal += n;
    vertices[i2].normal += n;
  }
  for (vertex::DefaultVertex& v : vertices) v.normal = scale_to_unit(v.normal);
}

void update_triangle_tangents(DefaultGeometry& mesh) {
  require_valid_indices(mesh, "update_triangle_tangents");
  auto& vertices = mesh.vertices;
  std::vector<glm::vec3> t1(vertices.size(), glm::vec3(0.0f));
  std::vector<glm::vec3> t2(vertices.size(), glm::vec3(0.0f));
  const std::size_t triangle_end = mesh.indices.size() / 3 * 3;
  for (std::size_t t = 0; t < triangle_end; t += 3) {
    const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
    const vertex::DefaultVertex &v0 = vertices[i0], &v1 = vertices[i1], &v2 = vertices[i2];
    const glm::vec3 e1 = v1.position - v0.position;
    const glm::vec3 e2 = v2.position - v0.position;
    const float s1 = v1.uv.x - v0.uv.x, r1 = v1.uv.y - v0.uv.y;
    const float s2 = v2.uv.x - v0.uv.x, r2 = v2.uv.y - v0.uv.y;
    const float k = 1.0f / (s1 * r2 - s2 * r1);
    const glm::vec3 sdir = (r2 * e1 - r1 * e2) * k;
    const glm::vec3 tdir = (s1 * e2 - s2 * e1) * k;
    for (const std::uint32_t i : {i0, i1, i2}) {
      t1[i] += sdir;
      t2[i] += tdir;
    }
  }
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const glm::vec3 n = vertices[i].normal;
    const glm::vec3 t = t1[i] - n * (glm::dot(n, t1[i]) / glm::dot(n, n));
    vertices[i].tangent = glm::vec4(scale_to_unit(t), signum(glm::dot(glm::cross(t1[i], t2[i]), n)));
  }
}

}  // namespace mesh
