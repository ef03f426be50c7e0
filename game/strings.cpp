/*
 * Holds the process-wide strings table in a function-local static with its shared_mutex. Lookups
 * join key parts with dots. They read under a shared lock and fall back to an exclusive lock to
 * record a missing key as NO_TEXT. Loading parses the whole file first and swaps the table in
 * under the exclusive lock.
 */
#include "game/strings.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/files.hpp"
#include "base/notation.hpp"

namespace game::strings {
namespace {

struct Guarded {
  std::shared_mutex lock;  // guards table
  Table table;
};

// The function-local static is built on first use, and that initialisation is thread-safe in C++.
Guarded& strings_table() {
  static Guarded g;
  return g;
}

// {"spells", "smash", "name"} joins to "spells.smash.name"; an empty span gives the empty key.
std::string join(std::span<const std::string_view> parts) {
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) key += '.';
    key += parts[i];
  }
  return key;
}

}  // namespace

std::string get(std::span<const std::string_view> parts) {
  const std::string key = join(parts);
  Guarded& g = strings_table();
  {
    std::shared_lock read(g.lock);
    if (const auto it = g.table.find(key); it != g.table.end()) return it->second;
  }
  // The shared lock is released before this one is taken, since a shared_mutex cannot be upgraded
  // in place.
  std::unique_lock write(g.lock);
  g.table.insert_or_assign(key, std::string(kNoText));
  return std::string(kNoText);
}

std::string get(std::initializer_list<std::string_view> parts) {
  return get(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::expected<Table, std::string> read_file(const std::filesystem::path& path) {
  auto text = base::read_text_file(path);
  if (!text) return std::unexpected(path.string() + ": " + text.error());
  auto table = base::notation::read<Table>(*text);
  // The parse error is turned into text and prefixed with the path, just as a read error is.
  if (!table) return std::unexpected(path.string() + ": " + table.error().to_string());
  return std::move(*table);
}

void set_table(Table table) {
  Guarded& g = strings_table();
  std::unique_lock write(g.lock);
  g.table = std::move(table);
}

std::expected<void, std::string> load(const std::filesystem::path& path) {
  auto table = read_file(path);
  if (!table) return std::unexpected(std::move(table.error()));
  // Reached only after a successful read and parse, so a failed load leaves the old table in
  // place.
  set_table(std::move(*table));
  return {};
}

std::vector<std::string> missing_keys() {
  Guarded& g = strings_table();
  std::shared_lock read(g.lock);
  std::vector<std::string> keys;
  for (const auto& [key, value] : g.table)
    if (value == kNoText) keys.push_back(key);
  return keys;
}

}  // namespace game::strings
