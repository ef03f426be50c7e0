/*
 * Checks the logger's line layout for each level through a captured sink, the name a log file
 * takes from a broken-down time, the numbered name chosen when a log of the same second already
 * exists, and the failure for a folder that cannot be written.
 */
#include "base/log.hpp"
#include "base/test/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using ::testing::MatchesRegex;

using base::test::LogCapture;

TEST_F(LogCapture, LineLayoutByLevel) {
  auto& log = base::log::get("game::thread");
  log.error("e");
  log.warn("w");
  log.info("i {}", 1);
  log.debug("d");
  log.trace("t");
  const auto got = lines();
  // Trace is below the written level, so five calls give four lines; only the debug line carries a
  // number in parentheses and the logger's name.
  ASSERT_EQ(got.size(), 4u) << "trace records are never written";
  EXPECT_THAT(got[0], MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} \[ERROR\] e)"));
  EXPECT_THAT(got[1], MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} \[WARN\] w)"));
  EXPECT_THAT(got[2], MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} \[INFO\] i 1)"));
  EXPECT_THAT(got[3], MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} \[DEBUG\] \([0-9]+\) game::thread d)"));
}

TEST(LogFileName, FollowsThePatternWithLeadingZeros) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(base::log::log_file_name(t), "log_2026-01-05_T07-03-09.log");
}

TEST(LogFileName, SecondRunInTheSameSecondKeepsTheFirstLog) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "log_file_name_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::tm t{};
  // tm_year counts from 1900, so 126 is 2026; tm_mon is left at zero, which is January, giving the
  // names checked below.
  t.tm_year = 126;
  t.tm_mday = 1;
  const auto first = base::log::create_log_file(dir, t);
  ASSERT_TRUE(first) << first.error();
  std::ofstream(*first) << "first run\n";
  const auto second = base::log::create_log_file(dir, t);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->filename(), "log_2026-01-01_T00-00-00.log");
  EXPECT_EQ(second->filename(), "log_2026-01-01_T00-00-00_1.log");
  std::ifstream in(*first);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "first run");
}

TEST(LogFileName, UnwritableFolderIsAnError) {
  std::tm t{};
  EXPECT_FALSE(base::log::create_log_file("/nonexistent/folder", t));
}


}  // namespace
