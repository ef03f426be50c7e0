#include "libvirid/leaf_hash2.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "base/random.hpp"
#include "base/test/log_capture.hpp"
#include "libvirid/test/light_fixtures.hpp"

namespace {

using namespace light_fixtures;
using libvirid::leaf_hash2::CollisionWorld;
using libvirid::leaf_hash2::kCellEmpty;
using libvirid::leaf_hash2::kCellLeaves;
using libvirid::leaf_hash2::kCellSolid;
using libvirid::leaf_hash2::LeafPacket;
using libvirid::leaf_hash2::LightAmount;
using ::testing::HasSubstr;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Building

TEST(LeafLightWorld, BrickCountsLeaveOneSpareBrickOnWholeExtents) {
  struct Case {
    int min, max;
    std::size_t bricks;
  };
  for (const Case c :
       {Case{0, 6, 1}, Case{0, 7, 2}, Case{0, 15, 3}, Case{0, 16, 3}, Case{-4, 131, 18}, Case{5, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.min << " … " << c.max);
    const auto n = CollisionWorld::brick_counts(IVec3(c.min, 0, 0), IVec3(c.max, 0, 0));
    EXPECT_EQ(n[0], c.bricks);
    EXPECT_EQ(n[1], 1u);
  }
}

TEST(LeafLightWorld, OnlyTerrainThatIsNotAirSoilWalkwayOrBeamBlocksLight) {
  using libvirid::leaf_hash2::blocks_light;
  for (const TerrainCell passes : {TerrainCell::Air, TerrainCell::Soil, TerrainCell::Walkway, TerrainCell::BeamX,
                                   TerrainCell::BeamY, TerrainCell::BeamZ})
    EXPECT_FALSE(blocks_light(passes)) << static_cast<int>(passes);
  for (const TerrainCell blocks :
       {TerrainCell::Concrete, TerrainCell::ConcreteBox, TerrainCell::Color3, TerrainCell::Metal, TerrainCell::Gabion,
        static_cast<TerrainCell>(15), static_cast<TerrainCell>(255)})
    EXPECT_TRUE(blocks_light(blocks)) << static_cast<int>(blocks);
}

TEST(LeafLightWorld, EmptyGardenOverPassingTerrainCreatesNoBrick) {
  Terrain t = air(16);
  t(3, 0, 3) = TerrainCell::Soil;
  t(4, 0, 3) = TerrainCell::BeamX;
  t(5, 0, 3) = TerrainCell::Walkway;
  const CollisionWorld w = CollisionWorld::build(t, garden_with(0.1f, {}));
  EXPECT_EQ(w.cells.brick_count(), 0u);
  EXPECT_TRUE(w.packets.empty());
  EXPECT_EQ(w.code_at(IVec3(3, 0, 3)), kCellEmpty);
}

TEST(LeafLightWorld, SolidTerrainGetsTheSolidCode) {
  Terrain t = air(16);
  t(3, 4, 5) = TerrainCell::Concrete;
  t(12, 0, 0) = static_cast<TerrainCell>(15);
  const CollisionWorld w = CollisionWorld::build(t, garden_with(0.1f, {}));
  EXPECT_EQ(w.cells.brick_count(), 2u);
  EXPECT_EQ(w.code_at(IVec3(3, 4, 5)), kCellSolid);
  EXPECT_EQ(w.code_at(IVec3(12, 0, 0)), kCellSolid);
  EXPECT_EQ(w.code_at(IVec3(3, 4, 4)), kCellEmpty);
  // Bricks are laid out in the order they were first touched: x outermost.
  EXPECT_EQ(w.cells.brick_start(IVec3(0, 0, 0)), 0u);
  EXPECT_EQ(w.cells.brick_start(IVec3(1, 0, 0)), 512u);
  EXPECT_EQ(w.cells.bricks[3 + 8 * 4 + 64 * 5], kCellSolid);
}

TEST(LeafLightWorld, OneSmallLeafFillsLaneZeroOfOnePacket) {
  const Vec3 c = voxel_centre(IVec3(2, 3, 4));
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {c}));
  EXPECT_EQ(w.code_at(IVec3(2, 3, 4)), kCellLeaves + 0);
  ASSERT_EQ(w.packets.size(), 1u);
  const LeafPacket& p = w.packets[0];
  EXPECT_EQ(p.x[0], c.x);
  EXPECT_EQ(p.y[0], c.y);
  EXPECT_EQ(p.z[0], c.z);
  EXPECT_EQ(p.radius[0], 0.05f);
  for (int l = 1; l < 8; ++l) EXPECT_EQ(p.radius[l], 0.0f);
  EXPECT_FALSE(p.more);
  EXPECT_EQ(alignof(LeafPacket), 32u);
}

