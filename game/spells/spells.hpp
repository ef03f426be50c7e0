// game/spells/spells.hpp
// The spell table: each spell key names a description, a number and the handler that does the
// spell's work for one frame. Built once at construction. Used on the game thread.
#pragma once

#include <map>
#include <string>

#include "game/player_input.hpp"
#include "game/system/player/action.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::spells {

struct SpellInfo {
  // One frame of the spell with the game, the input, the view ray's hit and the slot latch;
  // returns the new latch.
  using Handler = bool (*)(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                           bool use_reset);

  std::string description;  // kept with the entry, never displayed
  float value = 0.0f;       // read by nothing
  Handler on_use = nullptr;  // set for every spell of the table
};

// The five spells: prune, shrink, smash, water, whack.
std::map<std::string, SpellInfo> build_spell_table();

// The hotbar action that casts the spell `name` (a key of the game's spell table).
class SpellAction final : public system::player::action::Action {
 public:
  explicit SpellAction(std::string name) : spell(std::move(name)) {}
  // The spell's handler with the same arguments; the latch unchanged for a key that is not in
  // the table.
  bool action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
              bool use_reset) const override;
  std::optional<std::uint64_t> get_count(const Game&) const override { return std::nullopt; }
  std::string name() const override;
  std::string_view tag_name() const override { return "SpellAction"; }
  std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override;

  std::string spell;  // stored as the field `name`
};

}  // namespace game::spells
