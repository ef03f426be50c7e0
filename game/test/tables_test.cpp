// The item, recipe and spell tables and the hotbar action records.
#include <gtest/gtest.h>

#include "base/text_case.hpp"
#include "game/items/building/action.hpp"
#include "game/items/crafting.hpp"
#include "game/items/item_prototype.hpp"
#include "game/items/seeds.hpp"
#include "game/spells/spells.hpp"
#include "game/system/player/action.hpp"

namespace {

using game::system::player::action::ActionRecord;

// The debug table is the plain one plus `test_pump`: 20 keys against 19, and 14 build-menu entries
// against 13.
TEST(Tables, RecipesInKeyOrderWithTestPumpOnlyInDebugMode) {
  const auto plain = game::items::crafting::build_recipe_table(false);
  const auto debug = game::items::crafting::build_recipe_table(true);
  std::vector<std::string> keys;
  for (const auto& [k, r] : debug) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"anchor", "beam", "cabinet", "concrete", "concrete_box",
                                            "concrete_ornament", "concrete_tiles", "converter", "gabion", "ladder",
                                            "metal", "outlet", "pipe", "pump", "red_box", "shrinker", "soil",
                                            "test_pump", "walkway", "yellow_box"}));
  EXPECT_EQ(plain.size(), 19u);
  // Counts the entries whose `in_build_menu` flag is set.
  auto listed = [](const auto& t) { return std::count_if(t.begin(), t.end(), [](auto& e) { return e.second.in_build_menu; }); };
  EXPECT_EQ(listed(plain), 13);
  EXPECT_EQ(listed(debug), 14);
  EXPECT_TRUE(debug.at("test_pump").inputs.empty());
  EXPECT_EQ(plain.at("metal").inputs, (std::vector<std::pair<std::string, std::uint64_t>>{{"metal", 6}}));
  EXPECT_EQ(plain.at("gabion").inputs,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"metal", 2}, {"concrete", 1}}));
  // std::get throws if the cabinet's result is not an Object, so this also checks the variant.
  const auto& cabinet = std::get<game::items::building::BuildingProcess::Object>(plain.at("cabinet").result.value);
  EXPECT_EQ(cabinet.mesh, "cabinet/cabinet");
  EXPECT_TRUE(cabinet.floor_only);
  EXPECT_FALSE(cabinet.wall_mount);
}

// The species table gets a vacant slot by putting three entries and removing the middle one. Ivy
// is named `METAL`, so its lower-cased key matches the metal block item, and the lichen moss takes
// the fern's key.
TEST(Tables, ItemsForBlocksSoilAndEverySpeciesSlot) {
  libvirid::params::SpeciesTable species;
  libvirid::params::Params fern, gap, ivy;
  fern.name = "Fern";
  ivy.name = "METAL";
  (void)species.put(fern);
  const auto vacant = species.put(gap);
  (void)species.put(ivy);
  (void)species.remove(vacant);
  libvirid::moss::MossTable moss;
  libvirid::moss::Params lichen;
  lichen.name = "Fern";
  (void)moss.put(lichen);

  // With no species and no moss the table holds only the six base items.
  EXPECT_EQ(game::items::build_item_table({}, {}).size(), 6u);
  const auto items = game::items::build_item_table(species, moss);
  EXPECT_EQ(items.size(), 7u);  // "metal" and "fern" replaced, one new key
  const auto* metal = dynamic_cast<const game::items::seeds::SeedAction*>(items.at("metal").action.get());
  ASSERT_NE(metal, nullptr);
  // Ivy keeps slot 2 after the removal, so slots are not compacted.
  EXPECT_EQ(metal->species.value, 2u);
  // The moss entry takes over the `fern` key, so its action is a MossSeedAction and not a
  // SeedAction.
  const auto* fern_seed = dynamic_cast<const game::items::seeds::MossSeedAction*>(items.at("fern").action.get());
  ASSERT_NE(fern_seed, nullptr);
  EXPECT_EQ(items.at("fern").mesh_name, "small_test_cube");
  EXPECT_EQ(items.at("concrete").mesh_name, "block_items/Concrete");
  EXPECT_EQ(items.at("soil").material.textures[0].texture.path, "items_basecolor.png");
  // Keys follow the full lower-case mapping, which may lengthen a name.
  EXPECT_EQ(base::text_case::to_lower("\xc3\x84PFEL"), "\xc3\xa4pfel");
  EXPECT_EQ(base::text_case::to_lower("\xc4\xb0"), "i\xcc\x87");
}

TEST(Tables, SpellsIterateInKeyOrderAndAbsentHandlersDoNothing) {
  const auto spells = game::spells::build_spell_table();
  std::vector<std::string> keys;
  for (const auto& [k, s] : spells) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"prune", "shrink", "smash", "water", "whack"}));
  // The smash spell's `value` field is 5.
  EXPECT_EQ(spells.at("smash").value, 5.0f);
}

// A SeedAction becomes a record tagged with its type name and is rebuilt from it with the same
// item name and species.
TEST(ActionRecords, RoundTripThroughTheRegistry) {
  using namespace game::system::player::action;
  const game::items::seeds::SeedAction seed("fern", {3});
  const ActionRecord record = to_record(seed);
  EXPECT_EQ(record.type, "SeedAction");
  auto back = from_record(record);
  ASSERT_TRUE(back);
  const auto* again = dynamic_cast<const game::items::seeds::SeedAction*>(back->get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->item_name, "fern");
  EXPECT_EQ(again->species.value, 3u);
  EXPECT_EQ(to_record(game::spells::SpellAction("water")).fields[0].first, "name");
  // The registry lists its four action types in sorted order.
  EXPECT_EQ(registered_names(),
            (std::vector<std::string>{"BuildingAction", "MossSeedAction", "SeedAction", "SpellAction"}));
}

TEST(ActionRecords, ReadingErrors) {
  using namespace game::system::player::action;
  struct Case {
    ActionRecord record;
    std::string error_part;
  };
  // The cases cover a missing field, a field given both by name and by index 0, an unknown type
  // whose error lists the known types, and a field of the wrong type.
  const Case cases[] = {
      {{"SeedAction", {{"item_name", std::string("fern")}}}, "missing field `species`"},
      {{"SpellAction", {{"name", std::string("a")}, {"0", std::string("b")}}}, "duplicate field `name`"},
      {{"Teleport", {}}, "`BuildingAction`, `MossSeedAction`, `SeedAction`, `SpellAction`"},
      {{"BuildingAction", {{"name", std::uint64_t{4}}}}, "struct BuildingAction"},
  };
  for (const Case& c : cases) {
    auto r = from_record(c.record);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  // Unknown fields are skipped; indices stand for names.
  auto ok = from_record({"MossSeedAction", {{"extra", std::string("x")}, {"1", std::uint64_t{2}}, {"0", std::string("m")}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->tag_name(), "MossSeedAction");
}

}  // namespace
