/*
 * Runs the profiler's report server on a socket bound to the loopback address. start makes a
 * non-blocking listening socket and an eventfd stop signal, then starts a thread that runs run.
 * run polls both descriptors, builds the report when a connection arrives, keeps it for
 * report_window_ and sends it through send_report, which gives each client until kSendTime. The
 * destructor writes the eventfd so that either poll wakes and the thread returns, then joins the
 * thread and closes both descriptors. reports_built_ is atomic because other threads read it
 * through reports_built().
 */
#include "app/profiler.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/profiler.hpp"

namespace app::profiler {

namespace {

using Clock = std::chrono::steady_clock;

// Turns an errno value into its message text through the generic error category.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole milliseconds from now until `deadline` (rounded up; 0 once it has passed), as poll
// takes them.
int poll_timeout(Clock::time_point deadline) {
  // Rounding up keeps a deadline from reading as 0 before it has passed: 1.2 ms left gives 2. A
  // passed deadline gives a negative count, which is clamped to 0; a very distant one is capped at
  // int's maximum.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(std::uint16_t port,
                                                                  std::chrono::milliseconds report_window) {
  // Non-blocking, so a connection that poll reported but that is gone before accept4 makes accept4
  // fail, and run polls again instead of stalling.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("cannot make the profiler's socket: {}", errno_text(errno)));
  // Reads errno before close can overwrite it, closes the socket and returns the step's message
  // with the error text; every failure after the socket exists goes through it.
  auto fail = [fd](std::string_view what) {
    const int error = errno;
    close(fd);
    return std::unexpected(fmt::format("{}: {}", what, errno_text(error)));
  };
  const int yes = 1;
  // Lets a restarted game bind the port again while connections from the previous run linger; the
  // result is not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never all interfaces
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
  }
  if (listen(fd, 8) < 0) return fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
  socklen_t length = sizeof address;
  // Reads back the port that was actually bound, which matters when `port` is 0, so port() and
  // address() report the real one.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return fail("cannot read the socket's port");
  const int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) return fail("cannot make the profiler's stop signal");

  // The thread holds a raw pointer; this is sound because the Server owns the thread and its
  // destructor joins it before the object goes away.
  std::unique_ptr<Server> server(new Server(fd, stop_fd, ntohs(address.sin_port), report_window));
  try {
    server->thread_ = std::thread([s = server.get()] { s->run(); });
  } catch (const std::system_error& e) {
    // Returning here destroys the server; its thread_ was never started, so the destructor only
    // closes the two descriptors.
    return std::unexpected(fmt::format("cannot start the profiler's thread: {}", e.what()));
  }
  return server;
}

Server::~Server() {
  if (thread_.joinable()) {
    // Adding 1 to the eventfd makes stop_fd_ readable, which wakes the poll in run or in
    // send_report.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  close(stop_fd_);
  close(listen_fd_);
}

std::string Server::address() const { return fmt::format("127.0.0.1:{}", port_); }

void Server::run() {
  // Index 0 is the listening socket and index 1 the stop signal; the checks below rely on that
  // order.
  std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
  std::string report;
  std::optional<Clock::time_point> report_until;  // while set, `report` answers connections
  for (;;) {
    // With no report held, poll waits without a timeout. While a report is held, poll wakes when
    // the window ends, so the text is dropped even if no connection arrives.
    const int timeout = report_until ? poll_timeout(*report_until) : -1;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    // The stop signal is checked before accepting, so a stopping server takes no more connections.
    if (fds[1].revents != 0) return;
    // With a 1000 ms window and a report built at t = 0, a connection at 0.6 s gets the same text,
    // the wake at 1.0 s drops it, and a connection at 1.5 s builds a new one.
    if (report_until && Clock::now() >= *report_until) {
      report_until.reset();
      // Swapping with an empty string frees the buffer, which clear() would keep.
      std::string().swap(report);  // give the memory back while nobody asks
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) continue;
    // The window is timed from when the report was built, not from the last connection.
    if (!report_until) {
      report = base::profiler::report();
      report_until = Clock::now() + report_window_;
      reports_built_.fetch_add(1);
    }
    const bool go_on = send_report(client, report);
    // Shutting down the write side sends end-of-stream, so the client knows the whole text has
    // arrived.
    shutdown(client, SHUT_WR);
    close(client);
    if (!go_on) return;
  }
}

bool Server::send_report(int client, std::string_view text) const {
  // A single deadline covers the whole report, not each send call.
  const Clock::time_point deadline = Clock::now() + kSendTime;
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a closed connection return an error instead of raising SIGPIPE, whose
    // default action ends the process.
    const ssize_t sent = send(client, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      text.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // Any error other than a full buffer drops this client only; returning true keeps the server
    // running.
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;  // the reader left
    // The client's buffer is full: wait until it reads on, the time is up or the server stops.
    std::array<pollfd, 2> fds{{{client, POLLOUT, 0}, {stop_fd_, POLLIN, 0}}};
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return true;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return true;
    // False tells run that the server is stopping, so it returns without accepting again.
    if (fds[1].revents != 0) return false;
  }
  return true;
}

std::unique_ptr<Server> start_in_debug_mode(bool debug_mode, std::uint16_t port) {
  // Recording is set before the check, so without debug mode it is switched off explicitly.
  base::profiler::set_enabled(debug_mode);
  if (!debug_mode) return nullptr;
  auto server = Server::start(port);
  if (!server) {
    base::log::get("main").warn("The profile data server is not running: {}", server.error());
    return nullptr;
  }
  base::log::get("main").info("Profile data server started on {}", (*server)->address());
  return std::move(*server);
}

}  // namespace app::profiler
