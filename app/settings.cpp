#include "app/settings.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"

namespace app::settings {

namespace {

spdlog::logger& logger() { return base::log::get("main::settings"); }

// Far above any settings file; a folder, pipe or device in its place is refused, not read.
constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 20;

// How many mistakes and missing fields a report names; the rest are counted.
constexpr std::size_t kMistakesShown = 3;
constexpr std::size_t kMissingShown = 6;

// ---- the file read field by field ----

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Skips whitespace and comments (line comments and nested block comments) from `p`.
std::size_t skip_blank(std::string_view text, std::size_t p) {
  while (p < text.size()) {
    const char c = text[p];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++p;
    } else if (text.substr(p, 2) == "//") {
      while (p < text.size() && text[p] != '\n') ++p;
    } else if (text.substr(p, 2) == "/*") {
      std::size_t depth = 0;
      do {
        if (text.substr(p, 2) == "/*") {
          ++depth;
          p += 2;
        } else if (text.substr(p, 2) == "*/") {
          --depth;
          p += 2;
        } else {
          ++p;
        }
      } while (depth > 0 && p < text.size());
    } else {
      break;
    }
  }
  return p;
}

// The end of the name at `p` (== p when none starts there).
std::size_t name_end(std::string_view text, std::size_t p) {
  if (p >= text.size() || !is_name_start(text[p])) return p;
  while (p < text.size() && is_name_char(text[p])) ++p;
  return p;
}

// Past a quoted string or character at `p` (its quote at text[p]), escapes included; the end of
// the text when it is not closed.
std::size_t skip_quoted(std::string_view text, std::size_t p) {
  const char quote = text[p++];
  while (p < text.size() && text[p] != quote) p += text[p] == '\\' ? 2 : 1;
  return std::min(p + 1, text.size());
}

// The line numbers of a text's offsets, from a list of its line breaks made once.
class Lines {
 public:
  explicit Lines(std::string_view text) {
    for (std::size_t p = text.find('\n'); p != std::string_view::npos; p = text.find('\n', p + 1)) breaks_.push_back(p);
  }
  std::size_t of(std::size_t offset) const {
    return 1 + static_cast<std::size_t>(std::lower_bound(breaks_.begin(), breaks_.end(), offset) - breaks_.begin());
  }

 private:
  std::vector<std::size_t> breaks_;
};

// One comma-separated entry of a record's body.
struct Entry {
  std::string_view name;  // empty when the entry does not start with `name:`
  bool starts_with_name = false;  // for an entry without a colon: whether it starts with a name
  std::size_t at = 0;     // offset of its first character
  std::size_t value = 0;  // offset of its value (after the colon)
  std::size_t end = 0;    // offset of the comma or bracket that ends it
  bool cut_off = false;   // the text ended inside it
};

// The entries of the record body that starts after the `(` at `open`, up to its closing bracket
// or the end of the text; `closed` tells which.
std::vector<Entry> split_record(std::string_view text, std::size_t open, bool& closed) {
  std::vector<Entry> entries;
  std::size_t start = open + 1;
  auto finish = [&](std::size_t end, bool cut_off) {
    Entry e;
    e.at = skip_blank(text, start);
    if (e.at >= end) return;  // nothing but blanks: the comma after the last entry
    e.end = end;
    e.cut_off = cut_off;
    const std::size_t n = name_end(text, e.at);
    e.starts_with_name = n > e.at;
    const std::size_t colon = skip_blank(text, n);
    if (e.starts_with_name && colon < end && text[colon] == ':') {
      e.name = text.substr(e.at, n - e.at);
      e.value = colon + 1;
    }
    entries.push_back(e);
  };
  std::size_t depth = 0;
  std::size_t p = start;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '/' && (text.substr(p, 2) == "//" || text.substr(p, 2) == "/*")) {
      p = skip_blank(text, p);
      continue;
    }
    if (c == '"') {
      p = skip_quoted(text, p);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        finish(p, false);
        closed = true;
        return entries;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      finish(p, false);
      start = p + 1;
    }
    ++p;
  }
  finish(text.size(), true);
  closed = false;
  return entries;
}

// The offset of the `(` that opens the record at `p` (after an optional record name), if one does.
std::optional<std::size_t> record_opening(std::string_view text, std::size_t p) {
  p = skip_blank(text, p);
  p = skip_blank(text, name_end(text, p));
  if (p < text.size() && text[p] == '(') return p;
  return std::nullopt;
}

// A name from the file, shown shortened and escaped.
std::string shown_name(std::string_view name) { return std::string(base::unicode::ShortText<40>(name).view()); }

