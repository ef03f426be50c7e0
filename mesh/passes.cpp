#include "mesh/passes.hpp"

#include "base/profiler.hpp"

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

// The face normal of triangle t (its first index at t), added to its three vertices.
void add_face_normal(std::vector<vertex::DefaultVertex>& vertices, const std::uint32_t* tri) {
  const glm::vec3 p0 = vertices[tri[0]].position;
  const glm::vec3 n = glm::cross(vertices[tri[1]].position - p0, vertices[tri[2]].position - p0);
  vertices[tri[0]].normal += n;
  vertices[tri[1]].normal += n;
  vertices[tri[2]].normal += n;
}

// The tangent directions of one triangle, added to the sums of its three vertices.
void add_face_tangents(const std::vector<vertex::DefaultVertex>& vertices, const std::uint32_t* tri, glm::vec3* t1,
                       glm::vec3* t2) {
  const vertex::DefaultVertex &v0 = vertices[tri[0]], &v1 = vertices[tri[1]], &v2 = vertices[tri[2]];
  const glm::vec3 e1 = v1.position - v0.position;
  const glm::vec3 e2 = v2.position - v0.position;
  const float s1 = v1.uv.x - v0.uv.x, r1 = v1.uv.y - v0.uv.y;
  const float s2 = v2.uv.x - v0.uv.x, r2 = v2.uv.y - v0.uv.y;
  const float k = 1.0f / (s1 * r2 - s2 * r1);
  const glm::vec3 sdir = (r2 * e1 - r1 * e2) * k;
  const glm::vec3 tdir = (s1 * e2 - s2 * e1) * k;
  for (int j = 0; j < 3; ++j) {
    t1[tri[j]] += sdir;
    t2[tri[j]] += tdir;
  }
}

// The tangent of a vertex from its normal and tangent sums.
glm::vec4 finish_tangent(const glm::vec3& n, const glm::vec3& t1, const glm::vec3& t2) {
  const glm::vec3 t = t1 - n * (glm::dot(n, t1) / glm::dot(n, n));
  return glm::vec4(scale_to_unit(t), signum(glm::dot(glm::cross(t1, t2), n)));
}

}  // namespace

void update_triangle_normals(DefaultGeometry& mesh) {
  PROFILE_SCOPE("mesh::GeometryData::update_triangle_normals");
  require_valid_indices(mesh, "update_triangle_normals");
  const std::size_t triangle_end = mesh.indices.size() / 3 * 3;
  for (std::size_t t = 0; t < triangle_end; t += 3) add_face_normal(mesh.vertices, &mesh.indices[t]);
  for (vertex::DefaultVertex& v : mesh.vertices) v.normal = scale_to_unit(v.normal);
}

void update_triangle_tangents(DefaultGeometry& mesh) {
  PROFILE_SCOPE("mesh::GeometryData::update_triangle_tangents");
  require_valid_indices(mesh, "update_triangle_tangents");
  auto& vertices = mesh.vertices;
  std::vector<glm::vec3> t1(vertices.size(), glm::vec3(0.0f));
  std::vector<glm::vec3> t2(vertices.size(), glm::vec3(0.0f));
  const std::size_t triangle_end = mesh.indices.size() / 3 * 3;
  for (std::size_t t = 0; t < triangle_end; t += 3) add_face_tangents(vertices, &mesh.indices[t], t1.data(), t2.data());
  for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i].tangent = finish_tangent(vertices[i].normal, t1[i], t2[i]);
}

void update_triangle_normals_and_tangents(DefaultGeometry& mesh, TangentSums& sums) {
  require_valid_indices(mesh, "update_triangle_normals_and_tangents");
  auto& vertices = mesh.vertices;
  sums.t1.assign(vertices.size(), glm::vec3(0.0f));
  sums.t2.assign(vertices.size(), glm::vec3(0.0f));
  const std::size_t triangle_end = mesh.indices.size() / 3 * 3;
  for (std::size_t t = 0; t < triangle_end; t += 3) {
    add_face_normal(vertices, &mesh.indices[t]);
    add_face_tangents(vertices, &mesh.indices[t], sums.t1.data(), sums.t2.data());
  }
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    vertices[i].normal = scale_to_unit(vertices[i].normal);
    vertices[i].tangent = finish_tangent(vertices[i].normal, sums.t1[i], sums.t2[i]);
  }
}

}  // namespace mesh
