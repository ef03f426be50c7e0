// game/items/building/action.hpp
// The hotbar action that builds a crafting recipe. Its count is how many builds the player can
// pay for (none for a recipe that costs nothing, 0 for a key the recipe table lacks). Using it
// places the recipe and pays for what was placed. Used on the game thread.
#pragma once

#include <string>

#include "game/system/player/action.hpp"

namespace game::items::building {

class BuildingAction final : public system::player::action::Action {
 public:
  explicit BuildingAction(std::string name) : recipe(std::move(name)) {}
  bool action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
              bool use_reset) const override;
  std::optional<std::uint64_t> get_count(const Game& game) const override;
  std::string name() const override;
  std::string_view tag_name() const override { return "BuildingAction"; }
  std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override;

  std::string recipe;  // the recipe key; stored as the field `name`
};

}  // namespace game::items::building
