/*
 * Turns the program's arguments into a CommandLine record, writes the usage text and vets the
 * names the options carry. parse builds a CLI11 parser from kOptions, binding the five value
 * options to a local string array and the help flag to a bool. It then copies into the record only
 * the options that were seen. usage walks the same table, and check_names runs on a parsed record.
 */
#include "app/command_line.hpp"

#include <array>
#include <filesystem>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/unicode.hpp"
#include "game/lua_tests.hpp"
#include "game/save_load/save_files.hpp"

namespace app::command_line {

namespace {

// One option as parse registers it and usage prints it.
struct OptionRow {
  std::string_view short_form;
  std::string_view long_form;
  std::string_view hint;  // empty for a flag
  std::string_view description;
};

// The options in declaration order, which is also the order of the usage rows.
constexpr std::array<OptionRow, 6> kOptions{{
    {"-b", "--benchmark-lighting", "SAVE", "loads a save and times lighting calculations for evely leaf"},
    {"-t", "--test", "TEST", "loads a test"},
    {"-n", "--new", "NAME", "starts a new game"},
    {"-l", "--load", "NAME", "loads a saved game"},
    {"-c", "--convert", "VOX_FILE", "converts a .vox file to a savegame"},
    {"-h", "--help", "", "print this help menu"},
}};

}  // namespace

std::expected<CommandLine, std::string> parse(std::span<const std::string> args) {
  CLI::App parser;
  parser.set_help_flag();  // the help flag is ours, so that the benchmark can take precedence
  parser.allow_extras();   // plain arguments (a file name after the options) are ignored
  std::array<std::string, 5> values;
  // Index 5 is the help flag added below, and indexes 0 to 4 follow kOptions and the targets list,
  // so all three orders must agree.
  std::array<CLI::Option*, 6> options{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const OptionRow& row = kOptions[i];
    options[i] = parser.add_option(fmt::format("{},{}", row.short_form, row.long_form), values[i],
                                std::string(row.description))
                     ->type_name(std::string(row.hint))
                     ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  bool help = false;
  options[5] = parser.add_flag(fmt::format("{},{}", kOptions[5].short_form, kOptions[5].long_form), help,
                               std::string(kOptions[5].description));

  // CLI11 reads a vector in reverse order, the last argument first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    parser.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(std::string(e.what()));
  }
  for (const std::string& extra : parser.remaining()) {
    // A leftover longer than one character that starts with a dash is an unknown option: "-x" is
    // refused, while "castle" or a lone "-" is ignored.
    if (extra.size() > 1 && extra.front() == '-') {
      return std::unexpected(fmt::format("The following argument was not expected: {}", extra));
    }
  }
  for (CLI::Option* option : options) {
    // Covers the help flag too, which gets no Throw policy here, so "-h -h" is refused by this
    // check.
    if (option->count() > 1) {
      return std::unexpected(fmt::format("{} was given more than once", option->get_name()));
    }
  }

  CommandLine out;
  std::array<std::optional<std::string>*, 5> targets{&out.benchmark_lighting, &out.test, &out.new_game, &out.load,
                                                      &out.convert};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Presence comes from the count, so an option given an empty value still sets its field and
    // leaves the empty name to check_names.
    if (options[i]->count() > 0) *targets[i] = values[i];
  }
  out.help = help;
  return out;
}

std::string usage(std::string_view program) {
  std::string text = fmt::format("Usage: {} FILE [options]\n\nOptions:\n", program);
  for (const OptionRow& row : kOptions) {
    const std::string forms = fmt::format("{}, {} {}", row.short_form, row.long_form, row.hint);
    // "-n, --new NAME" is 14 characters and is padded with 18 spaces to reach the 32-column start
    // of the description.
    text += fmt::format("  {:<32}{}\n", forms, row.description);
  }
  return text;
}

std::expected<void, std::string> check_test_name(std::string_view name) {
  return game::lua_tests::check_test_name(name);
}

std::expected<std::string, std::string> vox_save_name(std::string_view vox_path) {
  // Only the last extension goes: "maps/a.b.vox" gives "a.b".
  std::string stem = std::filesystem::path(std::string(vox_path)).stem().string();
  if (auto ok = game::save_load::check_save_name(stem); !ok) {
    return std::unexpected(
        fmt::format("cannot name a save after \"{}\": {}", base::unicode::shown(vox_path), ok.error()));
  }
  return stem;
}

std::expected<void, std::string> check_names(const CommandLine& command_line) {
  struct SaveName {
    const std::optional<std::string>& value;
    std::string_view option;
  };
  // The first refusal wins, in this order and then the test and the converted stem: with bad -n
  // and -l names, only -n is reported.
  const SaveName saves[] = {{command_line.benchmark_lighting, "--benchmark-lighting"},
                            {command_line.new_game, "--new"},
                            {command_line.load, "--load"}};
  for (const SaveName& s : saves) {
    if (!s.value) continue;
    if (auto ok = game::save_load::check_save_name(*s.value); !ok) {
      return std::unexpected(fmt::format("{}: {}", s.option, ok.error()));
    }
  }
  if (command_line.test) {
    if (auto ok = check_test_name(*command_line.test); !ok) {
      return std::unexpected(fmt::format("--test: {}", ok.error()));
    }
  }
  if (command_line.convert) {
    if (auto ok = vox_save_name(*command_line.convert); !ok) {
      return std::unexpected(fmt::format("--convert: {}", ok.error()));
    }
  }
  return {};
}

}  // namespace app::command_line
