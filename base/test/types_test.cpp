/*
 * Tests voxel conversion, which floors each coordinate over the 0.32 cell size and exits with code
 * 101 on the first bad axis. Also covers the CBOR forms of the vectors and the left-handed look-at
 * matrix.
 */
#include "base/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/cbor.hpp"

namespace {

using base::types::IVec3;
using base::types::Vec3;
using base::types::world_to_voxel;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(WorldToVoxel, FloorsScaledPositions) {
  EXPECT_EQ(world_to_voxel({0.0f, 0.0f, 0.0f}), IVec3(0, 0, 0));
  // This is flooring, not truncation: -0.0001 goes to -1, and 0.32 starts cell 1.
  EXPECT_EQ(world_to_voxel({-0.0001f, 0.3199f, 0.32f}), IVec3(-1, 0, 1));
  EXPECT_EQ(world_to_voxel({0.64f, -0.32f, 3.2f}), IVec3(2, -1, 10));
}

TEST(WorldToVoxel, ConvertsTheRangeEdges) {
  // 2^31 as a float, one past the int32 maximum, still converts, and gives that maximum.
  EXPECT_EQ(base::types::checked_voxel_coordinate(2147483648.0f), 2147483647);
  EXPECT_EQ(base::types::checked_voxel_coordinate(-2147483648.0f), -2147483647 - 1);
}

TEST(WorldToVoxelDeathTest, StopsNamingTheFirstFailingAxis) {
  // x is infinite and y is NaN, yet only x's fault is named, so the axes are checked with x first.
  EXPECT_EXIT(world_to_voxel({kInf, kNaN, 0.0f}), testing::ExitedWithCode(101), "infinite");
  EXPECT_EXIT(world_to_voxel({0.0f, kNaN, kInf}), testing::ExitedWithCode(101), "not a number");
  EXPECT_EXIT(world_to_voxel({0.0f, 0.0f, -1e10f}), testing::ExitedWithCode(101), "below the 32-bit range");
  EXPECT_EXIT(world_to_voxel({1e10f, 0.0f, 0.0f}), testing::ExitedWithCode(101), "above the 32-bit range");
}

TEST(Vectors, StoredAsMapsOfTheirComponents) {
  using base::cbor::from_bytes;
  using Bytes = std::vector<std::uint8_t>;
  // The components are written as CBOR half-precision floats (0xf9).
  EXPECT_EQ(base::cbor::to_bytes(base::types::Vec2(1.0f, 0.5f)), (Bytes{0xa2, 0x61, 'x', 0xf9, 0x3c, 0x00, 0x61, 'y', 0xf9, 0x38, 0x00}));
  EXPECT_EQ(*from_bytes<IVec3>(Bytes{0x83, 0x01, 0x20, 0x00}), IVec3(1, -1, 0));  // the array form too
  EXPECT_EQ(from_bytes<IVec3>(Bytes{0x82, 0x01, 0x20}).error().text(), "invalid length 2, expected struct IVec3 with 3 elements");
  EXPECT_EQ(from_bytes<Vec3>(Bytes{0xa1, 0x61, 'y', 0x02}).error().text(), "missing field `x`");
  // The 32-bit value 2^31 exceeds int32, so reading checks each component's range.
  EXPECT_EQ(from_bytes<IVec3>(Bytes{0xa1, 0x61, 'x', 0x1a, 0x80, 0x00, 0x00, 0x00}).error().text(),
            "invalid value: integer `2147483648`, expected i32");
}

}  // namespace

namespace {

// glm indexes column first, so m[c][r] lets the expected rows be written as they read.
void expect_rows(const glm::mat4& m, const float (&rows)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[c][r], rows[r][c], 1e-6f) << "row " << r << " column " << c;
}

TEST(LookAtLh, LooksAlongPlusZ) {
  using base::types::look_at_lh;
  expect_rows(look_at_lh({0, 0, 0}, {0, 0, 1}, {0, 1, 0}), {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  expect_rows(look_at_lh({1, 2, 3}, {1, 2, 5}, {0, 1, 0}), {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0, 0, 0, 1}});
  // Looking along +x, view x is world -z and view z is world x.
  expect_rows(look_at_lh({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}});
}

}  // namespace
