/*
 * Appends simple shapes to meshes: an axis-aligned box, an open eight-sided tube, a textured menu
 * rectangle and a transformed copy of another mesh. Each call adds its vertices after those
 * already present and offsets its indices by the number of the first new vertex, so calls can be
 * chained on one mesh.
 */
#include "mesh/primitives.hpp"

#include <array>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

namespace mesh {
namespace {

using vertex::DefaultVertex;

// Two triangles over corners 0 to 3 of a quad: (b, b+1, b+2) and (b+2, b+3, b).
void push_quad_indices(std::vector<std::uint32_t>& indices, std::uint32_t b) {
  indices.insert(indices.end(), {b, b + 1, b + 2, b + 2, b + 3, b});
}

}  // namespace

// Four vertices per face, 24 in all with 36 indices, so each face keeps its own flat normal.
// uv_rect's x and y are a corner of a square of side w; z is not read. Example: (0, 0, z, 0.5)
// gives corners (0, 0.5), (0.5, 0.5), (0.5, 0), (0, 0).
void add_cuboid(DefaultGeometry& mesh, glm::vec3 centre, glm::vec3 half, glm::vec4 uv_rect) {
  const glm::vec3 lo = centre - half;
  const glm::vec3 hi = centre + half;
  // Corner signs per face, vertex 0 to 3: false is centre - half, true is centre + half.
  struct Face {
    glm::vec3 normal;
    std::array<std::array<bool, 3>, 4> corners;
  };
  static constexpr bool m = false, p = true;
  static const std::array<Face, 6> kFaces = {{
      {{-1, 0, 0}, {{{m, m, p}, {m, p, p}, {m, p, m}, {m, m, m}}}},
      {{1, 0, 0}, {{{p, m, m}, {p, p, m}, {p, p, p}, {p, m, p}}}},
      {{0, -1, 0}, {{{m, m, m}, {p, m, m}, {p, m, p}, {m, m, p}}}},
      {{0, 1, 0}, {{{m, p, p}, {p, p, p}, {p, p, m}, {m, p, m}}}},
      {{0, 0, -1}, {{{m, p, m}, {p, p, m}, {p, m, m}, {m, m, m}}}},
      {{0, 0, 1}, {{{m, m, p}, {p, m, p}, {p, p, p}, {m, p, p}}}},
  }};
  const float ua = uv_rect.x, va = uv_rect.y, s = uv_rect.w;
  const std::array<glm::vec2, 4> uvs = {{{ua, va + s}, {ua + s, va + s}, {ua + s, va}, {ua, va}}};

  reserve_more(mesh.vertices, 24);
  reserve_more(mesh.indices, 36);
  for (const Face& face : kFaces) {
    // The base is taken before the face's four vertices are pushed, so the indices name them.
    push_quad_indices(mesh.indices, index_base(mesh));
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& c = face.corners[k];
      DefaultVertex v;
      v.position = {c[0] ? hi.x : lo.x, c[1] ? hi.y : lo.y, c[2] ? hi.z : lo.z};
      v.normal = face.normal;
      v.uv = uvs[k];
      v.color = vertex::kWhite;
      v.extra = vertex::kWhite;
      mesh.vertices.push_back(v);
    }
  }
}

