/*
 * Loads species and moss parameter records from notation text files, either one file or a whole
 * folder, and times scoped work. One generic reader turns a path into a parsed record, and species
 * files are also validated. A folder walk applies either reader to each file, keeps only the first
 * failure and adds every record to the caller's table. `read_species` and `read_moss_species` use
 * fixed relative folders and end the program on any failure. `TimerGuard` logs the elapsed
 * milliseconds at debug level when it is destroyed.
 */
#include "libvirid/utility.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/notation.hpp"
#include "base/unicode.hpp"

namespace libvirid::utility {

namespace {

namespace fs = std::filesystem;
using params::ParamsReadError;

// The readers of species and moss files switch no extension on; a file may switch on its own.
constexpr base::notation::ReadSettings kReadSettings{};

// An I/O failure keeps the read error in the error's second field, and a parse failure keeps the
// parser's error in its third.
template <typename P>
std::expected<P, ParamsReadError> read_record_file(const fs::path& path) {
  auto text = base::read_text_file(path);
  if (!text) return std::unexpected(ParamsReadError{ParamsReadError::Kind::Io, std::move(text.error())});
  auto record = base::notation::read<P>(*text, kReadSettings);
  if (!record) return std::unexpected(ParamsReadError{ParamsReadError::Kind::Parser, {}, std::move(record.error())});
  return std::move(*record);
}

// A file name as text; a name that is not UTF-8 shows its bytes.
std::optional<std::string> name_text(const fs::path& file) {
  // Any offset of invalid UTF-8 found in the file name gives no text.
  std::string name = file.filename().native();
  if (base::unicode::invalid_utf8_offset(name)) return std::nullopt;
  return name;
}

// Printable ASCII other than the quote and the backslash is copied as it is. Every other byte is
// written as a hex escape, so byte 0xff becomes \xff and a quote becomes \x22.
std::string debug_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
      out += static_cast<char>(c);
    else
      out += fmt::format("\\x{:02x}", c);
  }
  return out + "\"";
}

// Reads every file under `folder` with `read_file`; `kind` names the files in messages.
template <typename Table, typename ReadFn>
std::expected<Table, std::string> read_folder(const fs::path& folder, std::string_view kind, ReadFn&& read_file) {
  Table table;
  std::optional<std::string> failure;
  auto& log = base::log::get("libvirid::utility");
  auto walked = base::visit_dirs(folder, [&](const fs::path& file) {
    if (failure) return;  // the walk cannot be stopped; nothing after the first failure is read
    auto record = read_file(file);
    if (!record) {
      failure = fmt::format("Failed to read {} file {}: {}", kind, file.string(), record.error().to_string());
      return;
    }
    const std::optional<std::string> name = name_text(file);
    if (!name) {
      failure = fmt::format("The {} file name {} is not valid Unicode", kind, debug_bytes(file.filename().native()));
      return;
    }
    log.debug("Found species file: {}", *name);
    // The table receives the records in the order the walk visits the files.
    table.put(std::move(*record));
  });
  // A failure from a file or its name takes precedence over an error from the walk itself.
  if (failure) return std::unexpected(std::move(*failure));
  if (!walked) return std::unexpected(fmt::format("Failed to read the {} folder {}", kind, walked.error().to_string()));
  return table;
}

}  // namespace

std::expected<params::Params, ParamsReadError> read_species_file(const fs::path& path) {
  auto record = read_record_file<params::Params>(path);
  // A read or parse failure is passed on unchanged, so validation only ever sees a parsed record.
  if (!record) return record;
  if (auto valid = params::validate(*record); !valid)
    return std::unexpected(ParamsReadError{ParamsReadError::Kind::Invalid, std::move(valid.error())});
  return record;
}

std::expected<moss::Params, ParamsReadError> read_moss_file(const fs::path& path) {
  // Moss records are parsed but not validated.
  return read_record_file<moss::Params>(path);
}

std::expected<params::SpeciesTable, std::string> read_species_folder(const fs::path& folder) {
  return read_folder<params::SpeciesTable>(folder, "species", read_species_file);
}

std::expected<moss::MossTable, std::string> read_moss_folder(const fs::path& folder) {
  return read_folder<moss::MossTable>(folder, "moss", read_moss_file);
}

// The folder path is relative, so it resolves against the working directory, and any failure ends
// the program through `base::fatal`.
params::SpeciesTable read_species() {
  auto table = read_species_folder("data/species");
  if (!table) base::fatal(table.error());
  return std::move(*table);
}

moss::MossTable read_moss_species() {
  auto table = read_moss_folder("data/moss");
  if (!table) base::fatal(table.error());
  return std::move(*table);
}

std::string TimerGuard::message(std::string_view name, Clock::duration elapsed) {
  // The elapsed time is split into whole seconds plus leftover nanoseconds before conversion to
  // double. For example, 1.5 s gives 1 + 500000000 / 1e9 = 1.5, which becomes 1500 ms and prints
  // as "1500".
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  const float ms = static_cast<float>((static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) *
                                      1000.0);
  char buf[64];
  // Shortest round-trip digits in positional form: 12.5 is "12.5", 3.0 is "3".
  const auto r = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed);
  return fmt::format("{} took {}ms", name, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

TimerGuard::~TimerGuard() {
  auto& log = base::log::get("libvirid::utility");
  // When debug logging is off, the message is never built.
  if (!log.should_log(spdlog::level::debug)) return;
  log.debug("{}", message(name_, Clock::now() - start_));
}

}  // namespace libvirid::utility
