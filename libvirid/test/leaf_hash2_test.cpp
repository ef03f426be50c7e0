#include "libvirid/leaf_hash2.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <glm/geometric.hpp>

#include "base/random.hpp"
#include "base/test/log_capture.hpp"
#include "base/utility.hpp"
#include "libvirid/light_grid_internal.hpp"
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

TEST(LeafLightWorld, EveryTerrainByteIsMarkedAsBlocksLightSays) {
  // Bytes of every value over rows longer than the terrain pass's 64-cell chunks, under a box
  // off the brick grid and one that clips the terrain: each cell's code, the cast's solid bit and
  // the order of the bricks (by their first blocking cell, x outermost) follow the terrain.
  Terrain t({13, 11, 150}, TerrainCell::Air);
  base::random::Rng rng(17);
  for (std::size_t x = 0; x < 13; ++x)
    for (std::size_t y = 0; y < 11; ++y)
      for (std::size_t z = 0; z < 150; ++z)
        if (base::utility::random_index(rng, 3) == 0)
          t(x, y, z) = static_cast<TerrainCell>(base::utility::random_index(rng, 256));
  for (const auto& [lo, hi] : {std::pair{IVec3(-3, -5, -7), IVec3(15, 12, 155)}, std::pair{IVec3(2, 1, 9), IVec3(10, 9, 140)}}) {
    SCOPED_TRACE(testing::Message() << "box from " << lo.x << ", " << lo.y << ", " << lo.z);
    const CollisionWorld w = CollisionWorld::build(t, {}, lo, hi);
    std::vector<IVec3> order;
    for (int x = std::max(lo.x, 0); x < 13; ++x)
      for (int y = std::max(lo.y, 0); y < 11; ++y)
        for (int z = std::max(lo.z, 0); z < 150; ++z) {
          const IVec3 v(x, y, z);
          const bool blocks = libvirid::leaf_hash2::blocks_light(t(static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)));
          const IVec3 b = libvirid::brickmap::brick_of(v + w.offset);
          if (!w.cells.contains_brick(b)) continue;  // beyond the grid: clipped
          ASSERT_EQ(w.code_at(v), blocks ? kCellSolid : kCellEmpty) << x << ", " << y << ", " << z;
          if (blocks && std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
        }
    ASSERT_EQ(w.cells.brick_count(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t start = w.cells.brick_start(order[i]);
      ASSERT_EQ(start, i * 512);
      for (std::uint32_t c = 0; c < 512; ++c)
        ASSERT_EQ((w.cast_bricks[i].rows[c / 64].solid >> (c % 64)) & 1u, w.cells.bricks[start + c] == kCellSolid ? 1u : 0u);
    }
  }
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

// The light along a ray read the plain way: a two-level walk with the general cell walker of
// base, the cell codes, and every filled lane of every packet of a cell, with the early exit
// after each packet.
float cast_through_packets(const CollisionWorld& w, const Vec3& o, const Vec3& d) {
  using base::utility::Dda;
  float transmission = 1.0f;
  const Vec3 ob = (Vec3(w.offset) + o * base::types::kVoxelsPerUnit) * 0.125f;
  const Vec3 push = 0.01f * d;
  const Vec3 inv = 1.0f / d;
  // The light of cell c of the brick whose codes start at `start`, or nothing to go on.
  const auto cell = [&](std::uint32_t start, const IVec3& c) -> std::optional<float> {
    const std::uint32_t code = w.cells.bricks[start + static_cast<std::uint32_t>(c.x + 8 * c.y + 64 * c.z)];
    if ((code & kCellSolid) != 0) return 0.0f;
    if (code < kCellLeaves) return std::nullopt;
    for (std::uint32_t i = code - kCellLeaves;; ++i) {
      const LeafPacket& p = w.packets[i];
      for (int l = 0; l < 8; ++l) {
        if (p.radius[l] == 0.0f) continue;
        const float qx = (p.x[l] - push.x) - o.x, qy = (p.y[l] - push.y) - o.y, qz = (p.z[l] - push.z) - o.z;
        const float proj = (d.x * qx + d.y * qy) + d.z * qz;
        const float dist2 = ((qx * qx + qy * qy) + qz * qz) - proj * proj;
        const float r2 = p.radius[l] * p.radius[l];
        if (proj > 0.0f && dist2 < r2) transmission *= 1.0f - 0.8f * (1.0f - dist2 / r2);
      }
      if (transmission < 0.1f) return 0.0f;
      if (!p.more) return std::nullopt;
    }
  };
  Dda bricks = Dda::new_inv_dir(ob, d, inv);
  float entry = 0.0f;
  for (;;) {
    const IVec3 b = bricks.cell;
    bricks.advance();
    if (!w.cells.contains_brick(b)) return transmission;
    const std::uint32_t start = w.cells.brick_start(b);
    if (start != libvirid::brickmap::kNoBrick) {
      // Entered a hair past the brick's face, so the first cell is the brick's own.
      const Vec3 local = ((entry * 1.00001f) * d + ob - Vec3(b)) * 8.0f;
      // A brick entered at an infinite parameter (a direction component far below 1e-38) ends
      // the walk.
      if (!std::isfinite(local.x) || !std::isfinite(local.y) || !std::isfinite(local.z)) return transmission;
      Dda walk = Dda::new_inv_dir(local, d, inv);
      for (;;) {
        const IVec3 c = walk.cell;
        walk.advance();
        if (c.x < 0 || c.x > 7 || c.y < 0 || c.y > 7 || c.z < 0 || c.z > 7) break;
        if (const std::optional<float> end = cell(start, c)) return *end;
      }
    }
    entry = bricks.t;
  }
}

// A 24³ world of scattered concrete and leaves of many sizes, some heaped in one cell.
struct CrowdedWorld {
  Terrain terrain = air(24);
  libvirid::garden::Garden garden;
};

CrowdedWorld crowded_world(std::uint64_t seed, std::size_t leaves) {
  CrowdedWorld c;
  base::random::Rng rng(seed);
  for (int i = 0; i < 100; ++i)
    c.terrain(base::utility::random_index(rng, 24), base::utility::random_index(rng, 24),
              base::utility::random_index(rng, 24)) = TerrainCell::Concrete;
  c.garden = garden_with(0.6f, {}, 24);
  libvirid::plant::species::Species& s = *c.garden.species.get(0);
  for (std::size_t i = 0; i < leaves; ++i) {
    const Vec3 at = i % 5 == 0 ? voxel_centre(IVec3(12)) + Vec3(base::utility::random_range(rng, -0.1f, 0.1f))
                               : Vec3(base::utility::random_range(rng, 0.0f, 7.68f),
                                      base::utility::random_range(rng, 0.0f, 7.68f),
                                      base::utility::random_range(rng, 0.0f, 7.68f));
    s.leaves.push_back(leaf_at(at));
  }
  return c;
}

TEST(LeafLightRaycast, CastMatchesTheCellsAndPacketsForRandomRays) {
  const CrowdedWorld c = crowded_world(11, 400);
  const CollisionWorld w = CollisionWorld::build(c.terrain, c.garden);
  std::size_t crowded = 0;  // cells of more than one packet
  for (const LeafPacket& p : w.packets) crowded += p.more ? 1 : 0;
  ASSERT_GT(crowded, 0u);
  base::random::Rng rng(5);
  std::size_t shaded = 0;
  for (int i = 0; i < 4000; ++i) {
    const Vec3 o(base::utility::random_range(rng, -0.5f, 8.2f), base::utility::random_range(rng, -0.5f, 8.2f),
                 base::utility::random_range(rng, -0.5f, 8.2f));
    // Directions of the sample table's lengths, and the voxel centre of the heap now and then.
    Vec3 d(base::utility::random_range(rng, -1.0f, 1.0f), base::utility::random_range(rng, -1.0f, 1.0f),
           base::utility::random_range(rng, -1.0f, 1.0f));
    if (i % 7 == 0) d = voxel_centre(IVec3(12)) - o;
    d *= base::utility::random_range(rng, 0.14f, 1.0f) / glm::length(d);
    const float expected = cast_through_packets(w, o, d);
    ASSERT_EQ(w.raycast(o, d), expected) << i;
    shaded += expected > 0.0f && expected < 1.0f ? 1 : 0;
  }
  EXPECT_GT(shaded, 50u);
}

TEST(LeafLightRaycast, CastMatchesTheCellsAndPacketsAlongAxesTiesAndTinyComponents) {
  // Directions whose walk parameters are infinite (a zero component), tie (equal components), or
  // are infinity × 0 (a component so small that 1 / d overflows, from a start on a cell face):
  // the cast must walk the same cells as the plain walker from starts on faces, edges and corners.
  const CrowdedWorld c = crowded_world(11, 400);
  const CollisionWorld w = CollisionWorld::build(c.terrain, c.garden);
  ASSERT_EQ(w.offset, IVec3(0));
  constexpr float kTiny = 1e-39f;  // 1 / kTiny is infinite
  const std::vector<Vec3> directions = {
      {0, 1, 0},          {-1, 0, 0},       {0, 0, 1},           {0.6f, 0.8f, 0},         {0.5f, 0.5f, 0.5f},
      {-0.5f, 0.5f, -0.5f}, {kTiny, 0.6f, 0.8f}, {-kTiny, 0.6f, 0.8f}, {0.6f, -kTiny, -0.8f}, {0.8f, 0.6f, kTiny},
      {0.7f, 1e-30f, -0.7f}, {-kTiny, 1, -kTiny}};
  // Starts at 0 on some axes lie on cell and brick faces; the heap's centre is crowded.
  const std::vector<Vec3> origins = {{0, 1.5f, 2.5f}, {0, 0, 3.3f}, {0, 0, 0}, {2.9f, 0, 0}, {3.84f, 3.84f, 3.84f},
                                     voxel_centre(IVec3(12)), {1.1f, 2.2f, 0}};
  std::size_t shaded = 0;
  for (const Vec3& o : origins)
    for (const Vec3& d : directions) {
      const float expected = cast_through_packets(w, o, d);
      EXPECT_EQ(w.raycast(o, d), expected) << o.x << ' ' << o.y << ' ' << o.z << " along " << d.x << ' ' << d.y << ' '
                                           << d.z;
      shaded += expected < 1.0f ? 1 : 0;
    }
  EXPECT_GT(shaded, 10u);
}

// FNV-1a over raw bytes: a fingerprint of a build or of a run of light values.
struct Fingerprint {
  std::uint64_t h = 14695981039346656037ull;
  template <typename T>
  void add(const T& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(T); ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

TEST(LeafLightWorld, BuildAndLightOfACrowdedWorldAreUnchanged) {
  // The codes, the packets and the light along many rays of a crowded world, pinned bit for bit:
  // the light of a garden must not move when the build or the cast are reworked.
  const CrowdedWorld c = crowded_world(11, 400);
  const CollisionWorld w = CollisionWorld::build(c.terrain, c.garden);
  Fingerprint world;
  for (const std::uint32_t code : w.cells.bricks) world.add(code);
  for (const LeafPacket& p : w.packets) {
    world.add(p.x);
    world.add(p.y);
    world.add(p.z);
    world.add(p.radius);
    world.add(p.more);
  }
  Fingerprint light;
  base::random::Rng rng(21);
  for (int i = 0; i < 4000; ++i) {
    const Vec3 o(base::utility::random_range(rng, -0.5f, 8.2f), base::utility::random_range(rng, -0.5f, 8.2f),
                 base::utility::random_range(rng, -0.5f, 8.2f));
    Vec3 d(base::utility::random_range(rng, -1.0f, 1.0f), base::utility::random_range(rng, -1.0f, 1.0f),
           base::utility::random_range(rng, -1.0f, 1.0f));
    d *= base::utility::random_range(rng, 0.14f, 1.0f) / glm::length(d);
    light.add(w.raycast(o, d));
  }
  for (int i = 0; i < 50; ++i) {
    const Vec3 p(base::utility::random_range(rng, 0.0f, 7.68f), base::utility::random_range(rng, 0.0f, 7.68f),
                 base::utility::random_range(rng, 0.0f, 7.68f));
    const LightAmount a = w.light_amount2(p, 20, rng);
    light.add(a.direction);
    light.add(a.total);
    light.add(a.max_intensity);
  }
  EXPECT_EQ(world.h, 2033879224459668192u);
  EXPECT_EQ(light.h, 1831969589559059018u);
}

TEST(LeafLightRaycast, EmptyLanesNeverShade) {
  // A unit ray aimed at the world origin, for which the lane test of an empty lane (centre 0,
  // radius 0) rounds to a negative squared distance: a lane counted as a hit would darken it.
  const Vec3 o(1.649f, 1.691f, 1.611f);
  const Vec3 d(-0.576770842f, -0.591461182f, -0.563479543f);
  const CollisionWorld w = CollisionWorld::build(air(16), garden_with(0.1f, {voxel_centre(IVec3(5))}));
  ASSERT_EQ(base::types::world_to_voxel(o), IVec3(5));
  EXPECT_EQ(w.raycast(o, d), 1.0f);
}

TEST(LeafLightWorld, RebuildInPlaceGivesTheWorldOfAFreshBuild) {
  // From a crowded world to a sparse one and back: nothing of the last build may remain.
  const CrowdedWorld big = crowded_world(3, 600), small = crowded_world(4, 40);
  CollisionWorld w = CollisionWorld::build(big.terrain, big.garden);
  for (const CrowdedWorld* c : {&small, &big}) {
    w.rebuild(c->terrain, c->garden);
    const CollisionWorld fresh = CollisionWorld::build(c->terrain, c->garden);
    ASSERT_EQ(w.cells.bricks, fresh.cells.bricks);
    ASSERT_EQ(w.packets.size(), fresh.packets.size());
    for (std::size_t i = 0; i < w.packets.size(); ++i) {
      EXPECT_EQ(w.packets[i].x, fresh.packets[i].x);
      EXPECT_EQ(w.packets[i].y, fresh.packets[i].y);
      EXPECT_EQ(w.packets[i].z, fresh.packets[i].z);
      EXPECT_EQ(w.packets[i].radius, fresh.packets[i].radius);
      EXPECT_EQ(w.packets[i].more, fresh.packets[i].more);
    }
    base::random::Rng rng(9);
    for (int i = 0; i < 500; ++i) {
      const Vec3 o(base::utility::random_range(rng, 0.0f, 7.68f), base::utility::random_range(rng, 0.0f, 7.68f),
                   base::utility::random_range(rng, 0.0f, 7.68f));
      const Vec3 d = glm::normalize(Vec3(base::utility::random_range(rng, -1.0f, 1.0f), 0.5f,
                                         base::utility::random_range(rng, -1.0f, 1.0f)));
      ASSERT_EQ(w.raycast(o, d), fresh.raycast(o, d));
    }
  }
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