// Two rings of nine vertices: the ninth repeats the first direction with u at the full
// circumference, so the texture does not wrap back across the seam. Eight quads make 48 indices;
// normals point radially outward and the ends are left open.
void add_cylinder(DefaultGeometry& mesh, glm::vec3 start, glm::vec3 end, glm::vec3 up) {
  // The local frame of the right-handed look-at view from start towards end: a local point
  // (px, py, 0) lies at start + px * r + py * w.
  const glm::vec3 d = end - start;
  const float length = std::sqrt(glm::dot(d, d));
  const glm::vec3 f = d * (1.0f / length);
  // r is perpendicular to the axis and to up; w completes the frame perpendicular to both.
  const glm::vec3 r = glm::normalize(glm::cross(f, up));
  const glm::vec3 w = glm::cross(r, f);
  // (sin 45k, cos 45k) for k = 0 .. 7, as single-precision constants.
  constexpr float h = 0.70710677f;
  static constexpr std::array<glm::vec2, 8> kDirections = {
      {{0, 1}, {h, h}, {1, 0}, {h, -h}, {0, -1}, {-h, -h}, {-1, 0}, {-h, h}}};
  constexpr float kCircumference = 0.18849556f;  // 2 pi times the radius

  const std::uint32_t b = index_base(mesh);
  reserve_more(mesh.vertices, 18);
  reserve_more(mesh.indices, 48);
  for (int ring = 0; ring < 2; ++ring) {
    for (std::uint32_t k = 0; k <= 8; ++k) {
      const glm::vec2 q = kDirections[k % 8];
      const glm::vec3 normal = q.x * r + q.y * w;
      DefaultVertex v;
      v.position = start + (kCylinderRadius * q.x) * r + (kCylinderRadius * q.y) * w;
      // The second ring is moved by the whole axis, so it sits at end.
      if (ring == 1) v.position += d;
      v.normal = normal;
      // u is k eighths of the circumference, from 0 to kCircumference; v is the distance along the
      // axis, 0 or length.
      v.uv = {static_cast<float>(k) * 0.125f * kCircumference, ring == 1 ? length : 0.0f};
      v.color = vertex::kWhite;
      v.extra = vertex::kWhite;
      mesh.vertices.push_back(v);
    }
  }
  // Vertex k of the first ring is b + k and of the second b + 9 + k; quad k is (k, k+1, k+10) and
  // (k, k+10, k+9).
  for (std::uint32_t k = 0; k < 8; ++k)
    mesh.indices.insert(mesh.indices.end(), {b + k, b + k + 1, b + k + 10, b + k, b + k + 10, b + k + 9});
}

void add_rect(MenuGeometry& mesh, float xa, float ya, float xb, float yb, float ua, float va, float ub,
              float vb, std::uint32_t color) {
  // The base is read before the resize, so the indices write_rect fills point at the four new
  // vertices.
  const std::uint32_t b = index_base(mesh);
  const std::size_t first_index = mesh.indices.size();
  mesh.vertices.resize(mesh.vertices.size() + 4);
  mesh.indices.resize(first_index + 6);
  write_rect(&mesh.vertices[b], &mesh.indices[first_index], b, xa, ya, xb, yb, ua, va, ub, vb, color);
}

void add_mesh(DefaultGeometry& mesh, const DefaultGeometry& source, const glm::mat4& transform, float scale,
              std::uint32_t extra) {
  const std::size_t vertex_count = source.vertices.size();
  const std::size_t index_count = source.indices.size();
  // Checked before offsetting, since every copied index has b added in u32.
  base::check(mesh.vertices.size() + vertex_count <= UINT32_MAX, "placed mesh outgrows u32 indices");
  const auto b = static_cast<std::uint32_t>(mesh.vertices.size());
  // Normals are turned by the upper-left 3x3 of transform and not rescaled afterwards.
  const glm::mat3 rotation(transform);
  // Reserve first and read by position, so that placing a mesh into itself reads stable storage.
  reserve_more(mesh.vertices, vertex_count);
  reserve_more(mesh.indices, index_count);
  // vertex_count was read before any push, so placing a mesh into itself copies only its original
  // vertices; scale is applied before transform, and the position is divided by w.
  for (std::size_t i = 0; i < vertex_count; ++i) {
    const DefaultVertex& from = source.vertices[i];
    const glm::vec3 p = scale * from.position;
    const glm::vec4 placed = transform * glm::vec4(p, 1.0f);
    DefaultVertex v;
    v.position = glm::vec3(placed) * (1.0f / placed.w);
    v.normal = rotation * from.normal;
    v.uv = from.uv;
    v.color = from.color;
    v.extra = extra;
    mesh.vertices.push_back(v);
  }
  // Each source index is shifted by b to name its copied vertex.
  for (std::size_t i = 0; i < index_count; ++i) mesh.indices.push_back(source.indices[i] + b);
}

}  // namespace mesh
