// game/spells/smash.hpp
// The smash spell breaks a built block into base materials that drop where it was struck, or a
// built object back into its recipe's items; the water spell pours a little water in front of the
// aimed face every frame it is held. Used on the game thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/terrain_cell.hpp"
#include "game/player_input.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::spells::smash {

// The seed items a smashed concrete box may hold, one of them drawn uniformly.
inline constexpr std::array<std::string_view, 7> kSeeds{"axemint", "fan",     "oek", "waterfruit",
                                                        "boo",     "acetonia", "moss"};

// The items a smashed cell drops; `seed` picks the seed of a concrete box (0 to 6). Empty for the
// cells that cannot be smashed (air, soil, walkways, beams) and the cells worth nothing.
std::vector<std::string> yield(base::terrain_cell::TerrainCell cell, std::size_t seed);

// Whether a cell can be smashed at all.
bool smashable(base::terrain_cell::TerrainCell cell);

// Once per press: a built object is queued for removal (it gives back its recipe's inputs), a
// smashable block drops its yield at the hit point with a burst of particles and becomes air.
// Returns true when it acted, false when it declined the target, the latch otherwise.
bool on_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset);

}  // namespace game::spells::smash

namespace game::spells {

// Water the water spell pours per frame, in voxel heights.
inline constexpr float kWaterPerFrame = 0.1f;

// Pours kWaterPerFrame into the voxel in front of the hit face while the use binding is held;
// returns false after pouring so the next frame pours again.
bool water_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset);

}  // namespace game::spells
