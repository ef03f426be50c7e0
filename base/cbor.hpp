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
// A type whose item is short and of bounded size may also give `static constexpr std::size_t
// kMaxBytes` and `static std::uint8_t* put(std::uint8_t* p, const T& v)` (encode into memory,
// return the end); sequences of it are then written in blocks, without a check per element.
// Such a type may also give `static bool try_decode(const std::uint8_t*& p, T& v)` and `static
// constexpr std::size_t kDecodeBytes`: decode the item at p (at least kDecodeBytes bytes are
// there; at least 8) in its common forms and move p past it, or
// return false and leave p alone for any other form; it must never accept bytes that read()
// would read differently or refuse, it takes no memory, and equal bytes give equal values.
// Sequences of it are then read in a tight loop, with read() only for the items that try_decode
// leaves; an item whose bytes repeat the one before it is copied without decoding.
//
// Writing: write(sink, value) or write_value(writer, value). Reading: read<T>(source or bytes),
// or read_value(reader, value) inside a Codec. Both stream: nothing builds a document tree.
// Used on whichever thread saves or loads; nothing here is shared.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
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

#include "base/cbor_internal.hpp"
#include "base/cbor_io.hpp"
#include "base/fatal.hpp"
#include "base/pages.hpp"
#include "base/reflect.hpp"

namespace base::cbor {

// The stored form of T. Specialize it to give a type a form of its own.
template <typename T>
struct Codec;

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

// The results below need std::expected, which the clang of the fuzz build (scripts/fuzz.sh)
// lacks; the fuzz target reads through Reader and read_document() instead.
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


// ---- standard types ----

template <>
struct Codec<bool> {
  static constexpr std::size_t kMaxBytes = 1;
  static std::uint8_t* put(std::uint8_t* p, bool v) {
    *p = v ? 0xf5 : 0xf4;
    return p + 1;
  }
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
  static constexpr std::size_t kMaxBytes = 9;
  static std::uint8_t* put(std::uint8_t* p, I v) {
    if constexpr (std::is_signed_v<I>)
      return encode::integer(p, v);
    else
      return encode::head(p, 0, v);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.write_int(v);
    else
      w.write_uint(v);
  }
  static constexpr std::size_t kDecodeBytes = 9;
  static bool try_decode(const std::uint8_t*& p, I& v) {
    const std::uint8_t b = p[0];
    if (b < 24) {
      v = static_cast<I>(b);
      p += 1;
      return true;
    }
    if (b < 28) {
      const std::size_t n = std::size_t{1} << (b - 24);
      const std::uint64_t arg = decode::load_be(p + 1, n);
      if (arg > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
      v = static_cast<I>(arg);
      p += 1 + n;
      return true;
    }
    if constexpr (std::is_signed_v<I>) {
      if (b >= 0x20 && b < 0x38) {
        v = static_cast<I>(-1 - static_cast<int>(b - 0x20));
        p += 1;
        return true;
      }
    }
    return false;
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
  static constexpr std::size_t kMaxBytes = sizeof(F) == 4 ? 5 : 9;
  static std::uint8_t* put(std::uint8_t* p, F v) {
    if constexpr (sizeof(F) == 4)
      return encode::f32(p, v);
    else
      return encode::f64(p, static_cast<double>(v));
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4)
      w.write_float(v);
    else
      w.write_double(static_cast<double>(v));
  }
  static constexpr std::size_t kDecodeBytes = 9;  // a double item, whatever F is
  static bool try_decode(const std::uint8_t*& p, F& v) {
    switch (p[0]) {
      case 0xf9:
        v = static_cast<F>(half_to_float(static_cast<std::uint16_t>(decode::load_be(p + 1, 2))));
        p += 3;
        return true;
      case 0xfa:
        v = static_cast<F>(std::bit_cast<float>(static_cast<std::uint32_t>(decode::load_be(p + 1, 4))));
        p += 5;
        return true;
      case 0xfb:
        v = static_cast<F>(std::bit_cast<double>(decode::load_be(p + 1, 8)));
        p += 9;
        return true;
      default:
        if (p[0] < 24) {
          v = static_cast<F>(p[0]);
          p += 1;
          return true;
        }
        return false;
    }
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
    if constexpr (requires(std::uint8_t* p, const T& e) {
                    { Codec<T>::kMaxBytes } -> std::convertible_to<std::size_t>;
                    { Codec<T>::put(p, e) } -> std::same_as<std::uint8_t*>;
                  }) {
      // Blocks of elements straight into the writer's buffer.
      constexpr std::size_t kBlock = Writer::kMaxReserve / Codec<T>::kMaxBytes;
      static_assert(kBlock > 0);
      for (std::size_t i = 0; i < v.size() && !w.failed(); i += kBlock) {
        const std::size_t end = std::min(v.size(), i + kBlock);
        w.write_block((end - i) * Codec<T>::kMaxBytes, [&](std::uint8_t* p) {
          for (std::size_t k = i; k < end; ++k) p = Codec<T>::put(p, v[k]);
          return p;
        });
      }
    } else {
      for (const T& e : v) {
        write_value(w, e);
        if (w.failed()) return;
      }
    }
  }
  static bool read(Reader& r, std::vector<T, A>& v) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 4) return r.invalid_type(h, "a sequence");
    Container c;
    if (!r.open(h, c)) return false;
    v.clear();
    if constexpr (requires(const std::uint8_t*& p, T& e) {
                    { Codec<T>::try_decode(p, e) } -> std::same_as<bool>;
                    { Codec<T>::kDecodeBytes } -> std::convertible_to<std::size_t>;
                  }) {
      // A definite count that the rest of the input could hold and the memory budget can take
      // whole: room for all of it at once, charged as the growth below would be in the end
      // (its elements take no memory of their own, so no charge could fail in between).
      const std::uint64_t n = c.remaining;
      if (!c.indefinite && n <= r.bytes_left()) {
        const std::uint64_t extra = n > v.capacity() ? (n - v.capacity()) * sizeof(T) : 0;
        if (r.can_charge(extra)) {
          (void)r.charge(extra);
          return read_counted(r, c, v);
        }
      }
    }
    if (!detail::reserve_bounded(v, c, r)) return false;
    for (;;) {
      bool more = false;
      if (!r.next(c, more)) return false;
      if (!more) break;
      T* e = detail::grow_one(v, c, r);
      if (e == nullptr || !read_value(r, *e)) return false;
    }
    return r.close(c);
  }

