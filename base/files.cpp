#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/unicode.hpp"

namespace base {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::system_category().message(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (const auto bad = unicode::invalid_utf8_offset(text))
    return std::unexpected("invalid UTF-8 at byte " + std::to_string(*bad));
  return text;
}

std::expected<void, std::string> check_data_path(std::string_view relative, std::string_view folder) {
  if (relative.find('\0') != std::string_view::npos) return std::unexpected("holds a NUL character");
  if (relative.find('\\') != std::string_view::npos) return std::unexpected("holds a backslash");
  if (relative.starts_with('/')) return std::unexpected("is absolute");
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    if (relative.substr(start, end - start) == "..") return std::unexpected("leaves the " + std::string(folder) + " folder");
    start = end + 1;
  }
  return {};
}

std::string WalkError::to_string() const { return path.string() + ": " + code.message(); }

namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::expected<void, WalkError> walk(const std::filesystem::path& folder,
                                    const std::function<void(const std::filesystem::path&)>& visit,
                                    std::vector<FolderId>& open_folders) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(WalkError{folder, ec});
  std::vector<std::filesystem::path> entries;
  while (it != std::filesystem::directory_iterator()) {
    entries.push_back(it->path());
    it.increment(ec);
    if (ec) return std::unexpected(WalkError{folder, ec});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const auto& entry : entries) {
    struct stat st {};
    // An entry whose kind cannot be read is handed on as a file.
    if (::stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      visit(entry);
      continue;
    }
    const FolderId id{st.st_dev, st.st_ino};
    if (std::find(open_folders.begin(), open_folders.end(), id) != open_folders.end())
      return std::unexpected(WalkError{entry, std::make_error_code(std::errc::too_many_symbolic_link_levels)});
    open_folders.push_back(id);
    auto walked = walk(entry, visit, open_folders);
    open_folders.pop_back();
    if (!walked) return walked;
  }
  return {};
}

}  // namespace

std::expected<void, WalkError> visit_dirs(const std::filesystem::path& folder,
                                          const std::function<void(const std::filesystem::path&)>& visit) {
  std::vector<FolderId> open_folders;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) open_folders.push_back({st.st_dev, st.st_ino});
  return walk(folder, visit, open_folders);
}

}  // namespace base
