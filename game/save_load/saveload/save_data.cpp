#include "game/save_load/saveload/save_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/unicode.hpp"

namespace game::save_load::saveload {

namespace {

std::string file_error(const std::filesystem::path& path, const std::string& why) {
  return "file " + path.string() + ": " + why;
}

// The whole file as bytes, or the system's error.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string text;
  std::error_code e;
  for (;;) {
    const std::size_t at = text.size();
    text.resize(at + (1 << 20));
    const ssize_t n = ::read(fd, text.data() + at, 1 << 20);
    if (n < 0 && errno == EINTR) {
      text.resize(at);
      continue;
    }
    if (n < 0) e = std::error_code(errno, std::system_category());
    text.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) break;
  }
  ::close(fd);
  if (e) return std::unexpected(e);
  return text;
}

}  // namespace

std::expected<SaveData, std::string> SaveData::load_from_file(SaveFilePaths paths) {
  // A save interrupted half-way through the fallback rename left only the old folder, aside.
  const std::filesystem::path folder = paths.resources.parent_path();
  if (const auto found = find_save_folder(folder); found && *found != folder) {
    paths.resources = *found / kResourcesFile;
    paths.data = *found / kDataFile;
  }
  auto resources = read_resources(paths.resources);
  if (!resources) return std::unexpected(resources.error());
  if (auto fault = resources->check_stored()) return std::unexpected(file_error(paths.resources, *fault));
  auto text = read_all(paths.data);
  if (!text) return std::unexpected(file_error(paths.data, text.error().message()));
  if (const auto bad = base::unicode::invalid_utf8_offset(*text))
    return std::unexpected(file_error(paths.data, "not UTF-8 text (at byte " + std::to_string(*bad) + ")"));
  return SaveData{std::move(*resources), std::move(*text)};
}

std::expected<void, std::string> write_save_files(SaveFileHandles& files, const std::filesystem::path& folder,
                                                  const Resources& resources, std::string_view rows,
                                                  const SaveFault& fault) {
  const auto step = [&](SaveStep s) { return fault ? fault(s) : std::error_code{}; };
  const std::filesystem::path resources_path = folder / kResourcesFile;
  const std::filesystem::path data_path = folder / kDataFile;
  if (const std::error_code e = step(SaveStep::WriteResources)) return std::unexpected(file_error(resources_path, e.message()));
  if (auto written = write_resources(files.resources.fd(), resources_path, resources); !written)
    return std::unexpected(written.error());
  if (std::error_code e = step(SaveStep::WriteData); e || (e = files.data.write_all(rows)))
    return std::unexpected(file_error(data_path, e.message()));
  return {};
}

}  // namespace game::save_load::saveload
