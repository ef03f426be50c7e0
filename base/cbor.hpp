// base/cbor.hpp
// The stored-record encoding of the save's resources file: every value is written and read by
// Codec<T>. Records, enumerations and tagged unions get their form from their declarations in
// base/reflect.hpp; the standard types (flags, integers, floats, text, optional, vector, array,
// map, pair, tuple) have theirs here; a type with a form of its own (the 3-D grid, the slot
// store) specializes Codec<T> next to its declaration:
//
//   template <> struct base::cbor::Codec<MyType> {
//     static void write(Writer& w, const MyType& v);
//     static bool read(Reader& r, MyType& v);   // v is default-constructed; false on error
//   };
//
// Writing: write(sink, value) or write_value(writer, value). Reading: read<T>(source or bytes),
// or read_value(reader, value) inside a Codec. Both stream: nothing builds a document tree.
// Used on whichever thread saves or loads; nothing here is shared.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#endif

#include "base/cbor_io.hpp"
#include "base/fatal.hpp"
#include "base/reflect.hpp"

namespace base::cbor {

// The stored form of T. Specialize it to give a type a form of its own.
template <typename T>
struct Codec;

template <typename T>
concept Encodable = requires(Writer& w, Reader& r, const T& c, T& m) {
  Codec<T>::write(w, c);
  { Codec<T>::read(r, m) } -> std::same_as<bool>;
};

// Appends the data item of `v`.
template <typename T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Reads one data item into `v` (a default-constructed value), skipping tags in front of it.
template <typename T>
[[nodiscard]] bool read_value(Reader& r, T& v) {
  return r.value([&] { return Codec<T>::read(r, v); });
}

// Reads one data item that must be the whole input.
template <typename T>
[[nodiscard]] bool read_document(Reader& r, T& v) {
  return read_value(r, v) && r.end();
}

// The bytes of one value.
template <typename T>
std::vector<std::uint8_t> to_bytes(const T& v) {
  VectorSink sink;
  Writer w(sink);
  write_value(w, v);
  (void)w.flush();
  return std::move(sink.bytes);
}

#if defined(__cpp_lib_expected)
// Writes `v` as one data item to `sink` and flushes; the sink's first error stops the writing
// and is returned unchanged (what was written stays written).
template <typename T>
std::expected<void, std::error_code> write(Sink& sink, const T& v) {
  Writer w(sink);
  write_value(w, v);
  if (auto e = w.flush()) return std::unexpected(e);
  return {};
}

// Reads a value that is the whole input; nothing of it is kept on an error.
template <typename T>
std::expected<T, Error> read(Reader& r) {
  T v{};
  if (!read_document(r, v)) return std::unexpected(r.error());
  return v;
}
template <typename T>
std::expected<T, Error> read(Source& source) {
  Reader r(source);
  return read<T>(r);
}
template <typename T>
std::expected<T, Error> from_bytes(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return read<T>(r);
}
#endif

namespace detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reserves room for at most a bounded number of elements, whatever a length field claims;
// the vector then grows as elements arrive.
template <typename V>
void reserve_bounded(V& v, const Container& c) {
  constexpr std::size_t kMaxReserve = std::max<std::size_t>(1, 64 * 1024 / sizeof(typename V::value_type));
  if (!c.indefinite) v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(c.remaining, kMaxReserve)));
}

// Appends one element; a definite container's growth stops at its announced count, so a
// complete read ends with no spare capacity.
template <typename V>
typename V::value_type& grow_one(V& v, const Container& c) {
  if (v.size() == v.capacity() && !c.indefinite) {
    const std::uint64_t total = v.size() + 1 + c.remaining;
    const std::uint64_t doubled = std::max<std::uint64_t>(2 * v.size(), 16);
    v.reserve(static_cast<std::size_t>(std::min(total, doubled)));
  }
  return v.emplace_back();
}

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
// field count for a key that names no field (its value is then skipped).
template <reflect::Record R>
bool read_field_key(Reader& r, std::size_t& index) {
  using Info = RecordInfo<R>;
  return r.value([&] {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major == 0) {
      index = h.arg < Info::N ? static_cast<std::size_t>(h.arg) : Info::N;
      return true;
    }
    if (h.major == 2 || h.major == 3) return r.match_name(h, Info::names, index);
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
  for (;;) {
    bool more = false;
    if (!r.next(c, more)) return false;
    if (!more) break;
    std::size_t i = 0;
    if (!read_field_key<R>(r, i)) return false;
    if (i == Info::N) {
      if (!r.skip()) return false;
      continue;
    }
    if (seen[i]) return r.fail(ErrorKind::DuplicateField, "duplicate field `" + std::string(Info::names[i]) + "`");
    seen[i] = true;
    if (!Info::readers[i](r, out)) return false;
  }
  if (!r.close(c)) return false;
  for (std::size_t i = 0; i < Info::N; ++i) {
    if (!seen[i] && !Info::missing[i](out))
      return r.fail(ErrorKind::MissingField, "missing field `" + std::string(Info::names[i]) + "`");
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

}  // namespace detail

// ---- standard types ----

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.write_bool(v); }
  static bool read(Reader& r, bool& v) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.initial == 0xf4 || h.initial == 0xf5) {
      v = h.initial == 0xf5;
      return true;
    }
    return r.invalid_type(h, "a boolean");
  }
};

