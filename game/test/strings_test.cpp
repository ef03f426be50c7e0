#include "game/strings.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/items/crafting.hpp"
#include "game/items/item_prototype.hpp"
#include "game/spells/spells.hpp"
#include "libvirid/utility.hpp"

namespace game::strings {
namespace {

namespace fs = std::filesystem;

fs::path write_temp(const std::string& name, const std::string& text) {
  const fs::path p = fs::temp_directory_path() / name;
  std::ofstream(p) << text;
  return p;
}

TEST(Strings, JoinsPartsWithDotsAndInsertsNoTextForMissingKeys) {
  set_table({{"items.concrete.name", "Concrete"}, {"help", "Press F1"}});
  EXPECT_EQ(get({"items", "concrete", "name"}), "Concrete");
  EXPECT_EQ(get({"help"}), "Press F1");
  EXPECT_TRUE(missing_keys().empty());
  EXPECT_EQ(get({"items", "gold", "name"}), "NO_TEXT");
  EXPECT_EQ(missing_keys(), std::vector<std::string>{"items.gold.name"});
  EXPECT_EQ(get({"items", "gold", "name"}), "NO_TEXT");  // asked again: still listed once
  EXPECT_EQ(missing_keys(), std::vector<std::string>{"items.gold.name"});
}

TEST(Strings, ConcurrentMissesAllEndWithNoText) {
  set_table({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        const std::string key = std::to_string(i % 17);
        EXPECT_EQ(get({"k", key}), "NO_TEXT");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(missing_keys().size(), 17u);
}

TEST(Strings, LoadsTheFileAndNamesItOnFailure) {
  const fs::path good = write_temp("garden_strings_good.ron", R"({
    // comments are allowed
    "spells.grow.name": "Grow",
    "spells.grow.name": "Grow twice",
    "a": "b",
})");
  ASSERT_TRUE(load(good).has_value());
  EXPECT_EQ(get({"spells", "grow", "name"}), "Grow twice");
  EXPECT_EQ(get({"a"}), "b");

  const fs::path bad = write_temp("garden_strings_bad.ron", R"({"a": 3})");
  const auto refused = load(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(bad.string()), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("line 1"), std::string::npos) << refused.error();
  EXPECT_EQ(get({"a"}), "b");  // a failed load leaves the table as it was

  const auto missing = load(fs::temp_directory_path() / "garden_no_such_strings.ron");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("garden_no_such_strings.ron"), std::string::npos);
}

TEST(Strings, ShippedFileReads) {
  const auto table = read_file(kStringsFile);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_FALSE(table->empty());
}

// Every key the game looks up: the name and description of every entry of the game's item table
// (built from the shipped species and moss, so a species file added without its seed's texts
// fails), recipe table (with the debug-mode recipes) and spell table, and the help panel's texts.
TEST(Strings, ShippedFileHasEveryKeyTheGameAsksFor) {
  const auto table = read_file(kStringsFile);
  ASSERT_TRUE(table.has_value()) << table.error();

  std::vector<std::string> items, buildings, spells;
  for (const auto& [key, prototype] :
       items::build_item_table(libvirid::utility::read_species(), libvirid::utility::read_moss_species()))
    items.push_back(key);
  for (const auto& [key, recipe] : items::crafting::build_recipe_table(true)) buildings.push_back(key);
  for (const auto& [key, spell] : spells::build_spell_table()) spells.push_back(key);
  EXPECT_EQ(items.size(), 13u);  // five block items and soil, six seeds and the moss
  EXPECT_EQ(buildings.size(), 20u);
  EXPECT_EQ(spells.size(), 5u);

  std::vector<std::string> keys = {"help", "tutorial", "help_h"};
  using Family = std::pair<const char*, const std::vector<std::string>*>;
  for (const auto& [family, names] : {Family{"items", &items}, Family{"buildings", &buildings}, Family{"spells", &spells}})
    for (const std::string& n : *names)
      for (const char* field : {"name", "description"}) keys.push_back(std::string(family) + "." + n + "." + field);
  for (const std::string& key : keys) {
    const auto it = table->find(key);
    ASSERT_NE(it, table->end()) << key;
    EXPECT_FALSE(it->second.empty()) << key;
    EXPECT_NE(it->second, kNoText) << key;
  }
}

// The help panel (held H) spans columns 26 to 125 and rows 1 to 20, its title and top border on
// rows 1 and 2 and its bottom border on row 20; the tutorial starts at column 26 and the key list
// at column 98, both on row 3. The shipped texts stay inside the panel and off each other.
TEST(Strings, TheHelpPanelsTextsFitThePanel) {
  const auto table = read_file(kStringsFile);
  ASSERT_TRUE(table.has_value()) << table.error();
  struct Case {
    const char* key;
    std::size_t columns;  // up to the next text, or to the panel's right edge
  };
  const Case cases[] = {{"tutorial", 98 - 26 - 2}, {"help", 126 - 98}};
  for (const Case& c : cases) {
    const auto it = table->find(c.key);
    ASSERT_NE(it, table->end()) << c.key;
    std::size_t rows = 0;
    std::size_t start = 0;
    const std::string& text = it->second;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      std::size_t columns = 0;  // characters, not bytes
      for (std::size_t i = start; i < end; ++i) columns += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
      EXPECT_LE(columns, c.columns) << c.key << " row " << rows << ": " << text.substr(start, end - start);
      ++rows;
      start = end + 1;
    }
    EXPECT_LE(rows, 17u) << c.key << " runs into the bottom border";
  }
}

}  // namespace
}  // namespace game::strings
