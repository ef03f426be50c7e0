/*
 * Builds the spell table that maps each spell key to its SpellInfo, and implements the hotbar
 * action that casts a spell by key. SpellAction keeps only the key: on each use it looks the key
 * up in game.spells and calls that entry's handler. Its shown name comes from the strings table
 * under spells.<key>.name, and it records the key under the field "name".
 */
#include "game/spells/spells.hpp"

#include "game/game.hpp"
#include "game/spells/prune.hpp"
#include "game/spells/shrink.hpp"
#include "game/spells/smash.hpp"
#include "game/strings.hpp"

namespace game::spells {

std::map<std::string, SpellInfo> build_spell_table() {
  std::map<std::string, SpellInfo> t;
  t.emplace("shrink", SpellInfo{"Shrink inanimate objects into portables. Equipped by default", 1.0f, shrink::on_use});
  t.emplace("smash", SpellInfo{"Smash inorganic matter into base materials", 5.0f, smash::on_use});
  t.emplace("prune", SpellInfo{"Cut plant material, such as branches", 5.0f, prune_use});
  // "whack" is the trimmer: one spell under the key the string table and saves use.
  t.emplace("whack", SpellInfo{"whack weeds", 5.0f, trimmer_use});
  // Keys are unique in the map, so emplace of a repeated key would keep the first entry.
  t.emplace("water", SpellInfo{"Produce a small amount of water for emergencies", 1.0f, water_use});
  return t;
}

bool SpellAction::action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                         bool use_reset) const {
  const auto it = game.spells.find(spell);
  // A key missing from the table, or an entry without a handler, acts as a no-op that keeps the
  // latch.
  if (it == game.spells.end() || it->second.on_use == nullptr) return use_reset;
  return it->second.on_use(game, input, hit, use_reset);
}

// For example, "shrink" reads spells.shrink.name; a missing text comes back as NO_TEXT and is
// added to the table.
std::string SpellAction::name() const { return strings::get({"spells", spell, "name"}); }

std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> SpellAction::record_fields() const {
  return {{"name", spell}};
}

}  // namespace game::spells
