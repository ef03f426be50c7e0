// game/system/converter_day.hpp
// What the converter machine does: once per simulated day it turns metal from its inventory into
// red and yellow boxes, each line at a speed set by how many flowers of one plant species stand
// around it. Used on the game thread.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include <glm/vec3.hpp>

#include "game/system/converter.hpp"

namespace game {
class Game;
}
namespace game::plant_picking {
struct PickingData;
}

namespace game::system::converter {

// The species whose flowers drive the red and the yellow line.
inline constexpr std::string_view kRedSpecies = "waterfruit";
inline constexpr std::string_view kYellowSpecies = "axemint";
// Flowers count when strictly closer than this (world units) to the converter.
inline constexpr float kReach = 1.0f;
// Speed one flower adds; a line's speed is at most 1.
inline constexpr float kSpeedPerFlower = 0.01f;

// The flowers of the picking data strictly within kReach of `p`, counted per species index. The
// searched cells are those between (p - kReach) and (p + kReach), truncated toward zero; a flower
// listed in several of them counts once per cell. Stem nodes never count.
std::map<std::uint64_t, std::uint64_t> count_flowers(const plant_picking::PickingData& picking, glm::vec3 p);

// The day step of every converter (entities with Base, Converter and Inventory). When the species
// table lacks either driving species, the converters are skipped that day with a warning.
void update(Game& game);

}  // namespace game::system::converter
