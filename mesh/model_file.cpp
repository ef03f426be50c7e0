#include "mesh/model_file.hpp"

#include "base/files.hpp"

#include <cstdint>
#include <utility>

namespace mesh {
namespace {

ModelError refused(std::string_view relative, std::string message) {
  return {ModelError::Kind::Path, std::string(relative), std::move(message)};
}

}  // namespace

// The largest model file read: far above the models the program ships. A folder, pipe or device
// in a model's place is refused, not read.
constexpr std::uint64_t kModelFileLimit = std::uint64_t{256} << 20;

std::expected<std::vector<unsigned char>, ModelError> read_file(const std::filesystem::path& file) {
  const auto bytes = base::read_file(file, kModelFileLimit);
  if (!bytes) return std::unexpected(ModelError{ModelError::Kind::Io, file.string(), bytes.error().message});
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

std::expected<std::filesystem::path, ModelError> model_path(std::string_view relative) {
  if (relative.empty()) return std::unexpected(refused(relative, "empty model path"));
  if (auto inside = base::check_data_path(relative, "model"); !inside)
    return std::unexpected(refused(relative, "model path " + inside.error()));
  return std::filesystem::path(kModelFolder) / std::filesystem::path(relative);
}

}  // namespace mesh
