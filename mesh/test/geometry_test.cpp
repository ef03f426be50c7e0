/*
 * Unit tests that pin the byte layout of the two vertex types and the behaviour of the geometry
 * helpers: copying, bounds, appending, and turning a chunk map into per-chunk pieces. The layout
 * tests copy a vertex into a byte array and read fields back at fixed offsets, so any change to
 * member order or padding fails here before it can reach a GPU upload. The bounds tests work out
 * the expected box on their own and compare it bit for bit. That ties update_bounds to its start
 * box and to the C library's minimum and maximum on signed zeros and NaN.
 */
#include "mesh/geometry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using mesh::DefaultGeometry;
using mesh::vertex::DefaultVertex;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A vertex with only its position set, which is all the bounds, copy and append tests look at.
DefaultVertex at(float x, float y, float z) {
  DefaultVertex v;
  v.position = {x, y, z};
  return v;
}

TEST(VertexLayout, DefaultVertexBytesAreTheGpuFormat) {
  DefaultVertex v;
  v.position = {1.0f, 2.0f, 3.0f};
  v.normal = {4.0f, 5.0f, 6.0f};
  v.uv = {7.0f, 8.0f};
  v.color = mesh::vertex::rgba(0x11, 0x22, 0x33, 0x44);
  v.extra = 0xA1B2C3D4u;
  v.tangent = {9.0f, 10.0f, 11.0f, -1.0f};
  // The offsets checked are as follows. Position, normal and uv are eight floats at bytes 0 to 28,
  // the colour is at 32, extra is at 36, and tangent x is at 40 with w at 52, for 56 bytes in all.
  // The extra bytes D4 C3 B2 A1 are 0xA1B2C3D4 with the least significant byte first, so the
  // expectation holds on a little-endian host.
  unsigned char bytes[56];
  std::memcpy(bytes, &v, sizeof bytes);
  auto f32_at = [&](std::size_t offset) {
    float f;
    std::memcpy(&f, bytes + offset, 4);
    return f;
  };
  const float floats[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(f32_at(4 * i), floats[i]) << i;
  // unorm8x4: the shader reads the bytes in memory order as r, g, b, a.
  EXPECT_THAT(std::vector<unsigned char>(bytes + 32, bytes + 40),
              testing::ElementsAre(0x11, 0x22, 0x33, 0x44, 0xD4, 0xC3, 0xB2, 0xA1));
  EXPECT_EQ(f32_at(40), 9.0f);
  EXPECT_EQ(f32_at(52), -1.0f);
}

TEST(VertexLayout, MenuVertexBytesAreTheGpuFormat) {
  mesh::vertex::MenuVertex v;
  v.position = {1.5f, -2.0f};
  v.color = mesh::vertex::rgba(1, 2, 3, 4);
  v.uv = {0.25f, 0.75f};
  // MenuVertex is 20 bytes: a two-float position at 0, the colour bytes at 8 and the uv at 12. A
  // stride of 20 puts list[2] 40 bytes after list[0].
  unsigned char bytes[20];
  std::memcpy(bytes, &v, sizeof bytes);
  float f[2];
  std::memcpy(f, bytes + 12, 8);
  EXPECT_EQ(f[0], 0.25f);
  EXPECT_EQ(f[1], 0.75f);
  EXPECT_THAT(std::vector<unsigned char>(bytes + 8, bytes + 12), testing::ElementsAre(1, 2, 3, 4));
  // Vertices in a list sit exactly one stride apart, so the list uploads as one byte copy.
  std::vector<mesh::vertex::MenuVertex> list(3);
  EXPECT_EQ(reinterpret_cast<const char*>(&list[2]) - reinterpret_cast<const char*>(&list[0]), 40);
}

TEST(GeometryData, StartsEmptyAsATriangleList) {
  const DefaultGeometry mesh;
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
  EXPECT_FALSE(mesh.bounds.has_value());
  EXPECT_EQ(mesh.topology, mesh::Topology::TriangleList);
}

TEST(GeometryData, CopyIsIndependentAndKeepsTopology) {
  DefaultGeometry lines;
  lines.vertices = {at(1, 2, 3), at(4, 5, 6)};
  lines.indices = {0, 1};
  lines.topology = mesh::Topology::LineList;
  // Bounds are computed before copying, so the copy's bounds compared below hold a real box rather
  // than two empty values.
  mesh::update_bounds(lines);
  DefaultGeometry copy = lines;
  copy.vertices[0].position.x = 100.0f;
  copy.indices.push_back(1);
  EXPECT_EQ(copy.topology, mesh::Topology::LineList);
  EXPECT_EQ(copy.bounds, lines.bounds);
  EXPECT_EQ(lines.vertices[0].position.x, 1.0f);
  EXPECT_EQ(lines.indices.size(), 2u);
}

TEST(UpdateBounds, StartBoxDependsOnIndices) {
  struct Case {
    const char* name;
    std::vector<DefaultVertex> vertices;
    std::vector<std::uint32_t> indices;
    glm::vec3 min, max;
  };
  // Without indices the box starts at min -1000 and max -999, and each vertex can only widen it,
  // so the empty mesh returns exactly that box. In "no indices", y's values 5 and -998.5 never go
  // below -1000, and z's -1500 and -1200 never reach -999.
  const Case cases[] = {
      {"empty mesh", {}, {}, glm::vec3(-1000), glm::vec3(-999)},
      // Without indices the start box still takes part: -999 stays the maximum below it.
      {"no indices", {at(-2000, 5, -1500), at(3, -998.5f, -1200)}, {}, {-2000, -1000, -1500}, {3, 5, -999}},
      {"indexed", {at(1, 2, 3), at(-1, 5, 0), at(0, 0, 0)}, {0, 1, 2}, {-1, 0, 0}, {1, 5, 3}},
      // A vertex no index refers to still widens the box.
      {"unreferenced vertex", {at(0, 0, 0), at(1, 1, 1), at(2, 2, 2), at(9, -9, 4)}, {0, 1, 2}, {0, -9, 0}, {9, 2, 4}},
      // A NaN coordinate leaves that coordinate of the box unchanged.
      {"NaN coordinate", {at(1, 1, 1), at(kNaN, 7, -3), at(2, 0, 0)}, {0, 1, 2}, {1, 0, -3}, {2, 7, 1}},
  };
  for (const Case& c : cases) {
    DefaultGeometry mesh;
    mesh.vertices = c.vertices;
    mesh.indices = c.indices;
    mesh::update_bounds(mesh);
    ASSERT_TRUE(mesh.bounds.has_value()) << c.name;
    EXPECT_EQ(mesh.bounds->min, c.min) << c.name;
    EXPECT_EQ(mesh.bounds->max, c.max) << c.name;
  }
}

// The box follows the C library's fmin and fmax coordinate by coordinate, down to the sign of
// a zero met on a tie and a NaN met in any place.
TEST(UpdateBounds, MatchesTheLibrarysMinimumAndMaximumOnZerosAndNaN) {
  // Each list puts signed zeros and NaN in different places, so a tie between 0 and -0, and a NaN
  // met first, last or alone, are all compared.
  const std::vector<DefaultVertex> cases[] = {
      {at(0.0f, -0.0f, 0.0f), at(-0.0f, 0.0f, -0.0f)},
      {at(-0.0f, -0.0f, -0.0f), at(0.0f, 0.0f, 0.0f), at(-0.0f, 0.0f, -0.0f)},
      {at(kNaN, 0.0f, -0.0f), at(-0.0f, kNaN, 0.0f), at(0.0f, -0.0f, kNaN)},
      {at(kNaN, kNaN, kNaN)},
      {at(3.0f, -1.0f, kNaN), at(-5.0f, kNaN, 2.0f), at(kNaN, 4.0f, -0.0f), at(0.5f, 0.5f, 0.5f)},
  };
  // Both start boxes are covered: indices {0, 0, 0} select the indexed start values given to lo
  // and hi below, and no indices select -1000 and -999.
  for (const bool indexed : {false, true}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(testing::Message() << "case " << i << (indexed ? " with indices" : " without"));
      DefaultGeometry mesh;
      mesh.vertices = cases[i];
      if (indexed) mesh.indices = {0, 0, 0};
      // The library's functions called at run time (through pointers the compiler cannot see
      // through, so no call is folded at compile time under other rules).
      float (*volatile lib_fmin)(float, float) = std::fmin;
      float (*volatile lib_fmax)(float, float) = std::fmax;
      glm::vec3 lo = indexed ? glm::vec3(3.4028235e38f) : glm::vec3(-1000.0f);
      glm::vec3 hi = indexed ? glm::vec3(-3.4028235e38f) : glm::vec3(-999.0f);
      for (const DefaultVertex& v : mesh.vertices)
        for (int k = 0; k < 3; ++k) {
          lo[k] = lib_fmin(lo[k], v.position[k]);
          hi[k] = lib_fmax(hi[k], v.position[k]);
        }
      mesh::update_bounds(mesh);
      ASSERT_TRUE(mesh.bounds.has_value());
      // memcmp is used instead of ==, because == treats 0 and -0 as equal and NaN as unequal to
      // itself. Byte equality catches both cases.
      EXPECT_EQ(std::memcmp(&mesh.bounds->min, &lo, sizeof lo), 0);
      EXPECT_EQ(std::memcmp(&mesh.bounds->max, &hi, sizeof hi), 0);
    }
  }
}

