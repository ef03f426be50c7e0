/*
 * Checks the seeded Perlin source and the fractal sum built from it: zero on lattice points, a
 * bounded yet varying range, equal output for equal seeds, wrap-around for far coordinates and the
 * exact weighting of six octaves. Values are compared exactly wherever the code must be
 * deterministic.
 */
#include "base/noise.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace base::noise {
namespace {

TEST(Perlin, IsZeroOnLatticePointsAndBoundedBetween) {
  const Perlin p(7);
  for (int i = -3; i <= 3; ++i) {
    // Integer inputs sit on lattice corners, where gradient noise is zero whatever the seed.
    EXPECT_EQ(p.get2(i, 2 * i), 0.0);
    EXPECT_EQ(p.get3(i, -i, 5), 0.0);
  }
  double lo = 0, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const double t = i * 0.0137;
    const double a = p.get3(t, t * 0.7 + 0.3, -t * 1.3), b = p.get2(t * 1.1, -t + 0.5);
    ASSERT_TRUE(std::isfinite(a) && std::isfinite(b));
    lo = std::fmin(lo, std::fmin(a, b));
    hi = std::fmax(hi, std::fmax(a, b));
  }
  EXPECT_GE(lo, -1.5);
  EXPECT_LE(hi, 1.5);
  // The noise actually varies.
  EXPECT_LT(lo, -0.3);
  EXPECT_GT(hi, 0.3);
}

TEST(Perlin, SameSeedSameNoiseOtherSeedOtherNoise) {
  const Perlin a(42), b(42), c(43);
  int differ = 0;
  for (int i = 0; i < 100; ++i) {
    const double x = i * 0.37 + 0.1, y = i * 0.11 + 0.2, z = -i * 0.23 + 0.3;
    EXPECT_EQ(a.get3(x, y, z), b.get3(x, y, z));
    EXPECT_EQ(a.get2(x, y), b.get2(x, y));
    differ += a.get3(x, y, z) != c.get3(x, y, z);
  }
  EXPECT_GT(differ, 90);
}

TEST(Perlin, WrapsFarCoordinatesWithoutFaults) {
  const Perlin p(1);
  for (double v : {-1e6 - 0.5, 1e6 + 0.25, 1e300, -1e300}) {
    EXPECT_TRUE(std::isfinite(p.get3(v, 0.5, -v)));
    EXPECT_TRUE(std::isfinite(p.get2(v, v)));
  }
  // The period is 256 lattice cells.
  EXPECT_NEAR(p.get3(0.3, 0.6, 0.9), p.get3(256.3, 512.6, -255.1), 1e-9);
}

TEST(Fbm, IsTheWeightedSumOfSixSeededSources) {
  const Fbm fbm(100);
  const double x = 1.3, y = -0.7, z = 2.9;
  double sum3 = 0, sum2 = 0, f = 1, a = 1;
  for (std::uint32_t i = 0; i < 6; ++i) {
    const Perlin p(100 + i);
    sum3 += a * p.get3(x * f, y * f, z * f);
    sum2 += a * p.get2(x * f, y * f);
    f *= Fbm::kDefaultLacunarity;
    a *= 0.5;
  }
  // 0.984375 is half of 1.96875, the sum of the six amplitudes 1, 0.5, 0.25, 0.125, 0.0625 and
  // 0.03125.
  EXPECT_DOUBLE_EQ(fbm.get3(x, y, z), sum3 / 0.984375);
  EXPECT_DOUBLE_EQ(fbm.get2(x, y), sum2 / 0.984375);
}

TEST(Fbm, SeedsWrapAtTheTopOfTheRange) {
  // Seed plus octave index wraps modulo 2^32 in std::uint32_t, so a seed at the top still yields
  // six sources and the same value each time.
  const Fbm fbm(0xFFFFFFFEu);  // sources 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2, 3
  EXPECT_TRUE(std::isfinite(fbm.get3(0.5, 0.25, 0.125)));
  EXPECT_EQ(fbm.get3(0.5, 0.25, 0.125), Fbm(0xFFFFFFFEu).get3(0.5, 0.25, 0.125));
}

}  // namespace
}  // namespace base::noise
