/*
 * Tests the CBOR codec against exact bytes and exact error texts: golden encodings, every accepted
 * form of records, enumerations, variants, grids and slot stores, and the wording and offset of
 * each rejection. Most reads go through helpers that read the same bytes three ways: from memory,
 * from memory followed by padding, and one byte per refill from a source. All three must give the
 * same outcome, so the reader's in-buffer fast paths and its refill paths must agree. Further
 * tests cover random round trips, files, failing sources and sinks, damaged or deeply nested
 * input, and the memory budget tied to input size.
 */
#include "base/cbor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "base/test/cbor_test_types.hpp"
#include "base/test/stored_bytes.hpp"

namespace {

using namespace cbor_test;
using base::Array3;
using base::cbor::from_bytes;
using base::cbor::to_bytes;
using base::terrain_cell::TerrainCell;
using stored_bytes::Bytes;
using stored_bytes::cat;
using stored_bytes::hex;
using stored_bytes::hex_of;

// A Source that hands out at most one byte per call, so every item crosses buffer refills.
class TrickleSource final : public base::cbor::Source {
 public:
  // Keeps a reference to the bytes, which must outlive the source. It does not override
  // remaining(), so a reader built on it cannot know the input's length.
  explicit TrickleSource(const Bytes& b) : bytes_(b) {}
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code&) override {
    // A read of zero bytes is how the source reports the end of input. An empty buffer also gets 0
    // rather than a write past its end.
    if (pos_ == bytes_.size() || buffer.empty()) return 0;
    buffer[0] = bytes_[pos_++];
    return 1;
  }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

// Reads `b` followed by padding, so that every item takes the reader's in-buffer fast paths
// (short inputs take the careful ones near the input's end); gives the error text or "ok".
template <typename T>
std::string padded_error_of(const Bytes& b, T& v) {
  Bytes padded = b;
  // 0xf6 is CBOR null, a complete one-byte item, so the padding never changes how `b` itself
  // parses. read_value takes one item and leaves the padding unread instead of calling it trailing
  // data.
  padded.insert(padded.end(), 16, 0xf6);
  base::cbor::Reader r(padded);
  return base::cbor::read_value(r, v) ? "ok" : r.error().text();
}

// Reads `b` one byte per refill, so that every item crosses the buffer's end.
template <typename T>
std::string trickled_error_of(const Bytes& b, T& v) {
  TrickleSource source(b);
  base::cbor::Reader r(source);
  // read_document, unlike read_value above, also requires the input to end right after the item.
  return base::cbor::read_document(r, v) ? "ok" : r.error().text();
}

// The error text of reading `b` as a T, or "ok". Read byte by byte it must be the same; the
// padded input must read alike too, apart from errors about the input's end or the bytes after
// the item.
template <typename T>
std::string error_of(const Bytes& b) {
  // from_bytes reads the whole buffer as one document, and its outcome is the reference that the
  // other two reads are held to.
  auto r = from_bytes<T>(b);
  const std::string text = r ? "ok" : r.error().text();
  T trickled{};
  EXPECT_EQ(trickled_error_of(b, trickled), text) << "byte by byte " << hex_of(b);
  // rfind(prefix, 0) == 0 tests for a prefix. End-of-input errors, and trailing data found exactly
  // at b's end, depend on where the input stops, which the padding moves. For example `19 01`
  // fails with EOF as given, but padded it would read 0x01f6. Only other outcomes are compared
  // padded.
  if (text.rfind("EOF", 0) != 0 && text.rfind("trailing data at offset " + std::to_string(b.size()), 0) != 0) {
    T v{};
    EXPECT_EQ(padded_error_of(b, v), text) << "padded " << hex_of(b);
  }
  return text;
}

// The value read from `b`; read byte by byte and with padding it must be the same.
template <typename T>
T decode(const Bytes& b) {
  auto r = from_bytes<T>(b);
  // A failed read is reported here and then yields a default T. The caller's comparison then fails
  // too, instead of the test stopping.
  EXPECT_TRUE(r.has_value()) << hex_of(b) << ": " << r.error().text();
  T padded{}, trickled{};
  EXPECT_EQ(padded_error_of(b, padded), "ok") << "padded " << hex_of(b);
  EXPECT_EQ(trickled_error_of(b, trickled), "ok") << "byte by byte " << hex_of(b);
  if (r) {
    // Values are compared by their written bytes rather than by ==. NaN fields, which are written
    // as one canonical NaN, then compare equal.
    EXPECT_EQ(hex_of(to_bytes(padded)), hex_of(to_bytes(*r))) << "padded " << hex_of(b);
    EXPECT_EQ(hex_of(to_bytes(trickled)), hex_of(to_bytes(*r))) << "byte by byte " << hex_of(b);
  }
  return r.value_or(T{});
}

// Reinterprets a bit pattern as a float, to build subnormals and NaNs with an exact sign and
// payload.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

const Bytes kSample = hex(R"(a3 61 "a" 05 61 "b" 62 "hi" 61 "c" f9 3e 00)");  // {a: 5, b: "hi", c: 1.5}
// The value that kSample decodes to and encodes from.
const Sample kSampleValue{5, "hi", 1.5f};

// Floats take the shortest of half, single or double that holds the value exactly. 65520 would
// round to infinity as a half, 3 x 2^-25 falls between the half subnormal steps of 2^-24, and 1 +
// 2^-11 needs an eleventh fraction bit where a half has ten, so each of these becomes a single.
// Every NaN becomes f9 7e 00, whatever its sign or payload. Integers take the shortest head,
// records are maps keyed by field name in declared order, and unit alternatives are bare names
// while the others are one-entry maps.
TEST(Cbor, WritesGoldenBytes) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    Bytes got;
    std::string want;
  } cases[] = {
      {"1.0", to_bytes(1.0f), "f9 3c 00"},
      {"0.5", to_bytes(0.5f), "f9 38 00"},
      {"-2.0", to_bytes(-2.0f), "f9 c0 00"},
      {"0.0", to_bytes(0.0f), "f9 00 00"},
      {"-0.0", to_bytes(-0.0f), "f9 80 00"},
      {"65504", to_bytes(65504.0f), "f9 7b ff"},
      {"65520 rounds to infinity as a half", to_bytes(65520.0f), "fa 47 7f f0 00"},
      {"0.1", to_bytes(0.1f), "fa 3d cc cc cd"},
      {"0.05", to_bytes(0.05f), "fa 3d 4c cc cd"},
      {"2^-24, the smallest half subnormal", to_bytes(0x1p-24f), "f9 00 01"},
      {"2^-25", to_bytes(0x1p-25f), "fa 33 00 00 00"},
      {"1023 x 2^-24, the largest half subnormal", to_bytes(1023 * 0x1p-24f), "f9 03 ff"},
      {"3 x 2^-25 needs single precision", to_bytes(3 * 0x1p-25f), "fa 33 c0 00 00"},
      {"2^-14, the smallest normal half", to_bytes(0x1p-14f), "f9 04 00"},
      {"a float subnormal", to_bytes(from_bits(1)), "fa 00 00 00 01"},
      {"1 + 2^-10", to_bytes(1.0f + 0x1p-10f), "f9 3c 01"},
      {"1 + 2^-11", to_bytes(1.0f + 0x1p-11f), "fa 3f 80 10 00"},
      {"+inf", to_bytes(kInf), "f9 7c 00"},
      {"-inf", to_bytes(-kInf), "f9 fc 00"},
      {"quiet NaN", to_bytes(std::numeric_limits<float>::quiet_NaN()), "f9 7e 00"},
      {"NaN with payload and sign", to_bytes(from_bits(0xffc12345)), "f9 7e 00"},
      {"signalling NaN", to_bytes(from_bits(0x7f800001)), "f9 7e 00"},
      {"double 0.5", to_bytes(0.5), "f9 38 00"},
      {"double 0.1f exactly", to_bytes(static_cast<double>(0.1f)), "fa 3d cc cc cd"},
      {"double 0.1", to_bytes(0.1), "fb 3f b9 99 99 99 99 99 9a"},
      {"u32 0", to_bytes(std::uint32_t{0}), "00"},
      {"u32 23", to_bytes(std::uint32_t{23}), "17"},
      {"u32 24", to_bytes(std::uint32_t{24}), "18 18"},
      {"u32 255", to_bytes(std::uint32_t{255}), "18 ff"},
      {"u32 256", to_bytes(std::uint32_t{256}), "19 01 00"},
      {"u32 65535", to_bytes(std::uint32_t{65535}), "19 ff ff"},
      {"u32 65536", to_bytes(std::uint32_t{65536}), "1a 00 01 00 00"},
      {"u64 4294967295", to_bytes(std::uint64_t{4294967295}), "1a ff ff ff ff"},
      {"u64 4294967296", to_bytes(std::uint64_t{4294967296}), "1b 00 00 00 01 00 00 00 00"},
      {"entity id", to_bytes(std::uint64_t{1} << 32 | 5), "1b 00 00 00 01 00 00 00 05"},
      {"u64 max", to_bytes(std::numeric_limits<std::uint64_t>::max()), "1b ff ff ff ff ff ff ff ff"},
      {"i32 -1", to_bytes(std::int32_t{-1}), "20"},
      {"i32 -24", to_bytes(std::int32_t{-24}), "37"},
      {"i32 -25", to_bytes(std::int32_t{-25}), "38 18"},
      {"i32 -257", to_bytes(std::int32_t{-257}), "39 01 00"},
      {"i64 min", to_bytes(std::numeric_limits<std::int64_t>::min()), "3b 7f ff ff ff ff ff ff ff"},
      {"i8 100", to_bytes(std::int8_t{100}), "18 64"},
      {"false", to_bytes(false), "f4"},
      {"true", to_bytes(true), "f5"},
      {"absent", to_bytes(std::optional<std::int32_t>{}), "f6"},
      {"present", to_bytes(std::optional<std::int32_t>{3}), "03"},
      {"empty text", to_bytes(std::string()), "60"},
      {"text", to_bytes(std::string("ab")), R"(62 "ab")"},
      {"text of 24 bytes", to_bytes(std::string(24, 'x')), R"(78 18 "xxxxxxxxxxxxxxxxxxxxxxxx")"},
      {"empty list", to_bytes(std::vector<float>{}), "80"},
      {"list", to_bytes(std::vector<std::int32_t>{1, -1}), "82 01 20"},
      {"empty map", to_bytes(std::map<std::uint32_t, bool>{}), "a0"},
      {"map", to_bytes(std::map<std::uint32_t, bool>{{2, true}, {1, false}}), "a2 01 f4 02 f5"},
      {"colour bytes", to_bytes(std::array<std::uint8_t, 4>{1, 2, 255, 0}), "84 01 02 18 ff 00"},
      {"pair", to_bytes(std::pair<std::int32_t, bool>{-2, true}), "82 21 f5"},
      {"record", to_bytes(kSampleValue), hex_of(kSample)},
      {"record with an absent field", to_bytes(Sample{1, "", std::nullopt}),
       R"(a3 61 "a" 01 61 "b" 60 61 "c" f6)"},
      {"IVec3 (1, -1, 0)", to_bytes(base::types::IVec3(1, -1, 0)), R"(a3 61 "x" 01 61 "y" 20 61 "z" 00)"},
      {"Vec3", to_bytes(base::types::Vec3(0.5f, 0.1f, 0.0f)),
       R"(a3 61 "x" f9 38 00 61 "y" fa 3d cc cc cd 61 "z" f9 00 00)"},
      {"wrapper", to_bytes(Index{300}), "19 01 2c"},
      {"tuple record", to_bytes(Pair2{-1, 2.0f}), "82 20 f9 40 00"},
      {"enumeration", to_bytes(TerrainCell::Air), R"(63 "Air")"},
      {"enumeration by its variant", to_bytes(Two::No), R"(62 "No")"},
      {"unit alternative", to_bytes(Shape{Empty{}}), R"(65 "Empty")"},
      {"newtype alternative", to_bytes(Shape{Index{7}}), R"(a1 65 "Index" 07)"},
      {"tuple alternative", to_bytes(Shape{Pair2{1, 0.5f}}), R"(a1 64 "Pair" 82 01 f9 38 00)"},
      {"struct alternative", to_bytes(Shape{Circle{1.0f, {0.0f, 0.0f, 0.0f}}}),
       R"(a1 66 "Circle" a2 66 "radius" f9 3c 00 66 "centre" a3 61 "x" f9 00 00 61 "y" f9 00 00 61 "z" f9 00 00)"},
      {"1x1x1 grid of 0.0", to_bytes(Array3<float>({1, 1, 1}, 0.0f)),
       R"(a3 61 "v" 01 63 "dim" 83 01 01 01 64 "data" 81 f9 00 00)"},
  };
  // Both sides go through hex_of, so a mismatch prints as readable bytes.
  for (const auto& c : cases) EXPECT_EQ(hex_of(c.got), hex_of(hex(c.want))) << c.what;
}

