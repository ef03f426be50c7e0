// base/test/cbor_test_types.hpp
// Records, enumerations and tagged unions that exercise every form of the stored-record
// encoding, and random values of them; shared by the codec's tests and its fuzz target.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/array3.hpp"
#include "base/cbor.hpp"
#include "base/random.hpp"
#include "base/slot_store.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace cbor_test {

using base::reflect::field;
using base::reflect::field_or_default;
using base::reflect::Kind;

// Three fields, the last optional.
struct Sample {
  // Every field type here, including the optional one, has a defaulted ==, which lets tests
  // compare a decoded value with the original.
  std::uint32_t a = 0;
  std::string b;
  std::optional<float> c;

  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    // The field tuple order follows the member declaration order, and each name is given as a
    // string next to its member pointer.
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
  // The default is not zero, so a decoded value that left b out can be told apart from one that
  // wrote 0.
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
  // The field is named "0" like a positional field, though the record kind is Newtype.
  static constexpr auto fields() { return std::tuple{field("0", &Index::value)}; }
  bool operator==(const Index&) const = default;
  // The ordering is needed because Index is the key type of the std::map in Everything::names.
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
  // The empty tuple gives the record no fields at all.
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Empty&) const = default;
};

// One alternative of every kind.
using Shape = std::variant<Empty, Index, Pair2, Circle>;

enum class Color : std::uint8_t { Red, Green, Blue };
// The enumerator values are neither zero-based nor ascending, so Yes (5) comes before No (3).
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
  // The default is set explicitly here, and random_everything replaces it with a raw value from 0
  // to 14.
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
  // When random_everything is called with nan true, this defaulted == can report a value unequal
  // to itself, because NaN never compares equal.
  bool operator==(const Everything&) const = default;
};

inline Sample random_sample(base::random::Rng& rng) {
  Sample s;
  s.a = rng.next_u32();
  // The string repeats one letter from 'a' to 'z' between 0 and 4 times; for example, draws of 3
  // and 2 give "ccc".
  s.b = std::string(rng.next_u32() % 5, static_cast<char>('a' + rng.next_u32() % 26));
  // About half of the samples leave c empty, so both states of the optional get exercised.
  if (rng.next_u32() % 2) s.c = rng.next_f32();
  return s;
}

