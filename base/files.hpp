// base/files.hpp
// Reading the program's data files: a whole text file checked as UTF-8, and the walk over a data
// folder and its sub-folders that the loaders of species, moss, shapes and particles share.
// Plain functions without state; each caller uses them on its own thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// A failure to read or write a file: whether it happened opening the file (or, for a write,
// creating the new file) or later, and the platform's error text.
struct FileError {
  enum class Stage { Open, Transfer };
  Stage stage = Stage::Open;
  std::string message;
};

// Reads a whole file's bytes as they are.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` in one step: they are written to a new file in the same
// folder, flushed to the disk, and that file is renamed over `path`. Readers see the old file or
// the new one, never a part; on any failure the new file is removed and `path` is untouched.
// The new file takes the old one's permissions, or the usual ones when there was none.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file as text. Fails with the platform's error text when the file cannot be
// opened or read, and with "invalid UTF-8 at byte N" when its bytes are not UTF-8.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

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
