// game/system/player/action.hpp
// What a hotbar slot does when it is used: the interface the hotbar's actions implement (sowing,
// building, casting). Actions are immutable once made and shared through reference-counted
// handles, so one action may sit in an item prototype and in several hotbar slots at once.
// They run on the game thread inside the interaction system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
};

}  // namespace game::system::player::action
