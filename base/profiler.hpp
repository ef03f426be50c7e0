// base/profiler.hpp
// The program's scope profiler. Any thread may time a named block with a Scope; while recording
// is on, each finished scope is kept in its thread's own buffer (a preallocated ring, made the
// first time the thread records) with its start, duration, nesting depth and the frame number
// that the main thread marked last. While recording is off a scope costs one relaxed atomic load
// and a branch. report() gathers every thread's records as text, which the profiler server of
// the application hands out.
//
// Threads: scopes are recorded by the thread that runs them; each ring has its own lock, taken
// by its thread for one store per finished scope and by report() while it copies the ring, so
// the lock is hardly ever contended. Rings outlive their threads (a finished thread's records
// stay readable); a later thread may take over a finished thread's ring once many exist.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace base::profiler {

namespace detail {
inline std::atomic<bool> g_enabled{false};
// Opens a scope on the calling thread: raises its depth and returns the start time.
std::uint64_t open() noexcept;
// Closes the scope opened by the matching open() and stores it in the thread's ring.
void close(const char* name, std::uint64_t start_ns) noexcept;
}  // namespace detail

// How many finished scopes each thread's ring keeps; older ones are overwritten.
inline constexpr std::size_t kKeptScopes = 16384;

// Whether scopes are recorded. Off at start.
inline bool enabled() noexcept { return detail::g_enabled.load(std::memory_order_relaxed); }
void set_enabled(bool on) noexcept;

// Counts a new frame; scopes that start afterwards carry the new frame number.
void frame_mark() noexcept;

// Times the enclosing block. `name` must be a string that lives for the whole run (a literal).
class Scope {
 public:
  explicit Scope(const char* name) noexcept : name_(enabled() ? name : nullptr) {
    if (name_ != nullptr) start_ns_ = detail::open();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (name_ != nullptr) detail::close(name_, start_ns_);
  }
  // Closes this scope and opens `name` in its place, for a block's phases one after another.
  void next(const char* name) noexcept {
    if (name_ == nullptr) return;
    detail::close(name_, start_ns_);
    name_ = name;
    start_ns_ = detail::open();
  }
  // Closes this scope before the block ends.
  void end() noexcept {
    if (name_ != nullptr) detail::close(name_, start_ns_);
    name_ = nullptr;
  }

 private:
  const char* name_;
  std::uint64_t start_ns_ = 0;
};

// Every thread's records as text. Per thread one line "thread <id> <name>", then its scopes by
// start time, one a line: "  <frame> <start µs> <duration µs> <depth> <scope name>". Times count
// from the profiler's start; depth 0 is an outermost scope. Start and end are rounded down to
// whole µs alike, so a nested scope lies within its parent's start and end as reported. Threads
// without records are left out.
std::string report();

// Empties every ring (for tests).
void clear();

}  // namespace base::profiler

#define BASE_PROFILER_JOIN2(a, b) a##b
#define BASE_PROFILER_JOIN(a, b) BASE_PROFILER_JOIN2(a, b)
// Times the rest of the enclosing block under `name` (a string literal).
#define PROFILE_SCOPE(name) const ::base::profiler::Scope BASE_PROFILER_JOIN(profile_scope_, __LINE__)(name)
// Times a block's phases one after another: PROFILE_PHASES(phase, "first"); ...; phase.next("second");
#define PROFILE_PHASES(var, first) ::base::profiler::Scope var(first)
