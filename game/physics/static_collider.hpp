// game/physics/static_collider.hpp
// The fixed collision boxes of a placed object (a ladder, a machine, a container): boxes in the
// object's own frame that world picking, the HUD's highlight and player movement read. The
// physics step does not collide bodies with them. A component on the game thread.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include <glm/mat4x4.hpp>

#include "base/reflect.hpp"
#include "base/types.hpp"

namespace game {
class Game;
}

namespace game::physics::static_collider {

// One box: its placement in the object's frame and its half sizes along its own axes.
struct ColliderShape {
  glm::mat4 transform{1.0f};
  base::types::Vec3 box_extents{0.0f};

  bool operator==(const ColliderShape&) const = default;
  static constexpr std::string_view record_name = "ColliderShape";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("transform", &ColliderShape::transform), field("box_extents", &ColliderShape::box_extents)};
  }
};

struct StaticCollider {
  std::vector<ColliderShape> shapes;

  // The boxes of the first shape named `name` in the game's shape store, in the shape's order
  // (capsules are left out); a shape file's Box is the full size, so each box's half extents
  // are half of it. A name the store lacks is fatal: "Shape <name> not found".
  static StaticCollider new_from_name(const Game& game, std::string_view name);

  bool operator==(const StaticCollider&) const = default;
  static constexpr std::string_view record_name = "StaticCollider";
  static constexpr auto fields() { return std::tuple{base::reflect::field("shapes", &StaticCollider::shapes)}; }
};

}  // namespace game::physics::static_collider
