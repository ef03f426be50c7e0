/*
 * Checks that base::saturating_cast from floating point to an integer type truncates toward zero,
 * turns NaN into 0, and clamps infinities and out-of-range values to the target type's limits. It
 * also checks that base::fmin and base::fmax on glm::vec3 pick each component separately and pass
 * over a NaN in either argument.
 */
#include "base/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SaturatingCast, ToInt32) {
  struct Case {
    float in;
    std::int32_t out;
  };
  // 2147483520 is the largest float below 2^31, so it converts exactly. 2^31 itself is one past
  // INT32_MAX, so it saturates.
  const Case cases[] = {
      {0.0f, 0},          {-0.0f, 0},         {1.9f, 1},
      {-1.9f, -1},        {kNaN, 0},          {kInf, INT32_MAX},
      {-kInf, INT32_MIN}, {3e9f, INT32_MAX},  {-3e9f, INT32_MIN},
      {2147483520.0f, 2147483520}, {2147483648.0f, INT32_MAX}, {-2147483648.0f, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(base::saturating_cast<std::int32_t>(c.in), c.out) << c.in;
}

TEST(SaturatingCast, ToUnsignedAndNarrowTypes) {
  EXPECT_EQ(base::saturating_cast<std::uint32_t>(-5.0f), 0u);
  EXPECT_EQ(base::saturating_cast<std::uint32_t>(kNaN), 0u);
  EXPECT_EQ(base::saturating_cast<std::uint32_t>(5e9f), UINT32_MAX);
  EXPECT_EQ(base::saturating_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(base::saturating_cast<std::uint8_t>(254.99f), 254);
  EXPECT_EQ(base::saturating_cast<std::int64_t>(1e19), INT64_MAX);
  EXPECT_EQ(base::saturating_cast<std::uint64_t>(-kInf), 0u);
}

TEST(FMinMax, IgnoresNaNComponents) {
  const glm::vec3 a(kNaN, 1.0f, -2.0f), b(3.0f, kNaN, 5.0f);
  EXPECT_EQ(base::fmin(a, b), glm::vec3(3.0f, 1.0f, -2.0f));
  EXPECT_EQ(base::fmax(a, b), glm::vec3(3.0f, 1.0f, 5.0f));
}

}  // namespace
