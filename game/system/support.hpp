// game/system/support.hpp
// What carries a placed object: the terrain cell it rests on or hangs from. Once per frame,
// right after the occupancy map is rebuilt, every object whose carrying cell cannot carry it
// (air, soil, a walkway, a beam, or a cell outside the grid) is queued for removal; the removal
// gives its materials back as loose items. Used on the game thread.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace game {
class Game;
}

namespace game::system::support {

struct SupportedBy {
  base::types::IVec3 block{0};  // the terrain cell that carries the object
  bool operator==(const SupportedBy&) const = default;
  static constexpr std::string_view record_name = "SupportedBy";
  static constexpr auto fields() { return std::tuple{base::reflect::field("block", &SupportedBy::block)}; }
};

// Whether a cell of this kind carries an object: concrete of every kind, coloured boxes, metal
// and gabions do; air, soil, walkways and beams do not.
bool carries(base::terrain_cell::TerrainCell cell);

// Queues every object whose SupportedBy cell does not carry it (or lies outside the grid).
void update(Game& game);

}  // namespace game::system::support