// append adds the destination's earlier vertex count to each copied index. After a's three
// vertices, b's 0,1,2,2,3,0 become 3,4,5,5,6,3, and a keeps its own bounds and topology.
TEST(Append, OffsetsIndicesAndLeavesBoundsAndTopology) {
  DefaultGeometry a;
  a.vertices = {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)};
  a.indices = {0, 1, 2};
  a.topology = mesh::Topology::LineList;
  a.bounds = base::types::Aabb3{glm::vec3(-1), glm::vec3(1)};
  DefaultGeometry b;
  b.vertices = {at(5, 5, 5), at(6, 5, 5), at(5, 6, 5), at(6, 6, 5)};
  b.indices = {0, 1, 2, 2, 3, 0};
  mesh::append(a, b);
  EXPECT_EQ(a.vertices.size(), 7u);
  EXPECT_EQ(a.vertices[3].position, glm::vec3(5, 5, 5));
  EXPECT_THAT(a.indices, testing::ElementsAre(0, 1, 2, 3, 4, 5, 5, 6, 3));
  EXPECT_EQ(a.topology, mesh::Topology::LineList);
  EXPECT_EQ(a.bounds, (base::types::Aabb3{glm::vec3(-1), glm::vec3(1)}));

  mesh::append(a, a);  // a mesh appended to itself reads its own storage safely
  // Self-append doubles 7 vertices to 14 and 9 indices to 18. Copied index 9 is the old 0 plus 7,
  // index 17 is the old 3 plus 7, and vertex 10 repeats vertex 3.
  EXPECT_EQ(a.vertices.size(), 14u);
  EXPECT_EQ(a.vertices[10].position, glm::vec3(5, 5, 5));
  EXPECT_EQ(a.indices.size(), 18u);
  EXPECT_EQ(a.indices[9], 7u);
  EXPECT_EQ(a.indices[17], 10u);
}