TEST(LeafLightWorld, NineLeavesOfOneCellTakeTwoPacketsInOrder) {
  libvirid::garden::Garden g = garden_with(0.1f, {});
  auto& leaves = g.species.get(0)->leaves;
  for (int i = 0; i < 9; ++i)
    leaves.push_back(leaf_at(voxel_centre(IVec3(1)) + Vec3(0.001f * static_cast<float>(i), 0, 0)));
  const CollisionWorld w = CollisionWorld::build(air(16), g);
  ASSERT_EQ(w.packets.size(), 2u);
  EXPECT_EQ(w.code_at(IVec3(1)), kCellLeaves + 0);
  EXPECT_TRUE(w.packets[0].more);
  EXPECT_FALSE(w.packets[1].more);
  for (int l = 0; l < 8; ++l) EXPECT_EQ(w.packets[0].x[l], leaves[static_cast<std::size_t>(l)].transform[3][0]);
  EXPECT_EQ(w.packets[1].x[0], leaves[8].transform[3][0]);
  EXPECT_EQ(w.packets[1].radius[0], 0.05f);
  for (int l = 1; l < 8; ++l) EXPECT_EQ(w.packets[1].radius[l], 0.0f);
}

TEST(LeafLightWorld, LeafOnACellCornerIsListedInEightCells) {
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {Vec3(0.32f, 0.32f, 0.32f)}));
  EXPECT_EQ(w.packets.size(), 8u);
  std::vector<std::uint32_t> codes;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) codes.push_back(w.code_at(IVec3(x, y, z)));
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(std::count(codes.begin(), codes.end(), kCellLeaves + i), 1);
}

TEST(LeafLightWorld, SolidCellDropsItsLeaves) {
  Terrain t = air(16);
  t(2, 2, 2) = TerrainCell::Concrete;
  const CollisionWorld w = CollisionWorld::build(t, garden_with(0.1f, {voxel_centre(IVec3(2))}));
  EXPECT_EQ(w.code_at(IVec3(2)), kCellSolid);
  EXPECT_TRUE(w.packets.empty());
}

TEST(LeafLightWorld, LeafBoxesAndTerrainBeyondTheGardenBoxAreClipped) {
  // A big leaf at the box's corner reaches to voxel −4; a second leaf lies wholly outside; the
  // terrain is larger than the (stale) garden box. None of it may stop the build.
  Terrain t = air(16);
  t(12, 0, 0) = TerrainCell::Concrete;
  const CollisionWorld w =
      CollisionWorld::build(t, garden_with(2.0f, {Vec3(0.1f, 0.1f, 0.1f), Vec3(-40.0f, 0.0f, 0.0f)}, 4));
  EXPECT_EQ(w.cells.index.nx(), 1u);
  EXPECT_EQ(w.code_at(IVec3(0, 0, 0)), kCellLeaves + 0);
  EXPECT_EQ(w.code_at(IVec3(3, 3, 3)), kCellLeaves + 3 * 16 + 3 * 4 + 3);
  EXPECT_EQ(w.code_at(IVec3(-1, 0, 0)), kCellEmpty);
  EXPECT_EQ(w.packets.size(), 64u);
}

class LeafLightWorldLog : public base::test::LogCapture {};

