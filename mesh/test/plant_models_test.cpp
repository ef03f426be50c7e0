/*
 * Tests the loading of plant-part models. get_variations groups named meshes into numbered
 * variations with their _low meshes. model_path keeps a name under data/models.
 * read_plant_local_geometry reads a GLB file (a name ending in ".glb") or an OBJ file (any other
 * name plus ".obj") into leaf, flower and flower_growing lists and returns any error.
 * load_plant_local_geometry exits with code 101 instead.
 */
#include "mesh/plant_models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mesh/test/model_files.hpp"

namespace {

using mesh::ModelError;
using mesh_test::GlbBuilder;
using testing::HasSubstr;

// A model map whose meshes are told apart by their vertex count.
mesh::ModelMeshes models(std::initializer_list<const char*> names) {
  mesh::ModelMeshes out;
  std::size_t n = 1;
  // Vertex counts 1, 2, 3 and so on, in list order, identify each mesh in the results.
  for (const char* name : names) out[name].vertices.resize(n++);
  return out;
}

std::vector<std::vector<std::size_t>> shape(const mesh::VariationList& list) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& variation : list) {
    out.emplace_back();
    for (const auto& m : variation) out.back().push_back(m.vertices.size());
  }
  return out;
}

using Shape = std::vector<std::vector<std::size_t>>;

TEST(GetVariations, CountsUpToTheFirstMissingNumber) {
  const auto m = models({"leaf0", "leaf1", "leaf3", "leaf0_low", "leaf2_low", "flower_growing0", "flower1"});
  // Worked: leaf0 (1) pairs with leaf0_low (4), and leaf1 (2) stands alone. leaf2 is missing, so
  // leaf3 and leaf2_low are dropped. flower_growing0 is not counted as a flower.
  EXPECT_EQ(shape(mesh::get_variations(m, "leaf")), (Shape{{1, 4}, {2}}));
  EXPECT_EQ(shape(mesh::get_variations(m, "flower")), Shape{});  // flower1 without flower0
  EXPECT_EQ(shape(mesh::get_variations(m, "flower_growing")), (Shape{{6}}));
}

TEST(GetVariations, TwoDigitNumbersNeedAllBefore) {
  mesh::ModelMeshes m;
  for (int i = 0; i <= 10; ++i) m["leaf" + std::to_string(i)];
  EXPECT_EQ(mesh::get_variations(m, "leaf").size(), 11u);
  m.erase("leaf9");
  // Without leaf9, counting stops at leaf8, so leaf10 is ignored despite being present.
  EXPECT_EQ(mesh::get_variations(m, "leaf").size(), 9u);
}

TEST(ModelPath, StaysInsideTheModelFolder) {
  EXPECT_EQ(mesh::model_path("plants/fern.glb").value(), std::filesystem::path("data/models/plants/fern.glb"));
  EXPECT_EQ(mesh::model_path("x..y/..z").value(), std::filesystem::path("data/models/x..y/..z"));
  // The refused names are an empty name, any ".." component that climbs out or ends on the folder
  // itself, an absolute path, a backslash and an embedded NUL. Names like "x..y" pass because only
  // a whole ".." component counts.
  const std::string_view refused[] = {"", "../x.glb", "a/../../b", "a/..", "/etc/passwd", "a\\b.glb",
                                      std::string_view("a\0b", 3)};
  for (const std::string_view bad : refused) {
    const auto path = mesh::model_path(bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().kind, ModelError::Kind::Path) << bad;
  }
}

class PlantModels : public mesh_test::ModelFolderTest {};

TEST_F(PlantModels, GlbSourceGivesLeafAndFlowerLists) {
  GlbBuilder glb;
  for (const char* name : {"leaf0", "leaf0_low", "leaf1", "flower0", "flower_growing0", "flower_growing1", "stem"})
    glb.mesh(name, {glb.triangle()});
  mesh_test::write_file("data/models/fern.glb", glb.glb());
  mesh_test::write_file("data/models/fern.glb.old", glb.glb());
  const auto parts = mesh::detail::read_plant_local_geometry("fern.glb");
  ASSERT_TRUE(parts) << parts.error().text();
  // Only a name that ends in ".glb" is a GLB file; any other is the stem of an OBJ file.
  const auto old = mesh::detail::read_plant_local_geometry("fern.glb.old");
  ASSERT_FALSE(old);
  EXPECT_NE(old.error().text().find("fern.glb.old.obj"), std::string::npos) << old.error().text();
  // Every mesh here is the three-vertex triangle. leaf0 and leaf0_low form the first variation and
  // leaf1 the second, while "stem" appears in no list.
  EXPECT_EQ(shape(parts->leaf), (Shape{{3, 3}, {3}}));
  EXPECT_EQ(shape(parts->flower), (Shape{{3}}));
  EXPECT_EQ(shape(parts->flower_growing), (Shape{{3}, {3}}));
  // GLB vertices carry extra 0, whereas the OBJ test below expects 0xFFFFFFFF.
  EXPECT_EQ(parts->leaf[0][0].vertices[0].extra, 0u);
}

