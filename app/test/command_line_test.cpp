/*
 * Tests the command-line parser. It checks that each short and long option fills its field of
 * CommandLine, that bad input yields a non-empty error string, and that the usage text lists the
 * options in a fixed order. It also checks which names check_names and vox_save_name let through
 * to save and test folders. Argument vectors go through parse_args, and the result or its error is
 * compared. check_names only sees values that parse already accepted, so a refused name is refused
 * by that later check and not by parsing.
 */
#include "app/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::command_line::CommandLine;
using app::command_line::parse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the vector by value, so each case's brace list of literals turns into strings here and the
// call sites stay short.
std::expected<CommandLine, std::string> parse_args(std::vector<std::string> args) { return parse(args); }

TEST(CommandLine, ShortAndLongFormsGiveTheirValues) {
  struct Case {
    std::vector<std::string> args;
    CommandLine expected;
  };
  // Starts from a default CommandLine and applies one setter, so each row names only the fields
  // that differ from an empty command line; the first row, with no arguments, must equal a plain
  // default.
  auto with = [](auto setter) {
    CommandLine c;
    setter(c);
    return c;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-n", "garden"}, with([](CommandLine& c) { c.new_game = "garden"; })},
      {{"--new", "garden"}, with([](CommandLine& c) { c.new_game = "garden"; })},
      {{"-l", "Slot 1"}, with([](CommandLine& c) { c.load = "Slot 1"; })},
      {{"--load", "Slot 1"}, with([](CommandLine& c) { c.load = "Slot 1"; })},
      {{"-t", "flat"}, with([](CommandLine& c) { c.test = "flat"; })},
      {{"--test", "flat"}, with([](CommandLine& c) { c.test = "flat"; })},
      {{"-b", "big"}, with([](CommandLine& c) { c.benchmark_lighting = "big"; })},
      {{"--benchmark-lighting", "big"}, with([](CommandLine& c) { c.benchmark_lighting = "big"; })},
      {{"-c", "m/castle.vox"}, with([](CommandLine& c) { c.convert = "m/castle.vox"; })},
      {{"--convert", "m/castle.vox"}, with([](CommandLine& c) { c.convert = "m/castle.vox"; })},
      {{"-h"}, with([](CommandLine& c) { c.help = true; })},
      {{"--help", "-n", "x"}, with([](CommandLine& c) { c.help = true; c.new_game = "x"; })},
      // All three start-up modes together are parsed; start-up takes the test first.
      {{"-t", "a", "-n", "b", "-l", "c"}, with([](CommandLine& c) { c.test = "a"; c.new_game = "b"; c.load = "c"; })},
      // A plain argument after the options is ignored.
      {{"-n", "garden", "somefile.txt"}, with([](CommandLine& c) { c.new_game = "garden"; })},
  };
  // ASSERT_TRUE leaves the test at the first row that fails to parse, before *parsed is read; the
  // printed args show which row's fields did not match.
  for (const Case& c : cases) {
    const auto parsed = parse_args(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, RejectsUnknownOptionsMissingValuesAndRepeats) {
  // Each vector fails for its own reason: an unknown long or short option, -b or -n with no value
  // after it, or a value option or -h given twice, even when the repeat would set the same value.
  const std::vector<std::vector<std::string>> bad = {
      {"--frobnicate"}, {"-x"}, {"-b"}, {"-n"}, {"-n", "a", "-n", "b"}, {"-h", "-h"},
  };
  for (const auto& args : bad) {
    const auto parsed = parse_args(args);
    EXPECT_FALSE(parsed.has_value()) << ::testing::PrintToString(args);
    // error() is read only when there is one, so a row that wrongly parses is reported by the
    // EXPECT above instead of breaking the test.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(CommandLine, UsageListsTheOptionsInOrder) {
  const std::string text = app::command_line::usage("./garden");
  EXPECT_THAT(text, ::testing::StartsWith("Usage: ./garden FILE [options]\n\nOptions:\n"));
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> rows = {
      "-b, --benchmark-lighting SAVE", "-t, --test TEST", "-n, --new NAME", "-l, --load NAME",
      "-c, --convert VOX_FILE",        "-h, --help",
  };
  // Each row is searched for from where the previous one was found, so a row printed before its
  // predecessor makes find return npos and proves the order wrong.
  std::size_t at = 0;
  for (const std::string& row : rows) {
    const std::size_t found = text.find(row, at);
    ASSERT_NE(found, std::string::npos) << row;
    at = found;
  }
  EXPECT_THAT(text, HasSubstr("loads a save and times lighting calculations for evely leaf"));
  EXPECT_THAT(text, HasSubstr("print this help menu"));
}

TEST(CommandLine, NamesStayInsideTheirFolders) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // -n, -l, -b and -t values must each be a single name inside their folder, so empty names, dot
  // names, separators and absolute paths fail. For -c only the file's stem is judged, so an
  // absolute folder passes but a leading-dot stem does not. For length, 251 'c's plus ".vox" gives
  // a 251-byte stem, one past the 250 limit, so it fails.
  const Case cases[] = {
      {{"-n", "Slot 1"}, true},    {{"-n", ""}, false},          {{"-n", ".."}, false},
      {{"-l", "../x"}, false},     {{"-l", "/tmp/x"}, false},    {{"-b", "a\\b"}, false},
      {{"-t", "flat"}, true},      {{"-t", "../flat"}, false},   {{"-t", "."}, false},
      {{"-t", ""}, false},         {{"-t", "sub/flat"}, false},  {{"-c", "models/castle.vox"}, true},
      {{"-c", "/abs/path/castle.vox"}, true},                    {{"-c", "models/.hidden.vox"}, false},
      // Every file of a save must fit a file name: 250 bytes at most.
      {{"-n", std::string(250, 'n')}, true},                     {{"-n", std::string(251, 'n')}, false},
      {{"-l", std::string(300, 'l')}, false},                    {{"-c", std::string(251, 'c') + ".vox"}, false},
      // Names that a terminal would show reversed, recoloured or moved.
      {{"-n", "Slot \u202e1"}, false},  {{"-l", "\x1b[2Jx"}, false},   {{"-b", "a\u2066b"}, false},
      {{"-t", "fl\u202eat"}, false},    {{"-t", "\x1b[2Jflat"}, false}, {{"-c", "m/ca\u202estle.vox"}, false},
      {{"-n", "caf\xe9"}, false},        {{"-c", "m/\x1b[31m/castle.vox"}, true},  // the folder is no save name
      {{"-l", "a\u200fb"}, false},       {{"-n", "\u061cx"}, false},       {{"-t", "a\u2069"}, false},
      // Names as people write them: joiners, a soft hyphen, a zero-width space, a byte order mark.
      {{"-l", "\u0628\u0627\u063a\u200c\u0647\u0627"}, true},       {{"-n", "\U0001f469\u200d\U0001f33e"}, true},
      {{"-b", "gar\u00adden"}, true},   {{"-t", "fl\u200bat"}, true},     {{"-c", "m/\ufeffcastle.vox"}, true},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_args(c.args);
    // Every row must parse, so each refusal here comes from check_names alone; has_value of its
    // result is what is compared with ok.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(app::command_line::check_names(*parsed).has_value(), c.ok) << ::testing::PrintToString(c.args);
  }
  // vox_save_name keeps only the file's stem, dropping the folders and the .vox extension.
  EXPECT_EQ(app::command_line::vox_save_name("models/castle.vox"), "castle");
  // The refusal shows the whole path escaped.
  const auto refused = app::command_line::vox_save_name("m\x1b[2J/ca\u202estle.vox");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("cannot name a save after \"m\\u{1b}[2J/ca\\u{202e}stle.vox\": invalid save "
                                          "name \"ca\\u{202e}stle\""));
}

}  // namespace
