// libvirid/utility.hpp
// Reading the species and moss folders into their tables when a new game is built: every file
// under data/species (data/moss) holds one record in the record notation, taken in the sorted
// order of the folder walk, so the n-th file gets index n. Runs on the game thread; nothing is
// cached, every new game reads the folders afresh.
// And TimerGuard, the scope timer of the simulation's phases.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"

namespace libvirid::utility {

// The data-folder walk, shared with every other loader of a data folder.
using base::visit_dirs;

// Reads one species file: the record, checked by params::validate().
std::expected<params::Params, params::ParamsReadError> read_species_file(const std::filesystem::path& path);

// Reads one moss file.
std::expected<moss::Params, params::ParamsReadError> read_moss_file(const std::filesystem::path& path);

// Reads every file under `folder` into a fresh table, logging "Found species file: " and the file
// name for each file read. Fails with a message that names the failing file and the error (for
// a parse error with its line and column), or the folder when the walk fails.
std::expected<params::SpeciesTable, std::string> read_species_folder(const std::filesystem::path& folder);
std::expected<moss::MossTable, std::string> read_moss_folder(const std::filesystem::path& folder);

// The species table of a new game from "data/species"; any failure is fatal.
params::SpeciesTable read_species();

// The moss table of a new game from "data/moss"; any failure is fatal.
moss::MossTable read_moss_species();

// Times a scope: when dropped, and only if the log admits debug records, logs at debug level
// with the target "libvirid::utility" the name, " took ", the elapsed wall time in milliseconds
// as the shortest decimal of an f32 (a whole number without a point) and "ms". Not copyable.
class TimerGuard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TimerGuard(std::string name, Clock::time_point start = Clock::now())
      : name_(std::move(name)), start_(start) {}
  ~TimerGuard();
  TimerGuard(const TimerGuard&) = delete;
  TimerGuard& operator=(const TimerGuard&) = delete;

  // The log text for `name` after `elapsed`: "<name> took <ms>ms".
  static std::string message(std::string_view name, Clock::duration elapsed);

 private:
  std::string name_;
  Clock::time_point start_;
};

}  // namespace libvirid::utility