// A length of 256 no longer fits one byte, so the text takes head 79 and a two-byte length. 70000
// is 0x11170, which is past two bytes, so the list takes 9a and a four-byte length.
TEST(Cbor, LongLengthsTakeTheShortestHeader) {
  const Bytes text = to_bytes(std::string(256, 'a'));
  EXPECT_EQ(hex_of(Bytes(text.begin(), text.begin() + 3)), "79 01 00");
  const Bytes list = to_bytes(std::vector<std::uint8_t>(70000, 0));
  EXPECT_EQ(hex_of(Bytes(list.begin(), list.begin() + 5)), "9a 00 01 11 70");
}

TEST(Cbor, GridWritesStandardOrder) {
  // g(x, 0, z) holds 10x + z, so the data order 0, 1, 2, 10, 11, 12 shows z changing fastest.
  // Element (1, 0, 2) lands at position 5 as 12 (0c).
  Array3<std::uint32_t> g({2, 1, 3});
  for (std::size_t x = 0; x < 2; ++x)
    for (std::size_t z = 0; z < 3; ++z) g(x, 0, z) = static_cast<std::uint32_t>(10 * x + z);
  EXPECT_EQ(hex_of(to_bytes(g)), hex_of(hex(R"(a3 61 "v" 01 63 "dim" 83 02 01 03 64 "data" 86 00 01 02 0a 0b 0c)")));
}

