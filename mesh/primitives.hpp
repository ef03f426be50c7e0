// mesh/primitives.hpp
// Ready-made primitives appended to an existing mesh: an axis-aligned box, a thin tube between
// two points, a screen rectangle of the text interface and a copy of another mesh placed by a
// matrix. Each appends its vertices at the end and offsets its indices by the vertex count
// before the call; none touches `bounds` or `topology`, and the 3-D ones leave `tangent` at 0
// (callers run the tangent pass where it matters).
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "mesh/geometry.hpp"

namespace mesh {

// The radius of the tube of add_cylinder, in world units.
inline constexpr float kCylinderRadius = 0.03f;

// An axis-aligned box around `centre` with half extents `half`: 24 vertices and 36 indices, the
// faces -X, +X, -Y, +Y, -Z, +Z, each counter-clockwise seen from outside. Every face gets the
// square texture tile at (uv_rect.x, uv_rect.y) of edge uv_rect.w; uv_rect.z is not read.
// `color` and `extra` are white.
void add_cuboid(DefaultGeometry& mesh, glm::vec3 centre, glm::vec3 half, glm::vec4 uv_rect);

// An open eight-sided tube of radius 0.03 from `start` to `end`, oriented by `up`: 18 vertices
// (two rings of nine, the ninth closing the texture seam) and 48 indices, facing outward.
// Texture coordinates are in world units: u around the circumference, v along the length.
// `up` parallel to the tube, or `start` equal to `end`, gives non-finite vertices.
void add_cylinder(DefaultGeometry& mesh, glm::vec3 start, glm::vec3 end, glm::vec3 up);

// A screen rectangle from (xa, ya) to (xb, yb) with texture corners (ua, va) and (ub, vb), all
// four vertices in `color` (RGBA8): 4 vertices and 6 indices.
void add_rect(MenuGeometry& mesh, float xa, float ya, float xb, float yb, float ua, float va, float ub,
              float vb, std::uint32_t color);

// The same rectangle written in place: its 4 vertices at `vertices` and its 6 indices (counting
// from `b`, the index of its first vertex) at `indices`. For builders that size a mesh once and
// fill it, which saves add_rect's growth checks in per-frame loops.
inline void write_rect(vertex::MenuVertex* vertices, std::uint32_t* indices, std::uint32_t b, float xa, float ya,
                       float xb, float yb, float ua, float va, float ub, float vb, std::uint32_t color) {
  vertices[0] = {{xa, ya}, color, {ua, va}};
  vertices[1] = {{xb, ya}, color, {ub, va}};
  vertices[2] = {{xb, yb}, color, {ub, vb}};
  vertices[3] = {{xa, yb}, color, {ua, vb}};
  indices[0] = b;
  indices[1] = b + 1;
  indices[2] = b + 2;
  indices[3] = b + 2;
  indices[4] = b + 3;
  indices[5] = b;
}

// A copy of `source` placed by `transform` after scaling it by `scale` around its own origin:
// positions through the full matrix with the homogeneous divide, normals through its upper-left
// 3x3 (not renormalised), uv and colour copied, `extra` set to `extra`. `source` may be `mesh`.
void add_mesh(DefaultGeometry& mesh, const DefaultGeometry& source, const glm::mat4& transform, float scale,
              std::uint32_t extra);

}  // namespace mesh
