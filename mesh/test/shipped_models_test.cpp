// The content check of the object and item models in data/models that a game loads at start:
// each file loads with its loader and holds the meshes the game draws by name, and the meshes
// are sound (well-formed faces, unit normals facing the way the faces wind, texture coordinates
// inside the texture) and sit where the game places and collides them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "mesh/gltf.hpp"
#include "mesh/obj.hpp"

namespace {

using testing::ElementsAreArray;

struct Box {
  glm::vec3 lo, hi;
};

// The space each model must stay in, and the point (if any) its mesh must reach: a pipe
// connection point or the face it is fixed to.
struct ShippedModel {
  const char* file;                  // under data/models
  std::vector<std::string> meshes;   // every mesh name the file holds
  Box bounds;                        // the model stays inside
  std::vector<glm::vec3> reaches;    // points some vertex lies within 0.05 of
};

constexpr float kHalf = 0.16f;  // half a voxel
const Box kVoxel{glm::vec3(-kHalf), glm::vec3(kHalf)};

const std::vector<ShippedModel>& shipped() {
  // Fittings on a block face stand in their own voxel with their back on the face at z = -0.16;
  // pipes meet the anchor, outlet and pump at their connection points. The pump fills its voxel
  // and the ones above and below. Cabinet and converter stand on the floor of their voxel.
  static const std::vector<ShippedModel> models = {
      {"watering_can.obj", {"watering_can"}, kVoxel, {}},
      {"sprinkler.obj", {"sprinkler"}, kVoxel, {{0.0f, -kHalf, 0.0f}}},
      {"anchor.obj", {"anchor"}, kVoxel, {{0.0f, 0.0f, 0.0f}, {0.09f, 0.09f, -kHalf}}},
      {"outlet.obj", {"outlet_Mesh.004"}, kVoxel, {{0.0f, 0.0f, 0.0f}, {0.09f, 0.09f, -kHalf}}},
      {"bucket.obj", {"bucket"}, kVoxel, {}},
      {"balls.obj", {"balls"}, kVoxel, {{-0.05f, -kHalf, 0.02f}}},
      {"pipe_preview.obj", {"pipe_preview_Mesh.003"}, kVoxel, {{0.0f, 0.0f, 0.0f}}},
      {"items.obj", {"Bag_Cube.002"}, Box{glm::vec3(-0.08f), glm::vec3(0.08f)}, {}},
      {"pump.glb",
       {"pump"},
       Box{{-kHalf, -3 * kHalf, -kHalf}, {kHalf, 3 * kHalf, kHalf}},
       {{0.0f, 0.319679f, 0.033376f}, {0.0f, -0.319679f, 0.033376f}, {0.07f, 0.26f, -kHalf}}},
      {"ico.glb", {"ico"}, kVoxel, {{0.0f, kHalf, 0.0f}}},
      {"ladder.glb", {"ladder"}, kVoxel, {{0.125f, kHalf, -0.055f}, {-0.125f, -kHalf, -0.055f}, {0.125f, 0.0f, -kHalf}}},
      {"cursor.glb", {"cursor"}, Box{glm::vec3(-0.17f), glm::vec3(0.17f)}, {glm::vec3(kHalf)}},
      {"cabinet.glb", {"cabinet"}, kVoxel, {{0.14f, -kHalf, 0.13f}}},
      {"converter.glb", {"converter"}, kVoxel, {{0.14f, -kHalf, 0.13f}}},
      {"shrinker.glb", {"shrinker"}, kVoxel, {{0.09f, 0.09f, -kHalf}}},
  };
  return models;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::expected<mesh::ModelMeshes, mesh::ModelError> load(const ShippedModel& model) {
  const std::string path = std::string("data/models/") + model.file;
  return ends_with(path, ".glb") ? mesh::load_gltf(path) : mesh::load_obj(path);
}

// Every triangle has area, its corners' normals are unit length and lie on the side its
// counter-clockwise winding faces, and its texture coordinates stay inside the texture.
void expect_sound(const std::string& name, const mesh::DefaultGeometry& geometry) {
  ASSERT_FALSE(geometry.vertices.empty()) << name;
  ASSERT_FALSE(geometry.indices.empty()) << name;
  ASSERT_EQ(geometry.indices.size() % 3, 0u) << name;
  for (std::uint32_t index : geometry.indices) ASSERT_LT(index, geometry.vertices.size()) << name;
  for (const auto& v : geometry.vertices) {
    EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-3f) << name;
    EXPECT_TRUE(v.uv.x >= 0.0f && v.uv.x <= 1.0f && v.uv.y >= 0.0f && v.uv.y <= 1.0f)
        << name << ": uv " << v.uv.x << ", " << v.uv.y;
  }
  int wrong_way = 0, degenerate = 0;
  for (std::size_t i = 0; i < geometry.indices.size(); i += 3) {
    const auto& a = geometry.vertices[geometry.indices[i]];
    const auto& b = geometry.vertices[geometry.indices[i + 1]];
    const auto& c = geometry.vertices[geometry.indices[i + 2]];
    const glm::vec3 facing = glm::cross(b.position - a.position, c.position - a.position);
    if (glm::length(facing) < 1e-9f) ++degenerate;
    else if (glm::dot(facing, a.normal + b.normal + c.normal) <= 0.0f) ++wrong_way;
  }
  EXPECT_EQ(degenerate, 0) << name << ": triangles without area";
  EXPECT_EQ(wrong_way, 0) << name << ": triangles wound against their normals";
}

TEST(ShippedModels, EachLoadsWithTheMeshesTheGameDrawsByName) {
  for (const ShippedModel& model : shipped()) {
    SCOPED_TRACE(model.file);
    const auto meshes = load(model);
    ASSERT_TRUE(meshes.has_value()) << meshes.error().text();
    std::vector<std::string> names;
    for (const auto& [name, geometry] : *meshes) names.push_back(name);
    EXPECT_THAT(names, ElementsAreArray(model.meshes));
    for (const auto& [name, geometry] : *meshes) expect_sound(name, geometry);
  }
}

TEST(ShippedModels, StayInTheirCellsAndReachTheirConnectionsAndSupports) {
  for (const ShippedModel& model : shipped()) {
    SCOPED_TRACE(model.file);
    const auto meshes = load(model);
    ASSERT_TRUE(meshes.has_value()) << meshes.error().text();
    std::vector<glm::vec3> points;
    for (const auto& [name, geometry] : *meshes)
      for (const auto& v : geometry.vertices) points.push_back(v.position);
    const auto outside = std::find_if(points.begin(), points.end(), [&](const glm::vec3& p) {
      return !glm::all(glm::greaterThanEqual(p, model.bounds.lo - 1e-5f)) ||
             !glm::all(glm::lessThanEqual(p, model.bounds.hi + 1e-5f));
    });
    if (outside != points.end())
      ADD_FAILURE() << "vertex " << outside->x << ", " << outside->y << ", " << outside->z << " outside its space";
    for (const glm::vec3& target : model.reaches) {
      float nearest = INFINITY;
      for (const glm::vec3& p : points) nearest = std::fmin(nearest, glm::distance(p, target));
      EXPECT_LT(nearest, 0.05f) << "nothing near " << target.x << ", " << target.y << ", " << target.z;
    }
  }
}

// The renderer reads OBJ objects with their own positions, normals and texture coordinates; a
// face without one of them would give its vertices stand-in values, and a polygon would be cut
// into a fan. The files give all three on every corner of three-cornered faces.
TEST(ShippedModels, ObjFilesGiveEveryCornerAPositionTextureAndNormal) {
  for (const ShippedModel& model : shipped()) {
    if (!ends_with(model.file, ".obj")) continue;
    SCOPED_TRACE(model.file);
    const std::string text = read_text(std::string("data/models/") + model.file);
    const auto objects = mesh::parse_obj(text);
    ASSERT_TRUE(objects.has_value()) << objects.error();
    for (const mesh::ObjObject& object : *objects) {
      const std::size_t n = object.positions.size() / 3;
      EXPECT_EQ(object.normals.size(), 3 * n) << object.name;
      EXPECT_EQ(object.texcoords.size(), 2 * n) << object.name;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("f ", 0) != 0) continue;
      std::istringstream corners(line.substr(2));
      std::string corner;
      int count = 0;
      while (corners >> corner) {
        ++count;
        EXPECT_EQ(std::count(corner.begin(), corner.end(), '/'), 2) << line;
        EXPECT_EQ(corner.find("//"), std::string::npos) << line;
      }
      EXPECT_EQ(count, 3) << line;
    }
  }
}

}  // namespace