 private:
  // The elements of a definite array whose room has been charged: each decoded by try_decode
  // while whole items lie in the reader's buffer, else by read_value. They are decoded into a
  // small block that is then appended, so the memory of a large grid is written once (no
  // clearing first); on an error the elements read so far are kept.
  static bool read_counted(Reader& r, Container& c, std::vector<T, A>& v) {
    static_assert(Codec<T>::kDecodeBytes >= 8, "the run test below reads 8 bytes at a time");
    const std::size_t n = static_cast<std::size_t>(c.remaining);
    c.remaining = 0;
    // A grid of millions of elements: large pages spare the faults of its first touch.
    v.reserve(n);
    pages::prefer_large_pages(v.data(), n * sizeof(T));
    constexpr std::size_t kBlock = std::max<std::size_t>(1, 8192 / sizeof(T));
    T out[kBlock]{};
    while (v.size() < n) {
      const std::size_t want = std::min(kBlock, n - v.size());
      std::size_t i = 0;
      while (i < want) {
        const std::span<const std::uint8_t> buf = r.buffered();
        const std::uint8_t* const start = buf.data();
        const std::uint8_t* p = start;
        if (buf.size() >= Codec<T>::kDecodeBytes) {
          const std::uint8_t* const last = start + (buf.size() - Codec<T>::kDecodeBytes);
          while (i < want && p <= last) {
            const std::uint8_t* const at = p;
            if (!Codec<T>::try_decode(p, out[i])) break;
            ++i;
            // Runs of one value (air above the ground, dry soil) repeat the same bytes: each
            // copy is the value again, found without decoding and without waiting for the
            // length of the item before it.
            const std::size_t len = static_cast<std::size_t>(p - at);
            if (len < 8) {
              const std::uint64_t mask = (std::uint64_t{1} << (8 * len)) - 1;
              const std::uint64_t item = decode::load_le64(at) & mask;
              const T value = out[i - 1];  // held here, not read back from the elements
              while (i < want && p <= last && (decode::load_le64(p) & mask) == item) {
                out[i] = value;
                ++i;
                p += len;
              }
            }
          }
          r.advance(static_cast<std::size_t>(p - start));
        }
        if (i < want) {
          if (!read_value(r, out[i])) {
            v.insert(v.end(), out, out + i);
            return false;
          }
          ++i;
        }
      }
      v.insert(v.end(), out, out + want);
    }
    return r.close(c);
  }
};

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
    return r.open(h, c) && detail::read_fixed<N>(r, c, expected, [&](std::size_t i) { return read_value(r, v[i]); });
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
    return r.open(h, c) && detail::read_fixed<2>(r, c, "a tuple of size 2", [&](std::size_t i) {
             return i == 0 ? read_value(r, v.first) : read_value(r, v.second);
           });
  }
};

