// app/logging.hpp
// Start-up of the process's logger and fatal-error hook. Both run once, first thing in main,
// on the main thread; afterwards every thread logs through base::log and stops through base::fatal.
#pragma once

#include <filesystem>
#include <string_view>

namespace app {

// The program's version as the log reports it.
inline constexpr std::string_view kVersion = "0.15.2";

// Creates this run's log file in `dir` (named from the local time, never emptying another
// run's log), installs the terminal and file sinks, and writes "Logging initialized" and
// "Version:0.15.2". A log file that cannot be created is fatal (status 101: no hook yet).
void init_logging(const std::filesystem::path& dir = ".");

// Installs the fatal-error hook (base::install_fatal_hook) as the process's one hook.
void set_panic();

}  // namespace app
