// The hotbar in the entity rows file: its text and the reading of action records.
#include <gtest/gtest.h>

#include "game/items/seeds.hpp"
#include "game/save_load/saveload/entity_rows.hpp"
#include "game/spells/spells.hpp"

namespace {

namespace saveload = game::save_load::saveload;
using game::system::player::hotbar::Hotbar;

// Saves a one-entity store holding a copy of the hotbar, so hotbars are compared by their saved
// text. The expected text shows the single entity under the key 4294967296.
std::string row_of(const Hotbar& hotbar) {
  game::ecs::EntityStore store;
  store.spawn(Hotbar(hotbar));
  return saveload::serialize_world(store);
}

TEST(HotbarRecord, SlotsAreWrittenAsOptionalActionMapsWithTheTypeFirst) {
  Hotbar h;
  h.items = {std::make_shared<game::spells::SpellAction>("shrink"), nullptr,
             std::make_shared<game::items::seeds::SeedAction>("axemint", libvirid::plant::species::SpeciesIndex{2})};
  h.selected = 2;
  // Slots are written as Some({...}) or None, with "type" before the action's own fields. The text
  // uses CRLF line ends, four-space indents and trailing commas.
  const std::string expected =
      "{\r\n    4294967296: {\r\n        Hotbar: (\r\n            items: [\r\n                Some({\r\n"
      "                    \"type\": \"SpellAction\",\r\n                    \"name\": \"shrink\",\r\n"
      "                }),\r\n                None,\r\n                Some({\r\n"
      "                    \"type\": \"SeedAction\",\r\n                    \"item_name\": \"axemint\",\r\n"
      "                    \"species\": (2),\r\n                }),\r\n            ],\r\n"
      "            selected: 2,\r\n            use_reset: false,\r\n        ),\r\n    },\r\n}";
  EXPECT_EQ(row_of(h), expected);
  // Reading the text back and writing it again must give the same text, which pins the round trip.
  auto back = saveload::deserialize_world(expected);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(row_of(*back->get<Hotbar>(game::ecs::Entity::from_bits(4294967296))), expected);
}

TEST(HotbarRecord, ActionRecordsReadInEveryAcceptedFormAndFailWithTheirReason) {
  struct Case {
    const char* slot;
    const char* error;  // empty: reads, to the record of SeedAction("fan", 1)
  };
  // The readable cases accept fields in any order, a space before the parenthesis, SpeciesIndex(1)
  // as a named tuple, a trailing comma, the positional keys "0" and "1", and an unknown extra
  // field.
  const Case cases[] = {
      {R"(Some({"type": "SeedAction", "item_name": "fan", "species": (1)}))", ""},
      {R"(Some  ({"species": SpeciesIndex(1), "item_name": "fan", "type": "SeedAction",}))", ""},
      {R"(Some({"type": "SeedAction", "0": "fan", "1": 1, "colour": [1, 2]}))", ""},
      {R"(Some({"item_name": "fan", "species": (1)}))", "missing field `type`"},
      {R"(Some({"type": "SowAction", "item_name": "fan", "species": (1)}))", "unknown variant `SowAction`"},
      {R"(Some({"type": "SeedAction", "item_name": "fan"}))", "missing field `species`"},
      {R"(Some({"type": "SeedAction", "type": "SeedAction"}))", "duplicate field `type`"},
      {R"(Some(("SeedAction")))", "action record"},
      {R"(Maybe({}))", "`None` or `Some(`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // Each slot is placed alone in a minimal one-entity world text with selection 0.
    const std::string text =
        std::string("{4294967296: {Hotbar: (items: [") + c.slot + "], selected: 0, use_reset: false)}}";
    auto world = saveload::deserialize_world(text);
    // An empty error marks a case that must read. Equality is checked through to_record, because
    // actions are held through pointers.
    if (*c.error == '\0') {
      ASSERT_TRUE(world.has_value()) << world.error().to_string();
      const Hotbar* h = world->get<Hotbar>(game::ecs::Entity::from_bits(4294967296));
      ASSERT_TRUE(h && h->items.size() == 1 && h->items[0]);
      EXPECT_EQ(game::system::player::action::to_record(*h->items[0]),
                game::system::player::action::to_record(
                    game::items::seeds::SeedAction("fan", libvirid::plant::species::SpeciesIndex{1})));
    } else {
      ASSERT_FALSE(world.has_value());
      // An error only has to contain its reason somewhere in the message.
      EXPECT_NE(world.error().message.find(c.error), std::string::npos) << world.error().message;
    }
  }
}

}  // namespace
