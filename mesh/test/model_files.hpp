// mesh/test/model_files.hpp
// Model files written by the tests at run time: a small GLB builder, and a fixture that runs a
// test inside a fresh temporary folder holding data/models.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mesh_test {

// Builds a GLB file: accessors over one binary chunk, meshes of primitives naming them.
class GlbBuilder {
 public:
  static constexpr int kByte = 5121, kShort = 5123, kInt = 5125, kFloat = 5126;

  GlbBuilder() {
    doc_["asset"] = {{"version", "2.0"}};
    doc_["buffers"] = nlohmann::json::array();
    doc_["bufferViews"] = nlohmann::json::array();
    doc_["accessors"] = nlohmann::json::array();
    doc_["meshes"] = nlohmann::json::array();
  }

  // Appends `values` (of the element type T) to the binary chunk under a new buffer view and
  // accessor; returns the accessor index.
  template <class T>
  int accessor(const std::vector<T>& values, int component_type, const char* type, std::size_t components) {
    while (bin_.size() % 4 != 0) bin_.push_back(0);
    const std::size_t offset = bin_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    bin_.insert(bin_.end(), bytes, bytes + values.size() * sizeof(T));
    doc_["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", values.size() * sizeof(T)}});
    doc_["accessors"].push_back({{"bufferView", doc_["bufferViews"].size() - 1},
                                 {"componentType", component_type},
                                 {"count", values.size() / components},
                                 {"type", type}});
    return static_cast<int>(doc_["accessors"].size() - 1);
  }
  int floats3(const std::vector<float>& v) { return accessor(v, kFloat, "VEC3", 3); }
  int floats2(const std::vector<float>& v) { return accessor(v, kFloat, "VEC2", 2); }
  int shorts(const std::vector<std::uint16_t>& v) { return accessor(v, kShort, "SCALAR", 1); }

  // A primitive's JSON: attributes by semantic and, when given, the index accessor.
  static nlohmann::json primitive(std::initializer_list<std::pair<const char*, int>> attributes, int indices = -1) {
    nlohmann::json p;
    p["attributes"] = nlohmann::json::object();
    for (const auto& [name, index] : attributes) p["attributes"][name] = index;
    if (indices >= 0) p["indices"] = indices;
    return p;
  }

  // A triangle (0,0,0), (1,0,0), (0,1,0) facing +z with uv (0,0), (1,0), (0,1) and u16 indices.
  nlohmann::json triangle() {
    const int p = floats3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int n = floats3({0, 0, 1, 0, 0, 1, 0, 0, 1});
    const int t = floats2({0, 0, 1, 0, 0, 1});
    const int i = shorts({0, 1, 2});
    return primitive({{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}}, i);
  }

  void mesh(const std::string& name, std::vector<nlohmann::json> primitives) {
    nlohmann::json m{{"primitives", primitives}};
    if (!name.empty()) m["name"] = name;
    doc_["meshes"].push_back(m);
  }

  nlohmann::json& doc() { return doc_; }

  std::vector<unsigned char> glb() { return glb_with("", ""); }

  // The GLB file with the JSON string `placeholder` (quotes included) replaced by the text
  // `json`: for JSON too deep to build as a document, whose writer recurses.
  std::vector<unsigned char> glb_with(std::string_view placeholder, std::string_view json_text) {
    while (bin_.size() % 4 != 0) bin_.push_back(0);
    nlohmann::json doc = doc_;
    if (!bin_.empty()) doc["buffers"] = nlohmann::json::array({{{"byteLength", bin_.size()}}});
    std::string json = doc.dump();
    if (!placeholder.empty()) {
      const std::string quoted = nlohmann::json(placeholder).dump();
      const std::size_t at = json.find(quoted);
      EXPECT_NE(at, std::string::npos) << "no placeholder " << quoted;
      if (at != std::string::npos) json.replace(at, quoted.size(), json_text);
    }
    while (json.size() % 4 != 0) json.push_back(' ');
    std::vector<unsigned char> out;
    auto u32 = [&](std::uint32_t v) {
      unsigned char b[4];
      std::memcpy(b, &v, 4);
      out.insert(out.end(), b, b + 4);
    };
    const std::size_t total = 12 + 8 + json.size() + (bin_.empty() ? 0 : 8 + bin_.size());
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(static_cast<std::uint32_t>(total));
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0x4E4F534A);  // JSON
    out.insert(out.end(), json.begin(), json.end());
    if (!bin_.empty()) {
      u32(static_cast<std::uint32_t>(bin_.size()));
      u32(0x004E4942);  // BIN
      out.insert(out.end(), bin_.begin(), bin_.end());
    }
    return out;
  }

 private:
  nlohmann::json doc_;
  std::vector<unsigned char> bin_;
};

inline void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Runs each test in a fresh temporary folder with an empty data/models, the model loaders'
// working directory layout; the folder is removed afterwards.
class ModelFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("garden-mesh-test-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "data/models");
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path previous_, folder_;
};

}  // namespace mesh_test
