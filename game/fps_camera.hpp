// game/fps_camera.hpp
// The first-person camera state of the player and its view matrix. Owned by the game state on
// the game thread.
#pragma once

#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "base/reflect.hpp"
#include "base/types.hpp"

namespace game::fps_camera {

struct FpsCamera {
  glm::vec3 origin{0.0f};
  float pitch = 0.0f;  // radians
  float yaw = 0.0f;    // radians
  float fov = 0.0f;    // vertical field of view, degrees
  glm::vec3 speed{0.0f};
  glm::vec2 smooth_mouse_speed{0.0f};

  // The view matrix Rx(pitch) * Ry(yaw) * T(-origin).
  glm::mat4 transform() const;

  bool operator==(const FpsCamera&) const = default;
  static constexpr std::string_view record_name = "FpsCamera";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("origin", &FpsCamera::origin), field("pitch", &FpsCamera::pitch),
                      field("yaw", &FpsCamera::yaw),       field("fov", &FpsCamera::fov),
                      field("speed", &FpsCamera::speed),   field("smooth_mouse_speed", &FpsCamera::smooth_mouse_speed)};
  }
};

}  // namespace game::fps_camera
