/*
 * Starts a private Xvfb server in a forked child and points DISPLAY at it, so windows opened
 * afterwards go to that server. The child passes the write end of a pipe as -displayfd; the parent
 * reads the display number from the pipe until a newline arrives or 30 seconds pass. g_server
 * holds the child's pid: it blocks a second start, and stop_server (registered with atexit) uses
 * it to terminate and reap the server. The parent-death signal stops the server when the process
 * ends without running atexit handlers.
 */
#include "app/test/own_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace app::test {

namespace {

pid_t g_server = -1;

void stop_server() {
  // No server is running or it was already stopped, so a second call, such as one after a failed
  // start followed by the one at exit, does nothing.
  if (g_server <= 0) return;
  ::kill(g_server, SIGTERM);
  int status = 0;
  ::waitpid(g_server, &status, 0);
  g_server = -1;
}

}  // namespace

std::expected<void, std::string> use_own_display() {
  if (g_server > 0 || std::getenv("DISPLAY") == nullptr) return {};
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("cannot make a pipe for Xvfb"));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("cannot start Xvfb"));
  if (pid == 0) {
    // The server goes with the test process, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the signal will never arrive, so the child
    // exits on its own.
    if (::getppid() != parent) ::_exit(1);
    ::close(fds[0]);
    // Xvfb's standard streams go to /dev/null; the pipe's write end stays open for the display
    // number.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  g_server = pid;
  std::atexit(stop_server);
  // The server writes its display number once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads one byte at a time, so nothing past the newline is consumed. A reply of "99\n" becomes
  // DISPLAY=":99".
  while (number.empty() || number.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    // The deadline covers all reads together. Running out of time, a poll error or a poll timeout
    // all end the wait.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c = 0;
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file (n == 0) means the server exited or closed the pipe before writing a full line.
    if (n <= 0) break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    stop_server();
    return std::unexpected(std::string("Xvfb did not start (is it installed?)"));
  }
  number.pop_back();
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return {};
}

}  // namespace app::test
