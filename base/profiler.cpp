#include "base/profiler.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/thread_name.hpp"

namespace base::profiler {

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_epoch = Clock::now();
std::atomic<std::uint32_t> g_frame{0};

// Start and end are both read from the one clock, in ns since the profiler's start; the report
// rounds both down to whole µs, so that a nested scope's span never reaches past its parent's.
struct Record {
  const char* name;
  std::uint64_t start_ns;
  std::uint64_t end_ns;
  std::uint32_t depth;
  std::uint32_t frame;
};

// One thread's ring of finished scopes.
struct Ring {
  std::mutex mutex;  // guards everything below but `depth`
  std::vector<Record> records = std::vector<Record>(kKeptScopes);
  std::uint64_t written = 0;  // scopes stored so far; the next goes to written % kKeptScopes
  std::string thread_name;
  long thread_id = 0;
  bool finished = false;  // its thread has ended (guarded by the registry's mutex)
  std::uint32_t depth = 0;  // the owning thread's open scopes (only that thread touches it)
};

// The rings of all threads that have recorded. More than this many rings are made only while
// none belongs to a finished thread.
constexpr std::size_t kRingsBeforeReuse = 64;

struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<Ring>> rings;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may record during exit
  return *r;
}

// The calling thread's ring: made (or taken over) on its first recorded scope, marked finished
// when the thread ends.
struct ThreadRing {
  Ring* ring = nullptr;
  ~ThreadRing() {
    if (ring == nullptr) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ring->finished = true;
  }
};
thread_local ThreadRing t_ring;

Ring& attach() {
  Registry& r = registry();
  std::string name = thread_name::current();
  const long id = syscall(SYS_gettid);
  std::lock_guard lock(r.mutex);
  Ring* ring = nullptr;
  if (r.rings.size() >= kRingsBeforeReuse) {
    for (auto& candidate : r.rings) {
      if (candidate->finished) {
        ring = candidate.get();
        break;
      }
    }
  }
  if (ring == nullptr) ring = r.rings.emplace_back(std::make_unique<Ring>()).get();
  std::lock_guard ring_lock(ring->mutex);
  ring->written = 0;
  ring->thread_name = std::move(name);
  ring->thread_id = id;
  ring->finished = false;
  ring->depth = 0;
  t_ring.ring = ring;
  return *ring;
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_epoch).count());
}

}  // namespace

namespace detail {

std::uint64_t open() noexcept {
  Ring* ring = t_ring.ring;
  if (ring == nullptr) ring = &attach();
  ++ring->depth;
  return now_ns();
}

void close(const char* name, std::uint64_t start_ns) noexcept {
  const std::uint64_t end_ns = now_ns();
  Ring* ring = t_ring.ring;
  if (ring == nullptr) return;  // recording was switched on inside this scope
  const std::uint32_t depth = ring->depth > 0 ? --ring->depth : 0;
  const std::uint32_t frame = g_frame.load(std::memory_order_relaxed);
  std::lock_guard lock(ring->mutex);
  ring->records[ring->written % kKeptScopes] = Record{name, start_ns, end_ns, depth, frame};
  ++ring->written;
}

}  // namespace detail

void set_enabled(bool on) noexcept { detail::g_enabled.store(on, std::memory_order_relaxed); }

void frame_mark() noexcept { g_frame.fetch_add(1, std::memory_order_relaxed); }

std::string report() {
  Registry& r = registry();
  std::vector<Ring*> rings;
  {
    std::lock_guard lock(r.mutex);
    for (auto& ring : r.rings) rings.push_back(ring.get());
  }
  std::string text;
  std::vector<Record> records;
  for (Ring* ring : rings) {
    std::string thread;
    long id = 0;
    {
      std::lock_guard lock(ring->mutex);
      const std::uint64_t kept = std::min<std::uint64_t>(ring->written, kKeptScopes);
      records.clear();
      for (std::uint64_t i = ring->written - kept; i < ring->written; ++i) records.push_back(ring->records[i % kKeptScopes]);
      thread = ring->thread_name;
      id = ring->thread_id;
    }
    if (records.empty()) continue;
    // By start; a scope and the first scope inside it may start in the same ns, and the outer
    // one (stored after it, when it closed) is listed first.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
      return a.start_ns != b.start_ns ? a.start_ns < b.start_ns : a.depth < b.depth;
    });
    auto out = std::back_inserter(text);
    fmt::format_to(out, "thread {} {}\n", id, thread);
    for (const Record& record : records) {
      const std::uint64_t start_us = record.start_ns / 1000;
      fmt::format_to(out, "  {} {} {} {} {}\n", record.frame, start_us, record.end_ns / 1000 - start_us, record.depth,
                     record.name);
    }
  }
  return text;
}

void clear() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& ring : r.rings) {
    std::lock_guard ring_lock(ring->mutex);
    ring->written = 0;
  }
}

}  // namespace base::profiler
