// game/strings.hpp
// The interface texts (names and descriptions of items, buildings and spells, help and panel
// texts) by dotted key, from the record-notation file data/strings.ron. One process-wide table:
// the shell fills it at start-up, the game thread and the interface read it. It is guarded by a
// reader-writer lock because it is the one piece of game state that threads share: readers go
// together, filling and the insertion of a missing key write.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace game::strings {

using Table = std::map<std::string, std::string>;

// The value a key that is not in the table reads as; such keys are added with it.
inline constexpr std::string_view kNoText = "NO_TEXT";

// The table's file, relative to the working directory.
inline const std::filesystem::path kStringsFile = "data/strings.ron";

// The text under the key made of `parts` joined with "." (at least one part). A key the table
// lacks gives "NO_TEXT" and is added to the table with that value.
std::string get(std::span<const std::string_view> parts);
std::string get(std::initializer_list<std::string_view> parts);

// Reads a strings file: one map from key text to text (a key given twice keeps its last value).
// Fails with a message that names the file and the problem.
std::expected<Table, std::string> read_file(const std::filesystem::path& path);

// Replaces the table's whole content.
void set_table(Table table);

// Reads the file and replaces the table's content with it; on failure the table is unchanged.
std::expected<void, std::string> load(const std::filesystem::path& path = kStringsFile);

// The keys whose value is "NO_TEXT", in key order: texts that were asked for but are missing.
std::vector<std::string> missing_keys();

}  // namespace game::strings
