// game/items/building/process.hpp
// The geometry of placing an object against a block face: the voxel in front of the face, its
// centre and the object's rotation. The placement itself is BuildingProcess::action
// (game/items/crafting.hpp). Used on the game thread.
#pragma once

#include <glm/mat4x4.hpp>

#include "base/types.hpp"

namespace game::items::building {

struct PositionRotation {
  base::types::IVec3 voxel{0};
  base::types::Vec3 centre{0.0f};
  glm::mat4 rotation{1.0f};
};

// The voxel in front of the face at hit position p with normal n, its centre, and a rotation whose
// local z points out of the face and whose local y lies along the world axis across the face that
// is nearest to the direction across the face, perpendicular to the way to the player at
// `player` (+y when none is clear).
PositionRotation raycast_to_position_rotation(const base::types::Vec3& p, const base::types::Vec3& n,
                                              const base::types::Vec3& player);

// The rotation taking local x, y and z to s, u and t̂, where t̂ = normalize(t), s = normalize(up ×
// t̂) and u = t̂ × s.
glm::mat4 look_rotation(const base::types::Vec3& t, const base::types::Vec3& up);

// floor((p + n × 0.16) × 3.125) per axis: the voxel half a voxel out from the face.
base::types::IVec3 voxel_in_front(const base::types::Vec3& p, const base::types::Vec3& n);

}  // namespace game::items::building