TEST_F(LeafLightWorldLog, LeafWithoutAFinitePositionIsLeftOutAndLogged) {
  libvirid::garden::Garden g = garden_with(0.1f, {voxel_centre(IVec3(1)), Vec3(kNaN, 0.0f, 0.0f)});
  g.species.get(0)->leaves[0].rotation.petiole_direction = Vec3(kNaN);
  g.species.get(0)->leaves.push_back(leaf_at(voxel_centre(IVec3(2))));
  const CollisionWorld w = CollisionWorld::build(air(16), g);
  EXPECT_EQ(w.packets.size(), 1u);
  EXPECT_EQ(w.code_at(IVec3(2)), kCellLeaves + 0);
  EXPECT_THAT(text(), HasSubstr("2 leaves with a position that is not finite were left out of the light world"));
}

// ---------------------------------------------------------------------------------------------
// Ray casting

TEST(LeafLightRaycast, RayStartingOutsideTheGridPassesUnchanged) {
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {voxel_centre(IVec3(2, 2, 2))}));
  EXPECT_EQ(w.raycast(Vec3(-1.0f, voxel_centre(IVec3(2)).y, voxel_centre(IVec3(2)).z), Vec3(1, 0, 0)), 1.0f);
}

TEST(LeafLightRaycast, SolidCellStopsTheRay) {
  Terrain t = air(16);
  t(5, 2, 2) = TerrainCell::Concrete;
  const CollisionWorld w = CollisionWorld::build(t, garden_with(0.1f, {}));
  EXPECT_EQ(w.raycast(voxel_centre(IVec3(1, 2, 2)), Vec3(1, 0, 0)), 0.0f);
  EXPECT_EQ(w.raycast(voxel_centre(IVec3(1, 2, 2)), Vec3(-1, 0, 0)), 1.0f);
}

TEST(LeafLightRaycast, LeavesAttenuateByHowCentrallyTheyAreCrossed) {
  const float r = 0.05f;
  const float graze = r / std::sqrt(2.0f);  // dist² = r² / 2: a = 0.5, factor 0.6
  struct Case {
    const char* what;
    std::vector<Vec3> offsets;  // of leaves from the centres of voxels 4, 7, 10 along x
    float expected;
  };
  const Case cases[] = {
      {"through one centre", {Vec3(0)}, 0.2f},
      {"grazing one", {Vec3(0, graze, 0)}, 0.6f},
      {"centre then graze stays above the cut-off", {Vec3(0), Vec3(0, graze, 0)}, 0.12f},
      {"two centres fall below 0.1", {Vec3(0), Vec3(0)}, 0.0f},
      {"centre and two grazes fall below 0.1", {Vec3(0), Vec3(0, graze, 0), Vec3(0, 0, graze)}, 0.0f},
      {"beside the ray", {Vec3(0, 0.06f, 0)}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    libvirid::garden::Garden g = garden_with(2.0f * r, {});
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      g.species.get(0)->leaves.push_back(
          leaf_at(voxel_centre(IVec3(4 + 3 * static_cast<int>(i), 2, 2)) + c.offsets[i]));
    const CollisionWorld w = CollisionWorld::build(air(16), g);
    EXPECT_NEAR(w.raycast(voxel_centre(IVec3(1, 2, 2)), Vec3(1, 0, 0)), c.expected, 1e-5f);
  }
}

TEST(LeafLightRaycast, LeafListedInTwoCellsAlongTheRayAttenuatesTwice) {
  // Centred on the face between voxels 4 and 5: listed in both.
  const Vec3 centre(0.32f * 5.0f, voxel_centre(IVec3(2)).y, voxel_centre(IVec3(2)).z);
  const float graze = 0.05f / std::sqrt(2.0f);
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {centre + Vec3(0, graze, 0)}));
  EXPECT_EQ(w.packets.size(), 2u);
  EXPECT_NEAR(w.raycast(voxel_centre(IVec3(1, 2, 2)), Vec3(1, 0, 0)), 0.6f * 0.6f, 1e-4f);
}

TEST(LeafLightRaycast, LeafDoesNotShadeARayFromItsOwnCentre) {
  const Vec3 c = voxel_centre(IVec3(3));
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.3f, {c}));
  for (const Vec3& d : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0.6f, 0.8f, 0.0f), Vec3(-0.6f, 0.0f, -0.8f)})
    EXPECT_EQ(w.raycast(c, d), 1.0f);
}

