// base/types.hpp
// The math types shared by every library (vectors of glm, the world-space box) and the one
// mapping from world positions to voxel coordinates. The vectors' field declarations give them
// their stored form, a map of "x", "y" (and "z"), for both codecs. Pure values and functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "base/reflect.hpp"

namespace base::types {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using IVec3 = glm::ivec3;

// An axis-aligned box in world units.
struct Aabb3 {
  Vec3 min{0.0f};
  Vec3 max{0.0f};
  bool operator==(const Aabb3&) const = default;
};

// The edge of a voxel in world units, and its reciprocal.
inline constexpr float kVoxelSize = 0.32f;
inline constexpr float kVoxelsPerUnit = 3.125f;

// The voxel that holds a world position: floor(p × 3.125) per axis as 32-bit integers. A
// coordinate that is not a number, infinite or outside the 32-bit range is a broken
// precondition of the caller and ends the program, naming the failure (x is checked first).
IVec3 world_to_voxel(const Vec3& position);

// The conversion of one already floored coordinate with the checks of world_to_voxel, for the
// other users of the same rule (ray casts, grid walks). 2147483648.0 becomes 2147483647.
std::int32_t checked_voxel_coordinate(float floored);

// Why a coordinate does not convert, or nothing when it does.
enum class CoordinateFault { None, NotANumber, Infinite, BelowRange, AboveRange };
CoordinateFault coordinate_fault(float floored);
std::string_view coordinate_fault_text(CoordinateFault f);

// A left-handed view matrix (the view looks along +z) from `eye` towards `target`. Degenerate
// input (eye = target, up along the view direction) gives non-finite entries.
glm::mat4 look_at_lh(const Vec3& eye, const Vec3& target, const Vec3& up);

}  // namespace base::types

namespace base::reflect {

template <>
struct RecordTraits<glm::vec2> {
  static constexpr std::string_view name = "Vec2";
  static constexpr auto fields() { return std::tuple{field("x", &glm::vec2::x), field("y", &glm::vec2::y)}; }
  static constexpr Kind kind = Kind::Struct;
};

template <>
struct RecordTraits<glm::vec3> {
  static constexpr std::string_view name = "Vec3";
  static constexpr auto fields() {
    return std::tuple{field("x", &glm::vec3::x), field("y", &glm::vec3::y), field("z", &glm::vec3::z)};
  }
  static constexpr Kind kind = Kind::Struct;
  static constexpr bool deny_unknown_fields = true;  // `(x: 1, y: 2, z: 3, w: 4)` is an error
};

template <>
struct RecordTraits<glm::ivec3> {
  static constexpr std::string_view name = "IVec3";
  static constexpr auto fields() {
    return std::tuple{field("x", &glm::ivec3::x), field("y", &glm::ivec3::y), field("z", &glm::ivec3::z)};
  }
  static constexpr Kind kind = Kind::Struct;
};

}  // namespace base::reflect
