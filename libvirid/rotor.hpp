// libvirid/rotor.hpp
// Rotor arithmetic of the plant model: the rotation that turns the up axis (0, 1, 0) toward a
// direction, and a rotor's rotation as a matrix or applied to a vector. A rotor (s, xy, xz, yz)
// is the quaternion (w = s, x = -yz, y = xz, z = -xy). Pure functions.
#pragma once

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "base/transform.hpp"

namespace libvirid::rotor {

using base::types::Rotor3;

// The rotation that turns (0, 1, 0) toward the unit direction l: (1 + l.y, l.x, 0, -l.z)
// normalised. l = (0, -1, 0) has no such rotor of this form and gives non-finite parts.
inline Rotor3 from_up_to(const glm::vec3& l) {
  const float s = 1.0f + l.y, xy = l.x, yz = -l.z;
  const float n = std::sqrt(s * s + xy * xy + yz * yz);
  return Rotor3{s / n, {xy / n, 0.0f, yz / n}};
}

inline glm::quat to_quat(const Rotor3& r) { return glm::quat(r.s, -r.bv.yz, r.bv.xz, -r.bv.xy); }

inline glm::mat4 to_mat4(const Rotor3& r) { return glm::mat4_cast(to_quat(r)); }

// The rotation matrix of r (column-major) written out from its four components, without
// normalising them: the form the plant's frames are built with. For a unit rotor it equals
// to_mat4(r).
inline glm::mat4 matrix(const Rotor3& r) {
  const float s = r.s, xy = r.bv.xy, xz = r.bv.xz, yz = r.bv.yz;
  glm::mat4 m(1.0f);
  m[0] = {s * s - xy * xy - xz * xz + yz * yz, -2.0f * (s * xy + xz * yz), 2.0f * (xy * yz - s * xz), 0.0f};
  m[1] = {2.0f * (s * xy - xz * yz), s * s - xy * xy + xz * xz - yz * yz, -2.0f * (xy * xz + s * yz), 0.0f};
  m[2] = {2.0f * (xy * yz + s * xz), 2.0f * (s * yz - xy * xz), s * s + xy * xy - xz * xz - yz * yz, 0.0f};
  return m;
}

inline glm::vec3 rotate(const Rotor3& r, const glm::vec3& v) { return to_quat(r) * v; }

}  // namespace libvirid::rotor
