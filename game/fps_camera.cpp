/*
 * Builds the first-person camera's view matrix from its origin, yaw and pitch.
 */
#include "game/fps_camera.hpp"

#include <cmath>

namespace game::fps_camera {

glm::mat4 FpsCamera::transform() const {
  // glm matrices are column-major: m[column][row].
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  glm::mat4 rx(1.0f);
  rx[1][1] = cp;
  rx[2][1] = -sp;
  rx[1][2] = sp;
  rx[2][2] = cp;
  glm::mat4 ry(1.0f);
  ry[0][0] = cy;
  ry[2][0] = sy;
  ry[0][2] = -sy;
  ry[2][2] = cy;
  glm::mat4 t(1.0f);
  t[3] = glm::vec4(-origin, 1.0f);
  // The factors apply right to left: a point is first shifted by -origin, then turned by yaw, then
  // by pitch.
  return rx * ry * t;
}

}  // namespace game::fps_camera
