/*
 * Stops the process: fatal builds a report of thread, message and place, then without the hook
 * prints it to stderr and exits 101, or with it logs it, prints a backtrace and exits 1.
 * install_fatal_hook sets the flag and routes std::terminate through on_terminate.
 */
#include "base/fatal.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/log.hpp"
#include "base/thread_name.hpp"

namespace base {
namespace {

std::atomic<bool> g_hook_installed{false};

void print_backtrace() {
  void* frames[128];
  // At most the 128 innermost frames are captured.
  const int n = ::backtrace(frames, 128);
  std::fputs("stack backtrace:\n", stdout);
  // Flushing before backtrace_symbols_fd, which writes straight to the descriptor, keeps buffered
  // text ahead of the frames.
  std::fflush(stdout);
  ::backtrace_symbols_fd(frames, n, STDOUT_FILENO);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

[[noreturn]] void on_terminate() {
  std::string message(kNoMessage);
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  fatal(message, std::source_location::current());
}

}  // namespace

std::string panic_report(std::string_view thread, std::string_view message, const std::source_location& where) {
  std::string out = "thread '";
  out.append(thread);
  out.append("' panicked at '");
  out.append(message.empty() ? kNoMessage : message);
  out.append("': ");
  out.append(where.file_name());
  out.push_back(':');
  out.append(std::to_string(where.line()));
  return out;
}

void fatal(std::string_view message, std::source_location where) {
  const std::string report = panic_report(thread_name::current(), message, where);
  if (!g_hook_installed.load()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, so the streams are flushed by hand
    // first.
    std::_Exit(101);
  }
  log::get("panic").error("{}", report);
  log::flush();
  print_backtrace();
  std::_Exit(1);
}

void fatal_unexpected(std::string_view error, std::source_location where) {
  std::string message(kUnexpectedError);
  message.append(": ");
  message.append(error);
  fatal(message, where);
}

void install_fatal_hook() {
  g_hook_installed.store(true);
  std::set_terminate(on_terminate);
}

}  // namespace base