// A value with random contents; `nan` allows NaN among the floats.
inline Everything random_everything(base::random::Rng& rng, bool nan) {
  auto f32 = [&] {
    // Picks 0 to 3 each force one special class of value, while picks 4 to 7, half the draws, use
    // random bit patterns, which can be NaN, infinite or subnormal.
    const std::uint32_t pick = rng.next_u32() % 8;
    float v = 0.0f;
    switch (pick) {
      // Quarter steps from -512 to 511.75; for example, a draw of 2050 gives 2050 * 0.25 - 512 =
      // 0.5.
      case 0: v = static_cast<float>(rng.next_u32() % 4096) * 0.25f - 512.0f; break;  // often half-exact
      case 1: v = -0.0f; break;
      case 2: v = std::numeric_limits<float>::infinity() * (rng.next_u32() % 2 ? 1.0f : -1.0f); break;
      // Values are k * 2^-24 for k from 0 to 1023.
      case 3: v = static_cast<float>(rng.next_u32() % 1024) * 0x1p-24f; break;  // half subnormals
      default: v = std::bit_cast<float>(rng.next_u32()); break;
    }
    // NaN can come from the bit_cast branch. It is replaced so that comparisons with == stay
    // meaningful when nan is false.
    if (!nan && std::isnan(v)) v = 1.0f;
    return v;
  };
  Everything e;
  e.flag = rng.next_u32() % 2;
  e.u8 = static_cast<std::uint8_t>(rng.next_u32());
  e.i8 = static_cast<std::int8_t>(rng.next_u32());
  e.u16 = static_cast<std::uint16_t>(rng.next_u32());
  e.i16 = static_cast<std::int16_t>(rng.next_u32());
  // A random right shift spreads the magnitudes, so small values appear as well as full-width
  // ones; for example, a shift of 28 leaves at most 15.
  e.u32 = rng.next_u32() >> (rng.next_u32() % 32);
  // Shifting the signed value keeps its sign, so negative numbers of every size appear too.
  e.i32 = static_cast<std::int32_t>(rng.next_u32()) >> (rng.next_u32() % 32);
  e.u64 = rng.next_u64() >> (rng.next_u32() % 64);
  e.i64 = static_cast<std::int64_t>(rng.next_u64()) >> (rng.next_u32() % 64);
  e.f32 = f32();
  // The double is either a widened float, which carries the special values, or a scaled value from
  // next_f64.
  e.f64 = rng.next_u32() % 2 ? static_cast<double>(f32()) : rng.next_f64() * 1e6;
  // There are 0 to 29 characters, with codes from 32 (' ') to 121 ('y').
  for (std::uint32_t i = rng.next_u32() % 30; i > 0; --i) e.text += static_cast<char>(' ' + rng.next_u32() % 90);
  if (rng.next_u32() % 3 == 0) e.text += "\xe2\x82\xac";  // a multi-byte character
  for (std::uint32_t i = rng.next_u32() % 40; i > 0; --i) e.floats.push_back(f32());
  if (rng.next_u32() % 2) e.maybe = static_cast<std::int32_t>(rng.next_u32());
  for (auto& b : e.colour) b = static_cast<std::uint8_t>(rng.next_u32());
  // Keys are drawn from 0 to 999, and a repeated key overwrites the earlier entry, so the map
  // holds at most 3 entries.
  for (std::uint32_t i = rng.next_u32() % 4; i > 0; --i) e.names[Index{rng.next_u64() % 1000}] = "n";
  e.pair = {static_cast<std::int32_t>(rng.next_u32()), "p"};
  // Color is drawn from 0 to 2, so only named enumerators are produced.
  e.tuple = {rng.next_u32() % 2 == 0, static_cast<std::uint16_t>(rng.next_u32()), Color{static_cast<std::uint8_t>(rng.next_u32() % 3)}};
  e.cell = base::terrain_cell::TerrainCell{static_cast<std::uint8_t>(rng.next_u32() % 15)};
  e.two = rng.next_u32() % 2 ? Two::Yes : Two::No;
  for (std::uint32_t i = rng.next_u32() % 6; i > 0; --i) {
    switch (rng.next_u32() % 4) {
      case 0: e.shapes.emplace_back(Empty{}); break;
      case 1: e.shapes.emplace_back(Index{rng.next_u64()}); break;
      // f32 may be called inside these constructors, so NaN rules for the floats apply to shapes
      // too.
      case 2: e.shapes.emplace_back(Pair2{static_cast<std::int32_t>(rng.next_u32()), f32()}); break;
      default: e.shapes.emplace_back(Circle{f32(), {f32(), f32(), f32()}}); break;
    }
  }
  // This combines a random component with a fixed negative one and one above 65535.
  e.voxel = {static_cast<std::int32_t>(rng.next_u32()), -3, 70000};
  for (std::uint32_t i = rng.next_u32() % 4; i > 0; --i) e.samples.push_back(random_sample(rng));
  // The first and third sizes can be zero, so empty grids are produced, while the second size is
  // always 1 to 3.
  e.grid = base::Array3<float>({rng.next_u32() % 3, rng.next_u32() % 3 + 1, rng.next_u32() % 4});
  for (float& v : e.grid.data()) v = f32();
  // Up to 7 random samples are stored.
  for (std::uint32_t i = rng.next_u32() % 8; i > 0; --i) e.store.put(random_sample(rng));
  for (std::uint64_t i = 0; i < e.store.size(); ++i)
    if (rng.next_u32() % 3 == 0 && e.store.contains(i)) e.store.remove(i);
  return e;
}

}  // namespace cbor_test

template <>
struct base::reflect::VariantTraits<cbor_test::Shape> {
  static constexpr std::string_view name = "Shape";
  // The names are listed in the same order as Shape's alternatives. The third is "Pair", which is
  // not the same as Pair2's record_name.
  static constexpr std::array<std::string_view, 4> names = {"Empty", "Index", "Pair", "Circle"};
};

template <>
struct base::reflect::EnumTraits<cbor_test::Color> {
  // Each enumerator is paired with its name string, and all three Color values are listed.
  static constexpr std::array<std::pair<std::string_view, cbor_test::Color>, 3> variants = {{
      {"Red", cbor_test::Color::Red},
      {"Green", cbor_test::Color::Green},
      {"Blue", cbor_test::Color::Blue},
  }};
};

template <>
struct base::reflect::EnumTraits<cbor_test::Two> {
  // The names are paired with the enumerators themselves, not with positions, so the out-of-order
  // values 5 and 3 map directly.
  static constexpr std::array<std::pair<std::string_view, cbor_test::Two>, 2> variants = {{
      {"Yes", cbor_test::Two::Yes},
      {"No", cbor_test::Two::No},
  }};
};
