#include "game/items/building/action.hpp"

#include <algorithm>

#include "game/game.hpp"
#include "game/player_record.hpp"
#include "game/strings.hpp"

namespace game::items::building {

// Building comes with the placement; until then the action leaves the latch as it is.
bool BuildingAction::action(Game&, const player_input::PlayerInput&, const world_picking::Hit&, bool use_reset) const {
  return use_reset;
}

std::optional<std::uint64_t> BuildingAction::get_count(const Game& game) const {
  const auto it = game.recipes.find(recipe);
  if (it == game.recipes.end() || it->second.inputs.empty()) return std::nullopt;
  std::uint64_t builds = UINT64_MAX;
  for (const auto& [item, count] : it->second.inputs) {
    if (count == 0) continue;
    builds = std::min(builds, game::get_item_count(game.world, game.cache.player, item) / count);
  }
  return builds;
}

std::string BuildingAction::name() const { return strings::get({"buildings", recipe, "name"}); }

std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> BuildingAction::record_fields() const {
  return {{"name", recipe}};
}

}  // namespace game::items::building
