// libvirid/day_stop.hpp
// A request to end a garden day part-way. The plant worker owns one for its life; the game
// thread requests it when the game goes (quitting, loading, starting another), so that an
// unending day never keeps the game waiting. The day reads it between its phases and the light
// passes between their items: the day then returns at once and its garden is left part-way
// through, fit only to be dropped.
//
// Threads: request() may be called on any thread, at any time, more than once; the flag is an
// atomic and the oneTBB context's cancellation is thread-safe. The parallel loops of a day run
// in that context's group (run), so they see the request through
// tbb::is_current_task_group_canceling() without being handed the stop.
#pragma once

#include <atomic>
#include <utility>

#include <oneapi/tbb/task_group.h>

namespace libvirid::garden {

class DayStop {
 public:
  DayStop() = default;
  DayStop(const DayStop&) = delete;
  DayStop& operator=(const DayStop&) = delete;

  // Asks the running day (and every later one) to stop.
  void request() {
    requested_.store(true, std::memory_order_release);
    context_.cancel_group_execution();
  }
  bool requested() const { return requested_.load(std::memory_order_acquire); }

  // Runs `work` on the calling thread inside the group that request() cancels; parallel loops
  // that `work` starts are cancelled with it (they skip the items not yet begun).
  template <typename Work>
  void run(Work&& work) {
    tbb::task_group group(context_);
    group.run_and_wait(std::forward<Work>(work));
  }

 private:
  std::atomic<bool> requested_{false};
  tbb::task_group_context context_;
};

}  // namespace libvirid::garden
