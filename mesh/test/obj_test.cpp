/*
 * Tests the OBJ reader at two levels: parse_obj turns text into objects holding flat position,
 * texture-coordinate and normal lists plus triangle indices, and load_obj reads a file into named
 * meshes with default attributes and errors tagged by kind. The file-level tests derive from
 * ModelFolderTest, so relative paths such as "leaf.obj" land in a fresh temporary folder that is
 * removed afterwards.
 */
#include "mesh/obj.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mesh/test/model_files.hpp"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The first face comes before any o or g line, so it lands in an object named "". "o empty" has no
// faces and is dropped, which leaves three objects. The group name is trimmed of its spaces and
// the trailing \r.
TEST(ObjReader, SplitsObjectsAtObjectAndGroupStatements) {
  const auto objects = mesh::parse_obj(
      "# two leaves\n"
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "f 1 2 3\n"                 // before any statement: the object named ""
      "o first leaf\n"
      "f 1 2 3 4\n"
      "o empty\n"                 // no faces: left out
      "g  second  \r\n"
      "usemtl green\n"
      "f 4 3 2\n");
  ASSERT_TRUE(objects) << objects.error();
  ASSERT_EQ(objects->size(), 3u);
  EXPECT_EQ((*objects)[0].name, "");
  EXPECT_EQ((*objects)[1].name, "first leaf");
  EXPECT_EQ((*objects)[2].name, "second");
  // Each object numbers its own vertices from 0 in order of first use.
  EXPECT_THAT((*objects)[2].indices, ElementsAre(0, 1, 2));
  // Worked: face "4 3 2" takes positions 4, 3 and 2 in that order, so (0,1,0), (1,1,0) and (1,0,0)
  // become local vertices 0, 1 and 2.
  EXPECT_THAT((*objects)[2].positions, ElementsAre(0, 1, 0, 1, 1, 0, 1, 0, 0));
}

TEST(ObjReader, TriangulatesPolygonsAsFansFromTheFirstCorner) {
  // The quad's diagonal 1-3 is the longer one; the fan keeps it anyway.
  const auto objects = mesh::parse_obj(
      "v 0 0 0\nv 10 0 0\nv 10 1 0\nv 0 1 0\nv -1 0.5 0\n"
      "f 1 2 3 4\n"
      "f 1 2 3 4 5\n");
  ASSERT_TRUE(objects) << objects.error();
  // Worked: quad 1 2 3 4 becomes (0,1,2) and (0,2,3). The pentagon reuses those vertices and adds
  // (0,3,4) for its fifth corner.
  EXPECT_THAT(objects->at(0).indices, ElementsAre(0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 3, 4));
}

TEST(ObjReader, OneVertexPerDistinctCornerCombination) {
  const auto objects = mesh::parse_obj(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
      "vt 0.25 0\nvt 1 0.5\n"
      "vn 0 0 1\nvn 0 0 -1\n"
      "f 1/1/1 2/2/1 3/1/1\n"
      "f 1/1/1 3/1/1 2/2/2\n"    // corner 2/2/2 differs by its normal: a new vertex
      "f -3/-2/-2 -1/-2/-2 -2/-1/-1\n");  // negative indices count back from the last
  ASSERT_TRUE(objects) << objects.error();
  const mesh::ObjObject& o = objects->at(0);
  // Traced: face 1 gives vertices 0, 1 and 2. In face 2, corner 2/2/2 is new and becomes 3. With 3
  // positions, 2 texcoords and 2 normals, face 3's -3/-2/-2 resolves to 1/1/1 (vertex 0), -1/-2/-2
  // to 3/1/1 (vertex 2), and -2/-1/-1 to 2/2/2 (vertex 3). That gives 4 vertices, or 12 position
  // floats.
  EXPECT_THAT(o.indices, ElementsAre(0, 1, 2, 0, 2, 3, 0, 2, 3));
  EXPECT_EQ(o.positions.size(), 12u);
  // Per vertex, the texcoords are vt1, vt2, vt1, vt2 and the normals are vn1 three times followed
  // by vn2, following the corners that created each vertex.
  EXPECT_THAT(o.texcoords, ElementsAre(0.25f, 0, 1, 0.5f, 0.25f, 0, 1, 0.5f));
  EXPECT_THAT(o.normals, ElementsAre(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1));
}