namespace detail {
// Reads a map item into any map type (entries in any order, a key given twice keeping the later
// value); for the codecs of map types.
template <typename Map>
bool read_map_entries(Reader& r, Map& m) {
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
    if (!r.charge(kMapEntryCost<Map>)) return false;
    typename Map::key_type k{};
    typename Map::mapped_type v{};
    if (!read_value(r, k) || !read_value(r, v)) return false;
    m.insert_or_assign(std::move(k), std::move(v));
  }
  return r.close(c);
}
}  // namespace detail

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
  static bool read(Reader& r, std::map<K, V, C, A>& m) { return detail::read_map_entries(r, m); }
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

  // Each name's text item, ready to copy (names of up to 23 bytes).
  struct Prepared {
    std::array<std::uint8_t, 24> bytes{};
    std::uint8_t size = 0;  // 0 when the name is too long to prepare
  };
  static constexpr std::array<Prepared, N> kPrepared = [] {
    std::array<Prepared, N> a{};
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view n = kNames[i];
      if (n.size() >= 24) continue;
      a[i].bytes[0] = static_cast<std::uint8_t>(0x60 + n.size());
      for (std::size_t k = 0; k < n.size(); ++k) a[i].bytes[k + 1] = static_cast<std::uint8_t>(n[k]);
      a[i].size = static_cast<std::uint8_t>(n.size() + 1);
    }
    return a;
  }();

  static constexpr std::size_t kLongest = [] {
    std::size_t n = 0;
    for (const auto& name : kNames) n = std::max(n, name.size());
    return n;
  }();
  static constexpr std::size_t kMaxBytes = std::max<std::size_t>(24, kLongest + 9);

  static std::uint8_t* put(std::uint8_t* p, E v) {
    std::size_t i = static_cast<std::size_t>(v);
    if (!kDense || i >= N) {
      i = reflect::variant_index(v);
      check(i < N, "writing an enumeration value that has no variant");
    }
    if (kPrepared[i].size != 0) {
      // Copies the whole prepared block (the room is there) and moves past the item.
      std::memcpy(p, kPrepared[i].bytes.data(), kPrepared[i].bytes.size());
      return p + kPrepared[i].size;
    }
    p = encode::head(p, 3, kNames[i].size());
    std::memcpy(p, kNames[i].data(), kNames[i].size());
    return p + kNames[i].size();
  }

  static void write(Writer& w, E v) {
    w.write_block(kMaxBytes, [&](std::uint8_t* p) { return put(p, v); });
  }

  static constexpr std::size_t kDecodeBytes = kMaxBytes;
  static bool try_decode(const std::uint8_t*& p, E& v) {
    const std::size_t used = match_prepared(p, kDecodeBytes, v);
    p += used;
    return used != 0;
  }

  static bool read(Reader& r, E& v) {
    // Fast path: a short name or an index wholly in the buffer.
    const std::span<const std::uint8_t> buf = r.buffered();
    if (const std::size_t used = match_prepared(buf.data(), buf.size(), v); used != 0) {
      r.advance(used);
      return true;
    }
    std::size_t i = 0;
    if (!detail::read_enum(r, kNames, kKinds, i, [](std::size_t, Container*) { return true; })) return false;
    v = kVariants[i].second;
    return true;
  }

 private:
  // Each prepared item as three little-endian words (zeros after its end).
  using Words = std::array<std::uint64_t, 3>;
  static constexpr std::array<Words, N> kWords = [] {
    std::array<Words, N> a{};
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t k = 0; k < kPrepared[i].size; ++k)
        a[i][k / 8] |= std::uint64_t{kPrepared[i].bytes[k]} << (8 * (k % 8));
    return a;
  }();
  // kMasks[n]: the bits of the words of an item of n bytes.
  static constexpr std::array<Words, 25> kMasks = [] {
    std::array<Words, 25> a{};
    for (std::size_t n = 0; n < a.size(); ++n)
      for (std::size_t k = 0; k < n; ++k) a[n][k / 8] |= std::uint64_t{0xff} << (8 * (k % 8));
    return a;
  }();
  static constexpr std::size_t hash(std::uint64_t first_word, std::uint64_t factor) {
    return static_cast<std::size_t>((first_word * factor) >> 58);
  }
  // A factor that sends the first word of every prepared item to a bucket of its own (0 when
  // none of those tried does), and each bucket's variant (kNone when empty).
  static constexpr std::uint8_t kNone = 0xff;
  static constexpr std::uint64_t kHashFactor = [] {
    if (N >= 64) return std::uint64_t{0};
    std::uint64_t factor = 0x9e3779b97f4a7c15;
    for (int attempt = 0; attempt < 256; ++attempt, factor += 0x5851f42d4c957f2e) {
      std::array<bool, 64> taken{};
      bool clash = false;
      for (std::size_t i = 0; i < N && !clash; ++i) {
        if (kPrepared[i].size == 0) continue;
        const std::size_t b = hash(kWords[i][0], factor | 1);
        clash = taken[b];
        taken[b] = true;
      }
      if (!clash) return factor | 1;
    }
    return std::uint64_t{0};
  }();
  static constexpr std::array<std::uint8_t, 64> kBuckets = [] {
    std::array<std::uint8_t, 64> a{};
    a.fill(kNone);
    if (kHashFactor != 0)
      for (std::size_t i = 0; i < N; ++i)
        if (kPrepared[i].size != 0) a[hash(kWords[i][0], kHashFactor)] = static_cast<std::uint8_t>(i);
    return a;
  }();

  // The bytes taken by a short name or an index among the `avail` bytes at p, with `v` set to
  // its value; 0 when they hold neither whole.
  static std::size_t match_prepared(const std::uint8_t* p, std::size_t avail, E& v) {
    if (avail == 0) return 0;
    const std::uint8_t b = p[0];
    if (kHashFactor != 0 && b >= 0x60 && b < 0x78 && avail >= 24) {
      // The item's words find the one name they could be; compare with it whole.
      const std::size_t used = b - 0x60 + 1;
      const Words& mask = kMasks[used];
      const std::uint64_t first = decode::load_le64(p) & mask[0];
      const std::uint8_t i = kBuckets[hash(first, kHashFactor)];
      if (i == kNone || first != kWords[i][0]) return 0;
      if (used > 8 && ((decode::load_le64(p + 8) & mask[1]) != kWords[i][1] || (decode::load_le64(p + 16) & mask[2]) != kWords[i][2]))
        return 0;
      v = kVariants[i].second;
      return used;
    }
    if (b >= 0x60 && b < 0x78 && avail > static_cast<std::size_t>(b - 0x60)) {
      const std::size_t n = b - 0x60;
      for (std::size_t i = 0; i < N; ++i) {
        if (kPrepared[i].size == n + 1 && equal_bytes(p + 1, kPrepared[i].bytes.data() + 1, n)) {
          v = kVariants[i].second;
          return n + 1;
        }
      }
    } else if (b < N && b < 24) {
      v = kVariants[b].second;
      return 1;
    }
    return 0;
  }

  static bool equal_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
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
