// app/command_line.hpp
// The program's command line: six options, two of which end the program before the window
// exists (the lighting benchmark and the help text) and four start-up modes that run once the
// game thread exists (convert a .vox model, run a Lua test, start a new game, load a save).
// Names that become save folders or test files are checked here, before anything is built, so
// a bad name is an error message and exit status 1, never a path outside its folder.
// Plain functions; start-up calls them on the main thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app::command_line {

struct CommandLine {
  std::optional<std::string> benchmark_lighting;  // -b SAVE
  std::optional<std::string> test;                // -t TEST
  std::optional<std::string> new_game;            // -n NAME
  std::optional<std::string> load;                // -l NAME
  std::optional<std::string> convert;             // -c VOX_FILE
  bool help = false;                              // -h
  bool operator==(const CommandLine&) const = default;
};

// Parses the arguments after the program path. Arguments that are neither an option nor an
// option's value are ignored. An unknown option, a value option without its value and an option
// given twice are errors, described in the parser's words.
std::expected<CommandLine, std::string> parse(std::span<const std::string> args);

// The usage text: "Usage: <program> FILE [options]", an empty line, "Options:" and one row per
// option (short form, long form, value hint, description), ending with a line break.
std::string usage(std::string_view program);

// Whether `name` can name a Lua test: one file name inside tests/. Refused, with a message
// saying why: an empty name, "." and "..", a name holding "/", "\" or a NUL.
std::expected<void, std::string> check_test_name(std::string_view name);

// The save name of a converted .vox file: the file's stem ("models/castle.vox" gives
// "castle"), checked as a save name.
std::expected<std::string, std::string> vox_save_name(std::string_view vox_path);

// Checks every name the command line gives (saves for -b, -n and -l, the test for -t, the
// converted file's stem for -c); the first bad one is the error, naming the option.
std::expected<void, std::string> check_names(const CommandLine& command_line);

}  // namespace app::command_line