template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.write_int(v);
    else
      w.write_uint(v);
  }
  static bool read(Reader& r, I& v) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major == 0) {
      if (h.arg <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        v = static_cast<I>(h.arg);
        return true;
      }
      return r.invalid_value(describe_integer(h), detail::integer_name<I>());
    }
    if (h.major == 1) {
      if constexpr (std::is_signed_v<I>) {
        // The value is -1 - arg.
        if (h.arg <= static_cast<std::uint64_t>(-(std::numeric_limits<I>::min() + 1))) {
          v = static_cast<I>(-1 - static_cast<std::int64_t>(h.arg));
          return true;
        }
      }
      return r.invalid_value(describe_integer(h), detail::integer_name<I>());
    }
    return r.invalid_type(h, detail::integer_name<I>());
  }
};

// Any integer or float item, converted to the nearest value of F.
template <typename F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4)
      w.write_float(v);
    else
      w.write_double(static_cast<double>(v));
  }
  static bool read(Reader& r, F& v) {
    Head h;
    if (!r.read_head(h)) return false;
    switch (h.initial) {
      case 0xf9: v = static_cast<F>(half_to_float(static_cast<std::uint16_t>(h.arg))); return true;
      case 0xfa: v = static_cast<F>(std::bit_cast<float>(static_cast<std::uint32_t>(h.arg))); return true;
      case 0xfb: v = static_cast<F>(std::bit_cast<double>(h.arg)); return true;
      default: break;
    }
    if (h.major == 0) {
      v = static_cast<F>(h.arg);
      return true;
    }
    if (h.major == 1) {
      // -1 - arg, rounded once.
      v = h.arg == std::numeric_limits<std::uint64_t>::max() ? static_cast<F>(-0x1p64) : -static_cast<F>(h.arg + 1);
      return true;
    }
    return r.invalid_type(h, sizeof(F) == 4 ? "f32" : "f64");
  }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.write_text(v); }
  static bool read(Reader& r, std::string& v) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major == 3) return r.read_string_into(h, v);
    if (h.major == 2) {
      if (!r.read_string_into(h, v)) return false;
      if (detail::valid_utf8(v)) return true;
      return r.invalid_value("byte array", "a string");
    }
    return r.invalid_type(h, "a string");
  }
};

// Absent is null; a tag or undefined in front of a value is no absence.
template <typename T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      write_value(w, *v);
    else
      w.write_null();
  }
  static bool read(Reader& r, std::optional<T>& v) {
    std::uint8_t b = 0;
    if (!r.peek_value(b)) return false;
    if (b == 0xf6) {
      r.consume();
      v.reset();
      return true;
    }
    return Codec<T>::read(r, v.emplace());
  }
};

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.write_array_header(v.size());
    for (const T& e : v) {
      write_value(w, e);
      if (w.failed()) return;
    }
  }
  static bool read(Reader& r, std::vector<T, A>& v) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 4) return r.invalid_type(h, "a sequence");
    Container c;
    if (!r.open(h, c)) return false;
    v.clear();
    detail::reserve_bounded(v, c);
    for (;;) {
      bool more = false;
      if (!r.next(c, more)) return false;
      if (!more) break;
      if (!read_value(r, detail::grow_one(v, c))) return false;
    }
    return r.close(c);
  }
};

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

// A fixed group (such as a colour of four bytes): an array of exactly N elements.
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void write(Writer& w, const std::array<T, N>& v) {
    w.write_array_header(N);
    for (const T& e : v) write_value(w, e);
  }
  static bool read(Reader& r, std::array<T, N>& v) {
    const std::string expected = "an array of length " + std::to_string(N);
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 4) return r.invalid_type(h, expected);
    Container c;
    return r.open(h, c) && read_fixed<N>(r, c, expected, [&](std::size_t i) { return read_value(r, v[i]); });
  }
};

