#include "mesh/model_file.hpp"

#include "base/files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace mesh {
namespace {

std::string os_error_text(int error) { return std::generic_category().message(error); }

ModelError refused(std::string_view relative, std::string message) {
  return {ModelError::Kind::Path, std::string(relative), std::move(message)};
}

}  // namespace

std::expected<std::vector<unsigned char>, ModelError> read_file(const std::filesystem::path& file) {
  auto io_error = [&](int error) {
    return std::unexpected(ModelError{ModelError::Kind::Io, file.string(), os_error_text(error)});
  };
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!stream) return io_error(errno);
  std::vector<unsigned char> bytes;
  unsigned char chunk[8192];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, stream.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(stream.get())) return io_error(errno != 0 ? errno : EIO);
  return bytes;
}

std::expected<std::filesystem::path, ModelError> model_path(std::string_view relative) {
  if (relative.empty()) return std::unexpected(refused(relative, "empty model path"));
  if (auto inside = base::check_data_path(relative, "model"); !inside)
    return std::unexpected(refused(relative, "model path " + inside.error()));
  return std::filesystem::path(kModelFolder) / std::filesystem::path(relative);
}

}  // namespace mesh
