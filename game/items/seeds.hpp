// game/items/seeds.hpp
// The hotbar actions of seed items: sowing a plant species or a moss species. The construction of
// a game makes one per species for the item table. Used on the game thread.
#pragma once

#include <string>

#include "game/system/player/action.hpp"
#include "libvirid/plant/species.hpp"

namespace game::items::seeds {

// Sows `species` from the seed item `item_name`. Its count is the player's count of the item.
class SeedAction final : public system::player::action::Action {
 public:
  SeedAction(std::string item, libvirid::plant::species::SpeciesIndex index)
      : item_name(std::move(item)), species(index) {}
  bool action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
              bool use_reset) const override;
  std::optional<std::uint64_t> get_count(const Game& game) const override;
  std::string name() const override;
  std::string_view tag_name() const override { return "SeedAction"; }
  std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override;

  std::string item_name;
  libvirid::plant::species::SpeciesIndex species;
};

// The same for a moss species.
class MossSeedAction final : public system::player::action::Action {
 public:
  MossSeedAction(std::string item, libvirid::plant::species::SpeciesIndex index)
      : item_name(std::move(item)), species(index) {}
  bool action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
              bool use_reset) const override;
  std::optional<std::uint64_t> get_count(const Game& game) const override;
  std::string name() const override;
  std::string_view tag_name() const override { return "MossSeedAction"; }
  std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override;

  std::string item_name;
  libvirid::plant::species::SpeciesIndex species;
};

}  // namespace game::items::seeds
