// game/system/building_occupancy.hpp
// Which terrain cells placed objects take up. Every object lists its cells in a BuildingBlocker;
// once per frame, before the support check and the physics step, the game's occupancy map is
// rebuilt from these lists, and the placement reads it so that no two objects share a cell.
// BuildingBlocker is not saved: a loaded game gets its objects' lists back from
// restore_blockers. Used on the game thread.
#pragma once

#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "base/types.hpp"
#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::system::building_occupancy {

struct BuildingBlocker {
  std::vector<base::types::IVec3> cells;  // the terrain cells the object occupies
  bool operator==(const BuildingBlocker&) const = default;
};

// The cells an object named `name` (its Base name) occupies at `transform`: its origin's cell, and
// for a pump also the cells above and below (world cells, whatever the rotation). Empty for a
// name that is not a placed object's, or a
// translation outside the voxel range.
std::vector<base::types::IVec3> occupied_cells(std::string_view name, const glm::mat4& transform);

// Empties the game's occupancy map and fills it from every BuildingBlocker in store order; a cell
// listed twice is held by the object visited last.
void update(Game& game);

// Gives every placed object (known by its Base name) that lacks a BuildingBlocker its list back
// and rebuilds the occupancy map, as a loaded game needs.
void restore_blockers(Game& game);

}  // namespace game::system::building_occupancy
