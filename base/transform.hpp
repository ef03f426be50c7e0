// base/transform.hpp
// The rotation and frame types of stored records: a rotation as a rotor (scalar and bivector)
// and the 4×4 matrix, with their stored forms: a rotor is the map {"s", "bv": {"xy", "xz",
// "yz"}}, a matrix the array of its 16 floats column by column. Plain values.
#pragma once

#include <array>
#include <cstring>
#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>

#include "base/cbor.hpp"
#include "base/notation.hpp"
#include "base/reflect.hpp"

namespace base::types {

using Mat4 = glm::mat4;

// The bivector part of a rotor: the rotation's plane components.
struct Bivec3 {
  float xy = 0.0f;
  float xz = 0.0f;
  float yz = 0.0f;

  static constexpr std::string_view record_name = "Bivec3";
  static constexpr bool deny_unknown_fields = true;  // the record notation refuses other fields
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

namespace base::cbor {

// A 4×4 matrix: its 16 floats in storage (column) order.
template <>
struct Codec<glm::mat4> {
  static void write(Writer& w, const glm::mat4& m) {
    w.write_array_header(16);
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) w.write_float(m[c][r]);
  }
  static bool read(Reader& r, glm::mat4& m) {
    std::array<float, 16> a{};
    if (!Codec<std::array<float, 16>>::read(r, a)) return false;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) m[c][row] = a[static_cast<std::size_t>(4 * c + row)];
    return true;
  }
};

}  // namespace base::cbor

namespace base::notation {

// A 4×4 matrix: the tuple of its 16 floats in storage (column) order.
template <>
struct Form<glm::mat4> {
  static constexpr std::string_view kExpected = "tuple of 16 floats";
  static bool read(detail::Parser& ps, glm::mat4& m) {
    if (ps.peek() != '(') return ps.fail_kind(kExpected);
    if (!ps.enter()) return false;
    ps.eat('(');
    std::array<float, 16> a{};
    if (!std::apply([&](auto&... e) { return detail::read_tuple_body_named(ps, kExpected, e...); }, a)) return false;
    ps.leave();
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) m[c][row] = a[static_cast<std::size_t>(4 * c + row)];
    return true;
  }
  static void write(detail::Writer& w, const glm::mat4& m) {
    w.put('(');
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        if (c + row > 0) w.tuple_separator();
        w.write_f32(m[c][row]);
      }
    w.put(')');
  }
};

}  // namespace base::notation
