/*
 * Tests the random helpers on seeded per-thread generators. random_index stays below its bound and
 * exits with code 101 on zero, random_vector keeps its components in [-|r|, |r|) and draws nothing
 * at zero radius, and random_chance clamps its probability.
 */
#include "base/utility.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/random.hpp"

namespace {

using base::utility::random_chance;
using base::utility::random_index;
using base::utility::random_vector;

TEST(RandomIndex, StaysBelowTheBoundAndReachesEveryValue) {
  base::random::seed_thread(3);
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(random_index(1), 0u);
  int seen[7] = {};
  for (int i = 0; i < 7000; ++i) {
    const auto v = random_index(7);
    ASSERT_LT(v, 7u);
    ++seen[v];
  }
  // Each of the 7 values is expected about 1000 times in 7000 draws; the floor of 800 allows for
  // spread.
  for (int s : seen) EXPECT_GT(s, 800);
  EXPECT_LT(random_index(UINT64_MAX), UINT64_MAX);
}

TEST(RandomIndex, EmptyRangeIsFatal) {
  EXPECT_EXIT(random_index(0), ::testing::ExitedWithCode(101), "empty range");
}

TEST(RandomVector, ComponentsStayInTheHalfOpenRange) {
  base::random::seed_thread(4);
  // A negative radius acts by its magnitude, and the tiny and near-maximum radii test the range at
  // the float extremes.
  for (float r : {-2.0f, 2.0f, 1e-30f, 3e38f}) {
    const float a = std::fabs(r);
    for (int i = 0; i < 10000; ++i) {
      const glm::vec3 v = random_vector(r);
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(v[k], -a) << r;
        ASSERT_LT(v[k], a) << r;
      }
    }
  }
}

TEST(RandomVector, ZeroRadiusDrawsNothing) {
  base::random::seed_thread(5);
  EXPECT_EQ(random_vector(-0.0f), glm::vec3(0.0f));
  // Reseeding with 5 and drawing again gives the same value only if random_vector(-0.0f) took
  // nothing from the generator.
  const auto next = base::random::thread_rng().next_u64();
  base::random::seed_thread(5);
  EXPECT_EQ(base::random::thread_rng().next_u64(), next);
}

TEST(RandomVector, UnboundedRadiusIsFatal) {
  EXPECT_EXIT(random_vector(std::numeric_limits<float>::quiet_NaN()), ::testing::ExitedWithCode(101), "not a number");
  EXPECT_EXIT(random_vector(std::numeric_limits<float>::infinity()), ::testing::ExitedWithCode(101), "infinite");
}

TEST(RandomChance, LimitsTheProbability) {
  base::random::seed_thread(6);
  struct Case {
    float p;
    bool always;
    bool never;
  };
  // Probabilities at or above 1, and NaN, always hit; zero and below never do.
  const Case cases[] = {
      {1.5f, true, false}, {1.0f, true, false}, {std::numeric_limits<float>::quiet_NaN(), true, false},
      {-1.0f, false, true}, {0.0f, false, true},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 1000; ++i) {
      const bool got = random_chance(c.p);
      if (c.always) {
        ASSERT_TRUE(got) << c.p;
      }
      if (c.never) {
        ASSERT_FALSE(got) << c.p;
      }
    }
  int hits = 0;
  for (int i = 0; i < 10000; ++i) hits += random_chance(0.25f);
  EXPECT_NEAR(hits, 2500, 250);
}

}  // namespace