TEST(LeafLightRaycast, WalkBreaksTiesZThenYThenX) {
  // From (0.5, 0.5, 0.5) m along (1, 1, 1) every boundary is met at once: the walk goes from
  // voxel (1, 1, 1) to (1, 1, 2), (1, 2, 2), then (2, 2, 2).
  struct Case {
    IVec3 solid;
    float expected;
  };
  for (const Case c : {Case{IVec3(1, 1, 2), 0.0f}, Case{IVec3(1, 2, 2), 0.0f}, Case{IVec3(2, 2, 2), 0.0f},
                       Case{IVec3(2, 1, 1), 1.0f}, Case{IVec3(1, 2, 1), 1.0f}, Case{IVec3(2, 1, 2), 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.solid.x << c.solid.y << c.solid.z);
    Terrain t = air(16);
    t(static_cast<std::size_t>(c.solid.x), static_cast<std::size_t>(c.solid.y), static_cast<std::size_t>(c.solid.z)) =
        TerrainCell::Concrete;
    const CollisionWorld w = CollisionWorld::build(t, garden_with(0.1f, {}));
    EXPECT_EQ(w.raycast(Vec3(0.5f), Vec3(1.0f)), c.expected);
  }
}

TEST(LeafLightRaycast, RaysWithoutMeaningCarryNoLight) {
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {}));
  EXPECT_EQ(w.raycast(Vec3(kNaN, 1, 1), Vec3(0, 1, 0)), 0.0f);
  EXPECT_EQ(w.raycast(Vec3(1, 1, 1), Vec3(0, 0, 0)), 0.0f);
  EXPECT_EQ(w.raycast(Vec3(1, 1, 1), Vec3(0, kNaN, 0)), 0.0f);
  EXPECT_EQ(w.raycast(Vec3(1e30f, 1, 1), Vec3(0, 1, 0)), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Light samples

TEST(LeafLightAmount, OpenSkyGivesFullLightAndTheSunsHeight) {
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {}));
  base::random::Rng rng(7);
  const LightAmount la = w.light_amount2(voxel_centre(IVec3(8, 2, 8)), 10, rng);
  EXPECT_FLOAT_EQ(la.total, 1.0f);
  // The highest of five sun samples of the day: at least the morning's, at most the noon's.
  EXPECT_GT(la.max_intensity, std::sin(0.35f));
  EXPECT_LE(la.max_intensity, std::sin(1.2412f));
  EXPECT_NEAR(glm::length(la.direction), 1.0f, 1e-6f);
  EXPECT_GT(la.direction.y, 0.3f);
}

TEST(LeafLightAmount, EnclosedPointGetsNoLightAndLooksUp) {
  const IVec3 v(8, 8, 8);
  const CollisionWorld w = CollisionWorld::build(enclosed(v), garden_with(0.1f, {}));
  base::random::Rng rng(7);
  const LightAmount la = w.light_amount2(voxel_centre(v), 5, rng);
  EXPECT_EQ(la.total, 0.0f);
  EXPECT_EQ(la.max_intensity, 0.0f);
  EXPECT_EQ(la.direction, Vec3(0, 1, 0));
}

TEST(LeafLightAmount, PositionThatIsNotFiniteGetsNothing) {
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {}));
  base::random::Rng rng(7);
  EXPECT_EQ(w.light_amount2(Vec3(1, kNaN, 1), 5, rng), LightAmount{});
}

TEST(LeafLightAmount, SunSamplesFollowTheDay) {
  using libvirid::leaf_hash2::sun_at;
  using libvirid::leaf_hash2::sun_time;
  const auto morning = sun_at(sun_time(0.0f));
  const auto noon = sun_at(sun_time(0.5f));
  EXPECT_NEAR(glm::length(morning.direction), 1.0f, 1e-6f);
  EXPECT_EQ(morning.direction.y, morning.sin_altitude);
  EXPECT_NEAR(morning.sin_altitude, std::sin(0.3405f), 1e-3f);
  EXPECT_GT(noon.sin_altitude, 0.9f);
}

}  // namespace
