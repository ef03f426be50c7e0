// base/test/fuzz_compat.hpp
// Included first by the fuzz build only (scripts/fuzz.sh): clang 14 with this standard library
// has no std::source_location, which base/fatal.hpp names; this stand-in reports nothing. Nor
// has it std::expected: the small stand-in below covers what the fuzzed readers use.
#pragma once

#include <version>

#if !defined(__cpp_lib_source_location)
#include <cstdint>
namespace std {
// Every query answers zero or an empty string, and current() takes no default arguments, so code
// that reports a location still compiles but never learns the caller's file, line or function.
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr std::uint_least32_t line() const noexcept { return 0; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif

#if !defined(__cpp_lib_expected)
#include <type_traits>
#include <utility>
#include <variant>
namespace std {
// Holds the error an expected is built from; the constructor forwards any argument E can be made
// from, and the rvalue error() lets the expected move the error out.
template <typename E>
class unexpected {
 public:
  template <typename G = E>
  explicit unexpected(G&& e) : e_(std::forward<G>(e)) {}
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <typename E>
unexpected(E) -> unexpected<E>;

// Value and error share one variant, index 0 for the value and index 1 for the error; the
// accessors go through std::get, so reading the side not held throws std::bad_variant_access.
template <typename T, typename E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  // A default-built expected holds a value-initialised T.
  expected() : v_(std::in_place_index<0>) {}
  // Enabled only when T can be built from the argument; an unexpected otherwise goes to the
  // constructor below, which puts its error at index 1.
  template <typename U = T, typename = enable_if_t<is_constructible_v<T, U&&>>>
  expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  expected(unexpected<G> e) : v_(std::in_place_index<1>, std::move(e).error()) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  E& error() { return std::get<1>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};
// Success is the ok_ flag alone: e_ is default-built even when nothing failed, so E must be
// default-constructible.
template <typename E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  expected() = default;
  template <typename G>
  expected(unexpected<G> e) : e_(std::move(e).error()), ok_(false) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  E& error() { return e_; }
  const E& error() const { return e_; }

 private:
  E e_{};
  bool ok_ = true;
};
}  // namespace std
#endif
