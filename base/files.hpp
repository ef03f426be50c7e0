// base/files.hpp
// Reading the program's files: only regular files, each under a size limit that fits its format,
// whole or as an open descriptor for streaming; a whole text file checked as UTF-8; and the walk
// over a data folder and its sub-folders that the loaders of species, moss, shapes and particles share.
// Plain functions without state; each caller uses them on its own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// A failure to read or write a file: whether it happened opening the file (or, for a write,
// creating the new file), or the file opened but is not one the program reads (not a regular
// file, or larger than its limit), or later; and the text that says why (the platform's error
// text, or "is a folder, not a file", "is a named pipe, not a regular file", "is N bytes, more
// than the M bytes allowed for this file" and the like). The path is the caller's to add.
struct FileError {
  enum class Stage { Open, Refused, Transfer };
  Stage stage = Stage::Open;
  std::string message;
};

// The size limit of the data text files (species, moss, shapes, scenes, shaders and the like):
// far above any the program ships, far below what would strain memory.
inline constexpr std::uint64_t kTextFileLimit = std::uint64_t{64} << 20;

// A file open for reading, closed when this goes. Move-only.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // as it was when opened

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` for reading when it is a regular file (a link is followed, and must lead to one)
// of at most `limit` bytes. Folders, named pipes, devices and sockets are refused without
// reading a byte or waiting for a writer: the file is opened without blocking and its kind is
// taken from the open descriptor, so what is checked is what is read.
std::expected<ReadableFile, FileError> open_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// Reads a whole regular file's bytes as they are, refusing what `open_regular_file` refuses and a
// file that grows past `limit` while it is read.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path, std::uint64_t limit);

// Replaces the file at `path` with `bytes` in one step: they are written to a new file in the same
// folder, flushed to the disk, and that file is renamed over `path`. Readers see the old file or
// the new one, never a part; on any failure the new file is removed and `path` is untouched.
// The new file takes the old one's permissions, or the usual ones when there was none.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file as text with `read_file`. Fails with its error text when the file cannot be
// opened, is refused or cannot be read, and with "invalid UTF-8 at byte N" when its bytes are not UTF-8.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t limit = kTextFileLimit);

// Checks a path read from a data file or a save that the program joins to one of its data
// folders (a model path, a texture name): it must stay inside that folder. Refuses a `..`
// component, an absolute path, a backslash and a NUL character, and says which: "holds a NUL
// character", "holds a backslash", "is absolute" or "leaves the <folder> folder".
std::expected<void, std::string> check_data_path(std::string_view relative, std::string_view folder);

// The failure of a folder walk: the folder or entry concerned and the platform's error.
struct WalkError {
  std::filesystem::path path;
  std::error_code code;

  std::string to_string() const;  // "<path>: <platform message>"
};

// Walks `folder` and its sub-folders depth first and calls `visit` with the path of every entry
// that is not a folder (files, links to files, entries whose kind cannot be read), whatever its
// name. The entries of each folder are taken sorted by file name in byte order, so the order is
// the same on every machine; a sub-folder is walked where it stands in that order. Links are
// followed; a link back to a folder being walked is an error, not an endless walk.
// Returns the first error of listing a folder; entries visited before it stay visited.
std::expected<void, WalkError> visit_dirs(const std::filesystem::path& folder,
                                          const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace base
