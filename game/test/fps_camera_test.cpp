#include "game/fps_camera.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using game::fps_camera::FpsCamera;

void expect_near(const glm::vec4& a, const glm::vec4& b) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << i;
}

TEST(FpsCamera, LevelCameraIsATranslation) {
  FpsCamera camera;
  camera.origin = {1, 2, 3};
  const glm::mat4 m = camera.transform();
  expect_near(m * glm::vec4(1, 2, 3, 1), glm::vec4(0, 0, 0, 1));
  expect_near(m * glm::vec4(0, 0, 0, 1), glm::vec4(-1, -2, -3, 1));
}

TEST(FpsCamera, YawThenPitchRotateAboutTheCameraOrigin) {
  FpsCamera camera;
  camera.origin = {0, 0, 0};
  camera.yaw = std::numbers::pi_v<float> / 2;
  // Ry(90 degrees) with rows (c, 0, s), (0, 1, 0), (-s, 0, c) takes +z to +x.
  expect_near(camera.transform() * glm::vec4(0, 0, 1, 0), glm::vec4(1, 0, 0, 0));
  camera.yaw = 0;
  camera.pitch = std::numbers::pi_v<float> / 2;
  // Rx(90 degrees) with rows (1, 0, 0), (0, c, -s), (0, s, c) takes +z to -y.
  expect_near(camera.transform() * glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0));
}

}  // namespace
