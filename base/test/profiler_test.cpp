/*
 * Tests that the profiler records PROFILE_SCOPE scopes only while enabled, keeps each thread's
 * scopes apart under its name, and tags each scope with the frame counted by frame_mark. It also
 * checks that nested scopes are reported inside their parents and that a full ring keeps only the
 * newest kKeptScopes records. Every check parses report() with parse_report. The fixture clears
 * the profiler before each test, then disables and clears it afterwards, so no records or enabled
 * state carry over into the next test.
 */
#include "base/profiler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/test/profiler_report.hpp"
#include "base/thread_name.hpp"

namespace {

using ::testing::ElementsAre;

using base::test::parse_report;
using Line = base::test::ReportedScope;

// Flattens each scope to "name@depth", so a single ElementsAre checks order and nesting together.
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
  // A scope opened while the profiler is disabled leaves nothing, so the report is the empty
  // string.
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
    // This nested thread never sets a name, so it is expected in the report as "unnamed".
    std::thread([] { PROFILE_SCOPE("on an unnamed thread"); }).join();
  }).join();
  base::profiler::set_enabled(false);
  { PROFILE_SCOPE("ignored"); }

  const auto threads = parse_report(base::profiler::report());
  // Only main, helper and unnamed appear, because the scope opened after disabling adds no thread.
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_THAT(names(threads.at("main")), ElementsAre("outer@0", "inner@1", "second inner@1"));
  EXPECT_THAT(names(threads.at("helper")), ElementsAre("on the helper@0"));
  EXPECT_THAT(names(threads.at("unnamed")), ElementsAre("on an unnamed thread@0"));
  const std::vector<Line>& main = threads.at("main");
  // The inner scope shares the outer scope's frame, starts no earlier and ends no later.
  EXPECT_EQ(main[0].frame, main[1].frame);
  EXPECT_LE(main[0].start_us, main[1].start_us);
  EXPECT_LE(main[1].start_us + main[1].duration_us, main[0].start_us + main[0].duration_us);
  // A finished thread's records stay readable, and later frames carry later numbers.
  base::profiler::set_enabled(true);
  base::profiler::frame_mark();
  { PROFILE_SCOPE("next frame"); }
  const auto later = parse_report(base::profiler::report());
  // One more frame_mark makes the new scope's frame one higher than the first frame's.
  EXPECT_EQ(later.at("main").back().frame, main[0].frame + 1);
  // The helper thread has already joined, yet its records are still reported.
  EXPECT_EQ(later.count("helper"), 1u);
}

// Start and end of every scope are rounded alike, so that each nested scope lies within its
// parent as reported, however the nanoseconds fall.
TEST_F(Profiler, ReportsEveryNestedScopeWithinItsParent) {
  base::profiler::set_enabled(true);
  // Each pass closes inner and then outer, and the report lists them as outer@0 followed by
  // inner@1. That gives 8000 alternating lines, which are read in pairs below.
  for (int i = 0; i < 4000; ++i) {
    PROFILE_SCOPE("outer");
    PROFILE_SCOPE("inner");
  }
  base::profiler::set_enabled(false);
  const auto lines = parse_report(base::profiler::report()).at("main");
  ASSERT_EQ(lines.size(), 8000u);
  std::size_t outside = 0;
  std::string first;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const Line& outer = lines[i];
    const Line& inner = lines[i + 1];
    ASSERT_EQ(outer.name + "@" + std::to_string(outer.depth), "outer@0") << i;
    ASSERT_EQ(inner.name + "@" + std::to_string(inner.depth), "inner@1") << i;
    const std::uint64_t outer_end = outer.start_us + outer.duration_us;
    const std::uint64_t inner_end = inner.start_us + inner.duration_us;
    if (inner.start_us >= outer.start_us && inner_end <= outer_end) continue;
    // Every escaping pair is counted, but only the first is formatted for the failure message.
    if (outside++ == 0)
      first = fmt::format("outer {}..{} µs, inner {}..{} µs", outer.start_us, outer_end, inner.start_us, inner_end);
  }
  EXPECT_EQ(outside, 0u) << "first: " << first;
}

TEST_F(Profiler, KeepsTheLatestScopesWhenTheRingIsFull) {
  base::profiler::set_enabled(true);
  // The ring is filled with kKeptScopes "old" scopes, then three "new" ones push out the three
  // oldest. That leaves the fourth line from the end as the newest surviving "old".
  for (std::size_t i = 0; i < base::profiler::kKeptScopes; ++i) {
    PROFILE_SCOPE("old");
  }
  for (int i = 0; i < 3; ++i) {
    PROFILE_SCOPE("new");
  }
  const auto lines = parse_report(base::profiler::report()).at("main");
  ASSERT_EQ(lines.size(), base::profiler::kKeptScopes);
  EXPECT_EQ(lines.back().name, "new");
  EXPECT_EQ(lines[lines.size() - 4].name, "old");
}

}  // namespace
