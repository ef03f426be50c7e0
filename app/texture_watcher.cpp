/*
 * Watches a folder tree for file changes and turns them into messages. start checks the folder,
 * opens a non-blocking inotify descriptor and an eventfd, and registers watches on the whole tree.
 * Only then does it start the thread that polls both descriptors. The thread turns each inotify
 * record into an Event and sends it on the channel, and sends queue overflow and subfolder
 * failures as WatchError. folders_ is filled before the thread starts and is touched only by that
 * thread afterwards. The destructor writes the eventfd to wake the poll, joins the thread, then
 * closes both descriptors.
 */
#include "app/texture_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace app::texture_watcher {

namespace {

// A file written in place reports once, when its writer closes it, rather than on every write
// (a half-written image would fail to load); a file moved into place is complete when it arrives.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_ONLYDIR;

// The trailing return covers values outside the four enumerators.
std::string_view kind_name(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::Create: return "Create";
    case Event::Kind::Modify: return "Modify";
    case Event::Kind::Remove: return "Remove";
    case Event::Kind::Other: return "Other";
  }
  return "Other";
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::string Event::describe() const { return fmt::format("{}({})", kind_name(kind), path.string()); }

// Works on the path text alone, without touching the filesystem. With folder "tex", the path
// "tex/./sub/a.png" gives "sub/a.png". "tex" itself gives "." and "other/a.png" gives
// "../other/a.png", and both are rejected.
std::optional<std::string> texture_name(const Event& event, const std::filesystem::path& folder) {
  if (event.kind != Event::Kind::Create && event.kind != Event::Kind::Modify) return std::nullopt;
  const std::filesystem::path relative = event.path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative.is_absolute() || relative == ".") return std::nullopt;
  if (*relative.begin() == "..") return std::nullopt;
  return relative.string();
}

std::expected<std::unique_ptr<TextureWatcher>, std::string> TextureWatcher::start(const std::filesystem::path& folder,
                                                                                 MessageSender sender) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as "not a folder" instead of
  // throwing.
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(fmt::format("cannot watch {}: not a folder", folder.string()));
  }
  const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(fmt::format("cannot start watching files: {}", errno_text(errno)));
  const int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    close(inotify_fd);
    return std::unexpected(fmt::format("cannot start watching files: {}", errno_text(error)));
  }
  // The constructor is private, hence new. From here the watcher owns both descriptors, so an
  // early return closes them in the destructor; the thread is not yet joinable, so nothing is
  // written to stop_fd.
  std::unique_ptr<TextureWatcher> watcher(new TextureWatcher(inotify_fd, stop_fd, std::move(sender)));
  // Only a failure on the top folder aborts start. Failures on subfolders were already sent on the
  // channel.
  if (auto watched = watcher->watch_tree(folder); !watched) return std::unexpected(watched.error());
  // The thread starts last, after folders_ is complete. The raw pointer stays valid because the
  // object lives on the heap and the destructor joins the thread before any member is destroyed.
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

TextureWatcher::TextureWatcher(int inotify_fd, int stop_fd, MessageSender sender)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), sender_(std::move(sender)) {}

TextureWatcher::~TextureWatcher() {
  if (thread_.joinable()) {
    // An eventfd write must be one 8-byte value. It makes stop_fd readable, so poll returns.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  // Closing after the join means the thread never polls a closed descriptor.
  close(stop_fd_);
  close(inotify_fd_);
}

std::expected<void, std::string> TextureWatcher::watch_tree(const std::filesystem::path& folder) {
  // IN_ONLYDIR makes the call fail for anything but a folder. Adding a folder that is already
  // watched returns its existing descriptor, and the map entry is overwritten.
  const int wd = inotify_add_watch(inotify_fd_, folder.c_str(), kMask);
  if (wd < 0) return std::unexpected(fmt::format("cannot watch {}: {}", folder.string(), errno_text(errno)));
  folders_[wd] = folder;
  std::error_code ec;
  // The error_code overloads end the loop on a listing error instead of throwing, and the error is
  // reported after the loop.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Symbolic links to folders are skipped, so a link that points back up the tree cannot recurse
    // without end.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto watched = watch_tree(it->path()); !watched) (void)sender_.send(WatchError{watched.error()});
  }
  if (ec) (void)sender_.send(WatchError{fmt::format("cannot list {}: {}", folder.string(), ec.message())});
  return {};
}

void TextureWatcher::run() {
  alignas(inotify_event) std::array<char, 16384> buffer;
  std::array<pollfd, 2> fds{{{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
  for (;;) {
    // An interrupted poll is retried. Any other failure is reported and ends the thread.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      (void)sender_.send(WatchError{fmt::format("waiting for file events failed: {}", errno_text(errno))});
      return;
    }
    // Stop is checked before reading, so the destructor ends the thread even while events are
    // pending.
    if (fds[1].revents != 0) return;
    const ssize_t length = read(inotify_fd_, buffer.data(), buffer.size());
    // A non-blocking read with nothing ready fails with EAGAIN and goes back to polling.
    if (length <= 0) continue;
    for (ssize_t at = 0; at < length;) {
      inotify_event header;
      // The header is copied out because records after the first need not be aligned. The name
      // after it is NUL-padded to len bytes.
      std::memcpy(&header, buffer.data() + at, sizeof header);
      const std::string_view name(buffer.data() + at + sizeof header, std::strlen(buffer.data() + at + sizeof header));
      at += static_cast<ssize_t>(sizeof header + header.len);

      // The overflow record names no watched folder, so it is reported and skipped.
      if (header.mask & IN_Q_OVERFLOW) {
        (void)sender_.send(WatchError{"too many file events at once: some changes were missed"});
        continue;
      }
      const auto folder = folders_.find(header.wd);
      if (folder == folders_.end()) continue;
      // IN_IGNORED comes after a watch is removed, for example when its folder was deleted. The
      // descriptor is forgotten because the kernel may hand the number out again.
      if (header.mask & IN_IGNORED) {
        folders_.erase(folder);
        continue;
      }
      const std::filesystem::path path = name.empty() ? folder->second : folder->second / name;
      Event event{Event::Kind::Other, path};
      // Folder events stay Other but are still sent. A file's IN_CREATE also stays Other, and its
      // later IN_CLOSE_WRITE brings the Modify.
      if (header.mask & IN_ISDIR) {
        // A new folder is watched too; files already in it have no events of their own.
        if (header.mask & (IN_CREATE | IN_MOVED_TO)) {
          if (auto watched = watch_tree(path); !watched) (void)sender_.send(WatchError{watched.error()});
        }
      } else if (header.mask & IN_CLOSE_WRITE) {
        event.kind = Event::Kind::Modify;
      } else if (header.mask & IN_MOVED_TO) {
        event.kind = Event::Kind::Create;
      } else if (header.mask & (IN_DELETE | IN_MOVED_FROM)) {
        event.kind = Event::Kind::Remove;
      }
      // A failed send means the receiver is gone, so the thread ends.
      if (!sender_.send(std::move(event))) return;  // nobody listens any more
    }
  }
}

}  // namespace app::texture_watcher
