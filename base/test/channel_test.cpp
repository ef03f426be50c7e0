/*
 * Tests a multi-producer channel created by base::channel, which returns a sender and a receiver.
 * Copying the sender adds a producer, and moving it into a block that ends drops one. The tests
 * check that values arrive in order, that an empty queue and a dropped side give different errors,
 * that recv_timeout reports a timeout, and that blocking recv stops once every sender is gone.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Channel, DeliversValuesInOrder) {
  auto [tx, rx] = base::channel<int>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.try_recv().value(), i);
}

TEST(Channel, TellsEmptyFromDisconnected) {
  auto [tx, rx] = base::channel<int>();
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Empty);
  {
    // Copying the sender adds a second producer, so dropping tx on the next line does not
    // disconnect the channel.
    auto tx2 = tx;  // a second producer keeps the channel open
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), base::RecvError::Empty);
    ASSERT_TRUE(tx2.send(7));
  }
  // Queued values are still delivered after the last sender is gone.
  EXPECT_EQ(rx.try_recv().value(), 7);
  // Disconnected is reported only after the queue is drained and no sender is left.
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Disconnected);
  // The blocking recv returns at once with Disconnected instead of waiting, since no sender can
  // add a value.
  EXPECT_EQ(rx.recv().error(), base::RecvError::Disconnected);
}

TEST(Channel, SendFailsWithValueWhenReceiverIsGone) {
  auto [tx, rx] = base::channel<std::string>();
  { auto dropped = std::move(rx); }
  // With the receiver dropped, send fails and hands the value back in its error, so the caller
  // keeps it.
  auto result = tx.send("lost");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "lost");
}

TEST(Channel, RecvTimeoutReportsTimeout) {
  auto [tx, rx] = base::channel<int>();
  // Nothing is queued yet, so the call waits about 1 ms and then reports Timeout rather than
  // Empty.
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).error(), base::RecvError::Timeout);
  ASSERT_TRUE(tx.send(3));
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).value(), 3);
}

TEST(Channel, BlockingRecvGetsEveryValueFromManyProducers) {
  auto [tx, rx] = base::channel<int>();
  constexpr int kThreads = 4, kPerThread = 1000;
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([tx = tx, t] {
      for (int i = 0; i < kPerThread; ++i) (void)tx.send(t * kPerThread + i);
    });
  { auto last = std::move(tx); }
  std::vector<int> seen(kThreads * kPerThread, 0);
  int count = 0;
  // The loop stops when recv returns an error, which happens once all producer copies are gone and
  // the queue is empty.
  while (auto v = rx.recv()) {
    // Each value t * kPerThread + i is unique and below kThreads * kPerThread, so at() throws if
    // an unexpected value arrives.
    ++seen.at(*v);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kPerThread);
  for (int s : seen) EXPECT_EQ(s, 1);
}

}  // namespace
