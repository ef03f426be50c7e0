// base/reflect.hpp
// Declarations through which a record, an enumeration or a tagged union states its fields and
// names once; the stored-record codec (CBOR) and the record-notation reader both work from them,
// so no record hand-writes its encoder or decoder.
//
// A record declares, as static members (or through a specialization of RecordTraits):
//   static constexpr std::string_view record_name = "TerrainData";
//   static constexpr auto fields() { return std::tuple{base::reflect::field("cells", &TerrainData::cells), ...}; }
//   static constexpr base::reflect::Kind record_kind = base::reflect::Kind::Struct;   // optional
//   static constexpr bool deny_unknown_fields = true;   // optional: the notation reader refuses
//                                                       // a field of another name (default: skips it)
// A C++ enumeration specializes EnumTraits with its variant names in declared order.
// A std::variant whose alternatives are records specializes VariantTraits with their names;
// each alternative's kind (Unit, Newtype, Tuple, Struct) says how its variant is written.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace base::reflect {

// How a record's fields are written.
enum class Kind {
  Struct,   // named fields
  Tuple,    // positional fields: `Name(a, b)`, an array
  Newtype,  // one field standing for the record: the inner value alone where the codec allows
  Unit,     // no fields: a bare name
};

// One field of record R: its name, the member it reads and writes, whether a missing field
// takes the member's default value (otherwise a missing non-optional field is an error), and an
// optional check of a value read from the record notation: it returns why the value is refused,
// or an empty text when the value is fine.
template <typename R, typename T>
struct Field {
  using record_type = R;
  using value_type = T;
  std::string_view name;
  T R::*member;
  bool default_if_missing = false;
  std::string_view (*check)(const T&) = nullptr;

  constexpr T& get(R& r) const { return r.*member; }
  constexpr const T& get(const R& r) const { return r.*member; }
};

template <typename R, typename T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
  return {name, member, false};
}

// A field that keeps the record's default value when the input leaves it out.
template <typename R, typename T>
constexpr Field<R, T> field_or_default(std::string_view name, T R::*member) {
  return {name, member, true};
}

// A required field whose value the record-notation reader refuses when `check` gives a reason.
template <typename R, typename T>
constexpr Field<R, T> field_checked(std::string_view name, T R::*member, std::string_view (*check)(const T&)) {
  return {name, member, false, check};
}

// Forwards to the record's own static members; a type without them has no traits (and is no
// Record). Specialize for types that cannot carry them (math types of other libraries).
template <typename T>
struct RecordTraits {};

template <typename T>
  requires requires {
    T::record_name;
    T::fields();
  }
struct RecordTraits<T> {
  static constexpr std::string_view name = T::record_name;
  static constexpr auto fields() { return T::fields(); }
  static constexpr Kind kind = [] {
    if constexpr (requires { T::record_kind; })
      return T::record_kind;
    else
      return Kind::Struct;
  }();
  static constexpr bool deny_unknown_fields = [] {
    if constexpr (requires { T::deny_unknown_fields; })
      return T::deny_unknown_fields;
    else
      return false;
  }();
};

template <typename T>
concept Record = requires {
  { RecordTraits<T>::name } -> std::convertible_to<std::string_view>;
  RecordTraits<T>::fields();
};

// Specialize for a C++ enumeration: `static constexpr std::array<std::pair<std::string_view, E>, N> variants`,
// in declared order (a variant's index is its position here, not its underlying value).
template <typename E>
struct EnumTraits;

template <typename E>
concept Enum = std::is_enum_v<E> && requires { EnumTraits<E>::variants; };

// Specialize for a std::variant of records: `static constexpr std::array<std::string_view, N> names`,
// one per alternative in order.
template <typename V>
struct VariantTraits;

template <typename V>
concept Variant = requires { VariantTraits<V>::names; std::variant_size<V>::value; };

template <Record R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(RecordTraits<R>::fields())>;
}

template <Record R>
constexpr Kind kind_of() {
  return RecordTraits<R>::kind;
}

// Whether a field of another name than R's is an error rather than skipped with its value.
template <Record R>
constexpr bool denies_unknown_fields() {
  if constexpr (requires { RecordTraits<R>::deny_unknown_fields; })
    return RecordTraits<R>::deny_unknown_fields;
  else
    return false;
}

// Calls f(field) for each field descriptor of R in declared order.
template <Record R, typename F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, RecordTraits<R>::fields());
}

// Calls f(field) for the field at runtime index i; returns false when i is out of range.
template <Record R, typename F>
constexpr bool visit_field(std::size_t i, F&& f) {
  bool found = false;
  std::size_t n = 0;
  for_each_field<R>([&](const auto& fd) {
    if (n++ == i) {
      found = true;
      f(fd);
    }
  });
  return found;
}

// The index of the field named `name`, or field_count<R>() when there is none.
template <Record R>
constexpr std::size_t field_index(std::string_view name) {
  std::size_t i = 0, found = field_count<R>();
  for_each_field<R>([&](const auto& fd) {
    if (found == field_count<R>() && fd.name == name) found = i;
    ++i;
  });
  return found;
}

// Enumeration helpers.
template <Enum E>
constexpr std::size_t variant_count() {
  return EnumTraits<E>::variants.size();
}
template <Enum E>
constexpr std::string_view variant_name(E value) {
  for (const auto& [n, v] : EnumTraits<E>::variants)
    if (v == value) return n;
  return {};
}
template <Enum E>
constexpr std::size_t variant_index(E value) {
  for (std::size_t i = 0; i < EnumTraits<E>::variants.size(); ++i)
    if (EnumTraits<E>::variants[i].second == value) return i;
  return EnumTraits<E>::variants.size();
}

// Sets `v` to a default-constructed alternative i (0 <= i < variant size).
template <typename V, std::size_t I = 0>
void emplace_alternative(V& v, std::size_t i) {
  if constexpr (I < std::variant_size_v<V>) {
    if (i == I)
      v.template emplace<I>();
    else
      emplace_alternative<V, I + 1>(v, i);
  }
}

}  // namespace base::reflect