template <typename... T>
struct Codec<std::tuple<T...>> {
  static void write(Writer& w, const std::tuple<T...>& v) {
    w.write_array_header(sizeof...(T));
    std::apply([&](const auto&... e) { (write_value(w, e), ...); }, v);
  }
  static bool read(Reader& r, std::tuple<T...>& v) {
    const std::string expected = "a tuple of size " + std::to_string(sizeof...(T));
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 4) return r.invalid_type(h, expected);
    Container c;
    if (!r.open(h, c)) return false;
    return read_elements(r, c, v, expected, std::index_sequence_for<T...>{});
  }
  template <std::size_t... I>
  static bool read_elements(Reader& r, Container& c, std::tuple<T...>& v, const std::string& expected,
                            std::index_sequence<I...>) {
    std::size_t i = 0;
    bool ok = true;
    auto one = [&](auto& e) {
      bool more = false;
      if (!r.next(c, more)) return false;
      if (!more) return r.invalid_length(i, expected);
      ++i;
      return read_value(r, e);
    };
    ok = (one(std::get<I>(v)) && ...);
    return ok && r.close(c);
  }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.write_array_header(2);
    write_value(w, v.first);
    write_value(w, v.second);
  }
  static bool read(Reader& r, std::pair<A, B>& v) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 4) return r.invalid_type(h, "a tuple of size 2");
    Container c;
    return r.open(h, c) && read_fixed<2>(r, c, "a tuple of size 2", [&](std::size_t i) {
             return i == 0 ? read_value(r, v.first) : read_value(r, v.second);
           });
  }
};

// A map of its entries in key order; a key given twice keeps the later value.
template <typename K, typename V, typename C, typename A>
struct Codec<std::map<K, V, C, A>> {
  static void write(Writer& w, const std::map<K, V, C, A>& m) {
    w.write_map_header(m.size());
    for (const auto& [k, v] : m) {
      write_value(w, k);
      write_value(w, v);
      if (w.failed()) return;
    }
  }
  static bool read(Reader& r, std::map<K, V, C, A>& m) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 5) return r.invalid_type(h, "a map");
    Container c;
    if (!r.open(h, c)) return false;
    m.clear();
    for (;;) {
      bool more = false;
      if (!r.next(c, more)) return false;
      if (!more) break;
      K k{};
      V v{};
      if (!read_value(r, k) || !read_value(r, v)) return false;
      m.insert_or_assign(std::move(k), std::move(v));
    }
    return r.close(c);
  }
};

// ---- declared types (base/reflect.hpp) ----

// A record: a map of its fields in declared order (Struct), an array of them (Tuple), its one
// field alone (Newtype) or null (Unit).
template <reflect::Record R>
struct Codec<R> {
  static constexpr reflect::Kind kKind = reflect::kind_of<R>();

  static void write(Writer& w, const R& v) {
    if constexpr (kKind == reflect::Kind::Struct) {
      detail::write_fields_map(w, v);
    } else if constexpr (kKind == reflect::Kind::Tuple) {
      detail::write_fields_array(w, v);
    } else if constexpr (kKind == reflect::Kind::Newtype) {
      static_assert(reflect::field_count<R>() == 1, "a newtype record has exactly one field");
      write_value(w, std::get<0>(detail::RecordInfo<R>::fields).get(v));
    } else {
      w.write_null();
    }
  }

  static bool read(Reader& r, R& v) {
    constexpr std::string_view name = reflect::RecordTraits<R>::name;
    if constexpr (kKind == reflect::Kind::Struct) {
      return detail::read_struct(r, v, {"struct", {}, name});
    } else if constexpr (kKind == reflect::Kind::Tuple) {
      return detail::read_tuple(r, v, {"tuple struct", {}, name});
    } else if constexpr (kKind == reflect::Kind::Newtype) {
      return Codec<std::remove_cvref_t<decltype(std::get<0>(detail::RecordInfo<R>::fields).get(v))>>::read(
          r, std::get<0>(detail::RecordInfo<R>::fields).get(v));
    } else {
      Head h;
      if (!r.read_head(h)) return false;
      if (h.initial == 0xf6 || h.initial == 0xf7) return true;
      return r.invalid_type(h, "unit struct " + std::string(name));
    }
  }
};

