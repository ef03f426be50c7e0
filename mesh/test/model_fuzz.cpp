// Fuzz target of the model readers (libFuzzer, built by scripts/fuzz.sh with clang): model files
// can be replaced by players, so any bytes given as a GLB or OBJ file must give meshes that keep
// the mesh invariants or a clean error, never a crash. The input goes to a file in a private
// temporary folder, read once by each reader, and is parsed as OBJ text as well.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mesh/gltf.hpp"
#include "mesh/obj.hpp"

// The fuzz build links the readers without the logging fatal path: a failed check aborts,
// which libFuzzer reports as a crash.
[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("garden-model-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return path;
}

void check_meshes(const mesh::ModelMeshes& meshes) {
  for (const auto& [name, m] : meshes) {
    (void)name;
    for (const std::uint32_t i : m.indices)
      if (i >= m.vertices.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = folder() / "model";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto meshes = mesh::detail::read_gltf(file)) {
    check_meshes(*meshes);
  } else if (meshes.error().message.empty()) {
    std::abort();
  }
  if (auto meshes = mesh::load_obj(file)) {
    check_meshes(*meshes);
  } else if (meshes.error().message.empty()) {
    std::abort();
  }
  if (auto objects = mesh::parse_obj(std::string_view(reinterpret_cast<const char*>(data), size))) {
    for (const auto& o : *objects) {
      const std::size_t n = o.positions.size() / 3;
      if (o.positions.size() % 3 != 0 || o.indices.size() % 3 != 0) std::abort();
      for (const std::uint32_t i : o.indices)
        if (i >= n) std::abort();
    }
  } else if (objects.error().empty()) {
    std::abort();
  }
  return 0;
}
