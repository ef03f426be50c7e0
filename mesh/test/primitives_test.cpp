/*
 * Tests the builders that append geometry to a mesh: add_cuboid, add_cylinder, add_rect, add_mesh
 * and append. Each builder adds its vertices after those already in the mesh and offsets its new
 * indices by that count. The tests check positions, normals, winding, texture coordinates and the
 * per-vertex colour, extra and tangent fields against worked values. A final test calls every
 * builder a thousand times and counts how often the vertex and index buffers reallocate.
 */
#include "mesh/primitives.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {

using mesh::DefaultGeometry;
using mesh::vertex::DefaultVertex;
using testing::ElementsAre;

// Compares every component within 1e-6. decltype(expected) builds a vector of the same glm type
// filled with the tolerance, so one matcher serves vec2, vec3 and vec4.
MATCHER_P(Near, expected, "") {
  return glm::all(glm::lessThanEqual(glm::abs(arg - expected), decltype(expected)(1e-6f)));
}

// Gives the unnormalised cross product of the triangle whose first index is at t. It points the
// way the triangle's counter-clockwise winding faces, and its length is twice the triangle's area.
glm::vec3 face_normal(const DefaultGeometry& mesh, std::size_t t) {
  const glm::vec3 p0 = mesh.vertices[mesh.indices[t]].position;
  return glm::cross(mesh.vertices[mesh.indices[t + 1]].position - p0, mesh.vertices[mesh.indices[t + 2]].position - p0);
}

TEST(AddCuboid, FacesCoverTheBoxCounterClockwiseFromOutside) {
  DefaultGeometry mesh;
  const glm::vec3 centre(1.0f, -2.0f, 0.5f), half(0.5f, 1.0f, 0.25f);
  mesh::add_cuboid(mesh, centre, half, {0.0f, 0.0f, 0.125f, 0.125f});
  ASSERT_EQ(mesh.vertices.size(), 24u);
  ASSERT_EQ(mesh.indices.size(), 36u);
  // Lists the faces in the order add_cuboid emits them, four vertices each, so face f owns
  // vertices 4f to 4f+3.
  const glm::vec3 normals[] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (std::size_t face = 0; face < 6; ++face) {
    const glm::vec3 n = normals[face];
    for (std::size_t k = 0; k < 4; ++k) {
      const DefaultVertex& v = mesh.vertices[4 * face + k];
      EXPECT_EQ(v.normal, n) << face;
      // Each corner lies on the face's plane and at a box corner.
      EXPECT_EQ(glm::dot(v.position - centre, n), glm::dot(half, glm::abs(n))) << face;
      // Places every vertex at a box corner. For example, corner (1.5, -1, 0.25) minus centre (1,
      // -2, 0.5) has absolute value (0.5, 1, 0.25), which equals half.
      EXPECT_EQ(glm::abs(v.position - centre), half) << face;
      EXPECT_EQ(v.color, 0xFFFFFFFFu);
      EXPECT_EQ(v.extra, 0xFFFFFFFFu);
      EXPECT_EQ(v.tangent, glm::vec4(0.0f));
    }
    // Steps through the face's two triangles, starting at 6·face and 6·face+3.
    for (std::size_t t = 6 * face; t < 6 * face + 6; t += 3)
      EXPECT_GT(glm::dot(face_normal(mesh, t), n), 0.0f) << "face " << face << " triangle " << t;
  }
}

TEST(AddCuboid, AppendsAfterExistingVerticesWithTheTextureTile) {
  DefaultGeometry mesh;
  // Adds eight existing vertices, so the first face's indices start at 8 and the sixth face's
  // start at 8 + 4·5 = 28.
  mesh.vertices.resize(8);
  mesh::add_cuboid(mesh, glm::vec3(0.0f), glm::vec3(1.0f), {0.5f, 0.25f, 0.9f, 0.125f});
  EXPECT_THAT(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6), ElementsAre(8, 9, 10, 10, 11, 8));
  EXPECT_THAT(std::vector<std::uint32_t>(mesh.indices.end() - 6, mesh.indices.end()),
              ElementsAre(28, 29, 30, 30, 31, 28));
  for (std::size_t face = 0; face < 6; ++face) {
    const std::size_t b = 8 + 4 * face;
    // Expects every face to span 0.125 from (0.5, 0.25) on both axes, with its first corner at the
    // larger v.
    EXPECT_EQ(mesh.vertices[b].uv, glm::vec2(0.5f, 0.375f));
    EXPECT_EQ(mesh.vertices[b + 1].uv, glm::vec2(0.625f, 0.375f));
    EXPECT_EQ(mesh.vertices[b + 2].uv, glm::vec2(0.625f, 0.25f));
    EXPECT_EQ(mesh.vertices[b + 3].uv, glm::vec2(0.5f, 0.25f));
  }
}

