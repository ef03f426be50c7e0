// base/test/fuzz_compat.hpp
// Included first by the fuzz build only (scripts/fuzz.sh): clang 14 with this standard library
// has no std::source_location, which base/fatal.hpp names; this stand-in reports nothing.
#pragma once

#include <version>

#if !defined(__cpp_lib_source_location)
#include <cstdint>
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr std::uint_least32_t line() const noexcept { return 0; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif

#include <expected>
#if !defined(__cpp_lib_expected)
#include "base/test/fuzz_expected.hpp"
#endif
