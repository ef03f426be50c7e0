#include "base/profiler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.hpp"

namespace {

using ::testing::ElementsAre;

struct Line {
  std::uint32_t frame;
  std::uint64_t start_us;
  std::uint64_t duration_us;
  std::uint32_t depth;
  std::string name;
};

// The report, read back as thread name -> its scopes in report order.
std::map<std::string, std::vector<Line>> parse(const std::string& report) {
  std::map<std::string, std::vector<Line>> threads;
  std::vector<Line>* current = nullptr;
  std::istringstream in(report);
  for (std::string text; std::getline(in, text);) {
    std::istringstream line(text);
    if (text.starts_with("thread ")) {
      std::string word, name;
      long id = 0;
      line >> word >> id;
      std::getline(line >> std::ws, name);
      current = &threads[name];
      continue;
    }
    EXPECT_NE(current, nullptr) << text;
    if (current == nullptr) break;
    Line scope{};
    line >> scope.frame >> scope.start_us >> scope.duration_us >> scope.depth;
    std::getline(line >> std::ws, scope.name);
    current->push_back(scope);
  }
  return threads;
}

std::vector<std::string> names(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& line : lines) out.push_back(line.name + "@" + std::to_string(line.depth));
  return out;
}

class Profiler : public ::testing::Test {
 protected:
  void SetUp() override { base::profiler::clear(); }
  void TearDown() override {
    base::profiler::set_enabled(false);
    base::profiler::clear();
  }
};

TEST_F(Profiler, RecordsNestedScopesOfEveryThreadOnlyWhileOn) {
  { PROFILE_SCOPE("ignored"); }
  EXPECT_EQ(base::profiler::report(), "");

  base::profiler::set_enabled(true);
  base::profiler::frame_mark();
  {
    PROFILE_SCOPE("outer");
    { PROFILE_SCOPE("inner"); }
    { PROFILE_SCOPE("second inner"); }
  }
  std::thread([] {
    base::thread_name::set("helper");
    PROFILE_SCOPE("on the helper");
    std::thread([] { PROFILE_SCOPE("on an unnamed thread"); }).join();
  }).join();
  base::profiler::set_enabled(false);
  { PROFILE_SCOPE("ignored"); }

  const auto threads = parse(base::profiler::report());
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_THAT(names(threads.at("main")), ElementsAre("outer@0", "inner@1", "second inner@1"));
  EXPECT_THAT(names(threads.at("helper")), ElementsAre("on the helper@0"));
  EXPECT_THAT(names(threads.at("unnamed")), ElementsAre("on an unnamed thread@0"));
  const std::vector<Line>& main = threads.at("main");
  EXPECT_EQ(main[0].frame, main[1].frame);
  EXPECT_LE(main[0].start_us, main[1].start_us);
  EXPECT_LE(main[1].start_us + main[1].duration_us, main[0].start_us + main[0].duration_us);
  // A finished thread's records stay readable, and later frames carry later numbers.
  base::profiler::set_enabled(true);
  base::profiler::frame_mark();
  { PROFILE_SCOPE("next frame"); }
  const auto later = parse(base::profiler::report());
  EXPECT_EQ(later.at("main").back().frame, main[0].frame + 1);
  EXPECT_EQ(later.count("helper"), 1u);
}

TEST_F(Profiler, KeepsTheLatestScopesWhenTheRingIsFull) {
  base::profiler::set_enabled(true);
  for (std::size_t i = 0; i < base::profiler::kKeptScopes; ++i) {
    PROFILE_SCOPE("old");
  }
  for (int i = 0; i < 3; ++i) {
    PROFILE_SCOPE("new");
  }
  const auto lines = parse(base::profiler::report()).at("main");
  ASSERT_EQ(lines.size(), base::profiler::kKeptScopes);
  EXPECT_EQ(lines.back().name, "new");
  EXPECT_EQ(lines[lines.size() - 4].name, "old");
}

}  // namespace