TEST_F(PlantModels, ObjSourcePairsObjectAndMeshNumbers) {
  mesh_test::write_file("data/models/sub/moss.obj", std::string_view(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
      "o o0_m0\nf 1/1 2/2 3/3\n"
      "o o1_m0\nf 1/1 2/2 3/3\n"
      "o o1_m1\nf 1/1 2/2 3/3\nf 2/2 4/1 3/3\n"
      "o o1_m1_low\nf 1/1 2/2 3/3\n"
      "o leaf0\nf 1/1 2/2 3/3\n"));
  const auto parts = mesh::detail::read_plant_local_geometry("sub/moss");
  ASSERT_TRUE(parts) << parts.error().text();
  // The objects give one leaf variation of 3 vertices and one of 4 and 3 vertices, and no flowers.
  EXPECT_EQ(shape(parts->leaf), (Shape{{3}, {4, 3}}));
  EXPECT_TRUE(parts->flower.empty());
  EXPECT_TRUE(parts->flower_growing.empty());
  EXPECT_EQ(parts->leaf[0][0].vertices[0].extra, 0xFFFFFFFFu);
  // Vertex 2 comes from vt 3, (0,1), whose v flip gives (0,0).
  EXPECT_EQ(parts->leaf[0][0].vertices[2].uv, glm::vec2(0.0f, 0.0f));
}

TEST_F(PlantModels, MissingPartsAreEmptyLists) {
  GlbBuilder glb;
  glb.mesh("stem", {glb.triangle()});
  mesh_test::write_file("data/models/bare.glb", glb.glb());
  const auto parts = mesh::load_plant_local_geometry("bare.glb");
  EXPECT_TRUE(parts.leaf.empty() && parts.flower.empty() && parts.flower_growing.empty());
}

TEST_F(PlantModels, FailuresAreReturnedByTheReaderAndFatalOtherwise) {
  struct Case {
    const char* path;
    ModelError::Kind kind;
    const char* message;
  };
  mesh_test::write_file("data/models/broken.obj", std::string_view("f 1 2 3\n"));
  mesh_test::write_file("data/models/garbage.glb", std::string_view("not a model"));
  // The file is written outside data/models, so "../../outside" would find a real file. The
  // failure must therefore come from the path check, not from a missing file.
  mesh_test::write_file("outside.obj", std::string_view("v 0 0 0\nf 1 1 1\n"));
  const Case cases[] = {
      {"missing.glb", ModelError::Kind::Io, "data/models/missing.glb: No such file"},
      {"missing", ModelError::Kind::Io, "data/models/missing.obj: No such file"},
      {"broken", ModelError::Kind::Format, "data/models/broken.obj: OBJ reader: line 1"},
      {"garbage.glb", ModelError::Kind::Format, "data/models/garbage.glb: glTF reader"},
      {"../../outside", ModelError::Kind::Path, "leaves the model folder"},
  };
  for (const Case& c : cases) {
    const auto parts = mesh::detail::read_plant_local_geometry(c.path);
    ASSERT_FALSE(parts) << c.path;
    EXPECT_EQ(parts.error().kind, c.kind) << c.path;
    EXPECT_THAT(parts.error().text(), HasSubstr(c.message));
  }
  // The load form adds the "plant-part models:" prefix. For a refused path it names the unresolved
  // "../../outside.obj".
  EXPECT_EXIT(mesh::load_plant_local_geometry("missing.glb"), testing::ExitedWithCode(101),
              "plant-part models: data/models/missing.glb: No such file");
  EXPECT_EXIT(mesh::load_plant_local_geometry("../../outside"), testing::ExitedWithCode(101),
              "plant-part models: ../../outside.obj: model path leaves the model folder");
}

}  // namespace
