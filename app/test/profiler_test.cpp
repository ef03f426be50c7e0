#include "app/profiler.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using app::profiler::Profiler;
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
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

in_addr loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(Profiler, RecordsFramesAndScopesOnlyWhileEnabled) {
  Profiler profiler;
  profiler.frame_mark();
  { Profiler::Scope scope(profiler, "ignored"); }
  profiler.frame_mark();
  EXPECT_EQ(profiler.report(), "");

  profiler.set_enabled(true);
  profiler.frame_mark();
  {
    Profiler::Scope outer(profiler, "frame");
    Profiler::Scope inner(profiler, "menu");
  }
  profiler.frame_mark();
  const std::string report = profiler.report();
  EXPECT_THAT(report, ::testing::StartsWith("frame 0 "));
  EXPECT_THAT(report, HasSubstr("\n  frame "));
  EXPECT_THAT(report, HasSubstr("\n  menu "));

  for (std::size_t i = 0; i < 2 * Profiler::kKeptFrames; ++i) profiler.frame_mark();
  const std::string later = profiler.report();
  EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), static_cast<long>(Profiler::kKeptFrames));
}

TEST(ProfilerServer, AnswersOnLoopbackWithTheRecordedFrames) {
  Profiler profiler;
  profiler.set_enabled(true);
  profiler.frame_mark();
  { Profiler::Scope scope(profiler, "redraw"); }
  profiler.frame_mark();
  auto server = Server::start(profiler, 0);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ((*server)->address(), "127.0.0.1:" + std::to_string((*server)->port()));
  const auto text = fetch(loopback(), (*server)->port());
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, HasSubstr("  redraw "));
  // A second connection is answered too.
  EXPECT_TRUE(fetch(loopback(), (*server)->port()).has_value());
}

TEST(ProfilerServer, IsNotReachableOnOtherInterfaces) {
  Profiler profiler;
  auto server = Server::start(profiler, 0);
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
  Profiler profiler;
  auto first = Server::start(profiler, 0);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = Server::start(profiler, (*first)->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error(), HasSubstr("127.0.0.1:" + std::to_string((*first)->port())));
}

}  // namespace
