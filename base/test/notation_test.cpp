/*
 * Tests the notation reader and writer on records described by a static fields() tuple, a
 * record_name and an optional record_kind, with trait specialisations naming enum values and
 * variant alternatives. Reading tests feed texts to read<T> and compare the result, or, through
 * expect_rejects, the error code, the line and column counted from one, and part of the message.
 * Writing tests compare exact output for floats, escapes and layouts, then write a value holding
 * every supported kind under four settings and read it back for equality.
 */
#include "base/notation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/transform.hpp"
#include "base/types.hpp"

namespace {

using base::notation::ErrorCode;
using base::notation::ReadSettings;
using base::reflect::field;
using ::testing::HasSubstr;

// The plain record most reading tests target; both fields are required, so a text lacking either
// is refused, and == lets a result be compared whole.
struct Point {
  float x = 0;
  float y = 0;
  static constexpr std::string_view record_name = "Point";
  static constexpr auto fields() { return std::tuple{field("x", &Point::x), field("y", &Point::y)}; }
  bool operator==(const Point&) const = default;
};

// Unsigned 32- and 64-bit fields, for each integer base and the exact range edges of both widths.
struct Counts {
  std::uint32_t a = 0;
  std::uint64_t b = 0;
  static constexpr std::string_view record_name = "Counts";
  static constexpr auto fields() { return std::tuple{field("a", &Counts::a), field("b", &Counts::b)}; }
};

// The narrowest and widest signed fields, for the i8 edges -128 and 127 and the i64 minimum.
struct Signed {
  std::int8_t small = 0;
  std::int64_t big = 0;
  static constexpr std::string_view record_name = "Signed";
  static constexpr auto fields() { return std::tuple{field("small", &Signed::small), field("big", &Signed::big)}; }
};

struct Text {
  std::string s;
  static constexpr std::string_view record_name = "Text";
  static constexpr auto fields() { return std::tuple{field("s", &Text::s)}; }
};

// The reader and writer take its names from the EnumTraits specialisation further down.
enum class Color { Red, Green };

// A newtype: its single field, named "0", reads from Meters(2) or (2), or from a bare 2 under
// unwrap_newtypes.
struct Meters {
  float value = 0;
  static constexpr std::string_view record_name = "Meters";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{field("0", &Meters::value)}; }
  bool operator==(const Meters&) const = default;
};

// A unit record with no fields, read from its bare name or from ().
struct Marker {
  static constexpr std::string_view record_name = "Marker";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Marker&) const = default;
};

// A tuple record: its fields are named by position and read without names, as Size2(3, 4).
struct Size2 {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  static constexpr std::string_view record_name = "Size2";
  static constexpr auto record_kind = base::reflect::Kind::Tuple;
  static constexpr auto fields() { return std::tuple{field("0", &Size2::w), field("1", &Size2::h)}; }
  bool operator==(const Size2&) const = default;
};

// Alternatives of a variant: a newtype holding a record, a tuple, a record and a unit.
struct Ball {
  // The one field is itself a record, so Ball takes a whole Point in its parentheses, or just
  // Point's fields under unwrap_variant_newtypes.
  Point centre;
  static constexpr std::string_view record_name = "Ball";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{field("0", &Ball::centre)}; }
  bool operator==(const Ball&) const = default;
};
struct Box {
  float w = 0;
  float h = 0;
  static constexpr std::string_view record_name = "Box";
  static constexpr auto record_kind = base::reflect::Kind::Tuple;
  static constexpr auto fields() { return std::tuple{field("0", &Box::w), field("1", &Box::h)}; }
  bool operator==(const Box&) const = default;
};
// The only alternative of Shape with named fields, read as Plane(height: 3).
struct Plane {
  float height = 0;
  static constexpr std::string_view record_name = "Plane";
  static constexpr auto fields() { return std::tuple{field("height", &Plane::height)}; }
  bool operator==(const Plane&) const = default;
};
struct Empty {
  static constexpr std::string_view record_name = "Empty";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Empty&) const = default;
};
using Shape = std::variant<Ball, Box, Plane, Empty>;
// Plain alternatives: a value stands as a newtype, std::monostate as a unit.
using Plain = std::variant<std::string, std::monostate>;

// An optional field may be left out and reads as None, while the plain int b must be present.
struct WithOption {
  std::optional<int> a;
  int b = 0;
  static constexpr std::string_view record_name = "WithOption";
  static constexpr auto fields() { return std::tuple{field("a", &WithOption::a), field("b", &WithOption::b)}; }
};

// Nests a list of records, a fixed array, an empty map and a variant, so the layout test covers
// each kind of bracket.
struct Outer {
  std::string name;
  std::vector<Point> points;
  std::array<std::uint8_t, 2> pair{};
  std::map<std::string, int> empty;
  Shape shape;
  static constexpr std::string_view record_name = "Outer";
  static constexpr auto fields() {
    return std::tuple{field("name", &Outer::name), field("points", &Outer::points), field("pair", &Outer::pair),
                      field("empty", &Outer::empty), field("shape", &Outer::shape)};
  }
};

