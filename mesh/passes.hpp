// mesh/passes.hpp
// Per-vertex surface data derived from a triangle-list mesh: area-weighted normals and tangent
// frames for normal mapping. Both read the indices three at a time; an index outside the vertex
// list is a fatal error, and a trailing partial triangle is not read.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "mesh/geometry.hpp"

namespace mesh {

// Adds each triangle's unnormalised face normal (twice its area) to the normals its three
// vertices already hold (they are not cleared first), then scales every vertex normal to unit
// length. A zero normal becomes non-finite.
void update_triangle_normals(DefaultGeometry& mesh);

// Rewrites every vertex's tangent from positions, normals and texture coordinates: per-triangle
// tangent directions accumulated per vertex, made orthogonal to the stored normal and normalised;
// w is the handedness (+1 or -1). Degenerate texture coordinates or an unused vertex give
// non-finite tangents.
void update_triangle_tangents(DefaultGeometry& mesh);

// Working storage of the fused pass below, kept by the caller so that repeated calls allocate
// nothing once it has grown.
struct TangentSums {
  std::vector<glm::vec3> t1;
  std::vector<glm::vec3> t2;
};

// update_triangle_normals followed by update_triangle_tangents in one walk over the triangles,
// with the same results bit for bit.
void update_triangle_normals_and_tangents(DefaultGeometry& mesh, TangentSums& sums);

}  // namespace mesh