TEST(AddCylinder, TwoRingsAlongTheAxisFacingOutward) {
  DefaultGeometry mesh;
  // Starts the cylinder after two existing vertices. The 18 added vertices form two rings of nine:
  // eight around the circumference plus a seam vertex repeating the first. The 48 indices form 8
  // quads of two triangles each.
  mesh.vertices.resize(2);
  mesh::add_cylinder(mesh, {0, 0, 0}, {0, 0, 2}, {0, 1, 0});
  ASSERT_EQ(mesh.vertices.size(), 20u);
  ASSERT_EQ(mesh.indices.size(), 48u);
  const DefaultVertex& first = mesh.vertices[2];
  // Gives a radius of 0.03, shown by the first vertex sitting 0.03 along the third argument, (0,
  // 1, 0).
  EXPECT_THAT(first.position, Near(glm::vec3(0, 0.03f, 0)));
  EXPECT_THAT(first.normal, Near(glm::vec3(0, 1, 0)));
  EXPECT_EQ(first.uv, glm::vec2(0, 0));
  // Picks vertex 11 = 2 + 9, the second ring's first vertex, which lies at the end point. Its v
  // equals the axis length, 2.
  const DefaultVertex& tenth = mesh.vertices[11];
  EXPECT_THAT(tenth.position, Near(glm::vec3(0, 0.03f, 2)));
  EXPECT_EQ(tenth.uv, glm::vec2(0, 2));
  // r = (-1, 0, 0): the third direction (1, 0, 0) of the cross-section points to -x.
  EXPECT_THAT(mesh.vertices[4].position, Near(glm::vec3(-0.03f, 0, 0)));
  // Sets the seam's u to the circumference, 2π · 0.03 ≈ 0.18849556.
  EXPECT_FLOAT_EQ(mesh.vertices[10].uv.x, 0.18849556f);  // the seam vertex closes the circumference
  EXPECT_EQ(mesh.vertices[10].position, mesh.vertices[2].position);
  // Builds the first quad from ring vertices 2 and 3 and their partners nine later, 12 and 11.
  EXPECT_THAT(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6), ElementsAre(2, 3, 12, 2, 12, 11));
  for (std::size_t t = 0; t < 48; t += 3) {
    glm::vec3 centroid(0.0f);
    for (std::size_t k = 0; k < 3; ++k) centroid += mesh.vertices[mesh.indices[t + k]].position / 3.0f;
    // Takes the radial direction by dropping z, because the axis runs along z through the origin.
    const glm::vec3 outward(centroid.x, centroid.y, 0.0f);
    EXPECT_GT(glm::dot(face_normal(mesh, t), outward), 0.0f) << t;
  }
}

TEST(AddRect, FourCornersInOneColour) {
  mesh::MenuGeometry mesh;
  mesh::add_rect(mesh, 0, 0, 1, 1, 0, 0, 1, 1, 0u);
  mesh::add_rect(mesh, 10, 20, 30, 40, 0.25f, 0.5f, 0.75f, 1.0f, 0x80FF00FFu);
  ASSERT_EQ(mesh.vertices.size(), 8u);
  // Offsets the second rectangle's indices by the first rectangle's four vertices.
  EXPECT_THAT(std::vector<std::uint32_t>(mesh.indices.begin() + 6, mesh.indices.end()), ElementsAre(4, 5, 6, 6, 7, 4));
  const glm::vec2 positions[] = {{10, 20}, {30, 20}, {30, 40}, {10, 40}};
  const glm::vec2 uvs[] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1.0f}, {0.25f, 1.0f}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(mesh.vertices[4 + k].position, positions[k]);
    EXPECT_EQ(mesh.vertices[4 + k].uv, uvs[k]);
    EXPECT_EQ(mesh.vertices[4 + k].color, 0x80FF00FFu);
  }
}

// Sets every field to a value other than its default. This lets the tests see which fields
// add_mesh copies, which it replaces (extra) and which it clears (tangent).
DefaultGeometry small_model() {
  DefaultGeometry model;
  DefaultVertex v;
  v.normal = {0, 0, 1};
  v.color = mesh::vertex::rgba(10, 20, 30, 40);
  v.extra = 7;
  v.tangent = {1, 0, 0, 1};
  for (const glm::vec3 p : {glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)}) {
    v.position = p;
    v.uv = {p.x, p.y};
    model.vertices.push_back(v);
  }
  model.indices = {0, 1, 2};
  return model;
}

