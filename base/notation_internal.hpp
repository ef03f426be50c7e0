// base/notation_internal.hpp
// The machinery behind base/notation.hpp: the lexer and parser state, and the templates that
// read and write each kind of type. Included by notation.hpp; callers use that header, tests may
// use these helpers directly.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/reflect.hpp"

namespace base::notation::detail {

// ---------------------------------------------------------------------------------------------
// Type classification

template <typename T>
inline constexpr bool kFalse = false;

// Each of these trait templates is false in its primary form and true only for the matching
// standard template, so read_value and write_value can pick a branch with if constexpr.
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <typename T>
inline constexpr bool kIsVector = false;
template <typename T, typename A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;

template <typename T>
inline constexpr bool kIsArray = false;
template <typename T, std::size_t N>
inline constexpr bool kIsArray<std::array<T, N>> = true;

template <typename T>
inline constexpr bool kIsTuple = false;
template <typename... Ts>
inline constexpr bool kIsTuple<std::tuple<Ts...>> = true;
template <typename A, typename B>
inline constexpr bool kIsTuple<std::pair<A, B>> = true;

template <typename T>
concept MapLike = requires(T m, typename T::key_type k, typename T::mapped_type v) {
  // insert_or_assign is what the map reader calls, so a type qualifies only if a repeated key can
  // replace an earlier entry; std::map and std::unordered_map both fit.
  m.insert_or_assign(std::move(k), std::move(v));
  m.begin();
  m.end();
  m.clear();
};

using Bytes = std::vector<std::byte>;

// These forward declarations let HasForm name Parser and Writer in its requirement before either
// class is defined.
class Parser;
class Writer;

// A type with a Form specialization that reads into a T& and writes from a const T& takes
// precedence over every built-in branch of read_value and write_value.
template <typename T>
concept HasForm = requires(Parser& ps, Writer& w, T& v, const T& c) {
  { Form<T>::read(ps, v) } -> std::same_as<bool>;
  Form<T>::write(w, c);
};

// The type names used in messages and number suffixes.
template <typename T>
constexpr std::string_view number_type_name() {
  // Floating types are tested first because the signed branch below would also match them; the
  // integer names then follow only from signedness and byte size.
  if constexpr (std::same_as<T, float>) return "f32";
  else if constexpr (std::same_as<T, double>) return "f64";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

// An integer type as the lexer checks it.
struct IntegerType {
  std::string_view name;  // "u32", the only suffix accepted
  bool is_signed;
  std::uint64_t max_magnitude;  // the largest value, or for signed types the largest negative magnitude
};

template <std::integral I>
constexpr IntegerType integer_type() {
  // For signed types the negative side is one larger, so i8 gets 127 + 1 = 128 and i64 gets 2^63,
  // which still fits in a uint64_t.
  if constexpr (std::is_signed_v<I>)
    return {number_type_name<I>(), true, static_cast<std::uint64_t>(std::numeric_limits<I>::max()) + 1};
  else
    return {number_type_name<I>(), false, static_cast<std::uint64_t>(std::numeric_limits<I>::max())};
}

// ---------------------------------------------------------------------------------------------
// Parser state and the lexical rules. Every reading function returns false after recording
// the first error; the caller then unwinds.

class Parser {
 public:
  // The parser keeps raw pointers into text, so the viewed characters must outlive it.
  Parser(std::string_view text, const ReadSettings& settings);

  // Skips whitespace and comments (line comments and nested block comments).
  bool skip_ws();
  // Fails unless the whole text is well-formed UTF-8.
  bool check_utf8();
  // Reads the `#![enable(...)]` attributes at the start of the text.
  bool read_attributes();

  bool at_end() const { return p_ == end_; }
  // At the end this returns '\0', so a comparison with any punctuation character simply fails
  // there.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // pos() and set_pos() let a reader remember a spot and rewind to it, as read_optional does after
  // ident() has taken a word.
  const char* pos() const { return p_; }
  void set_pos(const char* p) { p_ = p; }

  // Lexes an identifier (plain or raw, `r#name`) at the current position; returns an empty
  // view and leaves the position when none stands there.
  std::string_view ident();
  // True when `name:` follows (a named field), without moving.
  bool named_field_follows();

  // Opens one nesting level, failing past the limit; leave() closes it.
  bool enter();
  // Every successful enter() on a path that succeeds is matched by one leave(); on failure the
  // readers return without leave(), because parsing stops at the first error.
  void leave() { --depth_; }

  bool read_bool(bool& out);
  // The sign and magnitude come back separately, so read_value can build the value itself,
  // including the most negative one.
  bool read_integer(const IntegerType& type, std::uint64_t& magnitude, bool& negative);
  bool read_f32(float& out);
  bool read_f64(double& out);
  bool read_string(std::string& out);
  // The default reads a plain character literal; passing true marks that the `b` prefix was
  // already taken.
  bool read_char(char32_t& out, bool byte = false);  // `byte`: the `b` of b'x' is read
  bool read_byte_string(Bytes& out);
  // Reads any well-formed value and drops it.
  bool skip_value();
  // skip_value() without opening the element's own level (the caller opened it).
  bool skip_value_inner();

  // Errors.
  bool fail(ErrorCode code, const char* at, std::string message);
  // These helpers record the error and return false, so a reader can write `return
  // ps.fail_kind(...)`.
  bool fail_kind(std::string_view expected);  // "expected <expected>, found <what stands here>"
  bool fail_closing(char closer);             // neither `,` nor the closer after an element
  bool fail_field_name();
  std::string describe_here() const;
  Error error() const;

  const Extensions& extensions() const { return ext_; }

 private:
  struct Number;
  bool lex_number(Number& n);
  bool skip_block_comment();
  bool read_escape(char32_t& out, bool byte_string);
  bool read_quoted(std::string& out, bool byte_string);
  bool read_raw(std::string& out, std::size_t prefix);
  bool skip_paren_body();
  bool skip_sequence(char closer, bool map);
  bool is_raw_string_start(std::size_t prefix) const;
  template <typename F>
  bool read_float(F& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  Extensions ext_;
  // depth_ counts the levels currently opened by enter(); limit_ is the count past which enter()
  // fails.
  std::size_t depth_ = 0;
  std::size_t limit_;
  bool xid_ = false;
  ErrorCode code_{};
  const char* error_at_ = nullptr;
  std::string message_;
  std::string scratch_;
};

// ---------------------------------------------------------------------------------------------
// Readers by type

template <typename T>
bool read_value(Parser& ps, T& out);

// "1 element", "3 elements".
std::string elements(std::size_t count);

// "`A`, `B` or `C`" style list of a type's variant names for messages.
std::string variant_list(const std::string_view* names, std::size_t count);

template <std::size_t N>
std::string variant_list(const std::array<std::string_view, N>& names) {
  return variant_list(names.data(), N);
}

// One element of a tuple body: `value` followed by `,` or the closing `)`. `expected` names the
// tuple in a length error ("a tuple of 4 elements" when empty).
template <typename T>
bool read_tuple_element(Parser& ps, T& out, std::size_t index, std::size_t count, std::string_view expected = {}) {
  // An early `)` means fewer elements than required; index is how many were read, so `(1)` for a
  // pair reports "found 1".
  if (!ps.skip_ws()) return false;
  if (ps.peek() == ')')
    return ps.fail(ErrorCode::TupleLength, ps.pos(),
                   "expected " + (expected.empty() ? "a tuple of " + elements(count) : std::string(expected)) +
                       ", found " + std::to_string(index));
  // Each element gets its own nesting level, so deeply nested tuples reach the depth limit.
  if (!ps.enter() || !read_value(ps, out)) return false;
  ps.leave();
  if (!ps.skip_ws()) return false;
  if (ps.eat(',')) return true;
  // The `)` is left for the caller, so `(1, 2,)` and `(1, 2)` both end at the same place for
  // read_tuple_body_named.
  if (ps.peek() == ')') return true;
  return ps.fail_closing(')');
}

// The elements of a tuple after its `(`, exactly as many as given, then the `)`; `expected`
// names the tuple in a length error.
template <typename... Ts>
bool read_tuple_body_named(Parser& ps, std::string_view expected, Ts&... refs) {
  // count is fixed by the number of references, so a tuple body can never hold a different number
  // of elements.
  constexpr std::size_t count = sizeof...(Ts);
  std::size_t index = 0;
  // The && fold evaluates left to right and stops at the first failure, so index++ numbers the
  // elements 0, 1, 2 in order.
  if (!(read_tuple_element(ps, refs, index++, count, expected) && ...)) return false;
  if (!ps.skip_ws()) return false;
  // Extra elements are caught here: after the last element's trailing comma, anything other than
  // `)` is a length error.
  if (ps.eat(')')) return true;
  return ps.fail(ErrorCode::TupleLength, ps.pos(),
                 "expected " + (expected.empty() ? "a tuple of " + elements(count) : std::string(expected)) +
                     ", found more");
}

// The same with the plain name "a tuple of N elements".
template <typename... Ts>
bool read_tuple_body(Parser& ps, Ts&... refs) {
  return read_tuple_body_named(ps, {}, refs...);
}

template <typename R>
bool read_fields(Parser& ps, R& out);

// The body of a record of kind Tuple or Newtype after its `(`.
template <reflect::Record R>
bool read_positional_fields(Parser& ps, R& out) {
  // Each field descriptor's get() yields a reference into out, so the positional elements fill the
  // record's fields in declared order.
  return std::apply([&](const auto&... fd) { return read_tuple_body(ps, fd.get(out)...); },
                    reflect::RecordTraits<R>::fields());
}

template <reflect::Record R>
auto& single_field(R& out) {
  // Newtype handling reads and writes through this one field, so a record with more or fewer
  // fields is refused at compile time.
  static_assert(reflect::field_count<R>() == 1, "a newtype record has exactly one field");
  return std::get<0>(reflect::RecordTraits<R>::fields()).get(out);
}

// The named fields of a record after its `(`, up to and including the `)`.
template <typename R>
bool read_fields(Parser& ps, R& out) {
  constexpr std::size_t count = reflect::field_count<R>();
  constexpr std::string_view record = reflect::RecordTraits<R>::name;
  // seen[i] marks field i as given; it drives both the duplicate check and the missing-field check
  // at `)`.
  std::array<bool, count + 1> seen{};
  for (;;) {
    if (!ps.skip_ws()) return false;
    const char* at = ps.pos();
    if (ps.eat(')')) {
      // Every field that takes no default must have been given; the first missing one in
      // declared order is named.
      bool ok = true;
      std::size_t i = 0;
      // for_each_field visits fields in declared order, and ok is tested before each failure, so
      // only the first missing field is reported.
      reflect::for_each_field<R>([&](const auto& fd) {
        using V = typename std::remove_cvref_t<decltype(fd)>::value_type;
        // A field may be left out if it was given, has default_if_missing, or is a std::optional;
        // it then keeps whatever value out already held.
        if (ok && !seen[i] && !fd.default_if_missing && !kIsOptional<V>)
          ok = ps.fail(ErrorCode::MissingField, at,
                       "missing field `" + std::string(fd.name) + "` in record `" + std::string(record) + "`");
        ++i;
      });
      return ok;
    }
    // A quoted name gets its own error rather than the generic field-name one, because `"x": 1` is
    // a likely slip.
    if (ps.peek() == '"')
      return ps.fail(ErrorCode::QuotedFieldName, at, "a field name is written without quotes");
    const std::string_view name = ps.ident();
    if (name.empty()) return ps.fail_field_name();
    if (!ps.skip_ws()) return false;
    if (!ps.eat(':'))
      return ps.fail(ErrorCode::ExpectedColon, ps.pos(), "expected `:` after the field name `" + std::string(name) + "`");
    // The level is opened before the value and before the known/unknown split, so an unknown field
    // must be skipped with skip_value_inner(), which does not open its own level.
    if (!ps.skip_ws() || !ps.enter()) return false;
    // field_index returns count for a name that matches no field, which the next line tests.
    const std::size_t index = reflect::field_index<R>(name);
    bool ok;
    if (index == count) {
      // Unknown fields are refused only when the record asks for it; otherwise their values are
      // parsed for form and dropped.
      if constexpr (reflect::denies_unknown_fields<R>()) {
        std::array<std::string_view, count> names{};
        std::size_t i = 0;
        reflect::for_each_field<R>([&](const auto& fd) { names[i++] = fd.name; });
        return ps.fail(ErrorCode::UnknownField, at,
                       "unknown field `" + std::string(name) + "` in record `" + std::string(record) +
                           "`, expected " + variant_list(names));
      }
      ok = ps.skip_value_inner();
    } else {
      if (seen[index])
        return ps.fail(ErrorCode::DuplicateField, at,
                       "duplicate field `" + std::string(name) + "` in record `" + std::string(record) + "`");
      seen[index] = true;
      ok = true;
      // value_at points at the value rather than the name, so a failed check is reported where the
      // bad value starts.
      const char* value_at = ps.pos();
      reflect::visit_field<R>(index, [&](const auto& fd) {
        ok = read_value(ps, fd.get(out));
        // A field's check returns an empty view for a valid value, and otherwise a reason that is
        // quoted in the error.
        if (ok && fd.check) {
          const std::string_view why = fd.check(fd.get(out));
          if (!why.empty())
            ok = ps.fail(ErrorCode::InvalidValue, value_at,
                         "invalid value for field `" + std::string(name) + "` in record `" + std::string(record) +
                             "`: " + std::string(why));
        }
      });
    }
    if (!ok) return false;
    ps.leave();
    if (!ps.skip_ws()) return false;
    if (ps.eat(',')) continue;
    // On `)` the loop goes round again so the top of the loop consumes it and runs the
    // missing-field check; this also allows `a: 1,)` with a trailing comma.
    if (ps.peek() == ')') continue;
    return ps.fail_closing(')');
  }
}

template <reflect::Record R>
bool read_record(Parser& ps, R& out) {
  constexpr reflect::Kind kind = reflect::kind_of<R>();
  constexpr std::string_view name = reflect::RecordTraits<R>::name;
  if constexpr (kind == reflect::Kind::Newtype) {
    // With unwrap_newtypes a newtype is written as its inner value alone, with no name or
    // parentheses, and it still takes one nesting level.
    if (ps.extensions().unwrap_newtypes) {
      if (!ps.enter() || !read_value(ps, single_field(out))) return false;
      ps.leave();
      return true;
    }
  }
  if (!ps.enter()) return false;
  const char* at = ps.pos();
  const std::string_view found = ps.ident();
  // The name is optional unless explicit_struct_names is set; when it is given it must match
  // exactly.
  if (!found.empty()) {
    if (found != name)
      return ps.fail(ErrorCode::WrongRecordName, at,
                     "expected record `" + std::string(name) + "`, found `" + std::string(found) + "`");
    if (!ps.skip_ws()) return false;
  } else if (ps.extensions().explicit_struct_names) {
    // Only an opening `(` is reported as a missing name here; anything else falls through to the
    // ExpectedRecord error below.
    if (ps.peek() == '(')
      return ps.fail(ErrorCode::MissingRecordName, at, "record `" + std::string(name) + "` written without its name");
  }
  if constexpr (kind == reflect::Kind::Unit) {
    // A unit record is its name alone or `()`.
    if (!found.empty() && ps.peek() != '(') {
      ps.leave();
      return true;
    }
  }
  if (!ps.eat('('))
    return ps.fail(ErrorCode::ExpectedRecord, ps.pos(),
                   "expected record `" + std::string(name) + "`, found " + ps.describe_here());
  bool ok;
  if constexpr (kind == reflect::Kind::Struct) {
    ok = read_fields(ps, out);
  } else if constexpr (kind == reflect::Kind::Unit) {
    if (!ps.skip_ws()) return false;
    // If the unit body is not empty, fail_closing returns false, so ok becomes false.
    ok = ps.eat(')') || ps.fail_closing(')');
  } else {
    // This branch covers Tuple and Newtype records, whose fields are read positionally like a
    // tuple.
    ok = read_positional_fields(ps, out);
  }
  if (!ok) return false;
  ps.leave();
  return true;
}

template <reflect::Enum E>
bool read_enum(Parser& ps, E& out) {
  constexpr auto& variants = reflect::EnumTraits<E>::variants;
  std::array<std::string_view, variants.size()> names{};
  // The name list is built before parsing only so that both error messages can list every variant.
  for (std::size_t i = 0; i < variants.size(); ++i) names[i] = variants[i].first;
  const char* at = ps.pos();
  const std::string_view found = ps.ident();
  if (found.empty()) return ps.fail_kind("one of " + variant_list(names));
  // The search is linear, and the first variant whose name matches sets out.
  for (const auto& [n, v] : variants) {
    if (n == found) {
      out = v;
      return true;
    }
  }
  return ps.fail(ErrorCode::UnknownVariant, at,
                 "unknown variant `" + std::string(found) + "`, expected one of " + variant_list(names));
}

// How an alternative of a variant is written: a record by its own kind, std::monostate as a
// unit, any other type as a newtype holding it.
template <typename A>
constexpr reflect::Kind alternative_kind() {
  // std::monostate is tested first so that an empty alternative is written as its bare name.
  if constexpr (std::same_as<A, std::monostate>)
    return reflect::Kind::Unit;
  else if constexpr (reflect::Record<A>)
    return reflect::kind_of<A>();
  else
    return reflect::Kind::Newtype;
}

// The payload of a variant alternative after the variant's name.
template <typename A>
bool read_variant_payload(Parser& ps, A& alt, std::string_view variant) {
  constexpr reflect::Kind kind = alternative_kind<A>();
  if constexpr (kind == reflect::Kind::Unit) {
    // A unit alternative is complete with its name; no parentheses are read after it.
    return true;
  } else {
    if (!ps.skip_ws()) return false;
    if (!ps.eat('('))
      return ps.fail(ErrorCode::ExpectedOpening, ps.pos(),
                     "expected `(` after the variant `" + std::string(variant) + "`, found " + ps.describe_here());
    if (!ps.enter()) return false;
    bool ok;
    if constexpr (kind == reflect::Kind::Struct) {
      ok = read_fields(ps, alt);
    } else if constexpr (kind == reflect::Kind::Tuple) {
      ok = read_positional_fields(ps, alt);
    } else if constexpr (!reflect::Record<A>) {
      // A non-record alternative is a one-element tuple body, so `Name(v)` and `Name(v,)` both
      // parse.
      ok = read_tuple_body(ps, alt);
    } else {
      auto& inner = single_field(alt);
      using Inner = std::remove_cvref_t<decltype(inner)>;
      bool direct = false;
      if constexpr (reflect::Record<Inner>) {
        if constexpr (reflect::kind_of<Inner>() == reflect::Kind::Struct) {
          // With unwrap_variant_newtypes the record's fields may stand directly in the variant.
          if (ps.extensions().unwrap_variant_newtypes) {
            if (!ps.skip_ws()) return false;
            // named_field_follows() does not move the position, so if it is false the positional
            // read below starts from the same place.
            direct = ps.peek() == ')' || ps.named_field_follows();
          }
          if (direct) {
            // This extra enter() stands for the inner record, so the direct form counts the same
            // two levels as `Name(Inner(...))`.
            if (!ps.enter() || !read_fields(ps, inner)) return false;
            ps.leave();
          }
        }
      }
      // If the fields were read directly, || skips the positional read; otherwise the newtype's
      // single field is read as a one-element tuple, for example `Name(Inner(x: 1))`.
      ok = direct || read_positional_fields(ps, alt);
    }
    if (!ok) return false;
    ps.leave();
    return true;
  }
}

// The runtime index is matched against each alternative by compile-time recursion, because emplace
// needs a constant index.
template <typename V, std::size_t I = 0>
bool read_variant_alternative(Parser& ps, V& out, std::size_t index, std::string_view name) {
  if constexpr (I < std::variant_size_v<V>) {
    if (index == I) {
      // emplace<I> replaces whatever out held with a default-built alternative before its payload
      // is parsed.
      auto& alt = out.template emplace<I>();
      return read_variant_payload(ps, alt, name);
    }
    return read_variant_alternative<V, I + 1>(ps, out, index, name);
  } else {
    return false;
  }
}

template <reflect::Variant V>
bool read_variant(Parser& ps, V& out) {
  // The names are indexed like the variant's alternatives, so position i in the list selects
  // alternative i.
  constexpr auto& names = reflect::VariantTraits<V>::names;
  const char* at = ps.pos();
  const std::string_view found = ps.ident();
  if (found.empty()) return ps.fail_kind("one of " + variant_list(names));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == found) return read_variant_alternative(ps, out, i, found);
  return ps.fail(ErrorCode::UnknownVariant, at,
                 "unknown variant `" + std::string(found) + "`, expected one of " + variant_list(names));
}

template <typename T>
bool read_optional(Parser& ps, std::optional<T>& out) {
  const char* at = ps.pos();
  const std::string_view word = ps.ident();
  // An identifier that is neither `None` nor `Some` is not consumed, because the position is reset
  // below.
  if (word == "None") {
    out.reset();
    return true;
  }
  if (word == "Some") {
    if (!ps.skip_ws()) return false;
    if (!ps.eat('('))
      return ps.fail(ErrorCode::ExpectedOpening, ps.pos(), "expected `(` after `Some`, found " + ps.describe_here());
    if (!ps.enter()) return false;
    // Some's body is a one-element tuple, so `Some(x,)` is accepted as well.
    if (!read_tuple_body(ps, out.emplace())) return false;
    ps.leave();
    return true;
  }
  // Rewinding is needed because ident() may have taken a word that belongs to the inner value,
  // such as an enum variant under implicit_some.
  ps.set_pos(at);
  if (!ps.extensions().implicit_some) return ps.fail_kind("`None` or `Some(...)`");
  // With implicit_some the value stands without `Some(...)`, and out is filled even when the text
  // was a bare value.
  if (!ps.enter() || !read_value(ps, out.emplace())) return false;
  ps.leave();
  return true;
}

// `[a, b, ...]` or `{k: v, ...}`; `add` reads one element or entry.
template <typename AddFn>
bool read_sequence(Parser& ps, char opener, char closer, std::string_view what, AddFn&& add) {
  // The opener is checked before enter(), so a wrong kind of value reports what was expected
  // rather than a depth error.
  if (ps.peek() != opener) return ps.fail_kind(what);
  if (!ps.enter()) return false;
  ps.eat(opener);
  for (;;) {
    if (!ps.skip_ws()) return false;
    // Testing for the closer at the top of the loop accepts both `[]` and a trailing comma, as in
    // `[1, 2,]`.
    if (ps.eat(closer)) break;
    if (!add()) return false;
    if (!ps.skip_ws()) return false;
    if (ps.eat(',')) continue;
    if (ps.peek() == closer) continue;
    return ps.fail_closing(closer);
  }
  ps.leave();
  return true;
}

template <typename T>
bool read_element(Parser& ps, T& out) {
  if (!ps.enter() || !read_value(ps, out)) return false;
  ps.leave();
  return true;
}

template <typename T>
bool read_value(Parser& ps, T& out) {
  if constexpr (HasForm<T>) {
    return Form<T>::read(ps, out);
  } else if constexpr (std::same_as<T, bool>) {
    return ps.read_bool(out);
  } else if constexpr (std::same_as<T, char32_t>) {
    return ps.read_char(out);
  } else if constexpr (std::integral<T>) {
    // bool and char32_t are integral types too, so they are handled in earlier branches; this
    // branch receives only the other integers.
    constexpr IntegerType type = integer_type<T>();
    std::uint64_t magnitude;
    bool negative;
    if (!ps.read_integer(type, magnitude, negative)) return false;
    if constexpr (std::is_signed_v<T>)
      out = negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
    else
      out = static_cast<T>(magnitude);
    return true;
  } else if constexpr (std::same_as<T, float>) {
    return ps.read_f32(out);
  } else if constexpr (std::same_as<T, double>) {
    return ps.read_f64(out);
  } else if constexpr (std::same_as<T, std::string>) {
    return ps.read_string(out);
  } else if constexpr (std::same_as<T, Bytes>) {
    return ps.read_byte_string(out);
  } else if constexpr (kIsOptional<T>) {
    return read_optional(ps, out);
  } else if constexpr (reflect::Record<T>) {
    return read_record(ps, out);
  } else if constexpr (reflect::Enum<T>) {
    return read_enum(ps, out);
  } else if constexpr (reflect::Variant<T>) {
    return read_variant(ps, out);
  } else if constexpr (kIsArray<T> || kIsTuple<T>) {
    // The `(` is checked before enter(), as in read_sequence; std::pair and std::array also take
    // this tuple form.
    if (ps.peek() != '(') return ps.fail_kind("a tuple of " + elements(std::tuple_size_v<T>));
    if (!ps.enter()) return false;
    ps.eat('(');
    if (!std::apply([&](auto&... elements) { return read_tuple_body(ps, elements...); }, out)) return false;
    ps.leave();
    return true;
  } else if constexpr (MapLike<T>) {
    // Clearing first means the result holds only the parsed entries, whatever out held before.
    out.clear();
    return read_sequence(ps, '{', '}', "a map", [&] {
      typename T::key_type key{};
      typename T::mapped_type value{};
      if (!read_element(ps, key) || !ps.skip_ws()) return false;
      if (!ps.eat(':')) return ps.fail(ErrorCode::ExpectedColon, ps.pos(), "expected `:` after the map key");
      if (!ps.skip_ws() || !read_element(ps, value)) return false;
      // insert_or_assign means a repeated key keeps its last value rather than failing.
      out.insert_or_assign(std::move(key), std::move(value));
      return true;
    });
  } else if constexpr (kIsVector<T>) {
    out.clear();
    // The element is built in place and then read into it, so a failed read leaves a partial
    // element behind while the error unwinds.
    return read_sequence(ps, '[', ']', "a list", [&] { return read_element(ps, out.emplace_back()); });
  } else {
    static_assert(kFalse<T>, "this type has no form in the record notation");
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

class Writer {
 public:
  // The writer keeps references to both arguments and appends to out, so both must outlive it.
  Writer(std::string& out, const WriteSettings& settings) : out_(out), s_(settings) {}

  void put(std::string_view text) { out_ += text; }
  void put(char c) { out_ += c; }
  void write_bool(bool v) { out_ += v ? "true" : "false"; }
  void write_unsigned(std::uint64_t v);
  void write_signed(std::int64_t v);
  void write_f32(float v);
  void write_f64(double v);
  void write_string(std::string_view v);
  void write_char(char32_t v);
  void write_bytes(const Bytes& v);

  bool struct_names() const { return s_.struct_names; }

  // A record, list or map: one line per entry when pretty. `entries(write_entry)` calls
  // write_entry(fn) for each entry, where fn writes the entry's text.
  void open(char opener) {
    // open() and close() bracket one container; level_ gives the indent of its entries, and first_
    // tells entry_start whether a comma is due.
    out_ += opener;
    ++level_;
    first_ = true;
  }
  void entry_start() {
    // Pretty mode ends every entry with a comma and starts each on its own line, while compact
    // mode puts a comma only between entries: [1,2] compact, or "[", "  1,", "  2,", "]" pretty
    // with a two-space indent.
    if (s_.pretty) {
      out_ += s_.new_line;
      indent(level_);
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }
  void entry_end() {
    if (s_.pretty) out_ += ',';
  }
  void close(char closer, bool had_entries) {
    --level_;
    first_ = false;  // back inside the entry of the enclosing container
    // An empty container closes on the same line, so it prints `[]` or `()` in both modes.
    if (s_.pretty && had_entries) {
      out_ += s_.new_line;
      indent(level_);
    }
    out_ += closer;
  }
  // The separator after a field name or map key, and between tuple members.
  void colon() { out_ += s_.pretty ? ": " : ":"; }
  // Tuples are always written on one line; this separator only adds a space in pretty mode.
  void tuple_separator() { out_ += s_.pretty ? ", " : ","; }

 private:
  void indent(std::size_t level) {
    for (std::size_t i = 0; i < level; ++i) out_ += s_.indent;
  }

  std::string& out_;
  const WriteSettings& s_;
  std::size_t level_ = 0;
  bool first_ = true;
};

template <typename T>
void write_value(Writer& w, const T& value);

template <typename... Ts>
void write_tuple(Writer& w, const Ts&... members) {
  w.put('(');
  std::size_t i = 0;
  ((i++ ? w.tuple_separator() : void(), write_value(w, members)), ...);
  w.put(')');
}

// Writes the named fields of a record as a multi-line container "(" ... ")".
template <reflect::Record R>
void write_fields(Writer& w, const R& value) {
  // The body opens and closes as a container, so fields go one per line in pretty mode; a record
  // with no fields prints `()`.
  w.open('(');
  reflect::for_each_field<R>([&](const auto& fd) {
    w.entry_start();
    w.put(fd.name);
    w.colon();
    write_value(w, fd.get(value));
    w.entry_end();
  });
  w.close(')', reflect::field_count<R>() > 0);
}

template <reflect::Record R>
void write_record_body(Writer& w, const R& value) {
  constexpr reflect::Kind kind = reflect::kind_of<R>();
  if constexpr (kind == reflect::Kind::Struct) {
    write_fields(w, value);
  } else if constexpr (kind == reflect::Kind::Unit) {
    w.put("()");
  } else {
    // Tuple and Newtype records are both written as tuples here, so a newtype is never unwrapped
    // on output.
    std::apply([&](const auto&... fd) { write_tuple(w, fd.get(value)...); }, reflect::RecordTraits<R>::fields());
  }
}

template <typename T>
void write_value(Writer& w, const T& value) {
  // The branch order mirrors read_value, so every type is written in the form it is read.
  if constexpr (HasForm<T>) {
    Form<T>::write(w, value);
  } else if constexpr (std::same_as<T, bool>) {
    w.write_bool(value);
  } else if constexpr (std::same_as<T, char32_t>) {
    w.write_char(value);
  } else if constexpr (std::integral<T>) {
    if constexpr (std::is_signed_v<T>)
      w.write_signed(value);
    else
      w.write_unsigned(value);
  } else if constexpr (std::same_as<T, float>) {
    w.write_f32(value);
  } else if constexpr (std::same_as<T, double>) {
    w.write_f64(value);
  } else if constexpr (std::same_as<T, std::string>) {
    w.write_string(value);
  } else if constexpr (std::same_as<T, Bytes>) {
    w.write_bytes(value);
  } else if constexpr (kIsOptional<T>) {
    // Optionals are always written with `Some(...)`, whatever the read settings allow.
    if (value) {
      w.put("Some(");
      write_value(w, *value);
      w.put(')');
    } else {
      w.put("None");
    }
  } else if constexpr (reflect::Record<T>) {
    constexpr reflect::Kind kind = reflect::kind_of<T>();
    if (w.struct_names()) {
      w.put(reflect::RecordTraits<T>::name);
      // A named unit record is its name alone; without struct_names it is written `()`.
      if constexpr (kind == reflect::Kind::Unit) return;
    }
    write_record_body(w, value);
  } else if constexpr (reflect::Enum<T>) {
    w.put(reflect::variant_name(value));
  } else if constexpr (reflect::Variant<T>) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          // value.index() selects the same name that read_variant matched, and the payload follows
          // the name with no space.
          w.put(reflect::VariantTraits<T>::names[value.index()]);
          if constexpr (alternative_kind<A>() == reflect::Kind::Unit)
            return;
          else if constexpr (reflect::Record<A>)
            write_record_body(w, alt);
          else
            write_tuple(w, alt);
        },
        value);
  } else if constexpr (kIsArray<T> || kIsTuple<T>) {
    std::apply([&](const auto&... members) { write_tuple(w, members...); }, value);
  } else if constexpr (MapLike<T>) {
    w.open('{');
    // Entries appear in the map's own iteration order.
    for (const auto& [k, v] : value) {
      w.entry_start();
      write_value(w, k);
      w.colon();
      write_value(w, v);
      w.entry_end();
    }
    w.close('}', !value.empty());
  } else if constexpr (kIsVector<T>) {
    w.open('[');
    for (const auto& element : value) {
      w.entry_start();
      write_value(w, element);
      w.entry_end();
    }
    w.close(']', !value.empty());
  } else {
    static_assert(kFalse<T>, "this type has no form in the record notation");
  }
}

}  // namespace base::notation::detail

namespace base::notation {

template <typename T>
std::expected<T, Error> read(std::string_view text, const ReadSettings& settings) {
  detail::Parser ps(text, settings);
  // The value starts default-constructed, so optional fields and fields with defaults that the
  // text leaves out keep their default values.
  T value{};
  // The steps run in this order because attributes may only appear at the start, before the value;
  // the first failure leaves its error in ps.
  if (!ps.check_utf8() || !ps.skip_ws() || !ps.read_attributes() || !ps.skip_ws() ||
      !detail::read_value(ps, value))
    return std::unexpected(ps.error());
  // Unless trailing text is refused, anything after the value, including later values, is ignored.
  if (settings.trailing_text == TrailingText::Refuse) {
    if (!ps.skip_ws()) return std::unexpected(ps.error());
    if (!ps.at_end()) {
      ps.fail(ErrorCode::TrailingCharacters, ps.pos(), "unexpected " + ps.describe_here() + " after the value");
      return std::unexpected(ps.error());
    }
  }
  return value;
}

template <typename T>
void write_to(std::string& out, const T& value, const WriteSettings& settings) {
  // write_to appends to out and leaves its existing text in place.
  detail::Writer w(out, settings);
  detail::write_value(w, value);
}

template <typename T>
std::string write(const T& value, const WriteSettings& settings) {
  // This builds a fresh string and leaves the appending to write_to.
  std::string out;
  write_to(out, value, settings);
  return out;
}

}  // namespace base::notation
