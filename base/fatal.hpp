// base/fatal.hpp
// The one way the program stops on a condition it cannot go on from. Before the hook is
// installed a fatal error prints a short report on stderr and exits with status 101; after
// install_fatal_hook() it logs "thread '…' panicked at '…': file:line" with the target "panic",
// prints a backtrace on stdout and exits with status 1. Callable from any thread.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace base {

// The message reported for a fatal error raised without text.
inline constexpr std::string_view kNoMessage = "fatal error without a message";

// Stops the process with `message`, reporting `where` as the place the error arose.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// The stop message of an explicit stop: code that gives up after having reported why.
inline constexpr std::string_view kExplicitStop = "explicit stop";

// The fixed text that opens the stop message of an unexpected error.
inline constexpr std::string_view kUnexpectedError = "unexpected error";

// Stops the process with the standard stop message for an unexpected error: the fixed text
// kUnexpectedError, a colon, a blank and the error's text.
[[noreturn]] void fatal_unexpected(std::string_view error,
                                   std::source_location where = std::source_location::current());

// Installs the fatal-error hook: fatal(), failed checks, uncaught exceptions and std::terminate
// all end through it from now on. Installing again replaces nothing and is harmless.
void install_fatal_hook();

// The text of the fatal-error report's record.
std::string panic_report(std::string_view thread, std::string_view message, const std::source_location& where);

// Stops through fatal() when `condition` is false: the programmer's-error tier of failures.
inline void check(bool condition, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]]
    fatal(message, where);
}

}  // namespace base
