/*
 * Holds the one shared debug-line list and adds lines to it: draw_cube turns a box into twelve
 * segments that each live kLineFrames frames, remove_expired drops spent ones, and point adds a
 * small cube while holding the shared lock.
 */
#include "base/debug_draw.hpp"

#include <algorithm>

namespace base::debug_draw {

Shared DEBUG_DRAW;

void DebugDraw::draw_cube(const glm::vec3& a, const glm::vec3& b, std::uint32_t color) {
  const glm::vec3 edges[12][2] = {
      {{a.x, a.y, a.z}, {b.x, a.y, a.z}}, {{a.x, a.y, a.z}, {a.x, b.y, a.z}},
      {{a.x, b.y, a.z}, {b.x, b.y, a.z}}, {{b.x, b.y, a.z}, {b.x, a.y, a.z}},
      {{a.x, a.y, a.z}, {a.x, a.y, b.z}}, {{a.x, a.y, b.z}, {b.x, a.y, b.z}},
      {{b.x, a.y, b.z}, {b.x, a.y, a.z}}, {{a.x, a.y, b.z}, {a.x, b.y, b.z}},
      {{a.x, b.y, b.z}, {b.x, b.y, b.z}}, {{b.x, b.y, b.z}, {b.x, a.y, b.z}},
      {{b.x, b.y, b.z}, {b.x, b.y, a.z}}, {{a.x, b.y, b.z}, {a.x, b.y, a.z}},
  };
  for (const auto& e : edges) lines.push_back({e[0], e[1], color, kLineFrames});
}

void DebugDraw::remove_expired() {
  std::erase_if(lines, [](const DebugLine& line) { return line.frames_left <= 0; });
}

void point(const glm::vec3& position, std::uint32_t color) {
  std::lock_guard lock(DEBUG_DRAW.mutex);
  // Offsets of 0.05 give a cube of edge 0.1: a point at (1,2,3) spans (0.95,1.95,2.95) to
  // (1.05,2.05,3.05).
  DEBUG_DRAW.draw.draw_cube(position - glm::vec3(0.05f), position + glm::vec3(0.05f), color);
}

}  // namespace base::debug_draw
