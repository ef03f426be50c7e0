#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/pages.hpp"
#include "base/unicode.hpp"

namespace base {

namespace {

std::string last_error_text() { return std::system_category().message(errno); }

}  // namespace

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Why a file of this kind is not read; empty for a regular file.
std::string kind_refusal(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

std::string size_refusal(std::uint64_t size, std::uint64_t limit) {
  return "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
         " bytes allowed for this file";
}

}  // namespace

std::expected<ReadableFile, FileError> open_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Without blocking, opening a named pipe returns at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError{FileError::Stage::Open, last_error_text()});
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  const int stat_error = errno;
  ReadableFile file(fd, stated ? static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)) : 0);  // closes on refusal
  if (!stated) {
    errno = stat_error;
    return std::unexpected(FileError{FileError::Stage::Open, last_error_text()});
  }
  if (std::string why = kind_refusal(st.st_mode); !why.empty())
    return std::unexpected(FileError{FileError::Stage::Refused, std::move(why)});
  if (file.size() > limit) return std::unexpected(FileError{FileError::Stage::Refused, size_refusal(file.size(), limit)});
  // A regular file never blocks; reads go on as usual.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

std::expected<std::string, FileError> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = open_regular_file(path, limit);
  if (!file) return std::unexpected(std::move(file.error()));
  const int fd = file->fd();
  // Room for the whole file and one byte more is made once, without clearing it, so that a
  // file of tens of megabytes (a save) is read in one call; reading goes on to the end of the
  // input whatever the size said (a file that grew, a kernel file without a size), but never
  // past the limit and one byte.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  std::string bytes;
  std::size_t room = file->size() > 0 ? static_cast<std::size_t>(file->size()) + 1 : 65536;
  for (;;) {
    const std::size_t have = bytes.size();
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, most - have));
    if (room == 0) {
      return std::unexpected(FileError{FileError::Stage::Refused,
                                       "grew past the " + std::to_string(limit) + " bytes allowed for this file"});
    }
    ssize_t n = 0;
    int error = 0;
    bytes.resize_and_overwrite(have + room, [&](char* p, std::size_t) {
      if (have == 0) pages::prefer_large_pages(p, room);
      n = ::read(fd, p + have, room);
      error = errno;
      return have + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n < 0) {
      if (error == EINTR) continue;
      errno = error;
      return std::unexpected(FileError{FileError::Stage::Transfer, last_error_text()});
    }
    if (n == 0) break;
    // The spare room first (the usual end of input), then more in growing steps.
    room = bytes.capacity() > bytes.size() ? bytes.capacity() - bytes.size() : 65536;
  }
  return bytes;
}

std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // A name no other writer uses at the same time: the process id and a count of this process's writes.
  static std::atomic<std::uint64_t> count{0};
  std::filesystem::path temp = path;
  temp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(count.fetch_add(1));

  mode_t mode = 0666;  // narrowed by the process's umask
  struct stat old {};
  const bool had_file = ::stat(path.c_str(), &old) == 0;
  if (had_file) mode = old.st_mode & 07777;

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(FileError{FileError::Stage::Open, last_error_text()});
  const auto fail = [&](int fd_to_close) {
    FileError error{FileError::Stage::Transfer, last_error_text()};
    if (fd_to_close >= 0) ::close(fd_to_close);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (had_file && ::fchmod(fd, mode) != 0) return fail(fd);  // the umask must not narrow the old permissions
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fd);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(fd);
  if (::close(fd) != 0) return fail(-1);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(-1);
  // Make the rename itself durable; a folder that cannot be synced leaves the new file in place.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto text = read_file(path, limit);
  if (!text) return std::unexpected(std::move(text.error().message));
  if (const auto bad = unicode::invalid_utf8_offset(*text))
    return std::unexpected("invalid UTF-8 at byte " + std::to_string(*bad));
  return std::move(*text);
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
