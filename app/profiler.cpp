#include "app/profiler.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/profiler.hpp"

namespace app::profiler {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all of `text` to a connected socket, giving up on the first error (the reader left).
void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("cannot make the profiler's socket: {}", errno_text(errno)));
  auto fail = [fd](std::string_view what) {
    const int error = errno;
    close(fd);
    return std::unexpected(fmt::format("{}: {}", what, errno_text(error)));
  };
  const int yes = 1;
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
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return fail("cannot read the socket's port");
  const int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) return fail("cannot make the profiler's stop signal");

  std::unique_ptr<Server> server(new Server(fd, stop_fd, ntohs(address.sin_port)));
  try {
    server->thread_ = std::thread([s = server.get()] { s->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot start the profiler's thread: {}", e.what()));
  }
  return server;
}

Server::~Server() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  close(stop_fd_);
  close(listen_fd_);
}

std::string Server::address() const { return fmt::format("127.0.0.1:{}", port_); }

void Server::run() {
  std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const timeval timeout{1, 0};  // a client that does not read is dropped after a second
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    send_all(client, base::profiler::report());
    shutdown(client, SHUT_WR);
    close(client);
  }
}

std::unique_ptr<Server> start_in_debug_mode(bool debug_mode, std::uint16_t port) {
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
