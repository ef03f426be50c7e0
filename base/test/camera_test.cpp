/*
 * Checks that a camera's frustum corners are the device cube, with x and y in [-1, 1] and z in [0,
 * 1], mapped back through its view. It also checks that debug lines are drawn once per tick until
 * their frame count runs out.
 */
#include "base/camera.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "base/debug_draw.hpp"

namespace {

TEST(Camera, IdentityFrustumIsTheDeviceCube) {
  const base::camera::Camera camera;
  const auto corners = camera.frustum_points();
  const glm::vec3 expected[8] = {{-1, -1, 0}, {-1, -1, 1}, {-1, 1, 0}, {-1, 1, 1},
                                 {1, -1, 0},  {1, -1, 1},  {1, 1, 0},  {1, 1, 1}};
  // Corner order counts in binary, with x as the high bit and z as the low one.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(corners[i], expected[i]) << i;
}

TEST(Camera, FrustumFollowsTheView) {
  base::camera::Camera camera;
  // The view moves the world by (-1, -2, -3), so corner 0, (-1, -1, 0), comes back as (0, 1, 3).
  camera.view = glm::translate(glm::mat4(1.0f), glm::vec3(-1, -2, -3));
  const auto corners = camera.frustum_points();
  EXPECT_EQ(corners[0], glm::vec3(0, 1, 3));
  EXPECT_EQ(corners[7], glm::vec3(2, 3, 4));
}

TEST(DebugDraw, PointAddsTwelveEdgesOfLengthOneTenth) {
  {
    std::lock_guard lock(base::debug_draw::DEBUG_DRAW.mutex);
    // DEBUG_DRAW is global, so earlier lines are cleared under its mutex first.
    base::debug_draw::DEBUG_DRAW.draw.lines.clear();
  }
  base::debug_draw::point(glm::vec3(1, 2, 3), 0xff0000ffu);
  std::lock_guard lock(base::debug_draw::DEBUG_DRAW.mutex);
  const auto& lines = base::debug_draw::DEBUG_DRAW.draw.lines;
  ASSERT_EQ(lines.size(), 12u);
  for (const auto& line : lines) {
    EXPECT_NEAR(glm::distance(line.start, line.end), 0.1f, 1e-6f);
    EXPECT_EQ(line.color, 0xff0000ffu);
    EXPECT_EQ(line.frames_left, 1000);
  }
  EXPECT_EQ(lines[0].start, glm::vec3(0.95f, 1.95f, 2.95f));
  EXPECT_EQ(lines[11].end, glm::vec3(0.95f, 2.05f, 2.95f));
}

TEST(DebugDraw, LineIsDrawnInExactlyOneThousandFrames) {
  base::debug_draw::DebugDraw draw;
  draw.draw_cube(glm::vec3(0), glm::vec3(1), 1);
  int frames_drawn = 0;
  // The 1001st tick shows that nothing is drawn past the thousandth.
  for (int frame = 1; frame <= 1001; ++frame) {
    int drawn = 0;
    draw.tick([&](const base::debug_draw::DebugLine&) { ++drawn; });
    if (drawn > 0) {
      EXPECT_EQ(drawn, 12);
      ++frames_drawn;
    }
  }
  EXPECT_EQ(frames_drawn, 1000);
  EXPECT_TRUE(draw.lines.empty());
}

}  // namespace
