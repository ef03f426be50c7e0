/*
 * Tests the voxel stage. Most tests fill every layout cell with one kind, so each test exercises
 * one branch of fill_cell. They sample coordinates on strides and check bounds derived from the
 * formulas: prof's shape, the terrace top and posts, the order of ground layers, the height cutoff
 * for towers, and cuboid clipping. The fixed seeds make each run repeat the same noise.
 */
#include "terrain_gen/detail.hpp"

#include <gtest/gtest.h>

namespace terrain_gen::detail {
namespace {

using base::terrain_cell::TerrainCell;

TEST(Detail, HeightProfileIsHighLowAndHighAgain) {
  // For y up to 12 and from 28 up, q is at least 0.9, so those heights clamp to 0.45.
  for (int y = 0; y <= 12; ++y) EXPECT_FLOAT_EQ(prof(y), 0.45f) << y;
  for (int y = 16; y <= 24; ++y) EXPECT_FLOAT_EQ(prof(y), 0.05f) << y;
  for (int y = 28; y <= 127; ++y) EXPECT_FLOAT_EQ(prof(y), 0.45f) << y;
  // At y = 13, q = 7.2 − 9.607 + 3.1096 ≈ 0.7026, giving 0.3513. At y = 26, q ≈ 0.4244, giving
  // 0.2122.
  EXPECT_NEAR(prof(13), 0.3513f, 1e-4f);
  EXPECT_NEAR(prof(26), 0.2122f, 1e-4f);
}

Layout uniform(LayoutCell cell) {
  Layout layout;
  layout.cells.fill(cell);
  return layout;
}

TEST(Detail, TerraceTopFollowsItsLevelAndPostsStandOnTheLattice) {
  const Detail d(11);
  struct Case {
    std::int32_t level;
    int top;
  };
  // The expected tops follow 5 × level + 34: 0 gives 34, 4 gives 54 and 10 gives 84, all below
  // kFillTop.
  for (const Case c : {Case{0, 34}, Case{4, 54}, Case{10, 84}}) {
    const Layout layout = uniform({LayoutKind::Terrace, c.level});
    for (int x = 1; x < 127; x += 5)
      for (int z = 1; z < 127; z += 3) {
        // Above the top, fill_cell computes no value, and posts stop three layers below it, so
        // every sampled voxel there must be Air.
        for (int y = c.top + 1; y < kFillTop; y += 4) {
          EXPECT_EQ(d.fill_cell(layout, x, y, z), TerrainCell::Air);
        }
        // With x stepping by 5 from 1 and z by 3 from 1, posts are sampled at x = 26 and x = 106
        // and at z = 10, 34, 58, 82 and 106.
        const bool post = x % 8 == 2 && z % 8 == 2;
        for (int y = 1; y < c.top - 2; y += 3) {
          const TerrainCell cell = d.fill_cell(layout, x, y, z);
          if (post) {
            EXPECT_EQ(cell, TerrainCell::Metal);
          } else {
            EXPECT_TRUE(cell == TerrainCell::Air || cell == TerrainCell::Concrete);
          }
        }
      }
  }
}

TEST(Detail, GroundIsConcreteUnderSoilAndEmptyIsAir) {
  const Detail d(3);
  const Layout ground = uniform({LayoutKind::Ground, 0});
  const Layout empty;
  int soil = 0;
  for (int x = 1; x < 127; x += 7)
    for (int z = 1; z < 127; z += 7) {
      bool seen_air = false;
      for (int y = 1; y < kFillTop; ++y) {
        const TerrainCell cell = d.fill_cell(ground, x, y, z);
        EXPECT_EQ(d.fill_cell(empty, x, y, z), TerrainCell::Air);
        // These two bounds require the ground noise to keep concrete_top above 8 and both tops at
        // or below 24.
        if (y >= 24) {
          EXPECT_EQ(cell, TerrainCell::Air);
        }
        if (y <= 8) {
          EXPECT_EQ(cell, TerrainCell::Concrete);
        }
        // With tops fixed per column, concrete comes below soil and soil below air, so nothing
        // solid may follow the first Air.
        if (seen_air) {
          EXPECT_EQ(cell, TerrainCell::Air);  // air above soil above concrete
        }
        seen_air |= cell == TerrainCell::Air;
        soil += cell == TerrainCell::Soil;
      }
    }
  EXPECT_GT(soil, 0);
}

TEST(Detail, TowersThinOutWithHeight) {
  const Detail d(5);
  const Layout towers = uniform({LayoutKind::Towers, 0});
  int low = 0;
  for (int x = 1; x < 127; x += 5)
    for (int z = 1; z < 127; z += 5) {
      for (int y = 1; y < kFillTop; ++y) {
        const TerrainCell cell = d.fill_cell(towers, x, y, z);
        EXPECT_TRUE(cell == TerrainCell::Air || cell == TerrainCell::Concrete);
        // At y = 85 the cubic term subtracts about 1.84, so this check requires the tower noise to
        // stay below that.
        if (y >= 85) {
          EXPECT_EQ(cell, TerrainCell::Air);
        }
        low += y < 20 && cell == TerrainCell::Concrete;
      }
    }
  EXPECT_GT(low, 0);
}

TEST(Detail, CuboidWritesOnlyConcreteBoxInsideItsClippedBox) {
  Detail d(9);
  // min.x is 5 and max.x is 4, so the x loop does not run and the grid stays all Air.
  d.add_cuboid({5, 5, 5}, {4, 9, 9});  // empty: a minimum exceeds its maximum
  for (const TerrainCell c : d.cells.data()) {
    ASSERT_EQ(c, TerrainCell::Air);
  }
  // The box clips to x 0..2 and z 120..127, which includes border voxels that the fill never
  // writes.
  d.add_cuboid({-3, 40, 120}, {2, 44, 140});  // clipped to the grid
  d.add_cuboid({60, 35, 60}, {64, 38, 64});
  int boxes = 0;
  for (std::size_t x = 0; x < 128; ++x)
    for (std::size_t y = 0; y < 128; ++y)
      for (std::size_t z = 0; z < 128; ++z) {
        const TerrainCell c = d.cells(x, y, z);
        // No upper z bound is needed for the first box because the loop already stops at 127.
        const bool in_a = x <= 2 && y >= 40 && y <= 44 && z >= 120;
        const bool in_b = x >= 60 && x <= 64 && y >= 35 && y <= 38 && z >= 60 && z <= 64;
        if (!in_a && !in_b) {
          EXPECT_EQ(c, TerrainCell::Air);
        }
        if (c == TerrainCell::ConcreteBox) ++boxes;
      }
  // At least one voxel in the two boxes must pass the noise test, which holds for seed 9.
  EXPECT_GT(boxes, 0);
}

}  // namespace
}  // namespace terrain_gen::detail
