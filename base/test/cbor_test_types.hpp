// base/test/cbor_test_types.hpp
// Records, enumerations and tagged unions that exercise every form of the stored-record
// encoding; shared by the codec's tests and its fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/array3.hpp"
#include "base/cbor.hpp"
#include "base/slot_store.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace cbor_test {

using base::reflect::field;
using base::reflect::field_or_default;
using base::reflect::Kind;

// Three fields, the last optional.
struct Sample {
  std::uint32_t a = 0;
  std::string b;
  std::optional<float> c;

  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    return std::tuple{field("a", &Sample::a), field("b", &Sample::b), field("c", &Sample::c)};
  }
  bool operator==(const Sample&) const = default;
};

struct Single {
  std::uint32_t n = 0;

  static constexpr std::string_view record_name = "Single";
  static constexpr auto fields() { return std::tuple{field("n", &Single::n)}; }
  bool operator==(const Single&) const = default;
};

// A field that keeps its default when left out.
struct Defaulted {
  std::uint32_t a = 0;
  std::uint32_t b = 7;

  static constexpr std::string_view record_name = "Defaulted";
  static constexpr auto fields() {
    return std::tuple{field("a", &Defaulted::a), field_or_default("b", &Defaulted::b)};
  }
  bool operator==(const Defaulted&) const = default;
};

// A wrapper stored as its inner value alone.
struct Index {
  std::uint64_t value = 0;

  static constexpr std::string_view record_name = "Index";
  static constexpr Kind record_kind = Kind::Newtype;
  static constexpr auto fields() { return std::tuple{field("0", &Index::value)}; }
  bool operator==(const Index&) const = default;
  auto operator<=>(const Index&) const = default;
};

// Positional fields, stored as an array.
struct Pair2 {
  std::int32_t x = 0;
  float y = 0.0f;

  static constexpr std::string_view record_name = "Pair2";
  static constexpr Kind record_kind = Kind::Tuple;
  static constexpr auto fields() { return std::tuple{field("0", &Pair2::x), field("1", &Pair2::y)}; }
  bool operator==(const Pair2&) const = default;
};

struct Circle {
  float radius = 0.0f;
  base::types::Vec3 centre{0.0f};

  static constexpr std::string_view record_name = "Circle";
  static constexpr auto fields() {
    return std::tuple{field("radius", &Circle::radius), field("centre", &Circle::centre)};
  }
  bool operator==(const Circle&) const = default;
};

struct Empty {
  static constexpr std::string_view record_name = "Empty";
  static constexpr Kind record_kind = Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Empty&) const = default;
};

// One alternative of every kind.
using Shape = std::variant<Empty, Index, Pair2, Circle>;

enum class Color : std::uint8_t { Red, Green, Blue };
enum class Two : std::uint8_t { Yes = 5, No = 3 };

// Every kind of field the encoding knows.
struct Everything {
  bool flag = false;
  std::uint8_t u8 = 0;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  std::int16_t i16 = 0;
  std::uint32_t u32 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  float f32 = 0.0f;
  double f64 = 0.0;
  std::string text;
  std::vector<float> floats;
  std::optional<std::int32_t> maybe;
  std::array<std::uint8_t, 4> colour{};
  std::map<Index, std::string> names;
  std::pair<std::int32_t, std::string> pair;
  std::tuple<bool, std::uint16_t, Color> tuple;
  base::terrain_cell::TerrainCell cell = base::terrain_cell::TerrainCell::Air;
  Two two = Two::Yes;
  std::vector<Shape> shapes;
  base::types::IVec3 voxel{0};
  std::vector<Sample> samples;
  base::Array3<float> grid;
  base::slot_store::SlotStore<Sample> store;

  static constexpr std::string_view record_name = "Everything";
  static constexpr auto fields() {
    using E = Everything;
    return std::tuple{field("flag", &E::flag),   field("u8", &E::u8),         field("i8", &E::i8),
                      field("u16", &E::u16),     field("i16", &E::i16),       field("u32", &E::u32),
                      field("i32", &E::i32),     field("u64", &E::u64),       field("i64", &E::i64),
                      field("f32", &E::f32),     field("f64", &E::f64),       field("text", &E::text),
                      field("floats", &E::floats), field("maybe", &E::maybe), field("colour", &E::colour),
                      field("names", &E::names), field("pair", &E::pair),     field("tuple", &E::tuple),
                      field("cell", &E::cell),   field("two", &E::two),       field("shapes", &E::shapes),
                      field("voxel", &E::voxel), field("samples", &E::samples), field("grid", &E::grid),
                      field("store", &E::store)};
  }
  bool operator==(const Everything&) const = default;
};

}  // namespace cbor_test

template <>
struct base::reflect::VariantTraits<cbor_test::Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr std::array<std::string_view, 4> names = {"Empty", "Index", "Pair", "Circle"};
};

template <>
struct base::reflect::EnumTraits<cbor_test::Color> {
  static constexpr std::array<std::pair<std::string_view, cbor_test::Color>, 3> variants = {{
      {"Red", cbor_test::Color::Red},
      {"Green", cbor_test::Color::Green},
      {"Blue", cbor_test::Color::Blue},
  }};
};

template <>
struct base::reflect::EnumTraits<cbor_test::Two> {
  static constexpr std::array<std::pair<std::string_view, cbor_test::Two>, 2> variants = {{
      {"Yes", cbor_test::Two::Yes},
      {"No", cbor_test::Two::No},
  }};
};