// Reads the entries of one record into `out` field by field; `prefix` leads the field names of
// the mistakes ("key_bindings.").
template <typename R>
void read_entries(std::string_view text, const Lines& lines, const std::vector<Entry>& found, R& out,
                  std::string_view prefix, std::vector<Mistake>& mistakes) {
  constexpr std::size_t count = base::reflect::field_count<R>();
  std::array<bool, count> seen{};
  std::array<bool, count> reported{};
  auto mistake = [&](std::size_t at, std::string_view field, std::string what, bool unknown = false) {
    mistakes.push_back({lines.of(at), fmt::format("{}{}", prefix, shown_name(field)), std::move(what), unknown});
  };
  // An entry that starts with no name continues the one before: `fov: 0,0` is one value.
  std::vector<Entry> entries;
  for (const Entry& e : found) {
    if (!e.starts_with_name && !entries.empty() && !entries.back().name.empty()) {
      entries.back().end = e.end;
      entries.back().cut_off = e.cut_off;
    } else {
      entries.push_back(e);
    }
  }
  for (const Entry& e : entries) {
    if (e.name.empty()) {
      const std::string_view start = text.substr(e.at, name_end(text, e.at) - e.at);
      if (e.starts_with_name)
        mistake(e.at, start, e.cut_off ? "the file ends inside this field" : "expected `:` and a value after the name");
      else
        mistake(e.at, "", "expected a field name");
      continue;
    }
    const std::size_t index = base::reflect::field_index<R>(e.name);
    if (index == count) {
      mistake(e.at, e.name, "the game has no setting of this name", true);
      continue;
    }
    if (seen[index] || reported[index]) {
      mistake(e.at, e.name, "given twice; the first one is used");
      continue;
    }
    base::reflect::visit_field<R>(index, [&](const auto& fd) {
      using V = typename std::remove_cvref_t<decltype(fd)>::value_type;
      if constexpr (std::is_same_v<V, KeyBindings>) {
        // The bindings one by one, so that one bad key costs only its own binding.
        const std::string_view up_to_end = text.substr(0, e.end);
        if (const auto open = record_opening(up_to_end, e.value)) {
          bool closed = false;  // a cut-off end is the whole file's, reported once
          read_entries(text, lines, split_record(up_to_end, *open, closed), fd.get(out),
                       fmt::format("{}{}.", prefix, fd.name), mistakes);
          seen[index] = true;
          return;
        }
      }
      reported[index] = true;
      if (e.cut_off) return mistake(e.at, e.name, "the file ends inside its value");
      auto value = base::notation::read<V>(text.substr(e.value, e.end - e.value));
      if (!value) return mistake(e.at, e.name, value.error().message);
      if (fd.check) {
        if (const std::string_view why = fd.check(*value); !why.empty()) return mistake(e.at, e.name, std::string(why));
      }
      fd.get(out) = std::move(*value);
      seen[index] = true;
    });
  }
  std::size_t i = 0;
  base::reflect::for_each_field<R>([&](const auto& fd) {
    if (!seen[i] && !reported[i]) mistakes.push_back({0, fmt::format("{}{}", prefix, fd.name), "missing", false});
    ++i;
  });
}

// The report of a file's mistakes, for the log and the menu: the mistakes at a line in line
// order, then the fields that are missing altogether.
std::string describe(const std::filesystem::path& file, const Reading& reading) {
  std::vector<const Mistake*> placed;
  std::vector<std::string_view> missing;
  for (const Mistake& m : reading.mistakes) {
    if (m.line > 0)
      placed.push_back(&m);
    else
      missing.push_back(m.field);
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Mistake* a, const Mistake* b) { return a->line < b->line; });
  std::string text = file.string();
  const char* separator = " ";
  for (std::size_t i = 0; i < placed.size() && i < kMistakesShown; ++i) {
    const Mistake& m = *placed[i];
    text += fmt::format("{}line {}", separator, m.line);
    if (!m.field.empty()) text += fmt::format(", field {}", m.field);
    text += fmt::format(": {}", base::unicode::ShortText<200, base::unicode::Quotes::Kept>(m.what).view());
    separator = "; ";
  }
  if (placed.size() > kMistakesShown) text += fmt::format("; {} more mistakes", placed.size() - kMistakesShown);
  if (!missing.empty()) {
    text += fmt::format("{}missing: ", separator);
    for (std::size_t i = 0; i < missing.size() && i < kMissingShown; ++i)
      text += fmt::format("{}{}", i ? ", " : "", missing[i]);
    if (missing.size() > kMissingShown) text += fmt::format(" and {} more", missing.size() - kMissingShown);
  }
  text += fmt::format(
      ". The settings that read are used, the defaults for the rest. The game leaves the file as it is; Apply in "
      "Settings writes the settings and keeps the file as {}",
      broken_copy_path(file).filename().string());
  return text;
}

}  // namespace

