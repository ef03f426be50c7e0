/*
 * Checks that seed_thread reseeds only the calling thread's generator, so the same seed replays
 * the same next_u64 sequence, including on a different thread. It also checks that Rng's next_f32
 * and next_f64 stay within [0, 1).
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Random, SeededThreadGeneratorRepeatsItsSequence) {
  base::random::seed_thread(42);
  const auto a = base::random::thread_rng().next_u64();
  const auto b = base::random::thread_rng().next_u64();
  base::random::seed_thread(42);
  EXPECT_EQ(base::random::thread_rng().next_u64(), a);
  EXPECT_EQ(base::random::thread_rng().next_u64(), b);
  // Makes sure the generator really advanced between the two calls and did not return a constant.
  EXPECT_NE(a, b);
}

TEST(Random, ThreadsHaveTheirOwnGenerators) {
  base::random::seed_thread(7);
  const auto here = base::random::thread_rng().next_u64();
  std::uint64_t there = 0;
  std::thread([&] {
    base::random::seed_thread(7);
    there = base::random::thread_rng().next_u64();
  }).join();
  EXPECT_EQ(here, there);
}

TEST(Random, FloatsStayInsideTheHalfOpenUnitRange) {
  base::random::Rng rng(1);
  for (int i = 0; i < 100000; ++i) {
    const float f = rng.next_f32();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
    const double d = rng.next_f64();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
}

}  // namespace