TEST(ObjReader, RefusesMalformedLinesNamingThem) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  // Each message must appear as a substring of the error, with lines numbered from 1. The last
  // case is built with an explicit length so that its embedded NUL byte stays in the text.
  const Case cases[] = {
      {"v 0 0\n", "line 1: a vertex position needs three numbers"},
      {"v 0 0 x\n", "line 1: 'x' is not a number"},
      {"v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs at least three corners"},
      {"v 0 0 0\nf 1 1 0\n", "line 2: position index 0 is outside the 1 defined so far"},
      {"v 0 0 0\nf 1 1 2\n", "line 2: position index 2 is outside the 1"},
      {"v 0 0 0\nf 1 1 -2\n", "position index -2 is outside"},
      {"v 0 0 0\nvt 0 0\nf 1/2 1/1 1/1\n", "texture coordinate index 2 is outside the 1"},
      {"v 0 0 0\nf 1//1 1 1\n", "normal index 1 is outside the 0"},
      {"v 0 0 0\nf 1/1/1/1 1 1\n", "has too many parts"},
      {"v 0 0 0\nf 1 1 a\n", "'a' is not a position index"},
      {std::string_view("v 0 0 0\0", 8), "not a text file"},
  };
  for (const Case& c : cases) {
    const auto objects = mesh::parse_obj(c.text);
    ASSERT_FALSE(objects) << c.text;
    EXPECT_THAT(objects.error(), HasSubstr(c.message));
  }
}

class ObjFile : public mesh_test::ModelFolderTest {};

TEST_F(ObjFile, BuildsMeshesWithDefaultsForMissingAttributes) {
  mesh_test::write_file("leaf.obj", std::string_view(
      "mtllib leaf.mtl\n"
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "vt 0.25 0.0\nvt 1 0\nvt 1 1\nvt 0 1\n"
      "vn 0 0 1\n"
      "o o0_m0\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
      "o bare\nf 1 2 3\n"));
  const auto meshes = mesh::load_obj("leaf.obj");
  ASSERT_TRUE(meshes) << meshes.error().text();
  const auto& leaf = meshes->at("o0_m0");
  ASSERT_EQ(leaf.vertices.size(), 4u);
  EXPECT_THAT(leaf.indices, ElementsAre(0, 1, 2, 0, 2, 3));
  // Worked: vt (0.25, 0.0) gives uv (0.25, 1.0), and vertex 2's vt (1, 1) gives (1, 0).
  EXPECT_EQ(leaf.vertices[0].uv, glm::vec2(0.25f, 1.0f));  // v flipped
  EXPECT_EQ(leaf.vertices[2].uv, glm::vec2(1.0f, 0.0f));
  EXPECT_EQ(leaf.vertices[1].normal, glm::vec3(0, 0, 1));
  EXPECT_EQ(leaf.vertices[0].color, 0xFFFFFFFFu);
  EXPECT_EQ(leaf.vertices[0].extra, 0xFFFFFFFFu);
  EXPECT_EQ(leaf.vertices[0].tangent, glm::vec4(1, 0, 0, -1));  // the flip mirrors v
  // Bounds stay unset for meshes read from OBJ.
  EXPECT_FALSE(leaf.bounds.has_value());

  const auto& bare = meshes->at("bare");
  for (const auto& v : bare.vertices) {
    // The bare object has no vt or vn, so per this test each vertex gets the normal (1,1,1) and a
    // zero uv.
    EXPECT_EQ(v.normal, glm::vec3(1, 1, 1));
    EXPECT_EQ(v.uv, glm::vec2(0, 0));
  }
}

TEST_F(ObjFile, ObjectsMixingCornersWithAndWithoutNormalsAreRefused) {
  mesh_test::write_file("mixed.obj", std::string_view(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\n"
      "o m\nf 1//1 2//1 3//1\nf 2 4 3\n"));
  // Mixing is refused per object as a Content error, not as a Format error from the line parser.
  const auto meshes = mesh::load_obj("mixed.obj");
  ASSERT_FALSE(meshes);
  EXPECT_EQ(meshes.error().kind, mesh::ModelError::Kind::Content);
  EXPECT_EQ(meshes.error().text(), "mixed.obj: object 'm': some faces give normals and others do not");
}

TEST_F(ObjFile, ErrorsNameTheFile) {
  // A file that cannot be opened is an Io error, while a bad index inside a readable file is a
  // Format error. Its text is prefixed with the file name and "OBJ reader:".
  EXPECT_EQ(mesh::load_obj("none.obj").error().kind, mesh::ModelError::Kind::Io);
  mesh_test::write_file("bad.obj", std::string_view("v 0 0 0\nf 1 2 3\n"));
  const auto meshes = mesh::load_obj("bad.obj");
  ASSERT_FALSE(meshes);
  EXPECT_EQ(meshes.error().kind, mesh::ModelError::Kind::Format);
  EXPECT_EQ(meshes.error().text(), "bad.obj: OBJ reader: line 2: position index 2 is outside the 1 defined so far");
}

}  // namespace
