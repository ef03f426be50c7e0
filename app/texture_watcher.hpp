// app/texture_watcher.hpp
// Watches the texture folder and its subfolders (inotify) and reports changed files over a
// channel, so that a texture saved from an image editor shows in the running game. The watcher
// runs its own thread, which only sends on the channel; the window event loop drains the channel
// once per frame and turns each creation or modification into a texture reload. Destroying the
// watcher stops the thread and closes the inotify descriptor.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/channel.hpp"

namespace app::texture_watcher {

struct Event {
  enum class Kind : std::uint8_t {
    Create,  // a file appeared complete (moved or renamed into the folder)
    Modify,  // a file's writer closed it after writing
    Remove,  // a file was deleted or moved away
    Other,
  };
  Kind kind = Kind::Other;
  std::filesystem::path path;  // the folder's path as given to start(), joined with the file's
  // "Create(data/textures/stone.png)", for the log.
  std::string describe() const;
};

// A failure of the watch itself (the kernel's queue overflowed, a subfolder could not be watched).
struct WatchError {
  std::string message;
};

using Message = std::variant<Event, WatchError>;
using MessageSender = base::Sender<Message>;
using MessageReceiver = base::Receiver<Message>;

// The name a changed texture is loaded under: its path relative to `folder` (subfolders
// included, with the system's separator). Nothing for events that reload nothing (removals and
// other kinds) and for paths that do not lie inside `folder`.
std::optional<std::string> texture_name(const Event& event, const std::filesystem::path& folder);

class TextureWatcher {
 public:
  // Watches `folder` and every folder below it (folders created later too), sending each event
  // and error on `sender` from the watcher's thread. Fails when `folder` is not a readable
  // folder or the watch cannot be set up.
  static std::expected<std::unique_ptr<TextureWatcher>, std::string> start(const std::filesystem::path& folder,
                                                                          MessageSender sender);
  TextureWatcher(const TextureWatcher&) = delete;
  TextureWatcher& operator=(const TextureWatcher&) = delete;
  // Stops the thread and waits for it.
  ~TextureWatcher();

 private:
  TextureWatcher(int inotify_fd, int stop_fd, MessageSender sender);
  // Adds a watch on `folder` and on every folder below it. Failing to watch `folder` itself is
  // the result; failures below it go to the channel.
  std::expected<void, std::string> watch_tree(const std::filesystem::path& folder);
  void run();

  int inotify_fd_;
  int stop_fd_;  // an eventfd the destructor writes to wake the thread
  MessageSender sender_;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor → folder; the thread's own after start
  std::thread thread_;
};

}  // namespace app::texture_watcher
