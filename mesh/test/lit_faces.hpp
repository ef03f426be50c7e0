// mesh/test/lit_faces.hpp
// A check over a mesh's triangles that the lit shaders can light every face: each vertex normal
// points the way of the triangles it belongs to, and each tangent is a finite unit vector across
// that normal with a handedness of +-1. A face whose texture coordinates collapse (no extent in
// texture space) gets non-finite tangents, which the lit pipelines turn into black.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <glm/geometric.hpp>

#include "mesh/geometry.hpp"

namespace mesh_test {

// Fails the calling test at the first vertex of `mesh` that breaks the rule above.
inline void expect_every_face_lit(const mesh::DefaultGeometry& mesh) {
  const auto& v = mesh.vertices;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const std::uint32_t* tri = &mesh.indices[t];
    const glm::vec3 face =
        glm::normalize(glm::cross(v[tri[1]].position - v[tri[0]].position, v[tri[2]].position - v[tri[0]].position));
    for (int k = 0; k < 3; ++k) {
      const mesh::vertex::DefaultVertex& vertex = v[tri[k]];
      ASSERT_GT(glm::dot(vertex.normal, face), 0.99f) << "triangle " << t / 3 << ", vertex " << tri[k];
      const glm::vec3 tangent(vertex.tangent);
      ASSERT_TRUE(std::isfinite(tangent.x) && std::isfinite(tangent.y) && std::isfinite(tangent.z))
          << "triangle " << t / 3 << ", vertex " << tri[k] << ": its face has no extent in texture space";
      ASSERT_NEAR(glm::length(tangent), 1.0f, 1e-4f) << "triangle " << t / 3 << ", vertex " << tri[k];
      ASSERT_NEAR(glm::dot(tangent, vertex.normal), 0.0f, 1e-4f) << "triangle " << t / 3 << ", vertex " << tri[k];
      ASSERT_EQ(std::abs(vertex.tangent.w), 1.0f) << "triangle " << t / 3 << ", vertex " << tri[k];
    }
  }
}

}  // namespace mesh_test
