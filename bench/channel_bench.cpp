// Throughput of the channel that carries every cross-thread message, beside a plain deque.
#include <benchmark/benchmark.h>

#include <deque>

#include "base/channel.hpp"

// Each iteration sends 1000 ints and then drains them on the same thread, so send and try_recv are
// measured without contention.
static void BM_ChannelSendRecv(benchmark::State& state) {
  auto [tx, rx] = base::channel<int>();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) (void)tx.send(i);
    while (auto v = rx.try_recv()) benchmark::DoNotOptimize(*v);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ChannelSendRecv);

// The same 1000 pushes and pops on a deque with no locking, as a lower bound.
static void BM_DequeReference(benchmark::State& state) {
  std::deque<int> q;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) q.push_back(i);
    while (!q.empty()) {
      benchmark::DoNotOptimize(q.front());
      q.pop_front();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DequeReference);