// Everything the notation can hold, for the round trips.
struct Everything {
  bool flag = false;
  std::int32_t negative = 0;
  std::uint64_t big = 0;
  float f = 0;
  double d = 0;
  char32_t c = 0;
  std::string text;
  std::vector<std::byte> bytes;
  std::optional<std::string> maybe;
  // Left empty so the round trip also covers None.
  std::optional<std::uint8_t> nothing;
  std::vector<Point> points;
  std::array<std::uint8_t, 4> color{};
  std::pair<std::int16_t, std::string> pair;
  std::map<std::string, std::uint32_t> map;
  Color colour = Color::Red;
  std::vector<Shape> shapes;
  std::vector<Plain> plain;
  Meters meters;
  Marker marker;
  Size2 size;
  // Mixes empty and filled inner lists, so empty brackets must read back as empty lists.
  std::vector<std::vector<float>> empty_lists;

  static constexpr std::string_view record_name = "Everything";
  static constexpr auto fields() {
    return std::tuple{field("flag", &Everything::flag),       field("negative", &Everything::negative),
                      field("big", &Everything::big),         field("f", &Everything::f),
                      field("d", &Everything::d),             field("c", &Everything::c),
                      field("text", &Everything::text),       field("bytes", &Everything::bytes),
                      field("maybe", &Everything::maybe),     field("nothing", &Everything::nothing),
                      field("points", &Everything::points),   field("color", &Everything::color),
                      field("pair", &Everything::pair),       field("map", &Everything::map),
                      field("colour", &Everything::colour),   field("shapes", &Everything::shapes),     field("plain", &Everything::plain),
                      field("meters", &Everything::meters),   field("marker", &Everything::marker),
                      field("size", &Everything::size),       field("empty_lists", &Everything::empty_lists)};
  }
  // Round-trip equality rests on this defaulted comparison over every field, nested variants and
  // records included.
  bool operator==(const Everything&) const = default;
};

}  // namespace

// Maps each enum value to the name read and written for it; a name missing from this table is
// refused as an unknown variant, and the message lists both names.
template <>
struct base::reflect::EnumTraits<Color> {
  static constexpr std::array<std::pair<std::string_view, Color>, 2> variants{{{"Red", Color::Red}, {"Green", Color::Green}}};
};
// Names Plain's alternatives by position: Named for the string, Nothing for std::monostate, which
// stands as a bare unit.
template <>
struct base::reflect::VariantTraits<Plain> {
  static constexpr std::array<std::string_view, 2> names{"Named", "Nothing"};
};
// Shape's alternatives are named in variant order; a variant text starts with one of these names,
// which here match the record names.
template <>
struct base::reflect::VariantTraits<Shape> {
  static constexpr std::array<std::string_view, 4> names{"Ball", "Box", "Plane", "Empty"};
};