std::expected<Settings, base::notation::Error> parse(std::string_view text) {
  return base::notation::read<Settings>(text);
}

Reading read_text(std::string_view text) {
  Reading reading;
  std::vector<Mistake> salvaged;
  Settings settings;
  // Past the attributes that may open the file (`#![enable(...)]`).
  std::size_t p = skip_blank(text, 0);
  while (text.substr(p, 2) == "#!") {
    const std::size_t closing = text.find(']', p);
    p = skip_blank(text, closing == std::string_view::npos ? text.size() : closing + 1);
  }
  if (const auto open = record_opening(text, p)) {
    const Lines lines(text);
    bool closed = false;
    read_entries(text, lines, split_record(text, *open, closed), settings, "", salvaged);
    if (!closed)
      salvaged.push_back({lines.of(text.size()), "", "the file ends before the settings' closing `)`", false});
  }

  auto strict = parse(text);
  if (strict) {
    // The reader skips a field it does not know; a misspelled name is still worth a word.
    reading.settings = *strict;
    for (Mistake& m : salvaged)
      if (m.unknown_field) reading.mistakes.push_back(std::move(m));
    return reading;
  }
  reading.settings = settings;
  reading.mistakes = std::move(salvaged);
  if (reading.mistakes.empty()) {
    // Every field reads, but the whole does not (no closing bracket, text after it, a wrong
    // record name, no record at all): the reader's own words.
    reading.mistakes.push_back({strict.error().line, "", strict.error().message, false});
  }
  return reading;
}

std::string to_text(const Settings& settings) {
  return base::notation::write(settings, base::notation::WriteSettings{.pretty = true, .new_line = "\r\n"});
}

std::filesystem::path broken_copy_path(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  copy.replace_filename(file.stem().string() + ".broken" + file.extension().string());
  return copy;
}

Settings::Loaded Settings::load_reporting(const std::filesystem::path& file) {
  auto text = base::read_file(file, kFileLimit);
  if (!text) {
    // No file (or none this process may open) is the usual first run: the defaults, quietly.
    if (text.error().stage == base::FileError::Stage::Open) return {};
    std::string problem = fmt::format("{}: {}", file.string(), text.error().message);
    logger().error("Settings Loading Error: {}", problem);
    return {Settings{}, std::move(problem)};
  }
  Reading reading = read_text(*text);
  Loaded loaded{reading.settings, {}};
  if (!reading.mistakes.empty()) {
    loaded.problem = describe(file, reading);
    logger().error("Settings Loading Error: {}", loaded.problem);
  }
  const Settings defaults;
  for (const NumberRange& range : kNumberRanges) {
    float& value = loaded.settings.*range.field;
    if (range.holds(value)) continue;
    const float fallback = defaults.*range.field;
    logger().warn("{}: {} {} is outside {} to {}; the default {} is used", file.string(), range.name, value,
                  range.min, range.max, fallback);
    value = fallback;
  }
  return loaded;
}

Settings Settings::load(const std::filesystem::path& file) { return load_reporting(file).settings; }

std::string Settings::save(const std::filesystem::path& file, Unreadable unreadable) const {
  // The file in the way: one that is there but does not read whole holds the player's edits.
  std::string note;
  std::error_code e;
  if (std::filesystem::is_regular_file(file, e)) {
    auto old = base::read_file(file, kFileLimit);
    const bool whole = old ? read_text(*old).mistakes.empty() : old.error().stage == base::FileError::Stage::Open;
    if (!whole && unreadable == Unreadable::Keep) {
      logger().warn("Settings not saved: {} has mistakes in it and is left as it is", file.string());
      return fmt::format("The settings were not saved: {} has mistakes in it and is left as it is", file.string());
    }
    if (!whole) {
      const std::filesystem::path copy = broken_copy_path(file);
      const auto kept = old ? base::write_file_atomically(copy, *old) : std::unexpected(old.error());
      if (!kept) {
        logger().error("Settings Saving Error: {} could not be kept as {}: {}", file.string(), copy.string(),
                       kept.error().message);
        return fmt::format("The settings were not saved: {} could not be kept as {} first", file.string(),
                           copy.string());
      }
      logger().warn("{} had mistakes in it; it is kept as {}", file.string(), copy.string());
      note = fmt::format("Settings saved. {} had mistakes in it; it is kept as {}", file.string(), copy.string());
    }
  }
  const auto written = base::write_file_atomically(file, to_text(*this));
  if (!written) {
    if (written.error().stage == base::FileError::Stage::Open)
      logger().error("Settings Saving Error: {}", written.error().message);
    else
      logger().error("Settings Saving Error:{}", written.error().message);
    return fmt::format("The settings were not saved: {}", written.error().message);
  }
  logger().info("Settings saved");
  return note;
}

}  // namespace app::settings
