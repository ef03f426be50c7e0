// base/cbor_internal.hpp
// Helpers of the stored-record codec that its users do not call: the record, enumeration and
// tagged-union machinery behind the codecs declared in base/cbor.hpp, error texts and the
// bounded reservations of decoded sequences. Included by base/cbor.hpp only.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/cbor_io.hpp"
#include "base/reflect.hpp"

namespace base::cbor {

template <typename T>
struct Codec;
template <typename T>
void write_value(Writer& w, const T& v);
template <typename T>
[[nodiscard]] bool read_value(Reader& r, T& v);

namespace detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reserves room for the elements of a definite container without trusting its count: at most
// 64 KiB worth, or, for elements of plain data, as many as the bytes left in the input could
// hold (every element takes at least one byte), up to eight times those bytes in memory.
// Plain-data elements hold no containers, so at most one such reservation is open at a time.
// The vector then grows as elements arrive. The room is charged to the reader's memory budget
// first; false (the reader's error) when the budget cannot take it.
template <typename V>
[[nodiscard]] bool reserve_bounded(V& v, const Container& c, Reader& r) {
  using T = typename V::value_type;
  constexpr std::uint64_t kSmall = std::max<std::size_t>(1, 64 * 1024 / sizeof(T));
  if (c.indefinite) return true;
  std::uint64_t bound = kSmall;
  if constexpr (std::is_trivially_copyable_v<T>)
    bound = std::max(bound, r.bytes_left() / std::max<std::size_t>(1, sizeof(T) / 8));
  const std::uint64_t n = std::min(c.remaining, bound);
  if (n <= v.capacity()) return true;
  if (!r.charge((n - v.capacity()) * sizeof(T))) return false;
  v.reserve(static_cast<std::size_t>(n));
  return true;
}

// Appends one element, or returns null (the reader's error) when the room for it does not fit
// the reader's memory budget. A definite container's growth stops at its announced count, so a
// complete read ends with no spare capacity; every growth is charged before it is taken.
template <typename V>
[[nodiscard]] typename V::value_type* grow_one(V& v, const Container& c, Reader& r) {
  if (v.size() == v.capacity()) {
    const std::uint64_t doubled = std::max<std::uint64_t>(2 * v.size(), 16);
    const std::uint64_t room = c.indefinite ? doubled : std::min<std::uint64_t>(v.size() + 1 + c.remaining, doubled);
    if (!r.charge((room - v.capacity()) * sizeof(typename V::value_type))) return nullptr;
    v.reserve(static_cast<std::size_t>(room));
  }
  return &v.emplace_back();
}

// What one entry of a node-based map (std::map, std::unordered_map) is charged: the entry and
// the node's links and hash, and a bucket.
template <typename Map>
constexpr std::uint64_t kMapEntryCost = sizeof(typename Map::value_type) + 4 * sizeof(void*);

// `prefix` followed by `name` between backquotes: "missing field `a`".
std::string backquoted(std::string_view prefix, std::string_view name);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// Bytes shown as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);
bool unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names);

// The texts of a record in error messages: "<kind> <owner>::<name>", e.g. "struct TerrainData",
// "tuple struct Foo" or "struct variant Shape::Box".
struct RecordTexts {
  std::string_view kind;
  std::string_view owner;
  std::string_view name;
  std::string name_text() const;
  std::string length_text(std::size_t fields) const;  // "... with N elements" (" element" for 1)
};

template <std::integral I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    switch (sizeof(I)) {
      case 1: return "i8";
      case 2: return "i16";
      case 4: return "i32";
      default: return "i64";
    }
  } else {
    switch (sizeof(I)) {
      case 1: return "u8";
      case 2: return "u16";
      case 4: return "u32";
      default: return "u64";
    }
  }
}

// A unit value: null or undefined.
inline bool read_unit(Reader& r) {
  return r.value([&] {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.initial == 0xf6 || h.initial == 0xf7) return true;
    return r.invalid_type(h, "unit");
  });
}

// ---- records ----

template <reflect::Record R>
struct RecordInfo {
  static constexpr std::size_t N = reflect::field_count<R>();
  static constexpr auto fields = reflect::RecordTraits<R>::fields();
  static constexpr std::array<std::string_view, N> names = [] {
    std::array<std::string_view, N> a{};
    std::size_t i = 0;
    reflect::for_each_field<R>([&](const auto& f) { a[i++] = f.name; });
    return a;
  }();

  using FieldReader = bool (*)(Reader&, R&);
  template <std::size_t I>
  static bool read_field(Reader& r, R& out) {
    return read_value(r, std::get<I>(fields).get(out));
  }
  template <std::size_t... I>
  static constexpr std::array<FieldReader, N> make_readers(std::index_sequence<I...>) {
    return {&read_field<I>...};
  }
  static constexpr std::array<FieldReader, N> readers = make_readers(std::make_index_sequence<N>{});

