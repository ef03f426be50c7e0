// game/system/player/action.hpp
// What a hotbar slot does when it is used: the interface the hotbar's actions implement (sowing,
// building, casting). Actions are immutable once made and shared through reference-counted
// handles, so one action may sit in an item prototype and in several hotbar slots at once.
// They run on the game thread inside the interaction system.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "game/player_input.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::system::player::action {

class Action {
 public:
  virtual ~Action() = default;

  // One frame of the action with the frame's input, the view ray's hit and the slot latch
  // `use_reset`; returns the new latch. An action does nothing while the latch is set and
  // returns true once it has acted, so holding the use binding does not repeat the act.
  virtual bool action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                      bool use_reset) const = 0;
  // The number shown beside the slot, or none.
  virtual std::optional<std::uint64_t> get_count(const Game& game) const = 0;
  // The display name, from the interface string table.
  virtual std::string name() const = 0;
  // The type name the action's record is stored under in saves.
  virtual std::string_view tag_name() const = 0;
  // The action's fields in declared order, for its stored form (see ActionRecord).
  virtual std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const = 0;
};

}  // namespace game::system::player::action

namespace game::system::player::action {

// The stored form of an action: its type name (tag_name) and its fields in declared order, each
// a text or an unsigned number (a species index). Save writers and readers map this onto their
// formats; the registry below turns it back into an action.
struct ActionRecord {
  using Value = std::variant<std::string, std::uint64_t>;
  std::string type;
  std::vector<std::pair<std::string, Value>> fields;
  bool operator==(const ActionRecord&) const = default;
};

// The record of an action: "SeedAction", "MossSeedAction", "BuildingAction" or "SpellAction"
// with its fields.
ActionRecord to_record(const Action& action);

// The registered type names in byte order: BuildingAction, MossSeedAction, SeedAction,
// SpellAction.
const std::vector<std::string>& registered_names();

// A new action from a record. Fields are found by name or by their index ("0", "1"); other
// fields are skipped. An unknown type (the error lists the registered names), a missing field
// ("missing field `species`"), a field given twice ("duplicate field `name`") or a value of the
// wrong kind is an error.
std::expected<std::shared_ptr<Action>, std::string> from_record(const ActionRecord& record);

}  // namespace game::system::player::action