// An enumeration: its variant's name as text.
template <reflect::Enum E>
struct Codec<E> {
  static constexpr auto& kVariants = reflect::EnumTraits<E>::variants;
  static constexpr std::size_t N = kVariants.size();
  static constexpr std::array<std::string_view, N> kNames = [] {
    std::array<std::string_view, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = kVariants[i].first;
    return a;
  }();
  static constexpr std::array<reflect::Kind, N> kKinds = [] {
    std::array<reflect::Kind, N> a{};
    a.fill(reflect::Kind::Unit);
    return a;
  }();
  // Whether variant i has the underlying value i, so a value finds its name by indexing.
  static constexpr bool kDense = [] {
    for (std::size_t i = 0; i < N; ++i)
      if (static_cast<std::size_t>(kVariants[i].second) != i) return false;
    return true;
  }();

  static void write(Writer& w, E v) {
    if constexpr (kDense) {
      const auto i = static_cast<std::size_t>(v);
      if (i < N) {
        w.write_text(kNames[i]);
        return;
      }
    }
    const std::size_t i = reflect::variant_index(v);
    check(i < N, "writing an enumeration value that has no variant");
    w.write_text(kNames[i]);
  }

  static bool read(Reader& r, E& v) {
    std::size_t i = 0;
    if (!detail::read_enum(r, kNames, kKinds, i, [](std::size_t, Container*) { return true; })) return false;
    v = kVariants[i].second;
    return true;
  }
};

// A tagged union: a unit alternative as its name, any other as a one-entry map from its name
// to its value (a newtype's inner value, a tuple's array, a struct's map).
template <reflect::Variant V>
struct Codec<V> {
  static constexpr std::size_t N = std::variant_size_v<V>;
  static constexpr auto& kNames = reflect::VariantTraits<V>::names;
  static_assert(kNames.size() == N, "one name per alternative");
  static constexpr std::array<reflect::Kind, N> kKinds = detail::alternative_kinds<V>(std::make_index_sequence<N>{});

  static void write(Writer& w, const V& v) {
    std::visit(
        [&]<typename A>(const A& a) {
          const std::string_view name = kNames[v.index()];
          constexpr reflect::Kind k = detail::alternative_kind<A>();
          if constexpr (k == reflect::Kind::Unit) {
            w.write_text(name);
          } else {
            w.write_map_header(1);
            w.write_text(name);
            if constexpr (!reflect::Record<A>)
              write_value(w, a);
            else if constexpr (k == reflect::Kind::Newtype)
              write_value(w, std::get<0>(detail::RecordInfo<A>::fields).get(a));
            else if constexpr (k == reflect::Kind::Tuple)
              detail::write_fields_array(w, a);
            else
              detail::write_fields_map(w, a);
          }
        },
        v);
  }

  static bool read(Reader& r, V& v) {
    std::size_t index = 0;
    if (!detail::read_enum(r, kNames, kKinds, index, [&](std::size_t i, Container* c) {
          reflect::emplace_alternative(v, i);
          return read_alternative(r, v, i, c, std::make_index_sequence<N>{});
        }))
      return false;
    if (kKinds[index] == reflect::Kind::Unit) reflect::emplace_alternative(v, index);
    return true;
  }

 private:
  template <std::size_t... I>
  static bool read_alternative(Reader& r, V& v, std::size_t i, Container* c, std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I && (ok = read_payload<I>(r, std::get<I>(v), c), true)) || ...);
    return ok;
  }

  // Error texts of a struct or tuple alternative: "struct variant Owner::Name" when the union
  // declares its own name, else the record's own texts.
  template <std::size_t I, typename A>
  static constexpr detail::RecordTexts texts_for(reflect::Kind k) {
    constexpr std::string_view owner = detail::variant_owner<V>();
    if constexpr (owner.empty())
      return {k == reflect::Kind::Tuple ? "tuple struct" : "struct", {}, reflect::RecordTraits<A>::name};
    else
      return {k == reflect::Kind::Tuple ? "tuple variant" : "struct variant", owner, kNames[I]};
  }

  template <std::size_t I, typename A>
  static bool read_payload(Reader& r, A& a, Container* c) {
    constexpr reflect::Kind k = detail::alternative_kind<A>();
    if constexpr (k == reflect::Kind::Unit) {
      return true;
    } else if constexpr (!reflect::Record<A>) {
      return read_value(r, a);
    } else if constexpr (k == reflect::Kind::Newtype) {
      return read_value(r, std::get<0>(detail::RecordInfo<A>::fields).get(a));
    } else if constexpr (k == reflect::Kind::Tuple) {
      constexpr detail::RecordTexts texts = texts_for<I, A>(k);
      if (c != nullptr) return detail::read_fields_from(r, *c, a, texts);
      return r.value([&] { return detail::read_tuple(r, a, texts); });
    } else {
      constexpr detail::RecordTexts texts = texts_for<I, A>(k);
      return r.value([&] { return detail::read_struct(r, a, texts); });
    }
  }
};

}  // namespace base::cbor
