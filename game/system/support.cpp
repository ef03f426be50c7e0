/*
 * Queues for despawn each SupportedBy entity whose carrying cell lies outside the grid or cannot
 * carry.
 */
#include "game/system/support.hpp"

#include "game/game.hpp"

namespace game::system::support {

bool carries(base::terrain_cell::TerrainCell cell) {
  constexpr std::uint32_t kNotCarrying = 0x7601;  // Air, Soil, Walkway, BeamX, BeamY, BeamZ
  // A set bit at the cell's enum value marks a kind that does not carry.
  return ((kNotCarrying >> static_cast<std::uint32_t>(cell)) & 1u) == 0;
}

void update(Game& game) {
  const auto& cells = game.terrain_data.material;
  game.world.each<const SupportedBy>([&](ecs::Entity e, const SupportedBy& support) {
    const auto* cell = cells.get(support.block);
    if (cell == nullptr || !carries(*cell)) game.despawn_queue.push_back(e);
  });
}

}  // namespace game::system::support