namespace {

// On failure, records a test failure showing the text and the rendered error, then returns a
// default T so the caller's comparison fails as well instead of dereferencing an error.
template <typename T>
T read_ok(std::string_view text, const ReadSettings& settings = {}) {
  auto r = base::notation::read<T>(text, settings);
  EXPECT_TRUE(r.has_value()) << text << "\n  -> " << (r ? "" : r.error().to_string());
  return r ? *r : T{};
}

// ----- accepted texts ------------------------------------------------------------------------

TEST(NotationRead, AcceptsEveryFormOfARecord) {
  struct Case {
    std::string_view text;
    Point want;
  };
  // Covers an optional record name, trailing commas, any field order, every whitespace kind
  // including NEL, direction marks and the Unicode line and paragraph separators, nested block
  // comments, raw identifiers, and extension attributes, which are accepted even where Point makes
  // no use of them.
  const Case cases[] = {
      {"(x: 1, y: 2)", {1, 2}},
      {"Point(x: 1.5, y: -2)", {1.5f, -2}},
      {"Point (y: 2, x: 1,)", {1, 2}},
      {"  (  x :1 ,y:  2  )  ", {1, 2}},
      {"\t\r\n\v\f(x: 1, y: 2)\n", {1, 2}},
      {"\u0085\u200e\u200f\u2028\u2029(x: 1, y: 2)", {1, 2}},
      {"/* a /* nested */ comment */ (x: 1, // to the end of the line\n y: 2) // after", {1, 2}},
      {"(r#x: 1, y: 2)", {1, 2}},
      // Undeclared fields are skipped whatever their well-formed value, any number of times.
      {"(x: 1, extra: [1, (a: 2, b: \"s\"), {\"k\": Some(3)}, Foo(1, 2), Bar, 'c', b'x', b\"by\", r#\"r\"#], "
       "extra: (), y: 2, other: -inf, other: +NaN, more: 0x1f_u8, r#raw.name: 1.5e-3f32)",
       {1, 2}},
      {"#![enable(implicit_some)] (x: 1, y: 2)", {1, 2}},
      {"# ! [ enable ( implicit_some , unwrap_newtypes, ) ] #![enable(explicit_struct_names)] Point(x: 1, y: 2)", {1, 2}},
  };
  // Point's == compares floats exactly, so 1.5 must read as exactly 1.5f.
  for (const auto& c : cases) EXPECT_EQ(read_ok<Point>(c.text), c.want) << c.text;
}

TEST(NotationRead, AcceptsEveryFormOfAFloat) {
  struct Case {
    std::string_view text;
    float want;
  };
  // 1e50 and 0.000001e60 overflow to infinity, 1e-60 underflows to a zero that keeps its sign,
  // 123456e-50 (about 1.23e-45) rounds up to the smallest subnormal 2^-149, and 16777217 is 2^24 +
  // 1, which a float cannot hold, so it rounds once to 16777216.
  const Case cases[] = {
      {"2", 2.0f},        {"2.5f32", 2.5f},   {"2f32", 2.0f},         {"-0.5", -0.5f},  {"+3", 3.0f},
      {".5", 0.5f},       {"1.", 1.0f},       {"1e3", 1000.0f},       {"1E-2", 0.01f},  {"1_000.25", 1000.25f},
      {"0.1", 0.1f},      {"0x10", 16.0f},    {"-0b11", -3.0f},       {"1e50", INFINITY}, {"-1e50", -INFINITY},
      {"inf", INFINITY},  {"-inf", -INFINITY}, {"1e-60", 0.0f}, {"1.e2", 100.0f}, {".5e1", 5.0f},
      {"-1e-60", -0.0f}, {"0.000001e60", INFINITY}, {"0.001e-44", 0.0f}, {"123456e-50", 0x1p-149f},
      {"16777217", 16777216.0f},  // one rounding to the nearest float
  };
  for (const auto& c : cases) {
    const std::string text = "(x: " + std::string(c.text) + ", y: 0)";
    // Comparing bit patterns tells -0.0 from 0.0 and demands the exact nearest float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_ok<Point>(text).x), std::bit_cast<std::uint32_t>(c.want)) << c.text;
  }
  EXPECT_TRUE(std::isnan(read_ok<Point>("(x: NaN, y: 0)").x));
  EXPECT_TRUE(std::signbit(read_ok<Point>("(x: -NaN, y: 0)").x));
  EXPECT_TRUE(std::signbit(read_ok<Point>("(x: -0.0, y: 0)").x));
  // The f64 suffix is accepted for a double, though it is refused for Point's float fields.
  EXPECT_EQ(read_ok<double>("0.1f64"), 0.1);
}

TEST(NotationRead, AcceptsIntegersInEveryBase) {
  Counts c = read_ok<Counts>("(a: 0x10, b: 0o17)");
  EXPECT_EQ(c.a, 16u);
  EXPECT_EQ(c.b, 15u);
  c = read_ok<Counts>("(a: 0b101u32, b: 1_000_u64)");
  EXPECT_EQ(c.a, 5u);
  EXPECT_EQ(c.b, 1000u);
  // The largest values, 2^32 - 1 and 2^64 - 1, are accepted at the exact edge.
  c = read_ok<Counts>("(a: 4294967295, b: 18446744073709551615)");
  EXPECT_EQ(c.a, 4294967295u);
  EXPECT_EQ(c.b, 18446744073709551615u);
  // -0 is accepted for an unsigned field, and underscores may split hex digits.
  EXPECT_EQ(read_ok<Counts>("(a: -0, b: 0xFFFF_FFFF_FFFF_FFFF)").b, 18446744073709551615u);
  // The most negative values are accepted, including -9223372036854775808, whose magnitude is one
  // more than the i64 maximum.
  Signed s = read_ok<Signed>("(small: -128, big: -9223372036854775808)");
  EXPECT_EQ(s.small, -128);
  EXPECT_EQ(s.big, INT64_MIN);
  s = read_ok<Signed>("(small: 127i8, big: -0x10)");
  EXPECT_EQ(s.small, 127);
  EXPECT_EQ(s.big, -16);
  // A byte literal reads as its code: 'a' is 97, and \xff is 255.
  EXPECT_EQ(read_ok<std::uint8_t>("b'a'"), 97);
  EXPECT_EQ(read_ok<std::uint8_t>("b'\\xff'"), 255);
}

TEST(NotationRead, AcceptsStringsCharactersAndBytes) {
  // Covers the quote, backslash, newline, tab, return and NUL escapes, \x41 as A, braced Unicode
  // escapes of two and five hex digits and an escaped single quote; an unescaped single quote
  // passes through.
  EXPECT_EQ(read_ok<Text>(R"((s: "a\"b\\c\n\t\r\0\x41\u{e9}\u{1F600}\'' end"))").s,
            std::string("a\"b\\c\n\t\r") + '\0' + "A\u00e9\U0001F600'' end");
  // Raw strings keep backslashes as written, and with ## a quote followed by only one # does not
  // end them.
  EXPECT_EQ(read_ok<Text>(R"((s: r"raw \n"))").s, "raw \\n");
  EXPECT_EQ(read_ok<Text>(R"--((s: r##"has "# inside"##))--").s, "has \"# inside");
  // A newline written inside a string is kept.
  EXPECT_EQ(read_ok<Text>("(s: \"two\nlines\")").s, "two\nlines");
  EXPECT_EQ(read_ok<Text>("(s: \"\u00e9t\u00e9\")").s, "\u00e9t\u00e9");
  EXPECT_EQ(read_ok<char32_t>("'a'"), U'a');
  EXPECT_EQ(read_ok<char32_t>("'\\n'"), U'\n');
  EXPECT_EQ(read_ok<char32_t>("'\u00e9'"), U'\u00e9');
  EXPECT_EQ(read_ok<char32_t>("'\\u{1F600}'"), U'\U0001F600');
  const std::vector<std::byte> want{std::byte{'a'}, std::byte{0}, std::byte{0xff}};
  EXPECT_EQ(read_ok<std::vector<std::byte>>(R"(b"a\0\xff")"), want);
  // br#"a"b"# holds three bytes, since the inner quote is not followed by a # and does not end the
  // raw byte string.
  EXPECT_EQ(read_ok<std::vector<std::byte>>(R"(br#"a"b"#)").size(), 3u);
  // Empty byte strings, read and skipped, with nothing read before them.
  EXPECT_TRUE(read_ok<std::vector<std::byte>>(R"(b"")").empty());
  EXPECT_TRUE(read_ok<std::vector<std::byte>>(R"(br#""#)").empty());
  EXPECT_EQ(read_ok<Point>(R"((x: 1, extra: b"", y: 2))"), (Point{1, 2}));
}

TEST(NotationRead, AcceptsContainersOptionsAndVariants) {
  EXPECT_EQ(read_ok<std::vector<int>>("[]"), std::vector<int>{});
  EXPECT_EQ(read_ok<std::vector<int>>("[1, 2,]"), (std::vector<int>{1, 2}));
  EXPECT_EQ((read_ok<std::map<std::string, int>>(R"({"a": 1, "b": 2, "a": 3})")),
            (std::map<std::string, int>{{"a", 3}, {"b", 2}}))
      << "a key given twice keeps the value given last";
  EXPECT_EQ((read_ok<std::array<std::uint8_t, 4>>("(40, 90, 30, 255,)")), (std::array<std::uint8_t, 4>{40, 90, 30, 255}));
  EXPECT_EQ((read_ok<std::pair<int, std::string>>(R"((1, "a"))")), (std::pair<int, std::string>{1, "a"}));
  EXPECT_EQ(read_ok<std::optional<int>>("None"), std::nullopt);
  EXPECT_EQ(read_ok<std::optional<int>>("Some ( 3 )"), 3);
  // implicit_some lets a bare 3 stand for Some(3), whether it is enabled in the text or through
  // ReadSettings.
  EXPECT_EQ(read_ok<std::optional<int>>("#![enable(implicit_some)] 3"), 3);
  EXPECT_EQ(read_ok<std::optional<int>>("3", {.extensions = {.implicit_some = true}}), 3);
  EXPECT_EQ(read_ok<Color>("Green"), Color::Green);
  EXPECT_EQ(read_ok<Meters>("(2)"), Meters{2});
  EXPECT_EQ(read_ok<Meters>("Meters(2,)"), Meters{2});
  EXPECT_EQ(read_ok<Meters>("#![enable(unwrap_newtypes)] 2"), Meters{2});
  EXPECT_EQ(read_ok<Marker>("Marker"), Marker{});
  EXPECT_EQ(read_ok<Marker>("()"), Marker{});
  EXPECT_EQ(read_ok<Size2>("Size2(3, 4)"), (Size2{3, 4}));
  // A newtype variant holding a record takes the record in its own parentheses, with or without
  // the record's name.
  EXPECT_EQ(read_ok<Shape>("Ball((x: 1, y: 2))"), Shape(Ball{{1, 2}}));
  EXPECT_EQ(read_ok<Shape>("Ball(Point(x: 1, y: 2))"), Shape(Ball{{1, 2}}));
  // With unwrap_variant_newtypes the record's fields may go straight into the variant's
  // parentheses, and the doubled form is still accepted.
  EXPECT_EQ(read_ok<Shape>("#![enable(unwrap_variant_newtypes)] Ball(x: 1, y: 2)"), Shape(Ball{{1, 2}}));
  EXPECT_EQ(read_ok<Shape>("#![enable(unwrap_variant_newtypes)] Ball((x: 1, y: 2))"), Shape(Ball{{1, 2}}));
  EXPECT_EQ(read_ok<Shape>("Box(1, 2)"), Shape(Box{1, 2}));
  EXPECT_EQ(read_ok<Shape>("Plane(height: 3)"), Shape(Plane{3}));
  EXPECT_EQ(read_ok<Shape>("Empty"), Shape(Empty{}));
  // The string alternative reads from Named("a"), and std::monostate from the bare name Nothing.
  EXPECT_EQ(read_ok<Plain>(R"(Named("a"))"), Plain("a"));
  EXPECT_EQ(read_ok<Plain>("Nothing"), Plain(std::monostate{}));
}

TEST(NotationRead, MissingOptionalFieldIsNone) {
  // a is absent from the text, yet reading succeeds; a missing required field would be refused.
  const auto r = read_ok<WithOption>("(b: 1)");
  EXPECT_EQ(r.a, std::nullopt);
  EXPECT_EQ(r.b, 1);
}

TEST(NotationRead, TrailingTextSwitch) {
  // With Allow the reader stops after the value and ignores what follows; the default refuses it
  // with TrailingCharacters.
  const ReadSettings allow{.trailing_text = base::notation::TrailingText::Allow};
  EXPECT_EQ(read_ok<Point>("(x: 1, y: 2) and more", allow), (Point{1, 2}));
  const auto r = base::notation::read<Point>("(x: 1, y: 2) and more");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::TrailingCharacters);
}

// ----- refused texts -------------------------------------------------------------------------

struct Reject {
  // line and column count from one and give where the error is reported; columns count characters,
  // not bytes.
  std::string_view text;
  ErrorCode code;
  std::size_t line;
  std::size_t column;
  std::string_view message_part;
};

// Asserts failure, then checks code, line and column exactly but the message only for containing
// message_part, printing the rendered error on a mismatch.
template <typename T>
void expect_rejects(const Reject& c, const ReadSettings& settings = {}) {
  const auto r = base::notation::read<T>(c.text, settings);
  ASSERT_FALSE(r) << c.text;
  EXPECT_EQ(r.error().code, c.code) << c.text << "\n  -> " << r.error().to_string();
  EXPECT_EQ(r.error().line, c.line) << c.text << "\n  -> " << r.error().to_string();
  EXPECT_EQ(r.error().column, c.column) << c.text << "\n  -> " << r.error().to_string();
  EXPECT_THAT(r.error().message, HasSubstr(c.message_part)) << c.text;
}

TEST(NotationRead, RefusesMalformedRecords) {
  const Reject cases[] = {
      {"", ErrorCode::ExpectedRecord, 1, 1, "expected record `Point`, found the end of the text"},
      {"// only a comment\n/* and another */\n", ErrorCode::ExpectedRecord, 3, 1, "expected record `Point`"},
      {"\xef\xbb\xbf(x: 1, y: 2)", ErrorCode::ExpectedRecord, 1, 1, "expected record `Point`"},
      {"Other(x: 1, y: 2)", ErrorCode::WrongRecordName, 1, 1, "expected record `Point`, found `Other`"},
      {"Point [x: 1]", ErrorCode::ExpectedRecord, 1, 7, "found `[`"},
      {"(x: 1 y: 2)", ErrorCode::ExpectedComma, 1, 7, "expected `,` or `)`, found `y`"},
      {"(x: 1, x: 1, y: 2)", ErrorCode::DuplicateField, 1, 8, "duplicate field `x` in record `Point`"},
      {"(x: 1,\n  y: 2,\n  x: 3)", ErrorCode::DuplicateField, 3, 3, "duplicate field `x`"},
      {"(x: 1)", ErrorCode::MissingField, 1, 6, "missing field `y` in record `Point`"},
      {"()", ErrorCode::MissingField, 1, 2, "missing field `x`"},
      {"(x 1, y: 2)", ErrorCode::ExpectedColon, 1, 4, "expected `:` after the field name `x`"},
      {"(\"x\": 1, y: 2)", ErrorCode::QuotedFieldName, 1, 2, "without quotes"},
      {"(x: 1, y: 2", ErrorCode::ExpectedComma, 1, 12, "found the end of the text"},
      {"(x: \"1\", y: 2)", ErrorCode::WrongKind, 1, 5, "expected f32, found a string"},
      {"(x: true, y: 2)", ErrorCode::WrongKind, 1, 5, "expected f32, found `true`"},
      {"(x: 2.5f64, y: 1)", ErrorCode::WrongSuffix, 1, 8, "`f64`"},
      {"(x: 2u32, y: 1)", ErrorCode::WrongSuffix, 1, 6, "`u32`"},
      {"(x: 1e, y: 1)", ErrorCode::BadNumber, 1, 6, "exponent"},
      {"(x: 1, y: 2) x", ErrorCode::TrailingCharacters, 1, 14, "`x`"},
      {"(x: 1, y: 2) /* open /* nested */", ErrorCode::UnclosedComment, 1, 14, "unclosed block comment"},
      {"(x: 1, y: 2) / 3", ErrorCode::StraySlash, 1, 14, "`/`"},
      {"(x: 1, y: 2, z: [1, 2)", ErrorCode::ExpectedComma, 1, 22, "expected `,` or `]`"},
      {"(x: 1, y: 2, z: Foo(a: 1, 2))", ErrorCode::ExpectedFieldName, 1, 27, "a field name"},
      {"(x: 1, y: 2, z: \"open)", ErrorCode::BadString, 1, 17, "unterminated string"},
      {"(x: 1, y: 2, z: @)", ErrorCode::WrongKind, 1, 17, "expected a value, found `@`"},
      // Columns count characters: the é is one column.
      {"(x: 1, \u00e9t\u00e9: 2, x: 3)", ErrorCode::DuplicateField, 1, 16, "duplicate field `x`"},
      {"(x: 1, y: 2, z: \xff)", ErrorCode::InvalidUtf8, 1, 17, "invalid UTF-8"},
      {"#![enable(no_such)] (x: 1, y: 2)", ErrorCode::UnknownExtension, 1, 11, "unknown extension `no_such`"},
      {"#![enable(IMPLICIT_SOME)] (x: 1, y: 2)", ErrorCode::UnknownExtension, 1, 11, "`IMPLICIT_SOME`"},
      {"#![enable implicit_some] (x: 1, y: 2)", ErrorCode::BadAttribute, 1, 11, "malformed extension attribute"},
      {"#![enable()] (x: 1, y: 2)", ErrorCode::BadAttribute, 1, 11, "malformed extension attribute"},
      {"#![enable(explicit_struct_names)]\n(x: 1, y: 2)", ErrorCode::MissingRecordName, 2, 1,
       "record `Point` written without its name"},
      {"(x: 1, y: 2) #![enable(implicit_some)]", ErrorCode::TrailingCharacters, 1, 14, "`#`"},
  };
  for (const auto& c : cases) expect_rejects<Point>(c);
}

TEST(NotationRead, StrictRecordsRefuseFieldsOfOtherNames) {
  // glm::vec3 reads under the record name Vec3 and refuses any field it does not declare, unlike
  // Point, which skips undeclared fields.
  EXPECT_EQ(read_ok<glm::vec3>("Vec3(x: 1, y: 2, z: 3)"), glm::vec3(1, 2, 3));
  expect_rejects<glm::vec3>({"(x: 1, y: 2, z: 3, w: 4)", ErrorCode::UnknownField, 1, 20,
                             "unknown field `w` in record `Vec3`, expected `x`, `y`, `z`"});
  expect_rejects<base::types::Rotor3>({"(s: 1, bv: (xy: 0, xz: 0, yz: 0, zz: 0))", ErrorCode::UnknownField, 1, 34,
                                       "unknown field `zz` in record `Bivec3`"});
  // The unknown field is reported as soon as its name is read, at column 2, before any field that
  // follows it.
  expect_rejects<base::types::Rotor3>({"(angle: 0, s: 1, bv: (xy: 0, xz: 0, yz: 0))", ErrorCode::UnknownField, 1, 2,
                                       "unknown field `angle` in record `Rotor3`"});
}

// focal is declared through field_checked with positive, which returns an empty view to accept a
// value and a message to refuse it.
struct Lens {
  float focal = 1;
  float aperture = 1;
  // v > 0 is false for -0.0 and for NaN, so both are refused.
  static std::string_view positive(const float& v) { return v > 0 ? std::string_view() : "must be above 0"; }
  static constexpr std::string_view record_name = "Lens";
  static constexpr auto fields() {
    return std::tuple{base::reflect::field_checked("focal", &Lens::focal, positive), field("aperture", &Lens::aperture)};
  }
};

TEST(NotationRead, CheckedFieldsRefuseValuesTheirCheckRefuses) {
  // aperture has no check, so -1 passes.
  EXPECT_EQ(read_ok<Lens>("(focal: 2.5, aperture: -1)").focal, 2.5f);
  expect_rejects<Lens>({"(aperture: 1,\n focal: -0.0)", ErrorCode::InvalidValue, 2, 9,
                        "invalid value for field `focal` in record `Lens`: must be above 0"});
  expect_rejects<Lens>({"(focal: NaN, aperture: 1)", ErrorCode::InvalidValue, 1, 9, "`focal`"});
  // The check runs only on a value that was read; a missing field stays a missing field.
  expect_rejects<Lens>({"(aperture: 1)", ErrorCode::MissingField, 1, 13, "missing field `focal`"});
}

TEST(NotationRead, RefusesBadIntegers) {
  // Errors point at the start of the number, but a bad digit is reported at the digit itself
  // (column 9 for the 2 in 0b102), a missing digit just after the prefix and a suffix at the
  // suffix; -inf is reported as a float, though inf is named as written.
  const Reject cases[] = {
      {"(a: -1, b: 0)", ErrorCode::IntegerOutOfRange, 1, 5, "integer `-1` out of range for u32"},
      {"(a: 4294967296, b: 0)", ErrorCode::IntegerOutOfRange, 1, 5, "out of range for u32"},
      {"(a: 0, b: 18446744073709551616)", ErrorCode::IntegerOutOfRange, 1, 11, "out of range for u64"},
      {"(a: 1.5, b: 0)", ErrorCode::WrongKind, 1, 5, "expected u32, found a float"},
      {"(a: inf, b: 0)", ErrorCode::WrongKind, 1, 5, "expected u32, found `inf`"},
      {"(a: -inf, b: 0)", ErrorCode::WrongKind, 1, 5, "expected u32, found a float"},
      {"(a: 0b102, b: 0)", ErrorCode::InvalidDigit, 1, 9, "invalid digit `2` in a base 2 literal"},
      {"(a: 0o8, b: 0)", ErrorCode::InvalidDigit, 1, 7, "base 8"},
      {"(a: 0x, b: 0)", ErrorCode::BadNumber, 1, 7, "expected digits after the base prefix"},
      {"(a: 1u64, b: 0)", ErrorCode::WrongSuffix, 1, 6, "the suffix `u64` does not name the type u32"},
      {"(a: 1, b: 1x)", ErrorCode::BadNumber, 1, 12, "unknown number suffix `x`"},
      {"(a: b'a', b: 0)", ErrorCode::WrongKind, 1, 5, "expected u32, found a byte"},
  };
  for (const auto& c : cases) expect_rejects<Counts>(c);
  // 128 and -129 are one past each end of i8, and 9223372036854775808 is one past the i64 maximum.
  expect_rejects<Signed>({"(small: 128, big: 0)", ErrorCode::IntegerOutOfRange, 1, 9, "out of range for i8"});
  expect_rejects<Signed>({"(small: -129, big: 0)", ErrorCode::IntegerOutOfRange, 1, 9, "out of range for i8"});
  expect_rejects<Signed>(
      {"(small: 0, big: 9223372036854775808)", ErrorCode::IntegerOutOfRange, 1, 17, "out of range for i64"});
}

TEST(NotationRead, RefusesBadStrings) {
  const Reject cases[] = {
      {R"((s: "open))", ErrorCode::BadString, 1, 5, "unterminated string"},
      {R"((s: "\q"))", ErrorCode::BadEscape, 1, 6, "unknown escape `\\q`"},
      {R"((s: "\x80"))", ErrorCode::BadEscape, 1, 6, "at most 7f"},
      {R"((s: "\x4"))", ErrorCode::BadEscape, 1, 6, "two hex digits"},
      {R"((s: "\u{D800}"))", ErrorCode::BadEscape, 1, 6, "no Unicode scalar value"},
      {R"((s: "\u{1234567}"))", ErrorCode::BadEscape, 1, 6, "one to six hex digits"},
      {R"((s: "\u0041"))", ErrorCode::BadEscape, 1, 6, "`\\u{...}`"},
      {R"((s: r#"open"))", ErrorCode::BadString, 1, 5, "unterminated raw string"},
      {R"((s: 'c'))", ErrorCode::WrongKind, 1, 5, "expected a string, found a character"},
      {R"((s: b"x"))", ErrorCode::WrongKind, 1, 5, "found a byte string"},
      {R"((s: 5))", ErrorCode::WrongKind, 1, 5, "expected a string, found a number"},
  };
  for (const auto& c : cases) expect_rejects<Text>(c);
  expect_rejects<char32_t>({"''", ErrorCode::BadString, 1, 1, "empty character literal"});
  expect_rejects<char32_t>({"'ab'", ErrorCode::BadString, 1, 1, "exactly one character"});
  expect_rejects<std::uint8_t>({"b'\u00e9'", ErrorCode::BadString, 1, 1, "one ASCII character"});
  expect_rejects<std::uint8_t>({"b'\\u{41}'", ErrorCode::BadEscape, 1, 3, "no `\\u` escape"});
  expect_rejects<std::vector<std::byte>>({R"(b"\u{41}")", ErrorCode::BadEscape, 1, 3, "no `\\u` escape"});
}

TEST(NotationRead, RefusesBadContainersAndVariants) {
  expect_rejects<std::vector<int>>({"[1 2]", ErrorCode::ExpectedComma, 1, 4, "expected `,` or `]`"});
  expect_rejects<std::vector<int>>({"(1, 2)", ErrorCode::WrongKind, 1, 1, "expected a list, found `(`"});
  expect_rejects<std::map<std::string, int>>({R"({"a" 1})", ErrorCode::ExpectedColon, 1, 6, "after the map key"});
  using Color4 = std::array<std::uint8_t, 4>;
  // Fixed arrays read as tuples: too few elements are reported at the closing parenthesis, too
  // many at the first extra element, and square brackets are refused.
  expect_rejects<Color4>({"(1, 2, 3)", ErrorCode::TupleLength, 1, 9, "expected a tuple of 4 elements, found 3"});
  expect_rejects<Color4>({"(1, 2, 3, 4, 5)", ErrorCode::TupleLength, 1, 14, "found more"});
  expect_rejects<Color4>({"[1, 2, 3, 4]", ErrorCode::WrongKind, 1, 1, "expected a tuple of 4 elements, found `[`"});
  expect_rejects<Color4>({"(1, 2, 3, 256)", ErrorCode::IntegerOutOfRange, 1, 11, "out of range for u8"});
  // Without implicit_some a bare value does not read as an optional.
  expect_rejects<std::optional<int>>({"3", ErrorCode::WrongKind, 1, 1, "expected `None` or `Some(...)`, found a number"});
  expect_rejects<std::optional<int>>({"Some 3", ErrorCode::ExpectedOpening, 1, 6, "expected `(` after `Some`"});
  expect_rejects<Color>({"Blue", ErrorCode::UnknownVariant, 1, 1, "unknown variant `Blue`, expected one of `Red`, `Green`"});
  expect_rejects<Shape>({"Sphere(1)", ErrorCode::UnknownVariant, 1, 1,
                         "unknown variant `Sphere`, expected one of `Ball`, `Box`, `Plane`, `Empty`"});
  // A variant holding data must be followed by a parenthesis, reported just after its name.
  expect_rejects<Shape>({"Box", ErrorCode::ExpectedOpening, 1, 4, "expected `(` after the variant `Box`"});
  expect_rejects<Shape>({"Box(1)", ErrorCode::TupleLength, 1, 6, "expected a tuple of 2 elements, found 1"});
  expect_rejects<Shape>({"Plane(height: 1, height: 2)", ErrorCode::DuplicateField, 1, 18, "duplicate field `height`"});
  // Without the extension Ball's parentheses must hold a Point, so the field name x is taken as a
  // wrong record name.
  expect_rejects<Shape>({"Ball(x: 1, y: 2)", ErrorCode::WrongRecordName, 1, 6, "expected record `Point`, found `x`"});
  expect_rejects<Shape>(
      {"#![enable(unwrap_variant_newtypes)] Ball(x: 1, 2)", ErrorCode::ExpectedFieldName, 1, 48, "a field name or `)`"});
  // A quoted name is a string, not a variant name.
  expect_rejects<Shape>({"\"Ball\"", ErrorCode::WrongKind, 1, 1, "expected one of `Ball`, `Box`, `Plane`, `Empty`"});
  // Under unwrap_newtypes Meters must be the bare float, so the parenthesised form is refused at
  // its opening parenthesis, column 29.
  expect_rejects<Meters>({"#![enable(unwrap_newtypes)] (2)", ErrorCode::WrongKind, 1, 29, "expected f32"});
  expect_rejects<Marker>({"Other", ErrorCode::WrongRecordName, 1, 1, "found `Other`"});
}

TEST(NotationRead, NestingLimit) {
  // The record, its field's value, the list and each element open a level.
  const ReadSettings three{.nesting_limit = 3};
  // The record, the value of z and the empty list use exactly three levels; the element in [1]
  // would open a fourth and is reported at column 18.
  EXPECT_TRUE(base::notation::read<Point>("(x: 1, y: 2, z: [])", three));
  expect_rejects<Point>({"(x: 1, y: 2, z: [1])", ErrorCode::NestingLimit, 1, 18, "nesting deeper than 3 levels"}, three);

  std::string deep = "(x: 1, y: 2, z: ";
  for (int i = 0; i < 200; ++i) deep += '[';
  for (int i = 0; i < 200; ++i) deep += ']';
  deep += ')';
  // Two hundred nested lists pass the default limit, which the message gives as 128; the ten
  // nested lists below stay within it.
  const auto r = base::notation::read<Point>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NestingLimit);
  EXPECT_THAT(r.error().message, HasSubstr("128"));
  std::string shallow = "(x: 1, y: 2, z: [[[[[[[[[[]]]]]]]]]])";
  EXPECT_TRUE(base::notation::read<Point>(shallow));
}

// ----- writing -------------------------------------------------------------------------------

TEST(NotationWrite, FloatsAreShortestPositional) {
  struct Case {
    float value;
    std::string_view text;
  };
  // Floats are written positionally without an exponent and with a fractional part even when
  // whole, so 1e20 becomes 21 digits and .0; infinities and NaNs keep their sign.
  const Case cases[] = {
      {1.0f, "1.0"},       {0.1f, "0.1"},      {-0.0f, "-0.0"},         {0.0f, "0.0"},
      {1.0e-7f, "0.0000001"}, {1.0e20f, "100000000000000000000.0"}, {123.25f, "123.25"},
      {16777216.0f, "16777216.0"}, {-2.5f, "-2.5"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
      {NAN, "NaN"},        {-NAN, "-NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::notation::write(c.value), c.text);
  // Each of these, including the largest float, the smallest subnormal and the smallest normal,
  // reads back to the same bit pattern.
  for (float v : {0.1f, 1e-7f, 3.4028235e38f, 1e-45f, 1.17549435e-38f, 0.3f, 1234567.9f}) {
    const auto back = base::notation::read<float>(base::notation::write(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(v)) << base::notation::write(v);
  }
  // Doubles are written shortest too: 0.1 prints as 0.1, not as its longer exact expansion.
  EXPECT_EQ(base::notation::write(0.1), "0.1");
}

TEST(NotationWrite, StringsEscapeQuotesControlsAndInvisibles) {
  const std::string text = std::string("a\"b'c\\d\ne\tf\rg") + '\0' + "\u00e9\u200b\u0301\u00a0 x\x7f";
  EXPECT_EQ(base::notation::write(text),
            R"("a\"b\'c\\d\ne\tf\rg\0)" "\u00e9" R"(\u{200b}\u{301}\u{a0} x\u{7f}")");
  EXPECT_EQ(base::notation::write(U'\''), R"('\'')");
  // Byte strings keep printable ASCII and write other bytes as \x with two hex digits.
  EXPECT_EQ(base::notation::write(std::vector<std::byte>{std::byte{'a'}, std::byte{0xff}}), R"(b"a\xff")");
}

TEST(NotationWrite, PrettyLayout) {
  const Outer value{"n", {{1, 2}}, {3, 4}, {}, Plane{5}};
  // The pretty layout puts each field and list element on its own line with a trailing comma and
  // four spaces of indent per level, while fixed arrays and empty maps stay on one line.
  EXPECT_EQ(base::notation::write(value),
            "(\n"
            "    name: \"n\",\n"
            "    points: [\n"
            "        (\n"
            "            x: 1.0,\n"
            "            y: 2.0,\n"
            "        ),\n"
            "    ],\n"
            "    pair: (3, 4),\n"
            "    empty: {},\n"
            "    shape: Plane(\n"
            "        height: 5.0,\n"
            "    ),\n"
            ")");
  EXPECT_EQ(base::notation::write(value, {.pretty = false}),
            "(name:\"n\",points:[(x:1.0,y:2.0)],pair:(3,4),empty:{},shape:Plane(height:5.0))");
  // struct_names adds names to records, while the variant keeps its alternative name in both
  // modes.
  EXPECT_EQ(base::notation::write(value, {.pretty = false, .struct_names = true}),
            "Outer(name:\"n\",points:[Point(x:1.0,y:2.0)],pair:(3,4),empty:{},shape:Plane(height:5.0))");
  // new_line and indent replace the line break and the indent unit.
  EXPECT_EQ(base::notation::write(Point{1, 2}, {.new_line = "\r\n", .indent = "  "}), "(\r\n  x: 1.0,\r\n  y: 2.0,\r\n)");
}

TEST(NotationWrite, EverythingRoundTrips) {
  Everything e;
  e.flag = true;
  e.negative = -7;
  e.big = 18446744073709551615u;
  e.f = 0.1f;
  // 1e-300 lies far below the float range, so d checks that doubles keep their own precision.
  e.d = 1e-300;
  e.c = U'\'';
  e.text = "quote \" and \\ and \u00e9 and \u200b and \n";
  e.bytes = {std::byte{0}, std::byte{'"'}, std::byte{0xfe}};
  e.maybe = "some";
  e.points = {{1, 2}, {-3.5f, 1e-7f}};
  e.color = {40, 90, 30, 255};
  e.pair = {-3, "p"};
  e.map = {{"a", 1}, {"b", 2}};
  e.colour = Color::Green;
  e.shapes = {Ball{{1, 2}}, Box{3, 4}, Plane{5}, Empty{}};
  e.plain = {"x", std::monostate{}};
  e.meters = {2.5f};
  e.size = {3, 4};
  e.empty_lists = {{}, {1.0f}, {}};
  // Four settings cover pretty and compact output, CRLF line breaks and written record names; each
  // text must read back equal under the default read settings.
  for (const base::notation::WriteSettings& s :
       {base::notation::WriteSettings{}, base::notation::WriteSettings{.pretty = false},
        base::notation::WriteSettings{.new_line = "\r\n", .struct_names = true},
        base::notation::WriteSettings{.pretty = false, .struct_names = true}}) {
    const std::string text = base::notation::write(e, s);
    const auto back = base::notation::read<Everything>(text);
    ASSERT_TRUE(back) << text << "\n" << back.error().to_string();
    EXPECT_EQ(*back, e) << text;
  }
}

}  // namespace
