/*
 * Pins the generator's exact numbers: its seeding, the replacement of an all-zero state, bounded
 * draws, and the random walk built on it. Exact values are asserted, so any change to seeding,
 * output or rejection shows up here. The walk tests also check that a draw is consumed even where
 * its result is forced.
 */
#include "terrain_gen/rng.hpp"

#include <array>
#include <cstdint>

#include <glm/common.hpp>
#include <gtest/gtest.h>

#include "terrain_gen/utility.hpp"

namespace terrain_gen {
namespace {

// Reference values worked out apart from this code from the seeding and output rules.
TEST(Rng, SeedsThroughPcg32AndYieldsXoshiro256PlusPlus) {
  struct Case {
    std::uint64_t seed;
    std::array<std::uint64_t, 4> state;
    std::array<std::uint64_t, 3> outputs;
  };
  const Case cases[] = {
      {0,
       {0x45cdb581f973f2ec, 0xad6cad067346f087, 0x67e71733e3a3d0d0, 0xfe7d8ad772ea9bf2},
       {0x7283e4c96896188c, 0x706b7f2de031bf37, 0xfad96ea1180d0e12}},
      {123456,
       {0xf5198cee761550a4, 0xd04cf00556b06de8, 0x59cab06728fb922d, 0xba951398a94263b9},
       {0x38a938c8a4ed27f4, 0x07239d0303d82443, 0xca52913f356ca325}},
  };
  for (const Case& c : cases) {
    Rng rng(c.seed);
    // Both the seeded state and the first three outputs must match, so seeding and stepping are
    // checked separately.
    EXPECT_EQ(rng.state(), c.state) << c.seed;
    for (const std::uint64_t out : c.outputs) EXPECT_EQ(rng.next_u64(), out) << c.seed;
  }
}

TEST(Rng, AllZeroStateIsReplacedBySplitMix64OfZero) {
  const Rng rng = Rng::from_state({0, 0, 0, 0});
  const std::array<std::uint64_t, 4> expected = {0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f,
                                                 0xf88bb8a8724c81ec};
  EXPECT_EQ(rng.state(), expected);
}

TEST(Rng, DrawIsUniformBelowNAndTakesAnOutputEvenForOne) {
  Rng rng(42);
  EXPECT_EQ(rng.draw(12), 3u);
  EXPECT_EQ(rng.draw(12), 3u);
  EXPECT_EQ(rng.draw(30), 21u);
  // draw(1) can only give 0, yet it still advances the state, which keeps later draws in step.
  EXPECT_EQ(rng.draw(1), 0u);
  EXPECT_EQ(rng.draw(1000000), 318398u);
  EXPECT_EQ(rng.draw(3), 1u);

  // Outputs with the top bit set lie beyond the zone of n = 1 and are drawn again.
  Rng a(7);
  const Rng before = a;
  EXPECT_EQ(a.draw(1), 0u);
  EXPECT_NE(a.state(), before.state());
  Rng b = before;
  // Steps b past every rejected output until one has its top bit clear, matching what draw(1)
  // consumed from a.
  while (b.next_u64() >> 63 != 0) {
  }
  EXPECT_EQ(a.state(), b.state());
  for (int i = 0; i < 1000; ++i) EXPECT_LT(a.draw(5), 5u);
  EXPECT_LT(a.draw(UINT64_MAX), UINT64_MAX);
}

TEST(RandomWalk, YieldsDistinctConnectedCellsUpToStepsPlusOne) {
  for (const std::uint64_t steps : {0u, 1u, 27u, 129u}) {
    Rng rng(steps);
    utility::RandomWalk walk({3, -4}, rng, steps);
    std::vector<glm::ivec2> cells;
    while (const auto c = walk.next()) cells.push_back(*c);
    ASSERT_EQ(cells.size(), steps + 1);  // an unbounded plane never runs out of frontier
    EXPECT_EQ(cells.front(), glm::ivec2(3, -4));
    EXPECT_FALSE(walk.next().has_value());
    for (std::size_t i = 1; i < cells.size(); ++i) {
      bool touches_earlier = false;
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_NE(cells[i], cells[j]);
        const glm::ivec2 d = glm::abs(cells[i] - cells[j]);
        // Looks for an earlier cell at Manhattan distance 1; finding one for each cell makes the
        // yielded cells one connected region.
        touches_earlier |= d.x + d.y == 1;
      }
      EXPECT_TRUE(touches_earlier) << i;
    }
  }
}

TEST(RandomWalk, FirstStepFromAFrontierOfOneStillDraws) {
  Rng rng(5);
  Rng reference(5);
  utility::RandomWalk walk({0, 0}, rng, 3);
  ASSERT_TRUE(walk.next().has_value());
  // The walk's first step draws from a frontier of one cell, so it consumes the outputs of one
  // draw(1).
  reference.draw(1);
  EXPECT_EQ(rng.state(), reference.state());
  EXPECT_NE(rng.state(), Rng(5).state());
}

}  // namespace
}  // namespace terrain_gen
