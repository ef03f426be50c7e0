// game/save_load/save_files.hpp
// Save folders: a saved game is the folder saves/<name> in the working directory holding the
// resources file "resources.cbor" and the entity rows file "data". This module names the root,
// the folder and the two files, checks save names, finds the newest save, and replaces a save as
// one unit: both files are written into a work folder beside the save, flushed and synced, then
// that folder takes the save's place in one rename, so a crash at any moment leaves the old save
// or the new one whole on disk. Plain functions; the thread that saves or loads calls them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace game::save_load {

inline constexpr std::string_view kSavesFolder = "saves";
inline constexpr std::string_view kResourcesFile = "resources.cbor";
inline constexpr std::string_view kDataFile = "data";
// The largest files loading reads. The resources file is streamed, and the largest world's is
// well under a gigabyte; the entity rows are read whole, and hold far less.
inline constexpr std::uint64_t kResourcesFileLimit = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kDataFileLimit = std::uint64_t{1} << 30;

// The two file paths of one save.
struct SaveFilePaths {
  std::filesystem::path resources;  // saves/<name>/resources.cbor
  std::filesystem::path data;       // saves/<name>/data
};

// One save folder of the saves listing.
struct SaveDirs {
  std::string name;
  std::filesystem::file_time_type last_modified;
  // "SaveDirs { name: \"...\", last_modified: ... }", as the listing logs show it.
  std::string debug_text() const;
};

// An open file written with plain system calls, closed when destroyed. Move-only.
class SaveFile {
 public:
  SaveFile() = default;
  explicit SaveFile(int fd) : fd_(fd) {}
  SaveFile(SaveFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SaveFile& operator=(SaveFile&& o) noexcept;
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  ~SaveFile();

  // Creates (or truncates) a file for writing.
  static std::expected<SaveFile, std::error_code> create(const std::filesystem::path& path);
  int fd() const { return fd_; }
  std::error_code write_all(std::string_view bytes);
  // Flushes the file's data to the disk.
  std::error_code sync();

 private:
  int fd_ = -1;
};

// The two open files of a save being written, and the save-folder operations.
struct SaveFileHandles {
  SaveFile resources;
  SaveFile data;

  // Creates both files inside `folder` (which must exist).
  static std::expected<SaveFileHandles, std::string> create(const std::filesystem::path& folder);

  // The saves root: the current working directory followed by "saves". An unreadable working
  // directory is fatal.
  static std::filesystem::path master_dir_path();
  // The paths of the save `name`, which must be a valid save name (check_save_name). Nothing
  // on disk is created or examined.
  static std::expected<SaveFilePaths, std::string> new_paths(std::string_view name);
  // The name of the save folder with the newest last-modification time; among equal times the
  // one listed first. Nothing when the root holds no save folder.
  static std::optional<std::string> get_latest_save();
};

// The saves of `root` (folders, links to folders), unsorted, in the listing's order; entries
// that cannot be examined, plain files, names that check_save_name refuses (not UTF-8, holding
// control characters or direction controls) and the work folders of the save step (names
// starting with ".") are passed over. A missing root gives an empty list.
std::vector<SaveDirs> list_saves(const std::filesystem::path& root);
// The newest of `saves` (stable: the first of equal times). Nothing for an empty list.
std::optional<std::string> latest_save(std::vector<SaveDirs> saves);

// The longest save name in bytes: the save step's work folders beside the save (".NAME.new",
// ".NAME.old") must still fit the 255 bytes of a file name.
inline constexpr std::size_t kMaxSaveNameBytes = 250;

// Whether `name` can name a save: one folder name inside the saves root. Refused, with a
// message saying why: an empty name, "." and "..", a name holding "/" or "\" or a NUL, a
// name starting with "." (the save step's work folders use those), a name longer than
// kMaxSaveNameBytes bytes, one that is not UTF-8 and one holding a control character (C0, DEL,
// C1) or a direction control such as the override U+202E, which would show the name reversed
// (base::unicode::is_control_or_bidi_control). The other format characters people write names
// with (the zero-width joiner and non-joiner, the soft hyphen) are taken. The message shows the
// name as base::unicode::shown() does, control and format characters and bytes escaped.
std::expected<void, std::string> check_save_name(std::string_view name);

// The steps of replace_save_folder, in order, for tests that make one of them fail.
enum class SaveStep {
  CreateWorkFolder,  // the new folder beside the save
  WriteFiles,        // both files written into it
  WriteResources,    // the resources record written (by the writer of both files)
  WriteData,         // the entity rows written (by the writer of both files)
  SyncFiles,         // both files flushed to the disk
  SyncWorkFolder,
  Exchange,          // the new folder and the save's folder swap places (an error of
                     // EINVAL, ENOSYS or EOPNOTSUPP means the file system cannot: the
                     // fallback of RenameAside and MoveIntoPlace follows)
  RenameAside,       // fallback: the old save's folder renamed aside
  MoveIntoPlace,     // the new folder renamed to the save's name (no old save, or fallback)
  SyncRoot,
  RemoveOld,         // the old save's files go
};
// Called before each step; a non-zero error makes that step fail with it (for Exchange: as if
// the exchange had returned it).
using SaveFault = std::function<std::error_code(SaveStep)>;

// Writes a save into `folder` (saves/<name>) as one unit. `write_files` writes both files
// through the handles it is given (inside a fresh work folder); then the files and the folder
// are synced and the work folder exchanged with `folder` in one step (renameat2 with
// RENAME_EXCHANGE; where the file system lacks it, the old folder is renamed aside first and
// find_save_folder falls back to it). Any failure leaves the previous save as it was and is
// returned; the work folder is removed.
std::expected<void, std::string> replace_save_folder(
    const std::filesystem::path& folder,
    const std::function<std::expected<void, std::string>(SaveFileHandles&)>& write_files,
    const SaveFault& fault = {});

// The folder to load the save `folder` from: the folder itself, or, when it is missing
// because a save stopped half-way through the fallback rename, the old folder kept aside.
// Nothing when neither exists.
std::optional<std::filesystem::path> find_save_folder(const std::filesystem::path& folder);

}  // namespace game::save_load
