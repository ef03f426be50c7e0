/*
 * Tests write_indices, which joins two rings of stem vertices into a band of triangles, and
 * angle_byte, which gives a ring position's angle byte. As the expected values show, an index
 * holds the ring number shifted left by 8 with the angle byte in the low 8 bits. For example, 287
 * is ring 1 at byte 31. A band between rings of na and nb segments has na + nb triangles.
 */
#include "mesh/plant_mesh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <utility>

namespace {

using mesh::plant_mesh::write_indices;
using Triangle = std::array<std::uint32_t, 3>;

// Groups the flat index list into triples, after checking that its length is a multiple of three.
std::vector<Triangle> triangles(std::uint32_t a, std::uint32_t b, std::uint32_t na, std::uint32_t nb) {
  std::vector<std::uint32_t> indices;
  write_indices(a, b, na, nb, indices);
  EXPECT_EQ(indices.size() % 3, 0u);
  std::vector<Triangle> out;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) out.push_back({indices[t], indices[t + 1], indices[t + 2]});
  return out;
}

TEST(StemRingIndices, EqualRings) {
  const auto t = triangles(0, 1, 8, 8);
  ASSERT_EQ(t.size(), 16u);
  // Ring 0 at angle 0, ring 1 at byte 31 and ring 1 at angle 0: with 8 segments, a ring's second
  // position is byte 31.
  EXPECT_EQ(t[0], (Triangle{0, 287, 256}));
  EXPECT_EQ(t[1], (Triangle{0, 31, 287}));
  EXPECT_EQ(t.back(), (Triangle{223, 255, 511}));
}

TEST(StemRingIndices, FewerSegmentsOnRingA) {
  const auto t = triangles(0, 1, 4, 8);
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[0], (Triangle{0, 287, 256}));
  // With only 4 segments on ring a, its second position is byte 63. The band has 4 + 8 = 12
  // triangles.
  EXPECT_EQ(t[1], (Triangle{0, 63, 287}));
  EXPECT_EQ(t[2], (Triangle{63, 319, 287}));
  EXPECT_EQ(t.back(), (Triangle{255, 511, 479}));
}

TEST(StemRingIndices, SingleSegmentRings) {
  const std::uint32_t a = 5 << 8, b = 6 << 8;
  // A one-segment ring has only positions 0 and 255, the full turn, so the band is exactly two
  // triangles.
  EXPECT_THAT(triangles(5, 6, 1, 1), testing::ElementsAre(Triangle{a, b | 255, b}, Triangle{a, a | 255, b | 255}));
}

TEST(StemRingIndices, RingNumbersKeepTheirLow24Bits) {
  const auto t = triangles((1u << 24) + 3, 1u << 24, 1, 1);
  // Shifting by 8 in a 32-bit index drops the ring number's top bits. Ring 2^24 + 3 becomes ring 3
  // and ring 2^24 becomes ring 0.
  EXPECT_EQ(t[0], (Triangle{3 << 8, 255, 0}));
}

TEST(StemRingIndices, LastPositionIsTheFullTurn) {
  for (std::uint32_t n = 1; n <= 24; ++n) {
    EXPECT_EQ(mesh::plant_mesh::angle_byte(n, n), 255u) << n;
    EXPECT_EQ(mesh::plant_mesh::angle_byte(0, n), 0u) << n;
  }
}

// Every segment of both rings is one edge of exactly one triangle, whichever ring has more
// segments: the band between the rings has no holes and no overlapping triangles.
TEST(StemRingIndices, BandCoversEverySegmentOnceForAllSegmentCounts) {
  for (std::uint32_t na = 1; na <= 24; ++na) {
    for (std::uint32_t nb = 1; nb <= 24; ++nb) {
      const auto t = triangles(2, 3, na, nb);
      ASSERT_EQ(t.size(), na + nb) << na << " against " << nb;
      std::map<std::pair<std::uint32_t, std::uint32_t>, int> segments;  // (ring, first angle) -> uses
      for (const Triangle& tri : t) {
        for (int e = 0; e < 3; ++e) {
          const std::uint32_t p = tri[e], q = tri[(e + 1) % 3];
          // An edge whose two ends share a ring number runs along that ring. It is keyed by its
          // smaller angle byte, which is the segment's start. Edges that cross between the rings
          // are not counted.
          if (p >> 8 == q >> 8) segments[{p >> 8, std::min(p & 255, q & 255)}]++;
        }
      }
      for (std::uint32_t k = 0; k < na; ++k)
        EXPECT_EQ((segments[{2, mesh::plant_mesh::angle_byte(k, na)}]), 1) << na << "/" << nb << " ring a segment " << k;
      for (std::uint32_t k = 0; k < nb; ++k)
        EXPECT_EQ((segments[{3, mesh::plant_mesh::angle_byte(k, nb)}]), 1) << na << "/" << nb << " ring b segment " << k;
    }
  }
}

}  // namespace