// chunked_geometry keeps every chunk key, and the order and distance of each chunk's pieces, and
// moves each vertex list into an optional. An empty geometry still gets its piece.
TEST(ChunkedGeometry, MovesListsAndKeepsKeysOrderAndDistances) {
  mesh::ChunkMap<DefaultGeometry> chunks;
  DefaultGeometry leaf;
  leaf.vertices = {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)};
  leaf.indices = {0, 1, 2};
  leaf.bounds = base::types::Aabb3{glm::vec3(0), glm::vec3(1, 1, 0)};
  // This pointer proves the vertex buffer was moved: the result must point at this same storage.
  const DefaultVertex* leaf_storage = leaf.vertices.data();
  DefaultGeometry lines;
  lines.topology = mesh::Topology::LineList;
  chunks[{0, 0, 1}].emplace_back(std::move(leaf), 40.0f);
  chunks[{0, 0, 1}].emplace_back(std::move(lines), 100000.0f);
  chunks[{-3, 2, 0}].emplace_back(DefaultGeometry{}, 7.5f);

  const auto pieces = mesh::chunked_geometry(std::move(chunks));
  ASSERT_EQ(pieces.size(), 2u);
  const auto& near = pieces.at({0, 0, 1});
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].second, 40.0f);
  ASSERT_TRUE(near[0].first.vertices.has_value());
  EXPECT_EQ(near[0].first.vertices->data(), leaf_storage);  // moved, not copied
  EXPECT_THAT(near[0].first.indices, testing::ElementsAre(0, 1, 2));
  EXPECT_EQ(near[0].first.bounds, (base::types::Aabb3{glm::vec3(0), glm::vec3(1, 1, 0)}));
  EXPECT_EQ(near[1].first.topology, mesh::Topology::LineList);
  EXPECT_EQ(near[1].second, 100000.0f);
  ASSERT_TRUE(near[1].first.vertices.has_value());  // always present, even when empty
  EXPECT_EQ(pieces.at({-3, 2, 0})[0].second, 7.5f);
}

}  // namespace
