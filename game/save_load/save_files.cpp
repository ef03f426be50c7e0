#include "game/save_load/save_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <utility>

#include <tbb/task_group.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"

namespace game::save_load {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string file_error(const fs::path& path, std::error_code e) {
  return "file " + path.string() + ": " + e.message();
}

// Syncs a folder so that the entries created or renamed in it reach the disk.
std::error_code sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code e;
  if (::fsync(fd) != 0) e = last_error();
  ::close(fd);
  return e;
}

// The work folders of a save step sit beside the save under names no save can have.
fs::path beside(const fs::path& folder, std::string_view suffix) {
  std::string name = ".";
  name.append(folder.filename().string()).append(suffix);
  return folder.parent_path() / name;
}
fs::path work_folder(const fs::path& folder) { return beside(folder, ".new"); }
fs::path aside_folder(const fs::path& folder) { return beside(folder, ".old"); }

bool folder_exists(const fs::path& p) {
  std::error_code e;
  return fs::is_directory(fs::symlink_status(p, e));
}

}  // namespace

// ---- files ----

SaveFile& SaveFile::operator=(SaveFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

SaveFile::~SaveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SaveFile, std::error_code> SaveFile::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return SaveFile(fd);
}

std::error_code SaveFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code SaveFile::sync() {
  if (::fsync(fd_) != 0) return last_error();
  return {};
}

std::expected<SaveFileHandles, std::string> SaveFileHandles::create(const fs::path& folder) {
  SaveFileHandles h;
  const fs::path resources = folder / kResourcesFile;
  const fs::path data = folder / kDataFile;
  auto r = SaveFile::create(resources);
  if (!r) return std::unexpected(file_error(resources, r.error()));
  auto d = SaveFile::create(data);
  if (!d) return std::unexpected(file_error(data, d.error()));
  h.resources = std::move(*r);
  h.data = std::move(*d);
  return h;
}

// ---- names and listing ----

std::string SaveDirs::debug_text() const {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(last_modified.time_since_epoch()).count();
  return fmt::format("SaveDirs {{ name: \"{}\", last_modified: {}ns }}", base::unicode::shown(name), since_epoch);
}

fs::path SaveFileHandles::master_dir_path() {
  std::error_code e;
  fs::path cwd = fs::current_path(e);
  if (e) base::fatal_unexpected("the current directory cannot be read: " + e.message());
  return cwd / kSavesFolder;
}

std::expected<void, std::string> check_save_name(std::string_view name) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected("invalid save name \"" + base::unicode::shown(name) + "\": " + std::string(why));
  };
  if (name.empty()) return refuse("the name is empty");
  if (name == "." || name == "..") return refuse("the name must not be \".\" or \"..\"");
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return refuse("the name must be a single folder name without \"/\" or \"\\\"");
  if (name.find('\0') != std::string_view::npos) return refuse("the name holds a NUL character");
  if (name.front() == '.') return refuse("the name must not start with \".\"");
  if (name.size() > kMaxSaveNameBytes)
    return refuse("the name is " + std::to_string(name.size()) + " bytes long, longer than the " +
                  std::to_string(kMaxSaveNameBytes) + " bytes a save name may have");
  if (base::unicode::invalid_utf8_offset(name)) return refuse("the name is not UTF-8 text");
  if (base::unicode::holds_control_or_bidi_control(name))
    return refuse("the name holds a control character or a direction control (such as escape, a line break, "
                  "delete or a right-to-left override)");
  return {};
}

std::expected<SaveFilePaths, std::string> SaveFileHandles::new_paths(std::string_view name) {
  if (auto ok = check_save_name(name); !ok) return std::unexpected(ok.error());
  return SaveFilePaths{master_dir_path() / name / kResourcesFile, master_dir_path() / name / kDataFile};
}

std::vector<SaveDirs> list_saves(const fs::path& root) {
  std::vector<SaveDirs> saves;
  std::error_code e;
  fs::directory_iterator it(root, e);
  if (e) return saves;
  for (const fs::directory_iterator end; it != end; it.increment(e)) {
    if (e) break;
    const fs::path path = it->path();
    std::error_code se;
    if (!fs::is_directory(fs::status(path, se)) || se) continue;
    const std::string name = path.filename().string();
    if (!check_save_name(name)) continue;  // work folders, names not UTF-8 or holding controls
    const auto time = fs::last_write_time(path, se);
    if (se) continue;
    saves.push_back(SaveDirs{name, time});
  }
  return saves;
}

std::optional<std::string> latest_save(std::vector<SaveDirs> saves) {
  const auto listing = [](const std::vector<SaveDirs>& list) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) text += ", ";
      text += list[i].debug_text();
    }
    return text + "]";
  };
  auto& log = base::log::get("game::save_load");
  log.debug("Unsorted Save Directories: {}", listing(saves));
  std::stable_sort(saves.begin(), saves.end(),
                   [](const SaveDirs& a, const SaveDirs& b) { return a.last_modified > b.last_modified; });
  log.debug("Sorted Save Directories: {}", listing(saves));
  if (saves.empty()) return std::nullopt;
  return saves.front().name;
}

