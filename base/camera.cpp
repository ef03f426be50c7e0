/*
 * Unprojects the eight normalised-device corners through the inverse of projection times view to
 * give the frustum's world-space corners.
 */
#include "base/camera.hpp"

#include <glm/matrix.hpp>

namespace base::camera {

std::array<glm::vec3, 8> Camera::frustum_points() const {
  const glm::mat4 inv = glm::inverse(projection * view);
  std::array<glm::vec3, 8> out;
  std::size_t i = 0;
  for (float x : {-1.0f, 1.0f})
    for (float y : {-1.0f, 1.0f})
      for (float z : {0.0f, 1.0f}) {
        const glm::vec4 p = inv * glm::vec4(x, y, z, 1.0f);
        // Homogeneous divide back into world space.
        out[i++] = glm::vec3(p) / p.w;
      }
  return out;
}

}  // namespace base::camera