TEST(Cbor, ReadsEveryAcceptedRecordForm) {
  // The forms cover keys in any order, keys given as field positions 0, 1, 2 or as byte strings,
  // definite and indefinite maps and arrays, non-shortest heads, ignored tags, skipped unknown
  // keys and integers taken as floats. The key "bx" must not match field b by its prefix. The
  // integer key 99 (18 63), past the last field position, is skipped like an unknown name.
  const Sample absent{5, "hi", std::nullopt};
  const struct {
    const char* what;
    const char* in;
    Sample want;
  } cases[] = {
      {"map in declared order", R"(a3 61 "a" 05 61 "b" 62 "hi" 61 "c" f9 3e 00)", kSampleValue},
      {"keys in reverse order", R"(a3 61 "c" f9 3e 00 61 "b" 62 "hi" 61 "a" 05)", kSampleValue},
      {"integer keys", R"(a3 00 05 01 62 "hi" 02 f9 3e 00)", kSampleValue},
      {"byte-string keys", R"(a3 41 "a" 05 41 "b" 62 "hi" 41 "c" f9 3e 00)", kSampleValue},
      {"mixed keys", R"(a3 41 "a" 05 01 62 "hi" 61 "c" f9 3e 00)", kSampleValue},
      {"indefinite map", R"(bf 61 "a" 05 61 "b" 62 "hi" 61 "c" f9 3e 00 ff)", kSampleValue},
      {"indefinite text key and value", R"(a3 7f 61 "a" ff 05 61 "b" 7f 61 "h" 61 "i" ff 61 "c" f9 3e 00)",
       kSampleValue},
      {"array", R"(83 05 62 "hi" f9 3e 00)", kSampleValue},
      {"indefinite array", R"(9f 05 62 "hi" f9 3e 00 ff)", kSampleValue},
      {"non-shortest heads", R"(b8 03 61 "a" 1b 00 00 00 00 00 00 00 05 61 "b" 78 02 "hi" 61 "c" fb 3f f8 00 00 00 00 00 00)",
       kSampleValue},
      {"single-precision float", R"(a3 61 "a" 05 61 "b" 62 "hi" 61 "c" fa 3f c0 00 00)", kSampleValue},
      {"an unknown key with a nested value", R"(a4 61 "z" a1 61 "q" 82 01 9f ff 61 "a" 05 61 "b" 62 "hi" 61 "c" f9 3e 00)",
       kSampleValue},
      {"the integer key 99", R"(a4 18 63 62 "xx" 61 "a" 05 61 "b" 62 "hi" 61 "c" f9 3e 00)", kSampleValue},
      {"a key that begins like the next field", R"(a4 61 "a" 05 62 "bx" 01 61 "b" 62 "hi" 61 "c" f9 3e 00)",
       kSampleValue},
      {"the first field last", R"(a3 61 "b" 62 "hi" 61 "c" f9 3e 00 61 "a" 05)", kSampleValue},
      {"an unknown byte-string key", R"(a4 42 ff fe 00 61 "a" 05 61 "b" 62 "hi" 61 "c" f9 3e 00)", kSampleValue},
      {"tags anywhere", R"(c1 a3 d8 20 61 "a" c2 05 61 "b" 62 "hi" 61 "c" da 00 01 00 00 f9 3e 00)", kSampleValue},
      {"optional field left out", R"(a2 61 "a" 05 61 "b" 62 "hi")", absent},
      {"optional field null", R"(a3 61 "a" 05 61 "b" 62 "hi" 61 "c" f6)", absent},
      {"text as a byte string", R"(a3 61 "a" 05 61 "b" 42 "hi" 61 "c" f9 3e 00)", kSampleValue},
      {"float from an integer", R"(a3 61 "a" 05 61 "b" 62 "hi" 61 "c" 03)", Sample{5, "hi", 3.0f}},
      {"float from a negative integer", R"(a3 61 "a" 05 61 "b" 62 "hi" 61 "c" 38 63)", Sample{5, "hi", -100.0f}},
  };
  // Each form also goes through decode's padded and one-byte-per-refill reads, so every path must
  // accept it.
  for (const auto& c : cases) EXPECT_EQ(decode<Sample>(hex(c.in)), c.want) << c.what;
}

TEST(Cbor, ReadsEveryEnumerationForm) {
  // A cell is accepted in several forms: its name as text or bytes, its variant position (0e is
  // 14, the last of 15), a one-entry map or two-element array of name and null or undefined, a
  // tagged name, or indefinite text whose chunks join into a name.
  const struct {
    const char* in;
    TerrainCell want;
  } cells[] = {
      {R"(66 "Gabion")", TerrainCell::Gabion},     {R"(46 "Gabion")", TerrainCell::Gabion},
      {"0e", TerrainCell::BeamZ},                  {R"(a1 63 "Air" f6)", TerrainCell::Air},
      {R"(a1 64 "Soil" f7)", TerrainCell::Soil},   {R"(82 63 "Air" f6)", TerrainCell::Air},
      {"82 09 f6", TerrainCell::Soil},             {R"(9f 64 "Soil" f6 ff)", TerrainCell::Soil},
      {"a1 0a f6", TerrainCell::Walkway},          {R"(c0 65 "Metal")", TerrainCell::Metal},
      {R"(7f 62 "Be" 63 "amY" ff)", TerrainCell::BeamY},
  };
  for (const auto& c : cells) EXPECT_EQ(decode<TerrainCell>(hex(c.in)), c.want) << c.in;

  EXPECT_EQ(decode<Two>(hex(R"(62 "No")")), Two::No);
  EXPECT_EQ(decode<Two>(hex("01")), Two::No);  // the variant's position, not its value

  const struct {
    // An alternative with a payload reads from a one-entry map, or from an array whose first
    // element is the name or position. A tuple payload may sit flattened after the name (83 64
    // "Pair" 01 ...), and a struct payload may be an array of its fields in declared order.
    const char* in;
    Shape want;
  } shapes[] = {
      {R"(65 "Empty")", Empty{}},
      {"00", Empty{}},
      {R"(a1 65 "Empty" f6)", Empty{}},
      {R"(a1 65 "Index" 07)", Index{7}},
      {"a1 01 07", Index{7}},
      {R"(82 65 "Index" 07)", Index{7}},
      {R"(a1 64 "Pair" 82 01 f9 38 00)", Pair2{1, 0.5f}},
      {R"(83 64 "Pair" 01 f9 38 00)", Pair2{1, 0.5f}},
      {R"(9f 64 "Pair" 01 f9 38 00 ff)", Pair2{1, 0.5f}},
      {R"(a1 66 "Circle" a2 66 "centre" a3 61 "x" 00 61 "y" 00 61 "z" 00 66 "radius" 02)", Circle{2.0f, {}}},
      {R"(82 66 "Circle" 82 02 a3 61 "x" 01 61 "y" 02 61 "z" 03)", Circle{2.0f, {1, 2, 3}}},
  };
  for (const auto& c : shapes) EXPECT_EQ(decode<Shape>(hex(c.in)), c.want) << c.in;
}

