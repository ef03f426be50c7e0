// game/components.hpp
// The entity components that the game core defines and that most systems read: an entity's name
// and transform, how it is drawn, and the marker that keeps it out of saves. Also the material
// registration that render components go through. Used on the game thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>

#include "base/reflect.hpp"
#include "base/transform.hpp"  // the stored forms of the transform
#include "game/fps_camera.hpp"
#include "game/material.hpp"

namespace game::components {

// An entity's name and placement. The transform is column-major; its translation (elements 12
// to 14, the fourth column) is the entity's position.
struct Base {
  std::string name;
  glm::mat4 transform{1.0f};
  bool operator==(const Base&) const = default;
  static constexpr std::string_view record_name = "Base";
  static constexpr auto fields() {
    return std::tuple{base::reflect::field("name", &Base::name), base::reflect::field("transform", &Base::transform)};
  }
};

// How an entity is drawn: with its material, by the named mesh when there is one, else by the
// mesh kept under the entity's own id; only while enabled.
struct MeshRender {
  material::MaterialId material;
  std::array<float, 4> aux{};  // per-instance values handed to the material's shader
  std::optional<std::string> mesh_name;
  bool enabled = true;
  bool operator==(const MeshRender&) const = default;
  static constexpr std::string_view record_name = "MeshRender";
  static constexpr auto fields() {
    return std::tuple{base::reflect::field("material", &MeshRender::material),
                      base::reflect::field("aux", &MeshRender::aux),
                      base::reflect::field_or_default("mesh_name", &MeshRender::mesh_name),
                      base::reflect::field("enabled", &MeshRender::enabled)};
  }
};

// The player's own state: the view, the energy that pays for actions, and where the player
// started (kept in saves; nothing in the game moves the player back there).
struct Player {
  fps_camera::FpsCamera camera;
  float energy = 0.0f;
  float max_energy = 0.0f;
  glm::vec3 start_position{0.0f};

  bool operator==(const Player&) const = default;
  static constexpr std::string_view record_name = "Player";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("camera", &Player::camera), field("energy", &Player::energy),
                      field("max_energy", &Player::max_energy), field("start_position", &Player::start_position)};
  }
};

// Marks an entity that saving leaves out, with all its components (it is rebuilt another way).
struct DisableSave {};

// The id of the first stored material equal to `material`, in ascending id; when none is equal,
// stores the material and returns its new id. Equal materials therefore share one id.
material::MaterialId get_material_id(material::MaterialStore& store, material::Material material);

}  // namespace game::components
