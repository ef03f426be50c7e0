// base/rotor.hpp
// The rotation matrix of a rotor (base/transform.hpp). A rotor (s, xy, xz, yz) is the unit
// quaternion (w s, x −yz, y xz, z −xy): a rotor of the xy plane turns x towards y, as a positive
// turn about +z does. Plain functions, usable from any thread.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "base/transform.hpp"

namespace base::types {

inline glm::mat4 rotor_matrix(const Rotor3& r) { return glm::mat4_cast(glm::quat(r.s, -r.bv.yz, r.bv.xz, -r.bv.xy)); }

}  // namespace base::types