std::optional<std::string> SaveFileHandles::get_latest_save() { return latest_save(list_saves(master_dir_path())); }

// ---- replacing a save ----

std::expected<void, std::string> replace_save_folder(
    const fs::path& folder, const std::function<std::expected<void, std::string>(SaveFileHandles&)>& write_files,
    const SaveFault& fault) {
  const fs::path root = folder.parent_path();
  const fs::path work = work_folder(folder);
  const fs::path aside = aside_folder(folder);
  const auto step = [&](SaveStep s) { return fault ? fault(s) : std::error_code{}; };
  // The work and aside folders are hidden from the player (a leading dot), so every failure is
  // reported against the save folder the player knows: its files by their place in it.
  const auto as_save = [&](std::string message) {
    const std::string hidden = work.string();
    const std::string known = folder.string();
    for (std::size_t at = message.find(hidden); at != std::string::npos; at = message.find(hidden, at + known.size()))
      message.replace(at, hidden.size(), known);
    return message;
  };
  const auto fail_with = [&](std::string message) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return std::unexpected(as_save(std::move(message)));
  };
  const auto fail = [&](std::error_code e) { return fail_with(file_error(folder, e)); };

  std::error_code e;
  fs::create_directories(root, e);
  if (e) return std::unexpected(file_error(root, e));
  // A work folder left by a save that stopped half-way holds nothing of value.
  fs::remove_all(work, e);
  if (e) return std::unexpected(file_error(folder, e));
  if ((e = step(SaveStep::CreateWorkFolder)) || (fs::create_directory(work, e), e)) return fail(e);

  {
    auto handles = SaveFileHandles::create(work);
    if (!handles) return fail_with(std::move(handles.error()));
    if ((e = step(SaveStep::WriteFiles))) return fail(e);
    if (auto written = write_files(*handles); !written) return fail_with(std::move(written.error()));
    if ((e = step(SaveStep::SyncFiles))) return fail(e);
    if ((e = step(SaveStep::SyncWorkFolder))) return fail(e);
    // The two files and the folder's entries reach the disk together: each sync waits for the
    // disk, and all three are done before the folder takes the save's place. A failure is
    // reported in the order files, then folder.
    std::error_code data_e, folder_e;
    tbb::task_group syncs;
    syncs.run([&] { data_e = handles->data.sync(); });
    syncs.run([&] { folder_e = sync_folder(work); });
    e = handles->resources.sync();
    syncs.wait();
    if (e || (e = data_e)) return fail(e);
    if ((e = folder_e)) return fail(e);
  }

  // The new folder takes the save's place. Afterwards `old` holds the previous save, if any.
  fs::path old;
  if (folder_exists(folder)) {
    e = step(SaveStep::Exchange);
    if (!e && ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) e = last_error();
    if (!e) {
      old = work;
    } else if (e == std::errc::invalid_argument || e == std::errc::function_not_supported ||
               e == std::errc::operation_not_supported) {
      // No exchange on this file system: the old save goes aside (loading falls back to it
      // while the save's own folder is missing), then the new one takes its name.
      fs::remove_all(aside, e);
      if (e) return fail(e);
      if ((e = step(SaveStep::RenameAside)) || (::rename(folder.c_str(), aside.c_str()) != 0 && (e = last_error())))
        return fail(e);
      if ((e = step(SaveStep::MoveIntoPlace)) || (::rename(work.c_str(), folder.c_str()) != 0 && (e = last_error()))) {
        std::error_code ignored;
        fs::rename(aside, folder, ignored);
        return fail(e);
      }
      old = aside;
    } else {
      return fail(e);
    }
  } else if ((e = step(SaveStep::MoveIntoPlace)) ||
             (::rename(work.c_str(), folder.c_str()) != 0 && (e = last_error()))) {
    return fail(e);
  }

  // The new save is in place; a failure from here on is reported but leaves it whole.
  if ((e = step(SaveStep::SyncRoot)) || (e = sync_folder(root))) return std::unexpected(file_error(root, e));
  // The old files left behind are only clutter: the next save removes a leftover work folder.
  if (!old.empty() && ((e = step(SaveStep::RemoveOld)) || (fs::remove_all(old, e), e)))
    base::log::get("game::save_load").warn("the previous save could not be removed: {}", file_error(old, e));
  return {};
}

std::optional<fs::path> find_save_folder(const fs::path& folder) {
  if (folder_exists(folder)) return folder;
  const fs::path aside = aside_folder(folder);
  if (folder_exists(aside)) return aside;
  return std::nullopt;
}

}  // namespace game::save_load
