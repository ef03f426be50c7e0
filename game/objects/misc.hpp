// game/objects/misc.hpp
// Marker components of placed objects that carry no data of their own. Used on the game thread.
#pragma once

#include <string_view>
#include <tuple>

namespace game::objects::misc {

// A ladder: the player climbs while touching one of its StaticCollider boxes.
struct Ladder {
  bool operator==(const Ladder&) const = default;
  static constexpr std::string_view record_name = "Ladder";
  static constexpr auto fields() { return std::tuple{}; }
};

}  // namespace game::objects::misc