TEST(Cbor, ReadsValueConversions) {
  // Integers convert to floats by rounding. u64 max becomes 2^64, and 3b ff.. encodes -1 - (2^64 -
  // 1), which becomes -2^64. A double becomes the nearest float.
  EXPECT_EQ(decode<float>(hex("03")), 3.0f);
  EXPECT_EQ(decode<float>(hex("fb 3f b9 99 99 99 99 99 9a")), 0.1f);  // the nearest float
  EXPECT_EQ(decode<float>(hex("1b ff ff ff ff ff ff ff ff")), 0x1p64f);
  EXPECT_EQ(decode<float>(hex("3b ff ff ff ff ff ff ff ff")), -0x1p64f);
  EXPECT_EQ(decode<float>(hex("f9 00 01")), 0x1p-24f);
  // Bit patterns are compared where == cannot tell values apart: -0.0 keeps its sign, and a half
  // NaN reads as the quiet float NaN 0x7fc00000.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(decode<float>(hex("f9 80 00"))), 0x80000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(decode<float>(hex("f9 7e 00"))), 0x7fc00000u);
  EXPECT_EQ(decode<float>(hex("f9 fc 00")), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(decode<std::int64_t>(hex("3b 7f ff ff ff ff ff ff ff")), std::numeric_limits<std::int64_t>::min());
  // 38 7f encodes -1 - 127 = -128, the smallest i8.
  EXPECT_EQ(decode<std::int8_t>(hex("38 7f")), -128);
  EXPECT_EQ(decode<std::uint8_t>(hex("18 ff")), 255);
  // Indefinite text joins its chunks, here c3 a4 and b.
  EXPECT_EQ(decode<std::string>(hex("7f 62 c3 a4 61 62 ff")), "\xc3\xa4" "b");
  EXPECT_EQ((decode<std::array<std::uint8_t, 4>>(hex("9f 01 02 03 04 ff"))), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(decode<std::optional<std::int32_t>>(hex("f6")), std::nullopt);
  EXPECT_EQ(decode<Index>(hex("05")), Index{5});
  // A repeated key in a plain map replaces the earlier value. In records, by contrast, a repeated
  // field is an error.
  EXPECT_EQ((decode<std::map<std::uint32_t, bool>>(hex("a2 01 f4 01 f5"))), (std::map<std::uint32_t, bool>{{1, true}}));
  // Defaulted's second field takes 7 when left out, whether the record comes as a map or as a
  // one-element array.
  EXPECT_EQ(decode<Defaulted>(hex(R"(a1 61 "a" 01)")), (Defaulted{1, 7}));
  EXPECT_EQ(decode<Defaulted>(hex("81 01")), (Defaulted{1, 7}));
}

TEST(Cbor, RejectsBadInputWithExactTexts) {
  // The message lists all fifteen TerrainCell names in variant order.
  const std::string cells_expected =
      "one of `Air`, `Concrete`, `ConcreteOrnament`, `ConcreteTiles`, `ConcreteBox`, `Color1`, `Color2`, "
      "`Color3`, `Metal`, `Soil`, `Walkway`, `Gabion`, `BeamX`, `BeamY`, `BeamZ`";
  Bytes deep_ok, deep_bad;  // 127 and 128 open containers, counting the record's map
  // 125 one-element arrays (81), closed by an empty one (80), make 126 containers. deep_bad puts
  // one more 81 in front.
  for (int i = 0; i < 125; ++i) deep_ok.push_back(0x81);
  deep_ok.push_back(0x80);
  deep_bad = cat({{0x81}, deep_ok});
  // A four-entry map whose fourth key "z" is unknown, so the nested containers sit in a value the
  // reader skips, and the limit must hold there too. The prefix is 14 bytes, which puts deep_bad's
  // last byte, the 128th container, at offset 140. The error names the offset after it, 141.
  const Bytes record_prefix = hex(R"(a4 61 "a" 05 61 "b" 62 "hi" 61 "c" f6 61 "z")");
  // Offsets in the texts count the bytes consumed when the error is found. `19 01` wants two
  // argument bytes and runs out at offset 2, and 200 tags stop at the 128th, whose byte ends at
  // offset 128. Bad bytes in a name show as U+FFFD in the message.
  const struct {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      // records
      {"array of 2", error_of<Sample>(hex(R"(82 05 62 "hi")")), "invalid length 2, expected struct Sample with 3 elements"},
      {"indefinite array of 2", error_of<Sample>(hex(R"(9f 05 62 "hi" ff)")),
       "invalid length 2, expected struct Sample with 3 elements"},
      {"array of 0 of a one-field record", error_of<Single>(hex("80")), "invalid length 0, expected struct Single with 1 element"},
      {"array of 4", error_of<Sample>(hex(R"(84 05 62 "hi" f6 01)")), "trailing data at offset 6"},
      {"indefinite array of 4", error_of<Sample>(hex(R"(9f 05 62 "hi" f6 01 ff)")), "trailing data at offset 7"},
      {"a key twice", error_of<Sample>(hex(R"(a3 61 "a" 05 61 "a" 06 61 "b" 60)")), "duplicate field `a`"},
      {"a key by name and by index", error_of<Sample>(hex(R"(a3 61 "b" 60 01 60 61 "a" 05)")), "duplicate field `b`"},
      {"first missing field", error_of<Sample>(hex(R"(a1 61 "c" f6)")), "missing field `a`"},
      {"missing field after others", error_of<Sample>(hex(R"(a1 61 "a" 05)")), "missing field `b`"},
      {"null", error_of<Sample>(hex("f6")), "invalid type: null, expected struct Sample"},
      {"undefined", error_of<Sample>(hex("f7")), "invalid type: null, expected struct Sample"},
      {"integer", error_of<Sample>(hex("05")), "invalid type: integer `5`, expected struct Sample"},
      {"text", error_of<Sample>(hex(R"(62 "hi")")), R"(invalid type: string "hi", expected struct Sample)"},
      {"float key", error_of<Sample>(hex("a1 f9 3e 00 05")), "invalid type: floating point `1.5`, expected field identifier"},
      {"negative key", error_of<Sample>(hex("a1 20 05")), "invalid type: integer `-1`, expected field identifier"},
      {"array key", error_of<Sample>(hex("a1 80 05")), "invalid type: sequence, expected field identifier"},
      {"field of the wrong type", error_of<Sample>(hex(R"(a3 61 "a" 62 "hi" 61 "b" 60 61 "c" f6)")),
       R"(invalid type: string "hi", expected u32)"},
      {"tuple record as a map", error_of<Pair2>(hex("a0")), "invalid type: map, expected tuple struct Pair2"},
      {"tuple record too short", error_of<Pair2>(hex("81 01")), "invalid length 1, expected tuple struct Pair2 with 2 elements"},
      {"defaulted record without its required field", error_of<Defaulted>(hex("80")),
       "invalid length 0, expected struct Defaulted with 2 elements"},
      // enumerations
      {"lower-case name", error_of<TerrainCell>(hex(R"(66 "gabion")")), "unknown variant `gabion`, expected " + cells_expected},
      {"unknown byte-string name", error_of<TerrainCell>(hex("42 ff 41")), "unknown variant `\xEF\xBF\xBD" "A`, expected " + cells_expected},
      {"two variants", error_of<Two>(hex(R"(61 "x")")), "unknown variant `x`, expected `Yes` or `No`"},
      {"index 15", error_of<TerrainCell>(hex("0f")), "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"negative index", error_of<TerrainCell>(hex("20")), "invalid type: integer `-1`, expected variant identifier"},
      {"a map of two entries", error_of<TerrainCell>(hex("a2 00 f6 01 f6")), "invalid type: map, expected variant identifier"},
      {"an empty map", error_of<TerrainCell>(hex("a0")), "invalid type: map, expected variant identifier"},
      {"null", error_of<TerrainCell>(hex("f6")), "invalid type: null, expected variant identifier"},
      {"empty array", error_of<TerrainCell>(hex("80")), "array too short at offset 1"},
      {"empty indefinite array", error_of<TerrainCell>(hex("9f ff")), "array too short at offset 1"},
      {"unit variant alone in an array", error_of<TerrainCell>(hex(R"(81 63 "Air")")), "array too long at offset 5"},
      {"three elements", error_of<TerrainCell>(hex(R"(83 63 "Air" f6 f6)")), "trailing data at offset 6"},
      {"three elements, indefinite", error_of<TerrainCell>(hex(R"(9f 63 "Air" f6 f6 ff)")), "trailing data at offset 7"},
      {"unit variant with a value", error_of<TerrainCell>(hex(R"(a1 63 "Air" 01)")), "invalid type: integer `1`, expected unit"},
      {"newtype variant alone", error_of<Shape>(hex(R"(65 "Index")")), "invalid type: unit variant, expected newtype variant"},
      {"tuple variant alone", error_of<Shape>(hex(R"(64 "Pair")")), "invalid type: unit variant, expected tuple variant"},
      {"struct variant alone", error_of<Shape>(hex(R"(66 "Circle")")), "invalid type: unit variant, expected struct variant"},
      {"newtype variant without value", error_of<Shape>(hex(R"(81 65 "Index")")), "array too short at offset 7"},
      {"tuple variant too short", error_of<Shape>(hex(R"(82 64 "Pair" 01)")),
       "invalid length 1, expected tuple variant Shape::Pair with 2 elements"},
      {"struct variant without a required field", error_of<Shape>(hex(R"(a1 66 "Circle" a1 66 "radius" 02)")),
       "missing field `centre`"},
      {"struct variant of the wrong type", error_of<Shape>(hex(R"(a1 66 "Circle" 01)")),
       "invalid type: integer `1`, expected struct variant Shape::Circle"},
      // values
      {"u8 out of range", error_of<std::uint8_t>(hex("19 01 2c")), "invalid value: integer `300`, expected u8"},
      {"u32 negative", error_of<std::uint32_t>(hex("20")), "invalid value: integer `-1`, expected u32"},
      {"i8 below range", error_of<std::int8_t>(hex("38 80")), "invalid value: integer `-129`, expected i8"},
      {"i64 below range", error_of<std::int64_t>(hex("3b ff ff ff ff ff ff ff ff")),
       "invalid value: integer `-18446744073709551616`, expected i64"},
      {"u32 from a float", error_of<std::uint32_t>(hex("f9 3e 00")), "invalid type: floating point `1.5`, expected u32"},
      {"f32 from text", error_of<float>(hex(R"(61 "x")")), R"(invalid type: string "x", expected f32)"},
      {"flag from an integer", error_of<bool>(hex("00")), "invalid type: integer `0`, expected a boolean"},
      {"flag from null", error_of<bool>(hex("f6")), "invalid type: null, expected a boolean"},
      {"text not UTF-8", error_of<std::string>(hex("63 61 ff 61")), "invalid UTF-8 at offset 2"},
      {"text with a cut sequence", error_of<std::string>(hex("62 61 c3")), "invalid UTF-8 at offset 2"},
      {"text with a surrogate", error_of<std::string>(hex("63 ed a0 80")), "invalid UTF-8 at offset 1"},
      {"bytes not UTF-8", error_of<std::string>(hex("42 61 ff")), "invalid value: byte array, expected a string"},
      {"text from an array", error_of<std::string>(hex("80")), "invalid type: sequence, expected a string"},
      {"colour of 3", error_of<std::array<std::uint8_t, 4>>(hex("83 01 02 03")), "invalid length 3, expected an array of length 4"},
      {"colour of 5", error_of<std::array<std::uint8_t, 4>>(hex("85 01 02 03 04 05")), "trailing data at offset 5"},
      {"colour as bytes", error_of<std::array<std::uint8_t, 4>>(hex("44 01 02 03 04")),
       "invalid type: byte array, expected an array of length 4"},
      {"colour element 256", error_of<std::array<std::uint8_t, 4>>(hex("84 01 02 03 19 01 00")),
       "invalid value: integer `256`, expected u8"},
      {"pair of 1", error_of<std::pair<std::int32_t, bool>>(hex("81 01")), "invalid length 1, expected a tuple of size 2"},
      {"list from a map", error_of<std::vector<float>>(hex("a0")), "invalid type: map, expected a sequence"},
      {"map from a list", error_of<std::map<std::uint32_t, bool>>(hex("80")), "invalid type: sequence, expected a map"},
      {"optional from undefined", error_of<std::optional<std::int32_t>>(hex("f7")), "invalid type: null, expected i32"},
      // the codec's own errors
      {"nothing", error_of<std::uint32_t>({}), "EOF while parsing a value"},
      {"cut argument", error_of<std::uint32_t>(hex("19 01")), "EOF while parsing a value at offset 2"},
      {"cut text", error_of<std::string>(hex("63 61")), "EOF while parsing a value at offset 2"},
      {"cut text with a bad byte first", error_of<std::string>(hex("63 ff")), "EOF while parsing a value at offset 2"},
      {"cut list", error_of<std::vector<std::uint32_t>>(hex("83 01")), "EOF while parsing a value at offset 2"},
      {"cut indefinite list", error_of<std::vector<std::uint32_t>>(hex("9f 01")), "EOF while parsing an array at offset 2"},
      {"cut indefinite map", error_of<Sample>(hex(R"(bf 61 "a" 05)")), "EOF while parsing a map at offset 4"},
      {"cut record", error_of<Sample>(hex(R"(a3 61 "a" 05)")), "EOF while parsing a value at offset 4"},
      {"cut indefinite text", error_of<std::string>(hex("7f 61 61")), "EOF while parsing a value at offset 3"},
      {"reserved additional information", error_of<std::uint32_t>(hex("1c")), "unassigned type at offset 1"},
      {"indefinite integer", error_of<std::uint32_t>(hex("1f")), "unassigned type at offset 1"},
      {"simple value 0", error_of<bool>(hex("e0")), "unassigned type at offset 1"},
      {"one-byte simple value", error_of<bool>(hex("f8 20")), "unassigned type at offset 1"},
      {"reserved tag", error_of<std::uint32_t>(hex("dc 01")), "unassigned type at offset 1"},
      {"a break alone", error_of<std::uint32_t>(hex("ff")), "unexpected code at offset 1"},
      {"a break in a definite list", error_of<std::vector<std::uint32_t>>(hex("82 01 ff")), "unexpected code at offset 3"},
      {"a number inside indefinite text", error_of<std::string>(hex("7f 01 ff")), "unexpected code at offset 2"},
      {"bytes inside indefinite text", error_of<std::string>(hex("7f 41 61 ff")), "unexpected code at offset 2"},
      {"nested indefinite text", error_of<std::string>(hex("7f 7f ff ff")), "unexpected code at offset 2"},
      {"a byte after the item", error_of<std::uint32_t>(hex("01 01")), "trailing data at offset 2"},
      {"a byte after a record", error_of<Sample>(cat({kSample, {0x00}})), "trailing data at offset 15"},
      {"huge byte string", error_of<Sample>(hex("a1 5b ff ff ff ff ff ff ff ff 00")), "length out of range at offset 10"},
      {"huge text", error_of<std::string>(hex("7b 7f ff ff ff ff ff ff ff")), "length out of range at offset 9"},
      {"huge list", error_of<std::vector<std::uint64_t>>(hex("9b 00 00 00 ff ff ff ff ff 01")), "EOF while parsing a value at offset 10"},
      {"huge map", error_of<std::map<std::uint32_t, bool>>(hex("bb 00 00 ff ff ff ff ff ff")), "EOF while parsing a value at offset 9"},
      {"huge text, cut", error_of<std::string>(hex("7a 7f ff ff ff 61")), "EOF while parsing a value at offset 6"},
      {"127 open containers", error_of<Sample>(cat({record_prefix, deep_ok})), "ok"},
      {"128 open containers", error_of<Sample>(cat({record_prefix, deep_bad})), "recursion limit exceeded at offset 141"},
      {"tags count as levels", error_of<std::uint32_t>(Bytes(200, 0xc0)), "recursion limit exceeded at offset 128"},
      // grids
      {"grid version 2", error_of<Array3<float>>(hex(R"(a3 61 "v" 02 63 "dim" 83 01 01 01 64 "data" 81 00)")),
       "unknown array version: 2"},
      {"grid of 7 for 2x2x2", error_of<Array3<float>>(hex(R"(a3 61 "v" 01 63 "dim" 83 02 02 02 64 "data" 87 00 00 00 00 00 00 00)")),
       "data and dimension must match in size"},
      {"grid with a fourth key", error_of<Array3<float>>(hex(R"(a4 61 "v" 01 63 "dim" 83 01 01 01 64 "data" 81 00 61 "w" 00)")),
       "unknown field `w`, expected one of `v`, `dim`, `data`"},
      {"grid with an integer key", error_of<Array3<float>>(hex("a1 00 01")),
       R"(invalid type: integer `0`, expected "v", "dim", or "data")"},
      {"grid without data", error_of<Array3<float>>(hex(R"(a2 61 "v" 01 63 "dim" 83 01 01 01)")), "missing field `data`"},
      {"grid array too short", error_of<Array3<float>>(hex("82 01 83 01 01 01")), "invalid length 2, expected ndarray representation"},
      {"grid array too long", error_of<Array3<float>>(hex("84 01 83 01 01 01 81 00 00")), "trailing data at offset 8"},
      {"grid of overflowing shape", error_of<Array3<float>>(hex("83 01 83 1b ff ff ff ff ff ff ff ff 1b ff ff ff ff ff ff ff ff 01 80")),
       "data and dimension must match in size"},
      {"grid with a bad cell", error_of<Array3<TerrainCell>>(hex(R"(83 01 83 01 01 01 81 64 "Sand")")),
       "unknown variant `Sand`, expected " + cells_expected},
      {"grid as text", error_of<Array3<float>>(hex(R"(61 "v")")), R"(invalid type: string "v", expected ndarray representation)"},
      // slot stores
      {"slot store from a map", error_of<base::slot_store::SlotStore<Sample>>(hex("a0")),
       "invalid type: map, expected a sequence of optional values"},
      {"undefined slot", error_of<base::slot_store::SlotStore<Sample>>(hex("81 f7")), "invalid type: null, expected struct Sample"},
      {"bad slot", error_of<base::slot_store::SlotStore<Sample>>(hex("82 f6 80")),
       "invalid length 0, expected struct Sample with 3 elements"},
  };
  // Each text is compared whole, so any change to wording, offsets or the order of checks shows up
  // here. error_of has already compared the byte-by-byte and padded reads.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Cbor, ReadsGridInEitherForm) {
  // Two forms are read: the three-element array [v, dim, data], and the map with byte-string keys
  // in any order. In the third input, dim is first 5x5x5 and is then replaced by 1x2x1, so the
  // size check sees only the final shape.
  const Array3<std::uint8_t> want({1, 2, 1}, 0);
  Array3<std::uint8_t> two = want;
  two(0, 1, 0) = 9;
  EXPECT_EQ(decode<Array3<std::uint8_t>>(hex("83 01 83 01 02 01 82 00 00")), want);
  EXPECT_EQ(decode<Array3<std::uint8_t>>(hex(R"(a3 44 "data" 82 00 09 63 "dim" 83 01 02 01 41 "v" 01)")), two);
  EXPECT_EQ(decode<Array3<std::uint8_t>>(hex(R"(bf 61 "v" 01 61 "v" 01 63 "dim" 83 05 05 05 63 "dim" 83 01 02 01 64 "data" 82 00 00 ff)")),
            want);  // a repeated key replaces the earlier value
  EXPECT_EQ(decode<Array3<std::uint8_t>>(hex("83 01 9f 01 02 01 ff 9f 00 00 ff")), want);
}

// A Source whose reads fail after `ok` bytes.
class FailingSource final : public base::cbor::Source {
 public:
  // Keeps a reference to the bytes. Reads hand out at most `ok` bytes in all, and once that many
  // are out, every read sets io_error and returns 0.
  explicit FailingSource(const Bytes& b, std::size_t ok) : bytes_(b), ok_(ok) {}
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code& error) override {
    if (pos_ >= ok_) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    // Clipping at ok_ puts the failure at a chosen byte, even when the buffer would take more.
    const std::size_t n = std::min({buffer.size(), ok_ - pos_, bytes_.size() - pos_});
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t ok_;
  std::size_t pos_ = 0;
};

// A Sink that fails after accepting `ok` calls.
class FailingSink final : public base::cbor::Sink {
 public:
  // calls_ counts every call, failed ones included, so a test can see whether the writer kept
  // writing after an error.
  explicit FailingSink(int ok) : ok_(ok) {}
  std::error_code write(std::span<const std::uint8_t> bytes) override {
    if (calls_++ >= ok_) return std::make_error_code(std::errc::no_space_on_device);
    written += bytes.size();
    return {};
  }
  std::size_t written = 0;
  int calls_ = 0;

 private:
  int ok_;
};

TEST(Cbor, RoundTripsRandomValues) {
  // Each of 300 random values must survive writing and then reading on all of decode's paths.
  base::random::Rng rng(0x5eed);
  for (int i = 0; i < 300; ++i) {
    const Everything e = random_everything(rng, false);
    const Bytes b = to_bytes(e);
    const Everything back = decode<Everything>(b);
    // Vacant slots keep their positions; the chain is rebuilt, so compare slot by slot.
    EXPECT_EQ(to_bytes(back.store), to_bytes(e.store));
    Everything a = e, c = back;
    // With both stores emptied, == compares the remaining fields by value.
    a.store = {};
    c.store = {};
    // ASSERT ends the loop at the first mismatch and prints the bytes that caused it.
    ASSERT_EQ(c, a) << hex_of(b);
  }
}

TEST(Cbor, RoundTripsNaNAsOneQuietNaN) {
  base::random::Rng rng(0xfeed);
  for (int i = 0; i < 100; ++i) {
    // These values are compared as bytes, not by ==. Since NaNs are written in one canonical form,
    // decoding and writing again must reproduce the bytes exactly.
    const Bytes b = to_bytes(random_everything(rng, true));
    EXPECT_EQ(to_bytes(decode<Everything>(b)), b);
  }
  // A negative NaN with a payload, 0xffbadbad, reads back as the positive quiet NaN 0x7fc00000.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(decode<float>(to_bytes(std::bit_cast<float>(0xffbadbad)))), 0x7fc00000u);
}

TEST(Cbor, StreamsThroughFiles) {
  base::random::Rng rng(7);
  const Everything e = random_everything(rng, false);
  // mkstemp replaces the XXXXXX in place, creates the file and returns its descriptor.
  char path[] = "/tmp/cbor_test_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  base::cbor::FileSink sink(fd);
  ASSERT_TRUE(base::cbor::write(sink, e).has_value());
  ::lseek(fd, 0, SEEK_SET);
  base::cbor::FileSource source(fd);
  auto back = base::cbor::read<Everything>(source);
  ::close(fd);
  ::unlink(path);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Written bytes are compared because the store's free chain may be rebuilt on reading, while its
  // slots must match.
  EXPECT_EQ(to_bytes(*back), to_bytes(e));

  // Byte by byte.
  const Bytes b = to_bytes(e);
  EXPECT_EQ(to_bytes(decode<Everything>(b)), b);
}

TEST(Cbor, WriteStopsAtTheSinksFirstError) {
  base::random::Rng rng(9);
  Everything e = random_everything(rng, false);
  // 20000 floats of 0.1f take five bytes each, about 100000 bytes. This must exceed two buffers
  // for the third sink call to happen.
  e.floats.assign(20000, 0.1f);  // several buffers' worth
  FailingSink sink(2);
  const auto result = base::cbor::write(sink, e);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::make_error_code(std::errc::no_space_on_device));
  // Only the two accepted writes count, and each is a whole buffer.
  EXPECT_EQ(sink.written, 2 * base::cbor::Writer::kBufferSize);
  EXPECT_EQ(sink.calls_, 3);  // nothing reaches the sink after its error
}

// Records the size of every write.
class SizesSink final : public base::cbor::Sink {
 public:
  std::error_code write(std::span<const std::uint8_t> bytes) override {
    sizes.push_back(bytes.size());
    all.insert(all.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<std::size_t> sizes;
  Bytes all;
};

// Every write except possibly the last must be a whole number of buffers, even when texts longer
// than the buffer fall in the middle. The bytes must also arrive complete and in order.
TEST(Cbor, SinkReceivesWholeBuffers) {
  constexpr std::size_t kBuffer = base::cbor::Writer::kBufferSize;
  SizesSink sink;
  base::cbor::Writer w(sink);
  const std::string long_text(3 * kBuffer + 100, 'x');
  const std::string mid_text(5000, 'y');
  const Bytes small = to_bytes(std::pair<float, std::uint32_t>{0.1f, 1000});  // 82, then the two items
  const Bytes long_bytes = to_bytes(long_text), mid_bytes = to_bytes(mid_text);
  Bytes want;
  auto append = [&](const Bytes& b, std::size_t from) { want.insert(want.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); };
  for (int i = 0; i < 5000; ++i) {
    // Items of several sizes, and texts longer than the buffer in between.
    w.write_float(0.1f);
    w.write_uint(1000);
    // Skipping byte 0 drops the 82 array head, since the loop writes the two items without it.
    // Each iteration adds fa 3d cc cc cd and 19 03 e8, eight bytes.
    append(small, 1);
    // Long texts come at i = 7, 1007, and so on, and mid-sized ones at 3, 703, and so on, so they
    // start at varied positions in the buffer.
    if (i % 1000 == 7) {
      w.write_text(long_text);
      append(long_bytes, 0);
    }
    if (i % 700 == 3) {
      w.write_text(mid_text);
      append(mid_bytes, 0);
    }
  }
  // flush returns an error code, which is false on success.
  ASSERT_FALSE(w.flush());
  // The last write may be partial.
  for (std::size_t i = 0; i + 1 < sink.sizes.size(); ++i) EXPECT_EQ(sink.sizes[i] % kBuffer, 0u) << i;
  EXPECT_TRUE(sink.all == want);
}

TEST(Cbor, ReadReportsTheInputsError) {
  // The source fails after 4 of kSample's 14 bytes, inside the record.
  FailingSource source(kSample, 4);
  auto r = base::cbor::read<Sample>(source);
  ASSERT_FALSE(r.has_value());
  // The source's failure comes back as an Io error carrying its code, not as an end-of-input parse
  // error.
  EXPECT_EQ(r.error().kind, base::cbor::ErrorKind::Io);
  EXPECT_EQ(r.error().io, std::make_error_code(std::errc::io_error));
}

TEST(Cbor, HostileInputsFailCleanly) {
  base::random::Rng rng(11);
  // A sample and an occupied slot are added, so there are records and a non-empty store to cut and
  // damage.
  Everything e = random_everything(rng, false);
  e.samples.push_back(Sample{1, "x", 2.0f});
  e.store.put(Sample{});
  const Bytes b = to_bytes(e);
  // Every cut of a valid document fails with an end-of-input error.
  for (std::size_t n = 0; n < b.size(); ++n) {
    const std::string err = error_of<Everything>(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
    // Each prefix, from empty up to one byte short, must fail with some EOF error, and never with
    // another error or a crash.
    EXPECT_EQ(err.rfind("EOF while parsing", 0), 0u) << n << ": " << err;
  }
  // Random damage never crashes; whatever still reads writes again.
  for (int i = 0; i < 3000; ++i) {
    Bytes d = b;
    // Between one and four random bytes are overwritten at random positions.
    for (std::uint32_t k = rng.next_u32() % 4 + 1; k > 0; --k) d[rng.next_u32() % d.size()] = static_cast<std::uint8_t>(rng.next_u32());
    auto r = from_bytes<Everything>(d);
    if (r) {
      // Whatever still reads must write bytes that read again.
      EXPECT_TRUE(from_bytes<Everything>(to_bytes(*r)).has_value());
    }
  }
  // Containers and tags nested far beyond the limit stop at it, also inside a skipped value.
  for (const Bytes& unit : {Bytes{0x81}, Bytes{0x9f}, Bytes{0xa1, 0x00}, Bytes{0xbf, 0x00}, Bytes{0xc6}, Bytes{0x82, 0x00}}) {
    // The nest sits under the unknown key "z", so the depth limit must also stop the skipping of
    // unknown values, 50000 levels in.
    Bytes deep = hex(R"(a1 61 "z")");
    for (int i = 0; i < 50000; ++i) deep.insert(deep.end(), unit.begin(), unit.end());
    EXPECT_EQ(error_of<Sample>(deep).rfind("recursion limit exceeded at offset ", 0), 0u) << hex_of(unit);
  }
  // Lengths that claim more than there is allocate nothing up front.
  for (const char* in : {"9b 7f ff ff ff ff ff ff ff", "9a ff ff ff ff 00 00", "bb 3f ff ff ff ff ff ff ff"}) {
    // The heads claim 2^63 - 1 and 2^32 - 1 array elements, and 2^62 - 1 map entries. Each is also
    // fed as a grid's data after a 1x1x1 shape.
    EXPECT_NE(error_of<std::vector<std::uint64_t>>(hex(in)), "ok");
    EXPECT_NE(error_of<base::slot_store::SlotStore<Sample>>(hex(in)), "ok");
    EXPECT_NE(error_of<Array3<std::uint64_t>>(cat({hex("83 01 83 01 01 01"), hex(in)})), "ok");
  }
}

// `count` one-byte items `unit` in an array of definite length (or indefinite).
Bytes run_of(std::uint8_t unit, std::uint32_t count, bool indefinite = false) {
  if (!indefinite) return stored_bytes::array_of(count, {unit});
  // 0x9f opens an indefinite array and 0xff breaks it.
  Bytes b{0x9f};
  b.insert(b.end(), count, unit);
  b.push_back(0xff);
  return b;
}

// The error text of reading `b` as a T from memory and, when `stream`, from a source that does
// not tell its length; "ok" when it reads.
template <typename T>
std::string budget_error_of(const Bytes& b, bool stream) {
  T v{};
  // stored_bytes::error_of reads from memory, where the reader knows the input's size. The
  // trickled read does not know it, so the budget must hold without that knowledge too.
  if (!stream) return stored_bytes::error_of<T>(b);
  return trickled_error_of(b, v);
}

TEST(Cbor, MemoryStaysWithinABudgetOfTheInputsSize) {
  using Big = std::array<std::uint8_t, 1024>;  // a large value whose absence is one byte
  using base::cbor::Reader;
  struct Case {
    const char* what;
    std::function<std::string(bool stream)> read;
    bool fits;
  };
  // 2^20 one-byte items make an input of just over a mebibyte.
  const std::uint32_t kMillion = 1u << 20;
  // Each read marked false would need far more memory than its input. A million absent 1024-byte
  // values alone stand for 2^30 bytes from about 2^20 bytes of input. Each must fail with the size
  // error, both from memory and streamed, in any of these containers.
  const Case cases[] = {
      {"a million vacant slots of large values",
       [&](bool s) { return budget_error_of<base::slot_store::SlotStore<Big>>(run_of(0xf6, kMillion), s); }, false},
      {"a million absent large values",
       [&](bool s) { return budget_error_of<std::vector<std::optional<Big>>>(run_of(0xf6, kMillion), s); }, false},
      {"the same without a count",
       [&](bool s) { return budget_error_of<std::vector<std::optional<Big>>>(run_of(0xf6, kMillion, true), s); },
       false},
      {"a million empty sequences",
       [&](bool s) { return budget_error_of<std::vector<std::vector<std::uint8_t>>>(run_of(0x80, kMillion), s); },
       false},
      {"half a million absent large values in a map",
       [&](bool s) {
         Bytes b = hex("ba 00 08 00 00");  // 2^19 entries of key i, value null
         // Each entry is six bytes: 1a, a four-byte key and f6.
         for (std::uint32_t i = 0; i < (1u << 19); ++i)
           b.insert(b.end(), {0x1a, static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                              static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0xf6});
         return budget_error_of<std::map<std::uint32_t, std::optional<Big>>>(b, s);
       },
       false},
      // What saves hold: numbers that take a byte each, and a few vacant slots.
      {"a million small integers",
       [&](bool s) { return budget_error_of<std::vector<std::uint64_t>>(run_of(0x05, kMillion), s); }, true},
      {"a few hundred vacant slots",
       [&](bool s) { return budget_error_of<base::slot_store::SlotStore<Big>>(run_of(0xf6, 500), s); }, true},
  };
  for (const Case& c : cases)
    for (const bool stream : {false, true}) {
      const std::string error = c.read(stream);
      // Reads that fit must succeed on both paths. The rest must fail with the size error, checked
      // by its prefix because the offset at its end varies.
      if (c.fits)
        EXPECT_EQ(error, "ok") << c.what << (stream ? ", streamed" : "");
      else
        EXPECT_EQ(error.rfind("too large for the size of the input at offset ", 0), 0u)
            << c.what << (stream ? ", streamed" : "") << ": " << error;
    }

  // What a read that fits is charged covers the memory it holds.
  const Bytes vacant = run_of(0xf6, 500);
  Reader r(vacant);
  base::slot_store::SlotStore<Big> store;
  ASSERT_TRUE(base::cbor::read_document(r, store));
  EXPECT_EQ(store.size(), 500u);
  // Each vacant slot is charged as a full Big, so 500 of them cost at least 512000 bytes. That
  // charge must still stay within the budget.
  EXPECT_GE(r.memory_charged(), 500 * sizeof(Big));
  EXPECT_LE(r.memory_charged(), r.memory_budget());
  EXPECT_EQ(r.memory_budget(), Reader::kMemoryAllowance + Reader::kMemoryPerByte * vacant.size());
}


// Hands out `chunk` bytes per read and tells how many are left, so the reader knows the input's
// size (as with a file) while items still cross its buffer's end.
class ChunkSource final : public base::cbor::Source {
 public:
  // Keeps a reference to the bytes. remaining() counts what has not yet been handed out.
  ChunkSource(const Bytes& b, std::size_t chunk) : bytes_(b), chunk_(chunk) {}
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code&) override {
    const std::size_t n = std::min({chunk_, buffer.size(), bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return n;
  }
  std::optional<std::uint64_t> remaining() const override { return bytes_.size() - pos_; }

 private:
  const Bytes& bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// The outcome of reading `b` as a T: "ok" and the value's bytes as written again, or the error.
template <typename T>
std::string outcome_of(base::cbor::Reader& r) {
  // Returns "ok " plus the rewritten bytes, so that the outcomes of two reads compare as strings,
  // values and errors alike.
  T v{};
  if (!base::cbor::read_document(r, v)) return r.error().text();
  return "ok " + hex_of(to_bytes(v));
}

// Each item in an array of `good` items: alone, after 40 of them with 3 more behind, and last
// after 40. Read from memory and from a source of known size in 7-byte pieces (where arrays of
// numbers and cells take their tight loop over whole items), every outcome must equal that of
// the byte-by-byte source of unknown size (where each element goes through its own reader).
template <typename T>
void expect_arrays_read_alike(const char* good, const std::vector<const char*>& items) {
  const Bytes g = hex(good);
  for (const char* item : items) {
    const Bytes it = hex(item);
    const auto run = [&](std::size_t before, std::size_t after) {
      // The array's head counts before + 1 + after elements, which are appended below it.
      Bytes b = stored_bytes::array_of(static_cast<std::uint32_t>(before + 1 + after), {});
      for (std::size_t i = 0; i < before; ++i) b.insert(b.end(), g.begin(), g.end());
      b.insert(b.end(), it.begin(), it.end());
      for (std::size_t i = 0; i < after; ++i) b.insert(b.end(), g.begin(), g.end());
      return b;
    };
    // The item alone, in the middle of a long run, and last after a long run.
    for (const Bytes& b : {run(0, 0), run(40, 3), run(40, 0)}) {
      TrickleSource trickle(b);
      // The one-byte-per-refill reader of unknown size gives the reference outcome.
      base::cbor::Reader general(trickle);
      const std::string expected = outcome_of<std::vector<T>>(general);
      base::cbor::Reader memory(b);
      EXPECT_EQ(outcome_of<std::vector<T>>(memory), expected) << "from memory: " << hex_of(b);
      ChunkSource chunks(b, 7);
      base::cbor::Reader pieces(chunks);
      EXPECT_EQ(outcome_of<std::vector<T>>(pieces), expected) << "in pieces: " << hex_of(b);
    }
  }
}

TEST(Cbor, ArraysOfNumbersAndCellsReadAsTheirElementsDo) {
  // The list holds numbers at every head width on both sides of each sign or range boundary, and
  // floats of each width including -0, infinity, NaN and a subnormal. It also holds tags, items of
  // other types, reserved and break codes, and items cut short that take the bytes after them as
  // their own.
  const std::vector<const char*> numbers = {
      "00", "17", "18 00", "18 17", "18 7f", "18 80", "18 ff", "19 00 ff", "19 7f ff", "19 80 00", "19 ff ff",
      "1a 00 00 ff ff", "1a 7f ff ff ff", "1a 80 00 00 00", "1a ff ff ff ff", "1b 00 00 00 00 ff ff ff ff",
      "1b 7f ff ff ff ff ff ff ff", "1b 80 00 00 00 00 00 00 00", "1b ff ff ff ff ff ff ff ff",
      "20", "37", "38 7f", "38 80", "39 7f ff", "39 80 00", "3a 7f ff ff ff", "3a 80 00 00 00",
      "3b 7f ff ff ff ff ff ff ff", "3b ff ff ff ff ff ff ff ff",
      "f9 3e 00", "f9 80 00", "f9 7c 00", "f9 7e 01", "f9 00 01", "fa 3f c0 00 00", "fa 7f 80 00 01",
      "fb 3f b9 99 99 99 99 99 9a", "fb 7f ef ff ff ff ff ff ff", "fb 80 00 00 00 00 00 00 00",
      "c1 05", "c1 f9 3e 00", "d9 01 00 18 20", "f4", "f6", "f7", "f8 20", "60", "41 00", "80", "a0",
      "1c", "3c", "fc", "ff", "9f ff", "19 01", "1b 00 00", "fa 3f c0", "fb 00 00 00"};
  // Every integer width, signed and unsigned, reads the same list around a run of 05.
  expect_arrays_read_alike<std::uint8_t>("05", numbers);
  expect_arrays_read_alike<std::uint16_t>("05", numbers);
  expect_arrays_read_alike<std::uint32_t>("05", numbers);
  expect_arrays_read_alike<std::uint64_t>("05", numbers);
  expect_arrays_read_alike<std::int8_t>("05", numbers);
  expect_arrays_read_alike<std::int16_t>("05", numbers);
  expect_arrays_read_alike<std::int32_t>("05", numbers);
  expect_arrays_read_alike<std::int64_t>("05", numbers);
  // Floats run on a half and doubles on a single, so each item differs from its neighbours.
  expect_arrays_read_alike<float>("f9 3e 00", numbers);
  expect_arrays_read_alike<double>("fa 3f c0 00 00", numbers);
  // Runs of one item are copied; items that differ from the run only late in their bytes, or
  // begin like it and end early, must still be read as themselves.
  expect_arrays_read_alike<std::uint64_t>(
      "1a 0f ff ff ff", {"1a 0f ff ff fe", "1a 0e ff ff ff", "1a 0f ff ff", "1b 00 00 00 00 0f ff ff ff", "19 0f ff",
                         "1a 0f ff ff ff ff", "3a 0f ff ff ff", "c1 1a 0f ff ff ff"});
  // Near misses of the single 3f c0 00 00: a later mantissa bit set, cut short, given as half or
  // double, sign flipped, and one byte longer.
  expect_arrays_read_alike<float>("fa 3f c0 00 00", {"fa 3f c0 00 01", "fa 3f c0 00", "f9 3e 00", "fa bf c0 00 00",
                                                     "fb 3f f8 00 00 00 00 00 00", "fa 3f c0 00 00 00"});
  // Near misses of Soil and other cells: names changed in a late letter or cut short, given as
  // bytes, in chunks, in maps, arrays or tags, and by position, where 0e is the last valid one and
  // 0f is past it.
  expect_arrays_read_alike<TerrainCell>(
      R"(64 "Soil")",
      {R"(63 "Air")", R"(65 "BeamZ")", R"(70 "ConcreteOrnament")", "00", "0e", "0f", "17", "18 05", "19 00 05",
       R"(63 "Ais")", R"(64 "Soi")", R"(44 "Soil")", R"(7f 62 "So" 62 "il" ff)", R"(a1 64 "Soil" f6)",
       R"(82 64 "Soil" f6)", R"(81 64 "Soil")", R"(c1 64 "Soil")", "f6", "f9 3e 00", "20", "ff", R"(64 "So")",
       R"(78 04 "Soil")", "64 ff fe fd fc", R"(70 "ConcreteOrnamenx")", R"(70 "ConcreteOrxament")",
       R"(6d "ConcreteTilex")", R"(66 "Color4")", R"(65 "Metax")", R"(66 "Gabion")", R"(67 "Walkway")",
       R"(68 "Concrete")", R"(6b "ConcreteBox")"});
}

}  // namespace
