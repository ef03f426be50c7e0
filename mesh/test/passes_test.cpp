/*
 * Tests the passes that derive vertex normals and tangents from triangles. update_triangle_normals
 * adds area-weighted face normals to whatever the vertices already hold and then normalizes.
 * update_triangle_tangents derives each tangent and its handedness from the texture coordinates.
 * update_triangle_normals_and_tangents must give the same bytes as running those two in turn. An
 * index past the vertex list ends the process with exit code 101.
 */
#include "mesh/passes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

namespace {

using mesh::DefaultGeometry;
using mesh::vertex::DefaultVertex;

MATCHER_P(Near, expected, "") {
  // Compares componentwise within 1e-6 and works for any glm vector type, because the tolerance
  // vector is built from the type of expected.
  return glm::all(glm::lessThanEqual(glm::abs(arg - expected), decltype(expected)(1e-6f)));
}

// Uv and normal default to zero, so the normal pass starts from empty sums unless a test supplies
// a normal.
DefaultVertex vert(glm::vec3 p, glm::vec2 uv = {}, glm::vec3 n = {}) {
  DefaultVertex v;
  v.position = p;
  v.uv = uv;
  v.normal = n;
  return v;
}

TEST(TriangleNormals, SingleTriangleFacesItsWinding) {
  DefaultGeometry mesh;
  mesh.vertices = {vert({0, 0, 0}), vert({1, 0, 0}), vert({0, 1, 0})};
  mesh.indices = {0, 1, 2};
  mesh::update_triangle_normals(mesh);
  for (const DefaultVertex& v : mesh.vertices) EXPECT_EQ(v.normal, glm::vec3(0, 0, 1));
}

TEST(TriangleNormals, SharedVerticesWeightByArea) {
  // Triangle 0-1-2 has area 1 and faces +z; triangle 0-1-3 has area 2 and faces +y.
  DefaultGeometry mesh;
  mesh.vertices = {vert({0, 0, 0}), vert({1, 0, 0}), vert({0, 2, 0}), vert({0, 0, -4})};
  mesh.indices = {0, 1, 2, 0, 1, 3};
  mesh::update_triangle_normals(mesh);
  // Worked: the cross products are (1,0,0)×(0,2,0) = (0,0,2) and (1,0,0)×(0,0,-4) = (0,4,0). Their
  // lengths of 2 and 4 are twice the areas, and their sum (0,4,2) is normalized by √20.
  const glm::vec3 shared = glm::vec3(0, 4, 2) / std::sqrt(20.0f);
  EXPECT_THAT(mesh.vertices[0].normal, Near(shared));
  EXPECT_THAT(mesh.vertices[1].normal, Near(shared));
  EXPECT_EQ(mesh.vertices[2].normal, glm::vec3(0, 0, 1));
  EXPECT_EQ(mesh.vertices[3].normal, glm::vec3(0, 1, 0));
}

TEST(TriangleNormals, AddsToTheNormalsAlreadyHeld) {
  DefaultGeometry mesh;
  mesh.vertices = {vert({0, 0, 0}, {}, {1, 0, 0}), vert({1, 0, 0}), vert({0, 1, 0}), vert({5, 5, 5}, {}, {0, 3, 0})};
  mesh.indices = {0, 1, 2};
  mesh::update_triangle_normals(mesh);
  const float h = std::sqrt(0.5f);
  // The face's cross product (0,0,1) is added to the held (1,0,0), giving (1,0,1). Normalized,
  // that is (h,0,h).
  EXPECT_THAT(mesh.vertices[0].normal, Near(glm::vec3(h, 0, h)));
  EXPECT_EQ(mesh.vertices[3].normal, glm::vec3(0, 1, 0));  // unused: keeps its direction
  mesh::update_triangle_normals(mesh);                      // a second run moves it again
  EXPECT_THAT(mesh.vertices[0].normal, Near(glm::normalize(glm::vec3(h, 0, h + 1))));
}

// The quad faces +z and is split into triangles 0-1-2 and 2-3-0. Mirroring sets u to 1 − x, so u
// then grows toward −x.
DefaultGeometry unit_quad(bool mirrored) {
  DefaultGeometry mesh;
  const glm::vec3 corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const glm::vec3 c : corners)
    mesh.vertices.push_back(vert(c, {mirrored ? 1.0f - c.x : c.x, c.y}, {0, 0, 1}));
  mesh.indices = {0, 1, 2, 2, 3, 0};
  return mesh;
}

