// base/transform.hpp
// The rotation type of stored records and data files: a rotation as a rotor (scalar and
// bivector). Its stored form is the map {"s", "bv": {"xy", "xz", "yz"}}; in the record notation
// a rotor or bivector with a field of another name is refused. Plain values.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace base::types {

// The bivector part of a rotor: the rotation's plane components.
struct Bivec3 {
  float xy = 0.0f;
  float xz = 0.0f;
  float yz = 0.0f;

  static constexpr std::string_view record_name = "Bivec3";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields() {
    using reflect::field;
    return std::tuple{field("xy", &Bivec3::xy), field("xz", &Bivec3::xz), field("yz", &Bivec3::yz)};
  }
  bool operator==(const Bivec3&) const = default;
};

// A 3-D rotation as a rotor; the default is the identity.
struct Rotor3 {
  float s = 1.0f;
  Bivec3 bv;

  static constexpr std::string_view record_name = "Rotor3";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields() {
    using reflect::field;
    return std::tuple{field("s", &Rotor3::s), field("bv", &Rotor3::bv)};
  }
  bool operator==(const Rotor3&) const = default;
};

}  // namespace base::types