  // Field i when absent from a map: an optional field becomes absent, a defaulted field keeps
  // its default; any other is missing.
  template <std::size_t I>
  static bool fill_missing(R& out) {
    constexpr auto fd = std::get<I>(fields);
    if constexpr (fd.default_if_missing) {
      return true;
    } else if constexpr (is_optional<typename std::remove_cvref_t<decltype(fd)>::value_type>::value) {
      fd.get(out).reset();
      return true;
    } else {
      return false;
    }
  }
  template <std::size_t... I>
  static constexpr std::array<bool (*)(R&), N> make_missing(std::index_sequence<I...>) {
    return {&fill_missing<I>...};
  }
  static constexpr std::array<bool (*)(R&), N> missing = make_missing(std::make_index_sequence<N>{});

  template <std::size_t... I>
  static constexpr std::array<bool, N> make_defaults(std::index_sequence<I...>) {
    return {std::get<I>(fields).default_if_missing...};
  }
  static constexpr std::array<bool, N> defaulted = make_defaults(std::make_index_sequence<N>{});
};

template <reflect::Record R>
void write_fields_map(Writer& w, const R& v) {
  w.write_map_header(reflect::field_count<R>());
  reflect::for_each_field<R>([&](const auto& f) {
    w.write_text(f.name);
    write_value(w, f.get(v));
  });
}

template <reflect::Record R>
void write_fields_array(Writer& w, const R& v) {
  w.write_array_header(reflect::field_count<R>());
  reflect::for_each_field<R>([&](const auto& f) { write_value(w, f.get(v)); });
}

// The key of a record's map entry: a field's name (text or bytes) or index. `index` is the
// field count for a key that names no field (its value is then skipped). Field `guess` is
// compared first.
template <reflect::Record R>
bool read_field_key(Reader& r, std::size_t guess, std::size_t& index) {
  using Info = RecordInfo<R>;
  return r.value([&] {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major == 0) {
      index = h.arg < Info::N ? static_cast<std::size_t>(h.arg) : Info::N;
      return true;
    }
    if (h.major == 2 || h.major == 3) return r.match_name_from(h, Info::names, guess, index);
    return r.invalid_type(h, "field identifier");
  });
}

// The fields of R given one by one from the open container `c` (the array form): exactly as
// many as R has; a missing trailing field that keeps a default may be left out.
template <reflect::Record R>
bool read_fields_from(Reader& r, Container& c, R& out, const RecordTexts& texts) {
  using Info = RecordInfo<R>;
  for (std::size_t i = 0; i < Info::N; ++i) {
    bool more = false;
    if (!r.next(c, more)) return false;
    if (!more) {
      if (Info::defaulted[i]) continue;
      return r.invalid_length(i, texts.length_text(Info::N));
    }
    if (!Info::readers[i](r, out)) return false;
  }
  return true;
}

// A named-field record: a map (entries in any order, unknown keys skipped) or an array of the
// fields in declared order.
template <reflect::Record R>
bool read_struct(Reader& r, R& out, const RecordTexts& texts) {
  using Info = RecordInfo<R>;
  Head h;
  if (!r.read_head(h)) return false;
  Container c;
  if (h.major == 4) {
    return r.open(h, c) && read_fields_from(r, c, out, texts) && r.close(c);
  }
  if (h.major != 5) return r.invalid_type(h, texts.name_text());
  if (!r.open(h, c)) return false;
  std::bitset<Info::N> seen;
  std::size_t guess = 0;  // the field after the last one read
  for (;;) {
    bool more = false;
    if (!r.next(c, more)) return false;
    if (!more) break;
    std::size_t i = 0;
    if (!read_field_key<R>(r, guess, i)) return false;
    guess = i + 1;
    if (i == Info::N) {
      if (!r.skip()) return false;
      continue;
    }
    if (seen[i]) return r.fail(ErrorKind::DuplicateField, backquoted("duplicate field ", Info::names[i]));
    seen[i] = true;
    if (!Info::readers[i](r, out)) return false;
  }
  if (!r.close(c)) return false;
  for (std::size_t i = 0; i < Info::N; ++i) {
    if (!seen[i] && !Info::missing[i](out))
      return r.fail(ErrorKind::MissingField, backquoted("missing field ", Info::names[i]));
  }
  return true;
}

