// base/camera.hpp
// The render camera's matrices and the world-space corners of its view frustum.
#pragma once

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace base::camera {

struct Camera {
  glm::mat4 projection{1.0f};
  glm::mat4 finite_projection{1.0f};  // the same projection with a finite far plane
  glm::mat4 view{1.0f};

  // The eight world-space corners of the frustum, for the normalised-device corners
  // (-1,-1,0), (-1,-1,1), (-1,1,0), (-1,1,1), (1,-1,0), (1,-1,1), (1,1,0), (1,1,1); depth runs 0 to 1.
  std::array<glm::vec3, 8> frustum_points() const;
};

}  // namespace base::camera
