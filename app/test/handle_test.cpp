/*
 * Tests the Handle/Terminal pair. Copies of a handle share one id, and the terminal's
 * next_released yields that id exactly once, after the last copy is gone, from whatever thread
 * dropped it. The LogCapture fixture collects log lines, and these checks cover when a terminal
 * stays silent and when it, or a handle that outlives it, reports.
 */
#include "app/render/handle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/test/log_capture.hpp"

namespace {

using app::render::handle::Handle;
using app::render::handle::Terminal;
using ::testing::ElementsAre;
using ::testing::EndsWith;

constexpr const char* kTerminalMessage = "Terminal must be dropped after all `Escape`s";
constexpr const char* kEscapeMessage = "`Escape` was dropped after a `Terminal`?";

using Handles = base::test::LogCapture;

// a and c go first, so nothing is released yet; only dropping b, the last copy, yields 7, and a
// second call gets nullopt.
TEST_F(Handles, LastCopyReturnsTheIdOnce) {
  Terminal<int> terminal;
  std::optional<Handle<int>> a = terminal.new_handle(7);
  std::optional<Handle<int>> b = *a;
  std::optional<Handle<int>> c = *b;
  EXPECT_EQ(c->id(), 7);
  a.reset();
  c.reset();
  EXPECT_EQ(terminal.next_released(), std::nullopt);
  b.reset();
  EXPECT_EQ(terminal.next_released(), 7);
  EXPECT_EQ(terminal.next_released(), std::nullopt);
}

TEST_F(Handles, CopiesReleasedOnOtherThreadsReachTheTerminal) {
  Terminal<int> terminal;
  {
    Handle<int> h = terminal.new_handle(3);
    // The copy is destroyed on the other thread; join() makes that finish before the terminal is
    // drained.
    std::thread t([copy = h]() mutable { (void)copy; });
    t.join();
  }
  EXPECT_EQ(terminal.next_released(), 3);
}

TEST_F(Handles, TerminalGoesQuietlyWhenEverythingWasDrained) {
  { Terminal<int> never_minted; }
  {
    Terminal<int> terminal;
    { Handle<int> h = terminal.new_handle(1); }
    EXPECT_EQ(terminal.next_released(), 1);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(Handles, UndrainedIdsAreReportedOnce) {
  {
    Terminal<int> terminal;
    // Three ids are never drained, yet the terminal logs a single line for all of them.
    for (int id = 0; id < 3; ++id) Handle<int> h = terminal.new_handle(id);
  }
  EXPECT_THAT(lines(), ElementsAre(EndsWith(kTerminalMessage)));
}

// The terminal complains when it is destroyed, and the handle that outlived it adds its own line
// only when it is reset later.
TEST_F(Handles, HandleOutlivingItsTerminalIsReportedOnBothSides) {
  std::optional<Handle<int>> h;
  {
    Terminal<int> terminal;
    h = terminal.new_handle(5);
  }
  EXPECT_THAT(lines(), ElementsAre(EndsWith(kTerminalMessage)));
  h.reset();
  EXPECT_THAT(lines(), ElementsAre(EndsWith(kTerminalMessage), EndsWith(kEscapeMessage)));
}

// The moved-from terminal is destroyed at the end of the test and must add no line.
TEST_F(Handles, MovedFromTerminalIsSilent) {
  Terminal<int> moved;
  Terminal<int> owner = std::move(moved);
  { Handle<int> h = owner.new_handle(2); }
  EXPECT_EQ(owner.next_released(), 2);
  EXPECT_TRUE(lines().empty());
}

}  // namespace
