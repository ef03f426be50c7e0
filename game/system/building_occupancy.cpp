/*
 * Keeps the game's occupancy map, which records which object holds each terrain cell.
 * occupied_cells derives an object's cells from its Base name and the translation of its
 * transform. restore_blockers gives such cells, as a BuildingBlocker, to each Base entity that
 * lacks one, then calls update. update rebuilds the map from all blockers.
 */
#include "game/system/building_occupancy.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "game/components.hpp"
#include "game/game.hpp"

namespace game::system::building_occupancy {

namespace {

// The Base names of the placed objects.
constexpr std::array<std::string_view, 7> kObjectNames = {"Anchor", "Pump",      "Outlet",   "Ladder",
                                                           "Cabinet", "Shrinker", "Converter"};

}  // namespace

std::vector<base::types::IVec3> occupied_cells(std::string_view name, const glm::mat4& transform) {
  if (std::find(kObjectNames.begin(), kObjectNames.end(), name) == kObjectNames.end()) return {};
  // Column 3 of the glm matrix is the translation; rotation and scale are ignored.
  const glm::vec3 p(transform[3]);
  // Each axis is scaled to voxels and floored, then checked before world_to_voxel, so an
  // out-of-range position gives no cells instead of a wrapped cell.
  for (int a = 0; a < 3; ++a)
    if (base::types::coordinate_fault(std::floor(p[a] * base::types::kVoxelsPerUnit)) !=
        base::types::CoordinateFault::None)
      return {};  // a transform read from a bad save: such an object occupies nothing
  const base::types::IVec3 origin = base::types::world_to_voxel(p);
  // For a pump at origin (4, 2, 7), the cells are (4, 2, 7), (4, 3, 7) and (4, 1, 7).
  if (name == "Pump") return {origin, origin + base::types::IVec3(0, 1, 0), origin - base::types::IVec3(0, 1, 0)};
  return {origin};
}

void update(Game& game) {
  auto& map = game.cache.building_occupancy;
  // Clearing first drops the cells of objects that no longer have a blocker.
  map.clear();
  game.world.each<const BuildingBlocker>([&](ecs::Entity e, const BuildingBlocker& blocker) {
    for (const auto& cell : blocker.cells) map.insert_or_assign(cell, e);
  });
}

void restore_blockers(Game& game) {
  // Blockers are collected during the walk and added after it, so the store is not changed while
  // it is being iterated.
  std::vector<std::pair<ecs::Entity, BuildingBlocker>> found;
  game.world.each<const components::Base, ecs::Without<BuildingBlocker>>(
      [&](ecs::Entity e, const components::Base& base) {
        auto cells = occupied_cells(base.name, base.transform);
        if (!cells.empty()) found.emplace_back(e, BuildingBlocker{std::move(cells)});
      });
  for (auto& [e, blocker] : found) game.world.add(e, std::move(blocker));
  // Rebuilt here so placement sees the restored cells at once, without waiting for the next frame.
  update(game);
}

}  // namespace game::system::building_occupancy