TEST(AddMesh, IdentityReproducesTheSourceWithTheGivenExtra) {
  const DefaultGeometry model = small_model();
  DefaultGeometry mesh;
  mesh.vertices.resize(1);
  mesh::add_mesh(mesh, model, glm::mat4(1.0f), 1.0f, 0xFFFFFFFFu);
  ASSERT_EQ(mesh.vertices.size(), 4u);
  EXPECT_THAT(mesh.indices, ElementsAre(1, 2, 3));
  for (std::size_t i = 0; i < 3; ++i) {
    const DefaultVertex &from = model.vertices[i], &to = mesh.vertices[i + 1];
    EXPECT_EQ(to.position, from.position);
    EXPECT_EQ(to.normal, from.normal);
    EXPECT_EQ(to.uv, from.uv);
    EXPECT_EQ(to.color, from.color);
    EXPECT_EQ(to.extra, 0xFFFFFFFFu);
    EXPECT_EQ(to.tangent, glm::vec4(0.0f));
  }
  // Appends an empty source, which must leave both buffers unchanged.
  mesh::add_mesh(mesh, DefaultGeometry{}, glm::mat4(1.0f), 1.0f, 0u);
  EXPECT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.indices.size(), 3u);
}

TEST(AddMesh, ScalesAroundTheModelOriginThenPlaces) {
  const DefaultGeometry model = small_model();
  const glm::vec3 t(5, -1, 2);
  // Translates, then rotates 90° about x. The rotation maps (0, 1, 0) to (0, 0, 1) and the normal
  // (0, 0, 1) to (0, -1, 0).
  const glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), t), glm::radians(90.0f), glm::vec3(1, 0, 0));
  DefaultGeometry mesh;
  mesh::add_mesh(mesh, model, m, 2.0f, 3u);
  // (1, 0, 0) doubled stays on x; (0, 1, 0) doubled turns to (0, 0, 2) under the rotation about x.
  EXPECT_THAT(mesh.vertices[0].position, Near(t));
  EXPECT_THAT(mesh.vertices[1].position, Near(t + glm::vec3(2, 0, 0)));
  EXPECT_THAT(mesh.vertices[2].position, Near(t + glm::vec3(0, 0, 2)));
  // Normals turn with the matrix and keep their length: neither scaled nor moved.
  EXPECT_THAT(mesh.vertices[0].normal, Near(glm::vec3(0, -1, 0)));
  EXPECT_EQ(mesh.vertices[2].extra, 3u);
}

TEST(AddMesh, DividesByTheHomogeneousCoordinate) {
  const DefaultGeometry model = small_model();
  glm::mat4 m(1.0f);
  // Sets column 3, row 3 of the column-major glm matrix. This halves every position while the
  // normal keeps its value.
  m[3][3] = 2.0f;  // w = 2 for every point
  DefaultGeometry mesh;
  mesh::add_mesh(mesh, model, m, 1.0f, 0u);
  EXPECT_EQ(mesh.vertices[1].position, glm::vec3(0.5f, 0, 0));
  EXPECT_EQ(mesh.vertices[1].normal, glm::vec3(0, 0, 1));
}

TEST(AddMesh, PlacesAMeshIntoItself) {
  DefaultGeometry mesh = small_model();
  // Uses the same mesh as source and target, so the appended copy must come from the original
  // three vertices only, giving indices 3 to 5.
  mesh::add_mesh(mesh, mesh, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1)), 1.0f, 0u);
  ASSERT_EQ(mesh.vertices.size(), 6u);
  EXPECT_EQ(mesh.vertices[4].position, glm::vec3(1, 0, 1));
  EXPECT_THAT(mesh.indices, ElementsAre(0, 1, 2, 3, 4, 5));
}

// Builders reserve what they add, but growing geometrically: an exact reserve per call would
// reallocate (and copy the whole mesh) on every call.
TEST(Builders, ManySmallAppendsReallocateRarely) {
  const DefaultGeometry model = small_model();
  const std::pair<const char*, std::function<void(DefaultGeometry&)>> builders[] = {
      {"add_cuboid", [](DefaultGeometry& m) { mesh::add_cuboid(m, glm::vec3(0.0f), glm::vec3(1.0f), glm::vec4(0.0f)); }},
      {"add_cylinder", [](DefaultGeometry& m) { mesh::add_cylinder(m, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}); }},
      {"add_mesh", [&](DefaultGeometry& m) { mesh::add_mesh(m, model, glm::mat4(1.0f), 1.0f, 0u); }},
      {"append", [&](DefaultGeometry& m) { mesh::append(m, model); }},
  };
  for (const auto& [name, build] : builders) {
    DefaultGeometry mesh;
    int vertex_moves = 0, index_moves = 0;
    for (int i = 0; i < 1000; ++i) {
      // Detects a reallocation when the data pointer changes across a call. For scale, a thousand
      // cuboids add 24000 vertices, which doubling reaches in about 15 moves, within the bound of
      // 20.
      const auto* vertices = mesh.vertices.data();
      const auto* indices = mesh.indices.data();
      build(mesh);
      vertex_moves += vertices != mesh.vertices.data();
      index_moves += indices != mesh.indices.data();
    }
    EXPECT_LE(vertex_moves, 20) << name;
    EXPECT_LE(index_moves, 20) << name;
  }
}

}  // namespace
