#include "game/items/seeds.hpp"

#include "game/game.hpp"
#include "game/player_record.hpp"
#include "game/strings.hpp"

namespace game::items::seeds {

namespace {
std::uint64_t seed_count(const Game& game, const std::string& item) {
  return game::get_item_count(game.world, game.cache.player, item);
}
}  // namespace

// Sowing comes with the seed actions' placement; until then the actions leave the latch as it is.
bool SeedAction::action(Game&, const player_input::PlayerInput&, const world_picking::Hit&, bool use_reset) const {
  return use_reset;
}
std::optional<std::uint64_t> SeedAction::get_count(const Game& game) const { return seed_count(game, item_name); }
std::string SeedAction::name() const { return strings::get({"items", item_name, "name"}); }
std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> SeedAction::record_fields() const {
  return {{"item_name", item_name}, {"species", species.value}};
}

bool MossSeedAction::action(Game&, const player_input::PlayerInput&, const world_picking::Hit&,
                            bool use_reset) const {
  return use_reset;
}
std::optional<std::uint64_t> MossSeedAction::get_count(const Game& game) const {
  return seed_count(game, item_name);
}
std::string MossSeedAction::name() const { return strings::get({"items", item_name, "name"}); }
std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> MossSeedAction::record_fields() const {
  return {{"item_name", item_name}, {"species", species.value}};
}

}  // namespace game::items::seeds
