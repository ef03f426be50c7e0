/*
 * Runs a building recipe for the player and charges for it. action looks up the recipe and gets
 * from get_count how many builds the inventory can pay for. It hands that budget to the recipe
 * result's own action, then charges each input times the number of blocks or entities actually
 * made. Made entities are tagged Shrinkable with the recipe key.
 */
#include "game/items/building/action.hpp"

#include <algorithm>

#include "game/game.hpp"
#include "game/player_record.hpp"
#include "game/spells/shrink.hpp"
#include "game/strings.hpp"

namespace game::items::building {

namespace {

// Budget of a recipe that costs nothing: it only bounds the length of lines and beams.
constexpr std::uint64_t kFreeBudget = 9999;

}  // namespace

// An action whose recipe is not in the table (from a save or a script) counts as unaffordable and
// does nothing.
bool BuildingAction::action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                            bool use_reset) const {
  const auto it = game.recipes.find(recipe);
  // For an unknown recipe or a zero budget, nothing is built and use_reset is returned unchanged.
  if (it == game.recipes.end()) return use_reset;
  const std::uint64_t budget = get_count(game).value_or(kFreeBudget);
  if (budget == 0) return use_reset;
  // The recipe is copied before the build runs, and the payment below uses this copy.
  const crafting::CraftingRecipe r = it->second;
  const BuildResult result = r.result.action(game, input, budget, hit, use_reset);
  std::uint64_t builds = 0;
  if (const auto* blocks = std::get_if<BuildResult::Blocks>(&result.value)) {
    builds = blocks->count;
  } else if (const auto* made = std::get_if<BuildResult::Entities>(&result.value)) {
    builds = made->entities.size();
    for (const ecs::Entity e : made->entities)
      if (game.world.alive(e)) game.world.add(e, spells::shrink::Shrinkable{recipe});
  } else {
    // A result that is neither blocks nor entities built nothing and costs nothing.
    return use_reset;
  }
  std::vector<ItemCount> payment;
  payment.reserve(r.inputs.size());
  // Each input is charged count × builds; 2 concrete per block over 3 blocks takes 6.
  for (const auto& [item, count] : r.inputs) payment.emplace_back(item, count * builds);
  consume_items(game.world, game.cache.player, payment);
  return true;
}

std::optional<std::uint64_t> BuildingAction::get_count(const Game& game) const {
  const auto it = game.recipes.find(recipe);
  if (it == game.recipes.end()) return 0;
  // A recipe with no inputs is free: nullopt, which action turns into kFreeBudget.
  if (it->second.inputs.empty()) return std::nullopt;
  std::uint64_t builds = UINT64_MAX;
  for (const auto& [item, count] : it->second.inputs) {
    // Zero-count inputs set no limit; if every input is zero, the result stays UINT64_MAX.
    if (count == 0) continue;
    // The result is the smallest whole quotient: needing 2 concrete and 1 metal while holding 7
    // and 5 gives min(3, 5) = 3.
    builds = std::min(builds, game::get_item_count(game.world, game.cache.player, item) / count);
  }
  return builds;
}

std::string BuildingAction::name() const { return strings::get({"buildings", recipe, "name"}); }

std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> BuildingAction::record_fields() const {
  return {{"name", recipe}};
}

}  // namespace game::items::building
