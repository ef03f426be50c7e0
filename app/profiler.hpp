// app/profiler.hpp
// The server that hands out the profiler's records (base/profiler.hpp). It listens on the
// loopback interface only (127.0.0.1, port 8585 in the game) and answers every connection with
// the report of every thread's recorded scopes as text, then closes it. In debug mode start-up
// switches recording on and starts it; a port already taken leaves the game without it.
//
// The report of a running game is megabytes long. The server builds it for a connection and
// hands the same text to every connection accepted within the report window after that; when
// the window has passed it drops the text, and the next connection gets a new one. Connections
// are served one after another, each for at most kSendTime: a client that reads slowly or not
// at all is dropped then.
// Threads: the server runs on a thread of its own, which only reads the profiler's report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace app::profiler {

// The port of the game's profile data server.
inline constexpr std::uint16_t kPort = 8585;
// How long one built report answers later connections.
inline constexpr std::chrono::milliseconds kReportWindow{1000};
// How long one connection may take to read the report.
inline constexpr std::chrono::milliseconds kSendTime{5000};

// Serves the profiler's report over TCP on 127.0.0.1. Destroying it stops the server's thread and
// closes the socket.
class Server {
 public:
  // Listens on 127.0.0.1:`port` (0: a port of the system's choice), sharing each built report
  // for `report_window`. Fails when the port is taken or the socket or thread cannot be made.
  static std::expected<std::unique_ptr<Server>, std::string> start(
      std::uint16_t port, std::chrono::milliseconds report_window = kReportWindow);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The address it listens on, "127.0.0.1:<port>".
  std::string address() const;
  std::uint16_t port() const { return port_; }
  // How many reports the server has built so far.
  std::uint64_t reports_built() const { return reports_built_.load(); }

 private:
  Server(int listen_fd, int stop_fd, std::uint16_t port, std::chrono::milliseconds report_window)
      : listen_fd_(listen_fd), stop_fd_(stop_fd), port_(port), report_window_(report_window) {}
  void run();
  // Sends `text` to a connected client within kSendTime; false when the server is stopping.
  bool send_report(int client, std::string_view text) const;

  int listen_fd_;
  int stop_fd_;  // an eventfd the destructor writes to wake the thread
  std::uint16_t port_;
  std::chrono::milliseconds report_window_;
  std::atomic<std::uint64_t> reports_built_{0};
  std::thread thread_;
};

// Start-up's profiler step. In debug mode: switches the recording of scopes on and starts the
// server on 127.0.0.1:`port`, logging its address; a server that cannot start (the port is
// taken) is logged as one warning and the game runs on without it, still recording. Without
// debug mode: nothing is recorded and no server exists.
std::unique_ptr<Server> start_in_debug_mode(bool debug_mode, std::uint16_t port = kPort);

}  // namespace app::profiler
