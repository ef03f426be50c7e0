/*
 * Tests for the glTF model reader, driven by GLB files built in memory with GlbBuilder and written
 * to a test folder. The fixture writes a file and calls detail::read_gltf, which hands content
 * problems back as errors. load_gltf is used where the file itself cannot be read or is malformed,
 * and the last test shows it stopping the program on a content error. The cases pin which data is
 * taken (the first primitive of each named mesh, with no node transforms), how attributes are
 * converted, the exact messages for meshes that break the requirements, and the nesting depth
 * refused before parsing.
 */
#include "mesh/gltf.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mesh/test/model_files.hpp"

namespace {

using mesh::ModelError;
using mesh_test::GlbBuilder;
using mesh_test::write_file;
using testing::ElementsAre;
using testing::HasSubstr;

class Gltf : public mesh_test::ModelFolderTest {
 protected:
  // Every call rewrites the same file name, so each read sees only the builder passed in.
  std::expected<mesh::ModelMeshes, ModelError> read(GlbBuilder& glb) {
    write_file("m.glb", glb.glb());
    return mesh::detail::read_gltf("m.glb");
  }
  // The error text of a file expected to break the mesh requirements.
  std::string content_error(GlbBuilder& glb) {
    // Returns "loaded" on success, so a HasSubstr check fails with a visible reason. On failure
    // the error kind must be Content, not Io or Format.
    const auto meshes = read(glb);
    if (meshes) return "loaded";
    EXPECT_EQ(meshes.error().kind, ModelError::Kind::Content) << meshes.error().text();
    return meshes.error().text();
  }
};

TEST_F(Gltf, LoadsTheFirstPrimitiveOfEveryNamedMesh) {
  GlbBuilder glb;
  glb.mesh("leaf0", {glb.triangle()});
  const int p = glb.floats3({0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0});
  const int n = glb.floats3({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
  const int t = glb.floats2({0, 0, 1, 0, 1, 1, 0, 1});
  // Indices and colours are raw accessors, so 32-bit indices and byte colours are exercised along
  // with the float attributes.
  const int i = glb.accessor(std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0}, GlbBuilder::kInt, "SCALAR", 1);
  const int c = glb.accessor(std::vector<std::uint8_t>{255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4},
                             GlbBuilder::kByte, "VEC4", 4);
  // Three primitives: only the first counts.
  glb.mesh("quad", {GlbBuilder::primitive({{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}, {"COLOR_0", c}}, i),
                    glb.triangle(), glb.triangle()});
  // A node that moves the quad does not move its vertices.
  glb.doc()["nodes"] = {{{"mesh", 1}, {"translation", {5.0, 5.0, 5.0}}}};

  const auto meshes = read(glb);
  ASSERT_TRUE(meshes) << meshes.error().text();
  ASSERT_EQ(meshes->size(), 2u);

  const mesh::DefaultGeometry& leaf = meshes->at("leaf0");
  ASSERT_EQ(leaf.vertices.size(), 3u);
  EXPECT_THAT(leaf.indices, ElementsAre(0, 1, 2));
  // The reader leaves bounds unset and gives every mesh a triangle list topology.
  EXPECT_FALSE(leaf.bounds.has_value());
  EXPECT_EQ(leaf.topology, mesh::Topology::TriangleList);
  EXPECT_EQ(leaf.vertices[1].position, glm::vec3(1, 0, 0));
  EXPECT_EQ(leaf.vertices[2].uv, glm::vec2(0, 1));
  for (const auto& v : leaf.vertices) {
    EXPECT_EQ(v.color, 0xFFFFFFFFu);  // no COLOR_0: white
    EXPECT_EQ(v.extra, 0u);
    EXPECT_EQ(v.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(v.tangent, glm::vec4(1, 0, 0, 1));  // from the tangent pass
  }

  const mesh::DefaultGeometry& quad = meshes->at("quad");
  ASSERT_EQ(quad.vertices.size(), 4u);
  EXPECT_THAT(quad.indices, ElementsAre(0, 1, 2, 2, 3, 0));
  EXPECT_EQ(quad.vertices[2].position, glm::vec3(2, 2, 0));
  // Byte colours pass through unchanged: (255, 0, 0, 128) and (1, 2, 3, 4) come back packed by
  // rgba.
  EXPECT_EQ(quad.vertices[0].color, mesh::vertex::rgba(255, 0, 0, 128));
  EXPECT_EQ(quad.vertices[3].color, mesh::vertex::rgba(1, 2, 3, 4));
  EXPECT_EQ(quad.vertices[3].extra, 0u);
}

// Meshes are keyed by name, so the second "leaf" overwrites the first. One entry remains, holding
// the second mesh's vertex (0, 0, 3).
TEST_F(Gltf, LaterMeshOfTheSameNameReplacesTheEarlier) {
  GlbBuilder glb;
  glb.mesh("leaf", {glb.triangle()});
  const int p = glb.floats3({0, 0, 0, 0, 0, 3, 3, 0, 0});
  const int n = glb.floats3({0, 1, 0, 0, 1, 0, 0, 1, 0});
  const int t = glb.floats2({0, 0, 1, 0, 0, 1});
  glb.mesh("leaf", {GlbBuilder::primitive({{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}}, glb.shorts({0, 1, 2}))});
  const auto meshes = read(glb);
  ASSERT_TRUE(meshes) << meshes.error().text();
  ASSERT_EQ(meshes->size(), 1u);
  EXPECT_EQ(meshes->at("leaf").vertices[1].position, glm::vec3(0, 0, 3));
}

TEST_F(Gltf, ConvertsTextureCoordinatesColoursAndIndices) {
  GlbBuilder glb;
  const int p = glb.floats3({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int n = glb.floats3({0, 0, 1, 0, 0, 1, 0, 0, 1});
  // Normalised byte uvs scale by 1/255: 255 gives exactly 1, and 51 and 102 give 51/255 and
  // 102/255.
  const int uv8 = glb.accessor(std::vector<std::uint8_t>{0, 255, 255, 0, 51, 102}, GlbBuilder::kByte, "VEC2", 2);
  const int uv16 = glb.accessor(std::vector<std::uint16_t>{0, 65535, 65535, 0, 0, 0}, GlbBuilder::kShort, "VEC2", 2);
  // Float colour components are scaled and clamped to 0..255. 1.5 gives 255, -0.2 gives 0, and
  // 0.999 gives 254 rather than the nearest 255. A three-component colour gets alpha 255.
  const int rgb_f32 = glb.accessor(std::vector<float>{1.5f, -0.2f, 0.999f, 0, 0, 0, 0, 0, 0}, GlbBuilder::kFloat, "VEC3", 3);
  // 16-bit colours keep their high byte: 0xFFFF, 0x1234, 0x00FF and 0x8000 give 0xFF, 0x12, 0x00
  // and 0x80.
  const int rgba16 =
      glb.accessor(std::vector<std::uint16_t>{0xFFFF, 0x1234, 0x00FF, 0x8000, 0, 0, 0, 0, 0, 0, 0, 0}, GlbBuilder::kShort, "VEC4", 4);
  // 8-bit indices are widened in their order, giving 2, 1, 0.
  const int i8 = glb.accessor(std::vector<std::uint8_t>{2, 1, 0}, GlbBuilder::kByte, "SCALAR", 1);
  glb.mesh("a", {GlbBuilder::primitive({{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", uv8}, {"COLOR_0", rgb_f32}}, i8)});
  glb.mesh("b", {GlbBuilder::primitive({{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", uv16}, {"COLOR_0", rgba16}}, i8)});
  const auto meshes = read(glb);
  ASSERT_TRUE(meshes) << meshes.error().text();
  const auto& a = meshes->at("a");
  EXPECT_EQ(a.vertices[0].uv, glm::vec2(0.0f, 1.0f));
  EXPECT_EQ(a.vertices[1].uv, glm::vec2(1.0f, 0.0f));
  EXPECT_EQ(a.vertices[2].uv, glm::vec2(51.0f * (1.0f / 255.0f), 102.0f * (1.0f / 255.0f)));
  EXPECT_EQ(a.vertices[0].color, mesh::vertex::rgba(255, 0, 254, 255));  // float RGB, alpha 255
  EXPECT_THAT(a.indices, ElementsAre(2, 1, 0));
  const auto& b = meshes->at("b");
  EXPECT_EQ(b.vertices[0].uv, glm::vec2(0.0f, 1.0f));
  EXPECT_EQ(b.vertices[1].uv, glm::vec2(1.0f, 0.0f));
  EXPECT_EQ(b.vertices[0].color, mesh::vertex::rgba(0xFF, 0x12, 0x00, 0x80));  // high bytes
}

TEST_F(Gltf, SparseAccessorReplacesListedElements) {
  GlbBuilder glb;
  const int p = glb.floats3({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int n = glb.floats3({0, 0, 1, 0, 0, 1, 0, 0, 1});
  const int t = glb.floats2({0, 0, 1, 0, 0, 1});
  // Element 2 of the positions becomes (0, 4, 0) through sparse values.
  const int sparse_values = glb.floats3({0, 4, 0});
  const int sparse_indices = glb.accessor(std::vector<std::uint8_t>{2}, GlbBuilder::kByte, "SCALAR", 1);
  auto& accessors = glb.doc()["accessors"];
  // The sparse block borrows the buffer views of two ordinary accessors for its indices and
  // values. Element 2 of the positions is replaced, and elements 0 and 1 stay as stored.
  accessors[p]["sparse"] = {{"count", 1},
                            {"indices", {{"bufferView", accessors[sparse_indices]["bufferView"]}, {"componentType", GlbBuilder::kByte}}},
                            {"values", {{"bufferView", accessors[sparse_values]["bufferView"]}}}};
  glb.mesh("s", {GlbBuilder::primitive({{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}}, glb.shorts({0, 1, 2}))});
  const auto meshes = read(glb);
  ASSERT_TRUE(meshes) << meshes.error().text();
  EXPECT_EQ(meshes->at("s").vertices[2].position, glm::vec3(0, 4, 0));
  EXPECT_EQ(meshes->at("s").vertices[1].position, glm::vec3(1, 0, 0));
}

// A document with no meshes still loads, as an empty map rather than an error.
TEST_F(Gltf, DocumentWithoutMeshesGivesAnEmptyMap) {
  GlbBuilder glb;
  const auto meshes = read(glb);
  ASSERT_TRUE(meshes) << meshes.error().text();
  EXPECT_TRUE(meshes->empty());
}

// Each case builds one mesh that breaks one rule, and checks that the Content error text contains
// the expected message. Where the message shows the mesh, it names it by index or by name.
TEST_F(Gltf, MeshesBreakingTheRequirementsAreContentErrors) {
  struct Case {
    const char* name;
    void (*build)(GlbBuilder&);
    const char* message;
  };
  const Case cases[] = {
      {"unnamed", [](GlbBuilder& g) { g.mesh("", {g.triangle()}); }, "mesh 0: unnamed mesh"},
      {"no primitive", [](GlbBuilder& g) { g.mesh("m", {}); }, "mesh 'm': zero primitives in mesh"},
      {"no position", [](GlbBuilder& g) {
         // This case and the next two also remove a requirement that is checked later, so the
         // expected messages fix the order of the checks: positions and the first uv set come
         // before normals, and normals come before indices.
         auto p = g.triangle();
         p["attributes"].erase("POSITION");
         p["attributes"].erase("NORMAL");
         g.mesh("m", {p});
       }, "Positions are required"},
      {"no uv", [](GlbBuilder& g) {
         auto p = g.triangle();
         p["attributes"].erase("TEXCOORD_0");
         p["attributes"].erase("NORMAL");
         g.mesh("m", {p});
       }, "First uv set is required"},
      {"no normal", [](GlbBuilder& g) {
         auto p = g.triangle();
         p["attributes"].erase("NORMAL");
         p.erase("indices");
         g.mesh("m", {p});
       }, "Normals are required"},
      {"no indices", [](GlbBuilder& g) {
         auto p = g.triangle();
         p.erase("indices");
         g.mesh("m", {p});
       }, "Indices are required"},
      {"short normals", [](GlbBuilder& g) {
         auto p = g.triangle();
         // Two normals for three positions.
         p["attributes"]["NORMAL"] = g.floats3({0, 0, 1, 0, 0, 1});
         g.mesh("m", {p});
       }, "NORMAL holds fewer entries than POSITION"},
      {"index beyond the vertices", [](GlbBuilder& g) {
         auto p = g.triangle();
         // Index 3 on three vertices is one past the last valid index, 2.
         p["indices"] = g.shorts({0, 1, 3});
         g.mesh("m", {p});
       }, "index 3 at position 2 is outside the 3 vertices"},
      {"empty mesh", [](GlbBuilder& g) {
         auto p = g.triangle();
         // A POSITION count of zero leaves no vertices, even though every view is intact.
         g.doc()["accessors"][p["attributes"]["POSITION"].get<int>()]["count"] = 0;
         g.mesh("m", {p});
       }, "the mesh has no vertices"},
      {"accessor past its view", [](GlbBuilder& g) {
         auto p = g.triangle();
         // Four normals ask for more bytes than the view that holds the three written.
         g.doc()["accessors"][p["attributes"]["NORMAL"].get<int>()]["count"] = 4;
         g.mesh("m", {p});
       }, "NORMAL: accessor 1 reaches past the end of its buffer view"},
      {"view past the chunk", [](GlbBuilder& g) {
         auto p = g.triangle();
         g.doc()["bufferViews"][2]["byteLength"] = 4096;
         g.mesh("m", {p});
       }, "past the end of the binary chunk"},
      {"huge offset", [](GlbBuilder& g) {
         auto p = g.triangle();
         // This offset and the next case's count are both far too large for any view. Both give
         // the same message as an ordinary overrun of the view.
         g.doc()["accessors"][0]["byteOffset"] = std::uint64_t{18446744073709551600u};
         g.mesh("m", {p});
       }, "POSITION: accessor 0 reaches past the end of its buffer view"},
      {"huge count", [](GlbBuilder& g) {
         auto p = g.triangle();
         g.doc()["accessors"][0]["count"] = std::uint64_t{1} << 62;
         g.mesh("m", {p});
       }, "POSITION: accessor 0 reaches past the end of its buffer view"},
      {"other buffer", [](GlbBuilder& g) {
         auto p = g.triangle();
         // Only the GLB's own binary chunk, buffer 0, is accepted as a data source.
         g.doc()["bufferViews"][0]["buffer"] = 1;
         g.mesh("m", {p});
       }, "only the binary chunk (buffer 0) is read"},
      {"sparse index beyond count", [](GlbBuilder& g) {
         auto p = g.triangle();
         const int values = g.floats3({0, 4, 0});
         // Sparse index 3 on a three-element accessor is one past its end.
         const int where = g.accessor(std::vector<std::uint8_t>{3}, GlbBuilder::kByte, "SCALAR", 1);
         auto& acc = g.doc()["accessors"];
         acc[0]["sparse"] = {{"count", 1},
                             {"indices", {{"bufferView", acc[where]["bufferView"]}, {"componentType", GlbBuilder::kByte}}},
                             {"values", {{"bufferView", acc[values]["bufferView"]}}}};
         g.mesh("m", {p});
       }, "sparse index beyond its element count"},
      {"positions not floats", [](GlbBuilder& g) {
         auto p = g.triangle();
         // Byte components are refused for positions even in the right VEC3 shape.
         p["attributes"]["POSITION"] = g.accessor(std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 0}, GlbBuilder::kByte, "VEC3", 3);
         g.mesh("m", {p});
       }, "POSITION must be float triples"},
  };
  for (const Case& c : cases) {
    GlbBuilder glb;
    c.build(glb);
    EXPECT_THAT(content_error(glb), HasSubstr(c.message)) << c.name;
  }
}

// load_gltf tells a file that cannot be opened (Io) apart from bytes that are not valid glTF
// (Format). Both messages begin with the file name.
TEST_F(Gltf, UnreadableFilesAreReturnedAsErrors) {
  EXPECT_EQ(mesh::load_gltf("missing.glb").error().kind, ModelError::Kind::Io);
  EXPECT_THAT(mesh::load_gltf("missing.glb").error().text(), HasSubstr("missing.glb: No such file"));

  GlbBuilder glb;
  glb.mesh("m", {glb.triangle()});
  const std::vector<unsigned char> good = glb.glb();
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<unsigned char> wrong_length = good;
  wrong_length[8] += 64;  // the header claims more bytes than the file has
  std::vector<unsigned char> bad_json = good;
  // The JSON chunk begins at byte 20 of the GLB, as the offsets read in
  // OnlySelfContainedGlbFilesProvideData show, so this breaks the JSON's second character.
  bad_json[21] = '#';
  const Case cases[] = {
      {"empty", {}},
      {"truncated", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"wrong length", wrong_length},
      {"broken JSON chunk", bad_json},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : cases) {
    write_file("bad.glb", c.bytes);
    const auto meshes = mesh::load_gltf("bad.glb");
    ASSERT_FALSE(meshes) << c.name;
    EXPECT_EQ(meshes.error().kind, ModelError::Kind::Format) << c.name << ": " << meshes.error().text();
    EXPECT_THAT(meshes.error().text(), HasSubstr("bad.glb: glTF reader: ")) << c.name;
  }
}

// Arrays nested `levels` deep, and objects nested `levels` deep.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// For example, nested_objects(3) gives {"a":{"a":{}}}: levels - 1 wrappers around an empty object.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 1; i < levels; ++i) text += R"({"a":)";
  return text + "{}" + std::string(levels - 1, '}');
}

// The glTF reader reads "extras" and "extensions" by recursion, so a document nested past the
// reader's depth would overflow the stack: it is refused before it is parsed, naming the file. The
// document itself is two levels deep where "extras" begins.
TEST_F(Gltf, DeepNestingIsRefusedNamingTheFile) {
  struct Case {
    const char* name;
    bool in_mesh;  // in a mesh's extensions, else in the asset's extras
    std::string json;
  };
  // The limit counts the document's own two levels. 127 arrays reach level 129 and are refused,
  // while 126 reach exactly 128 and load in the next test. Brackets that never close are refused
  // as well, so depth is checked before the JSON is found incomplete.
  const Case cases[] = {
      {"arrays, 20,000 levels", false, nested_arrays(20000)},
      {"objects in a mesh's extensions, 20,000 levels", true, nested_objects(20000)},
      {"brackets that never close", false, std::string(20000, '[')},
      {"one level past the limit", false, nested_arrays(127)},
  };
  for (const Case& c : cases) {
    GlbBuilder glb;
    glb.mesh("m", {glb.triangle()});
    if (c.in_mesh)
      glb.doc()["meshes"][0]["extensions"] = {{"EXT_deep", "@nest@"}};
    else
      glb.doc()["asset"]["extras"] = "@nest@";
    write_file("deep.glb", glb.glb_with("@nest@", c.json));
    const auto meshes = mesh::load_gltf("deep.glb");
    ASSERT_FALSE(meshes) << c.name;
    EXPECT_EQ(meshes.error().kind, ModelError::Kind::Format) << c.name;
    EXPECT_THAT(meshes.error().text(), HasSubstr("deep.glb: glTF reader: JSON nested deeper than 128 levels at byte "))
        << c.name;
  }
  // The same in the JSON form.
  write_file("deep.gltf", R"({"asset":{"version":"2.0","extras":)" + nested_arrays(20000) + "}}");
  const auto text = mesh::load_gltf("deep.gltf");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "deep.gltf: glTF reader: JSON nested deeper than 128 levels at byte 161");
}

TEST_F(Gltf, NestingUpToTheLimitAndLongNodeChainsLoad) {
  struct Case {
    const char* name;
    std::string extras;
  };
  const Case cases[] = {
      {"at the limit", nested_arrays(126)},
      {"brackets in a string", nlohmann::json(std::string(20000, '[')).dump()},
  };
  // Only brackets in the JSON structure count toward the depth; 20,000 inside a string value load.
  for (const Case& c : cases) {
    GlbBuilder glb;
    glb.mesh("m", {glb.triangle()});
    glb.doc()["asset"]["extras"] = "@nest@";
    write_file("m.glb", glb.glb_with("@nest@", c.extras));
    const auto meshes = mesh::load_gltf("m.glb");
    ASSERT_TRUE(meshes) << c.name << ": " << meshes.error().text();
    EXPECT_EQ(meshes->count("m"), 1u) << c.name;
  }
  // The node hierarchy is not read: a chain of 20,000 nodes, and two nodes each the other's child,
  // give the meshes as they are.
  GlbBuilder glb;
  glb.mesh("m", {glb.triangle()});
  auto nodes = nlohmann::json::array();
  // Nodes 0 to 19999 form a chain, each with mesh 0 and the next node as its child. Nodes 20000
  // and 20001 then name each other as children, and the scene roots both the chain and the cycle.
  for (int i = 0; i + 1 < 20000; ++i) nodes.push_back({{"mesh", 0}, {"children", nlohmann::json::array({i + 1})}});
  nodes.push_back({{"mesh", 0}});
  nodes.push_back({{"children", nlohmann::json::array({20001})}});
  nodes.push_back({{"children", nlohmann::json::array({20000})}});
  glb.doc()["nodes"] = nodes;
  glb.doc()["scenes"] = {{{"nodes", {0, 20000}}}};
  const auto meshes = read(glb);
  ASSERT_TRUE(meshes) << meshes.error().text();
  EXPECT_EQ(meshes->at("m").vertices.size(), 3u);
}

TEST_F(Gltf, OnlySelfContainedGlbFilesProvideData) {
  // A JSON document whose buffer lies in a separate file: the file is never opened.
  write_file("m.bin", std::vector<unsigned char>(64, 0));
  // The buffer names m.bin, which was written just above, yet reading gives a Format error whose
  // text names m.bin.
  write_file("external.gltf", std::string_view(R"({"asset":{"version":"2.0"},"buffers":[{"uri":"m.bin","byteLength":64}]})"));
  const auto external = mesh::detail::read_gltf("external.gltf");
  ASSERT_FALSE(external);
  EXPECT_EQ(external.error().kind, ModelError::Kind::Format);
  EXPECT_THAT(external.error().text(), HasSubstr("m.bin"));

  // A JSON document with an embedded buffer parses, but gives its meshes no attribute data.
  GlbBuilder glb;
  glb.mesh("m", {glb.triangle()});
  const auto bytes = glb.glb();
  // The GLB header holds the JSON chunk length little-endian in bytes 12 to 15, and the JSON text
  // starts at byte 20.
  const std::uint32_t json_length = bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24;
  auto doc = nlohmann::json::parse(std::string(bytes.begin() + 20, bytes.begin() + 20 + json_length));
  // With an embedded data uri the document parses, but no attribute data is read from it, so the
  // first requirement met, positions, fails as a Content error.
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64,AAAA";
  doc["buffers"][0]["byteLength"] = 3;
  write_file("embedded.gltf", std::string_view(doc.dump()));
  const auto embedded = mesh::detail::read_gltf("embedded.gltf");
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().kind, ModelError::Kind::Content);
  EXPECT_THAT(embedded.error().message, HasSubstr("Positions are required"));
}

TEST_F(Gltf, ContentErrorsStopTheProgramNamingTheFile) {
  GlbBuilder glb;
  auto p = glb.triangle();
  p["indices"] = glb.shorts({0, 1, 7});
  glb.mesh("petal", {p});
  write_file("broken.glb", glb.glb());
  // Unlike read_gltf, load_gltf ends the process on a content error. It exits with code 101 and
  // prints a message naming the file, the mesh and the bad index.
  EXPECT_EXIT((void)mesh::load_gltf("broken.glb"), testing::ExitedWithCode(101),
              "broken.glb: mesh 'petal': index 7 at position 2 is outside the 3 vertices");
}

}  // namespace
