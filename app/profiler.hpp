// app/profiler.hpp
// A small frame profiler and the server that hands its records out. In debug mode the main
// thread marks each frame and times named scopes inside it; the last frames are kept in a ring.
// The server listens on the loopback interface only (127.0.0.1, port 8585 in the game) and
// answers every connection with the recorded frames as text, one line per frame and per scope,
// then closes it. Without debug mode neither exists and scopes cost one branch.
// Threads: the main thread records; the server's own thread reads. The ring is the one thing
// they share, so it is guarded by a mutex held only to copy a finished frame in or the ring out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app::profiler {

// The port of the game's profile data server.
inline constexpr std::uint16_t kPort = 8585;

struct ScopeRecord {
  std::string_view name;  // a string literal
  std::uint64_t start_ns = 0;     // from the frame's start
  std::uint64_t duration_ns = 0;
};

struct FrameRecord {
  std::uint64_t number = 0;
  std::uint64_t duration_ns = 0;
  std::vector<ScopeRecord> scopes;
};

class Profiler {
 public:
  // How many finished frames the ring keeps.
  static constexpr std::size_t kKeptFrames = 120;

  // A profiler that records nothing until enabled.
  Profiler() = default;

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // Ends the current frame (if one was started) and starts the next.
  void frame_mark();

  // Times the enclosing block inside the current frame. `name` must outlive the profiler.
  class Scope {
   public:
    Scope(Profiler& profiler, std::string_view name);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    Profiler* profiler_;  // null while the profiler is off
    std::size_t index_ = 0;
  };

  // The frames kept, oldest first, as text: "frame <number> <duration µs>" and, below each,
  // "  <scope name> <start µs> <duration µs>".
  std::string report() const;

 private:
  using Clock = std::chrono::steady_clock;
  std::uint64_t since_frame_start() const;

  bool enabled_ = false;
  bool in_frame_ = false;
  Clock::time_point frame_start_{};
  FrameRecord current_;  // the main thread's own
  mutable std::mutex mutex_;  // guards `frames_`, which the server's thread reads
  std::deque<FrameRecord> frames_;
};

// Serves a profiler's report over TCP on 127.0.0.1. Destroying it stops the server's thread and
// closes the socket.
class Server {
 public:
  // Listens on 127.0.0.1:`port` (0: a port of the system's choice). Fails when the port is
  // taken or the socket or thread cannot be made.
  static std::expected<std::unique_ptr<Server>, std::string> start(const Profiler& profiler, std::uint16_t port);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The address it listens on, "127.0.0.1:<port>".
  std::string address() const;
  std::uint16_t port() const { return port_; }

 private:
  Server(const Profiler& profiler, int listen_fd, int stop_fd, std::uint16_t port)
      : profiler_(profiler), listen_fd_(listen_fd), stop_fd_(stop_fd), port_(port) {}
  void run();

  const Profiler& profiler_;
  int listen_fd_;
  int stop_fd_;  // an eventfd the destructor writes to wake the thread
  std::uint16_t port_;
  std::thread thread_;
};

}  // namespace app::profiler