// A positional record: an array of its fields only.
template <reflect::Record R>
bool read_tuple(Reader& r, R& out, const RecordTexts& texts) {
  Head h;
  if (!r.read_head(h)) return false;
  if (h.major != 4) return r.invalid_type(h, texts.name_text());
  Container c;
  return r.open(h, c) && read_fields_from(r, c, out, texts) && r.close(c);
}

// ---- enumerations and tagged unions ----

// Reads a variant's name (text or bytes) or index; anything else is no variant identifier.
inline bool read_variant_id(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  return r.value([&] {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major == 0) {
      if (h.arg < names.size()) {
        index = static_cast<std::size_t>(h.arg);
        return true;
      }
      return r.invalid_value(describe_integer(h), "variant index 0 <= i < " + std::to_string(names.size()));
    }
    if (h.major == 2 || h.major == 3) {
      std::string got;
      if (!r.match_name(h, names, index, &got)) return false;
      if (index < names.size()) return true;
      return unknown_variant(r, h.major == 3 ? std::string_view(got) : lossy_utf8(got), names);
    }
    return r.invalid_type(h, "variant identifier");
  });
}

inline std::string_view kind_word(reflect::Kind k) {
  switch (k) {
    case reflect::Kind::Newtype: return "newtype variant";
    case reflect::Kind::Tuple: return "tuple variant";
    case reflect::Kind::Struct: return "struct variant";
    default: return "unit variant";
  }
}

// Reads an enumeration value in any accepted form: a bare name or index (variants without a
// value), a one-entry map {id: value}, or an array [id, value...]. `kinds[i]` says how variant
// i carries its value; `payload(i, c)` reads that value: the one item that follows when `c` is
// null, or (tuple variants in the array form) the remaining elements of `c`.
template <typename Payload>
bool read_enum(Reader& r, std::span<const std::string_view> names, std::span<const reflect::Kind> kinds,
               std::size_t& index, Payload&& payload) {
  std::uint8_t b = 0;
  if (!r.peek_value(b)) return false;
  if (b >= 0x80 && b <= 0x9f) {
    Head h;
    Container c;
    if (!r.read_head(h) || !r.open(h, c)) return false;
    bool more = false;
    if (!r.next(c, more)) return false;
    if (!more) return r.fail_syntax(SyntaxError::ArrayTooShort);
    if (!read_variant_id(r, names, index)) return false;
    const reflect::Kind k = kinds[index];
    if (k == reflect::Kind::Tuple) {
      if (!payload(index, &c)) return false;
    } else {
      if (!r.next(c, more)) return false;
      if (!more) return r.fail_syntax(k == reflect::Kind::Unit ? SyntaxError::ArrayTooLong : SyntaxError::ArrayTooShort);
      if (!(k == reflect::Kind::Unit ? read_unit(r) : payload(index, nullptr))) return false;
    }
    return r.close(c);
  }
  if (b == 0xa1) {
    Head h;
    Container c;
    bool more = false;
    if (!r.read_head(h) || !r.open(h, c) || !r.next(c, more)) return false;
    if (!read_variant_id(r, names, index)) return false;
    if (!(kinds[index] == reflect::Kind::Unit ? read_unit(r) : payload(index, nullptr))) return false;
    return r.close(c);
  }
  if (!read_variant_id(r, names, index)) return false;
  if (kinds[index] != reflect::Kind::Unit) {
    std::string msg = "invalid type: unit variant, expected ";
    msg += kind_word(kinds[index]);
    return r.fail(ErrorKind::InvalidType, std::move(msg));
  }
  return true;
}

// How an alternative of a tagged union is written.
template <typename A>
constexpr reflect::Kind alternative_kind() {
  if constexpr (std::is_same_v<A, std::monostate>)
    return reflect::Kind::Unit;
  else if constexpr (reflect::Record<A>)
    return reflect::kind_of<A>();
  else
    return reflect::Kind::Newtype;
}

template <typename V, std::size_t... I>
constexpr std::array<reflect::Kind, sizeof...(I)> alternative_kinds(std::index_sequence<I...>) {
  return {alternative_kind<std::variant_alternative_t<I, V>>()...};
}

template <typename V>
constexpr std::string_view variant_owner() {
  if constexpr (requires { reflect::VariantTraits<V>::name; })
    return reflect::VariantTraits<V>::name;
  else
    return {};
}

// Reads elements 0..N-1 of `c` through `read(i)`; fewer are an invalid length.
template <std::size_t N, typename F>
bool read_fixed(Reader& r, Container& c, std::string_view expected, F&& read) {
  for (std::size_t i = 0; i < N; ++i) {
    bool more = false;
    if (!r.next(c, more)) return false;
    if (!more) return r.invalid_length(i, expected);
    if (!read(i)) return false;
  }
  return r.close(c);
}

}  // namespace detail

}  // namespace base::cbor
