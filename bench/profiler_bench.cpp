// The profiler's costs: a scope with recording off and on, the report of full rings, and one
// connection to the profile data server, with the report shared over the window and, as the
// reference, built for every connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/profiler.hpp"
#include "base/profiler.hpp"

namespace {

// Fills the rings of `threads` threads with kKeptScopes scopes each, as a game that has run a
// while leaves them.
void fill_rings(int threads) {
  base::profiler::clear();
  base::profiler::set_enabled(true);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([] {
      for (std::size_t i = 0; i < base::profiler::kKeptScopes / 2; ++i) {
        PROFILE_SCOPE("game::system::player::interaction::update");
        PROFILE_SCOPE("game::water2::Water2::update");
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  base::profiler::set_enabled(false);
}

// Reads the whole answer of the server on `port`; its length.
std::size_t fetch(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t length = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    static char buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) length += static_cast<std::size_t>(n);
  }
  close(fd);
  return length;
}

void BM_ScopeOff(benchmark::State& state) {
  base::profiler::set_enabled(false);
  for (auto _ : state) {
    PROFILE_SCOPE("off");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScopeOff);

void BM_ScopeOn(benchmark::State& state) {
  base::profiler::set_enabled(true);
  for (auto _ : state) {
    PROFILE_SCOPE("on");
    benchmark::ClobberMemory();
  }
  base::profiler::set_enabled(false);
  base::profiler::clear();
}
BENCHMARK(BM_ScopeOn);

// The report of eight full rings, the size of a running game's.
void BM_Report(benchmark::State& state) {
  fill_rings(8);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = base::profiler::report();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
  base::profiler::clear();
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);

// One connection to the server: argument 1 shares the report over the window (the server's
// way), 0 builds it for every connection (the reference).
void BM_ServerConnection(benchmark::State& state) {
  fill_rings(8);
  const auto window = state.range(0) != 0 ? app::profiler::kReportWindow : std::chrono::milliseconds(0);
  auto server = app::profiler::Server::start(0, window);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) bytes = fetch((*server)->port());
  state.counters["report_bytes"] = static_cast<double>(bytes);
  state.counters["reports_built"] = static_cast<double>((*server)->reports_built());
  base::profiler::clear();
}
BENCHMARK(BM_ServerConnection)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
