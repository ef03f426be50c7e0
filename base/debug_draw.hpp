// base/debug_draw.hpp
// Debug lines that any thread may add and that the game core draws and ages once per game frame.
// DEBUG_DRAW is the one shared list; its mutex guards it because the game thread (drawing, ageing)
// and the plant worker (adding) both touch it. draw_cube expects the caller to hold the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace base::debug_draw {

// Frames a new line stays visible.
inline constexpr std::int32_t kLineFrames = 1000;

struct DebugLine {
  glm::vec3 start{0.0f};
  glm::vec3 end{0.0f};
  std::uint32_t color = 0;  // packed RGBA, red in the lowest byte
  std::int32_t frames_left = kLineFrames;
};

// A marker of the simulation view: drawn as one quad at `position`, with `a` and `s` handed to
// its shader.
struct DebugPoint {
  glm::vec2 a{0.0f};
  glm::vec3 position{0.0f};
  float s = 0.0f;
  std::uint32_t color = 0;  // packed RGBA, red in the lowest byte
};

struct DebugDraw {
  std::vector<DebugLine> lines;
  std::vector<DebugPoint> points;  // shown once, by the next simulation view

  // Appends the twelve edges of the box from `min` to `max` in the fixed edge order.
  void draw_cube(const glm::vec3& min, const glm::vec3& max, std::uint32_t color);

  // One game frame of the lines: counts every line's frames down, hands every line to `draw`
  // (also those that just reached 0), then removes those at 0 or below. A new line is thus
  // drawn in exactly kLineFrames frames.
  template <typename DrawLine>
  void tick(DrawLine&& draw) {
    for (DebugLine& line : lines) {
      --line.frames_left;
      draw(static_cast<const DebugLine&>(line));
    }
    remove_expired();
  }

  void remove_expired();
};

// The shared list and the lock that guards it.
struct Shared {
  std::mutex mutex;
  DebugDraw draw;
};
extern Shared DEBUG_DRAW;

// Adds a cube of edge 0.1 around `position` to DEBUG_DRAW, taking its lock.
void point(const glm::vec3& position, std::uint32_t color);

}  // namespace base::debug_draw
