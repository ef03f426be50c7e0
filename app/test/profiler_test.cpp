/*
 * Tests the profile data server: it listens only on loopback, answers each connection with a
 * report of the recorded scopes and closes it, reuses one built report within a report window,
 * refuses a port already bound with an error naming the address, and in debug mode logs a warning
 * and runs on without it. The helper client reads until the server hangs up, so a reply is
 * complete only then. Recording is switched on around scopes and off again, because the enabled
 * flag is state shared by the whole process.
 */
#include "app/profiler.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/profiler.hpp"
#include "base/test/log_capture.hpp"

namespace {

using app::profiler::Server;
using ::testing::HasSubstr;

// Connects to `address`:`port` and reads until the server closes; nothing when the connection
// is refused.
std::optional<std::string> fetch(in_addr address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  // A refused connection is a result, not an error: the interface test relies on it to show that
  // the server is not bound there.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // Reads until read returns 0 (the server closed) or fails, so the text is the whole reply only
  // once the server has closed.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

in_addr loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(ProfilerServer, AnswersOnLoopbackWithTheRecordedScopes) {
  // Scopes are recorded only while enabled, so the redraw scope sits between the two calls, and
  // recording is off again before the server starts.
  base::profiler::set_enabled(true);
  { PROFILE_SCOPE("redraw"); }
  base::profiler::set_enabled(false);
  // Port 0 lets the system pick a free port; port() gives the bound one, which address() must
  // repeat.
  auto server = Server::start(0);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ((*server)->address(), "127.0.0.1:" + std::to_string((*server)->port()));
  const auto text = fetch(loopback(), (*server)->port());
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, HasSubstr("thread "));
  EXPECT_THAT(*text, HasSubstr(" redraw\n"));
  // A second connection is answered too.
  EXPECT_TRUE(fetch(loopback(), (*server)->port()).has_value());
}

// Connections within one report window share one built report, however many come; without a
// window every connection gets a report of its own, with what was recorded meanwhile.
TEST(ProfilerServer, BuildsTheReportOncePerWindow) {
  // With a one-hour window all three fetches share the first build: one build, and "between",
  // recorded after it, is missing from the second reply. With a zero window each fetch builds
  // anew: three builds, and "between" shows. The third reply equals the second in both cases,
  // since nothing is recorded between them.
  const struct {
    std::chrono::milliseconds window;
    std::uint64_t builds;
    bool later_scope_seen;
  } cases[] = {{std::chrono::hours(1), 1, false}, {std::chrono::milliseconds(0), 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window.count());
    // Clearing keeps the scopes of the previous case out of this case's reports.
    base::profiler::clear();
    base::profiler::set_enabled(true);
    { PROFILE_SCOPE("before"); }
    auto server = Server::start(0, c.window);
    ASSERT_TRUE(server.has_value()) << server.error();
    const auto first = fetch(loopback(), (*server)->port());
    { PROFILE_SCOPE("between"); }
    const auto second = fetch(loopback(), (*server)->port());
    const auto third = fetch(loopback(), (*server)->port());
    base::profiler::set_enabled(false);
    ASSERT_TRUE(first && second && third);
    EXPECT_THAT(*first, HasSubstr(" before\n"));
    EXPECT_EQ(third, second);
    EXPECT_EQ(second->find(" between\n") != std::string::npos, c.later_scope_seen);
    EXPECT_EQ((*server)->reports_built(), c.builds);
  }
  base::profiler::clear();
}

TEST(ProfilerServer, IsNotReachableOnOtherInterfaces) {
  auto server = Server::start(0);
  ASSERT_TRUE(server.has_value()) << server.error();
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    ++tried;
    EXPECT_FALSE(fetch(address, (*server)->port()).has_value()) << a->ifa_name;
  }
  freeifaddrs(list);
  if (tried == 0) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
}

TEST(ProfilerServer, FailsWhenThePortIsTaken) {
  auto first = Server::start(0);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The first server still holds its port, so binding the same port must fail, with an error
  // naming the address.
  auto second = Server::start((*first)->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error(), HasSubstr("127.0.0.1:" + std::to_string((*first)->port())));
}

using DebugModeStart = base::test::LogCapture;

// Start-up in debug mode with the port taken: one warning, no server, and scopes still recorded;
// without debug mode nothing is recorded and nothing logged.
TEST_F(DebugModeStart, RunsOnWithoutTheServerWhenThePortIsTaken) {
  // This server keeps the port bound, so the debug-mode starts below cannot bind it until it is
  // reset.
  auto taken = Server::start(0);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  const std::uint16_t port = (*taken)->port();

  // Without debug mode nothing starts: nullptr, profiling stays off, and nothing is logged.
  EXPECT_EQ(app::profiler::start_in_debug_mode(false, port), nullptr);
  EXPECT_FALSE(base::profiler::enabled());
  EXPECT_EQ(text(), "");

  // In debug mode the bind fails with nullptr, but profiling is switched on anyway and exactly one
  // WARN record names the address.
  EXPECT_EQ(app::profiler::start_in_debug_mode(true, port), nullptr);
  EXPECT_TRUE(base::profiler::enabled());
  const auto records = lines();
  ASSERT_EQ(records.size(), 1u) << text();
  EXPECT_THAT(records[0], HasSubstr("WARN"));
  EXPECT_THAT(records[0], HasSubstr("127.0.0.1:" + std::to_string(port)));

  // Resetting the holding server frees the port, so the same call now succeeds and logs its start.
  taken->reset();
  const auto started = app::profiler::start_in_debug_mode(true, port);
  ASSERT_NE(started, nullptr);
  EXPECT_THAT(lines().back(), HasSubstr("Profile data server started on 127.0.0.1:" + std::to_string(port)));
  // The debug-mode start left recording on; switching it off keeps it from leaking into other
  // tests.
  base::profiler::set_enabled(false);
}

}  // namespace