TEST(TriangleTangents, QuadTangentFollowsTheTexture) {
  struct Case {
    bool mirrored;
    glm::vec4 tangent;
  };
  // When u runs along +x the tangent is +x with handedness +1. When the texture is mirrored the
  // tangent is −x and the handedness flips to −1.
  for (const Case c : {Case{false, {1, 0, 0, 1}}, Case{true, {-1, 0, 0, -1}}}) {
    DefaultGeometry mesh = unit_quad(c.mirrored);
    mesh::update_triangle_tangents(mesh);
    for (const DefaultVertex& v : mesh.vertices) EXPECT_EQ(v.tangent, c.tangent) << c.mirrored;
  }
}

TEST(TriangleTangents, OrthogonalToTheStoredNormal) {
  DefaultGeometry mesh = unit_quad(false);
  // The normals are tilted away from the face's +z, so the tangent must be made orthogonal to the
  // stored normal rather than to the face.
  for (DefaultVertex& v : mesh.vertices) v.normal = glm::normalize(glm::vec3(1, 0, 1));
  mesh::update_triangle_tangents(mesh);
  for (const DefaultVertex& v : mesh.vertices) {
    EXPECT_NEAR(glm::dot(glm::vec3(v.tangent), v.normal), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(glm::vec3(v.tangent)), 1.0f, 1e-6f);
  }
}

TEST(TriangleTangents, UnusedVertexGetsNonFiniteTangent) {
  DefaultGeometry mesh = unit_quad(false);
  mesh.vertices.push_back(vert({3, 3, 3}, {0.5f, 0.5f}, {0, 1, 0}));
  mesh::update_triangle_tangents(mesh);
  // Vertex 4 belongs to no triangle, so it gets NaN while the quad's vertices keep their usual
  // tangent.
  EXPECT_TRUE(std::isnan(mesh.vertices[4].tangent.x));
  EXPECT_EQ(mesh.vertices[0].tangent, glm::vec4(1, 0, 0, 1));
}

TEST(Passes, EmptyMeshIsLeftUnchanged) {
  DefaultGeometry mesh;
  mesh::update_triangle_normals(mesh);
  mesh::update_triangle_tangents(mesh);
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
}

TEST(Passes, FusedPassGivesTheBytesOfTheTwoPassesInTurn) {
  // An uneven sheet of shared vertices with skewed texture coordinates, one unused vertex and
  // normals already held.
  DefaultGeometry mesh;
  // This builds a 4×4 grid with vertex z*4+x. Each cell adds triangles (c, c+1, c+5) and (c+5,
  // c+4, c). Cell (1,1) is skipped, which leaves a hole while its corner vertices stay shared with
  // the neighbouring cells.
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 4; ++x)
      mesh.vertices.push_back(vert({x * 0.3f, std::sin(x * 1.7f + z * 0.9f) * 0.2f, z * 0.31f},
                                   {x + 0.25f * z, z - 0.1f * x}, {0.0f, 0.01f * x, 0.0f}));
  for (std::uint32_t z = 0; z < 3; ++z)
    for (std::uint32_t x = 0; x < 3; ++x) {
      if (x == 1 && z == 1) continue;
      const std::uint32_t c = z * 4 + x;
      mesh.indices.insert(mesh.indices.end(), {c, c + 1, c + 5, c + 5, c + 4, c});
    }
  // Vertex 16 is used by no triangle, so its tangent is non-finite. The memcmp compares bit
  // patterns, so even those values must match exactly.
  mesh.vertices.push_back(vert({9, 9, 9}));
  DefaultGeometry apart = mesh;
  mesh::update_triangle_normals(apart);
  mesh::update_triangle_tangents(apart);
  mesh::TangentSums sums;
  // Reusing sums checks that whatever the first call leaves in them does not alter the second
  // result.
  for (int round = 0; round < 2; ++round) {  // the second round reuses the sums
    DefaultGeometry fused = mesh;
    mesh::update_triangle_normals_and_tangents(fused, sums);
    ASSERT_EQ(fused.vertices.size(), apart.vertices.size());
    EXPECT_EQ(std::memcmp(fused.vertices.data(), apart.vertices.data(), apart.vertices.size() * sizeof(DefaultVertex)),
              0);
  }
}

TEST(PassesDeathTest, IndexOutsideTheVerticesIsFatal) {
  DefaultGeometry mesh = unit_quad(false);
  mesh.indices.back() = 4;
  // The last index, at position 5, now names vertex 4 of only 4 vertices. Both passes must exit
  // with code 101 and a message naming the index, its position and the vertex count.
  EXPECT_EXIT(mesh::update_triangle_normals(mesh), testing::ExitedWithCode(101), "index 4 at position 5 is outside the 4");
  EXPECT_EXIT(mesh::update_triangle_tangents(mesh), testing::ExitedWithCode(101), "outside the 4 vertices");
}

}  // namespace
