// base/types.hpp
// Small value types shared by every library: the axis-aligned box of world-space geometry.
// Plain values, copied freely between threads.
#pragma once

#include <glm/vec3.hpp>

namespace base::types {

// An axis-aligned box given by its minimum and maximum corners, in world units.
struct Aabb3 {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};

  bool operator==(const Aabb3&) const = default;
};

}  // namespace base::types
