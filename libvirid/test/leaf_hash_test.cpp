#include "libvirid/leaf_hash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "base/test/log_capture.hpp"
#include "libvirid/test/light_fixtures.hpp"
#include "libvirid/utility.hpp"

namespace {

using namespace light_fixtures;
using libvirid::leaf_hash::CollisionWorld;
using libvirid::leaf_hash::Occluder;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::size_t element(const CollisionWorld& w, const IVec3& voxel) { return w.density.element_of(voxel + w.offset); }

TEST(BucketLightWorld, RegistersOnlyExposedTerrain) {
  // A 3 × 3 × 3 block of concrete in the middle of the world: its core is hidden; a concrete cell
  // on the border of the terrain array counts as exposed (outside is Air).
  Terrain t = air(16);
  for (std::size_t x = 4; x < 7; ++x)
    for (std::size_t y = 4; y < 7; ++y)
      for (std::size_t z = 4; z < 7; ++z) t(x, y, z) = TerrainCell::Concrete;
  t(0, 0, 0) = TerrainCell::Concrete;
  t(1, 0, 0) = TerrainCell::Concrete;
  t(0, 1, 0) = TerrainCell::Concrete;
  t(0, 0, 1) = TerrainCell::Concrete;
  const CollisionWorld w = CollisionWorld::from_garden(garden_with(0.1f, {}), t);
  EXPECT_TRUE(w.list(element(w, IVec3(5, 5, 5))).empty());
  EXPECT_EQ(w.density.elements[element(w, IVec3(5, 5, 5))], 0.0f);
  ASSERT_EQ(w.list(element(w, IVec3(4, 5, 5))).size(), 1u);
  EXPECT_EQ(w.occluders[w.list(element(w, IVec3(4, 5, 5)))[0]].kind, Occluder::Kind::Solid);
  EXPECT_EQ(w.list(element(w, IVec3(0, 0, 0))).size(), 1u);
  EXPECT_EQ(w.occluders.size(), 26u + 4u);
}

TEST(BucketLightWorld, PassingTerrainBecomesBoxesAndLeavesShareTheirDensity) {
  Terrain t = air(16);
  t(2, 0, 2) = TerrainCell::Soil;
  t(3, 0, 2) = TerrainCell::Walkway;
  t(4, 0, 2) = TerrainCell::BeamY;
  const CollisionWorld w = CollisionWorld::from_garden(garden_with(0.2f, {voxel_centre(IVec3(8))}), t);
  ASSERT_EQ(w.occluders.size(), 4u);
  EXPECT_EQ(w.occluders[0].kind, Occluder::Kind::Box);
  EXPECT_EQ(w.occluders[0].loss, 0.0f);
  EXPECT_EQ(w.occluders[1].loss, 0.5f);
  EXPECT_NEAR(w.occluders[1].box.min.y, 0.16f, 1e-6f);
  EXPECT_EQ(w.occluders[2].loss, 1.0f);
  EXPECT_EQ(w.density.elements[element(w, IVec3(2, 0, 2))], 1000.0f);
  EXPECT_EQ(w.occluders[3].kind, Occluder::Kind::Leaf);
  EXPECT_EQ(w.occluders[3].opacity, 0.5f);
  EXPECT_FLOAT_EQ(w.density.elements[element(w, IVec3(8))], 0.1f * 0.1f * 3.14f * 0.5f / 0.1024f * 0.2f);
  EXPECT_THAT(std::vector<std::uint32_t>(w.list(element(w, IVec3(8))).begin(), w.list(element(w, IVec3(8))).end()),
              ElementsAre(3u));
}

TEST(BucketLightWorld, CastersDifferOnSolidsAndLeaves) {
  // A leaf two cells ahead of the origin, then solid concrete on a wall with air behind it.
  Terrain t = air(16);
  t(6, 2, 2) = TerrainCell::Concrete;
  const Vec3 origin = voxel_centre(IVec3(1, 2, 2));
  const CollisionWorld w = CollisionWorld::from_garden(garden_with(0.1f, {voxel_centre(IVec3(2, 2, 2))}), t);
  std::vector<std::uint32_t> stamps(w.occluders.size(), 0);
  // raycast tests exactly only three cells and then walks the density grid; the wall's density
  // of 1000 ends the ray. Its leaf attenuates once: 1 − 0.5.
  EXPECT_EQ(w.raycast(origin, Vec3(1, 0, 0)), 0.0f);
  EXPECT_FLOAT_EQ(w.raycast(origin, Vec3(0, 0, 1)), 1.0f);
  EXPECT_EQ(w.raycast_no_alloc(origin, Vec3(1, 0, 0), stamps, 1), 0.0f);
  // Without the wall: the leaf once in either caster.
  const CollisionWorld open = CollisionWorld::from_garden(garden_with(0.1f, {voxel_centre(IVec3(2, 2, 2))}), air(16));
  std::vector<std::uint32_t> open_stamps(open.occluders.size(), 0);
  EXPECT_FLOAT_EQ(open.raycast(origin, Vec3(1, 0, 0)), 0.5f);
  EXPECT_FLOAT_EQ(open.raycast_no_alloc(origin, Vec3(1, 0, 0), open_stamps, 1), 0.5f);
  // The same ray id again: the stamp says the leaf has already been met.
  EXPECT_FLOAT_EQ(open.raycast_no_alloc(origin, Vec3(1, 0, 0), open_stamps, 1), 1.0f);
  // From the leaf's own centre: not attenuated by it.
  EXPECT_FLOAT_EQ(open.raycast(voxel_centre(IVec3(2, 2, 2)), Vec3(1, 0, 0)), 1.0f);
  EXPECT_FLOAT_EQ(open.raycast_no_alloc(voxel_centre(IVec3(2, 2, 2)), Vec3(1, 0, 0), open_stamps, 2), 1.0f);
}

TEST(BucketLightWorld, SolidInTheFirstCellsIsIgnoredByTheDensityCaster) {
  Terrain t = air(16);
  t(2, 2, 2) = TerrainCell::Concrete;
  const CollisionWorld w = CollisionWorld::from_garden(garden_with(0.1f, {}), t);
  std::vector<std::uint32_t> stamps(w.occluders.size(), 0);
  const Vec3 origin = voxel_centre(IVec3(1, 2, 2));
  // The concrete is the second cell: an exact-test cell, where Solid counts for nothing.
  EXPECT_EQ(w.raycast(origin, Vec3(1, 0, 0)), 1.0f);
  EXPECT_EQ(w.raycast_no_alloc(origin, Vec3(1, 0, 0), stamps, 1), 0.0f);
}

class LightingBenchmark : public base::test::LogCapture {};

TEST_F(LightingBenchmark, PrintsThreeSumsAndLogsSixTimers) {
  struct Case {
    const char* what;
    libvirid::garden::Garden garden;
    const char* line;
  };
  const Case cases[] = {
      {"no leaves", garden_with(0.1f, {}), "New sum:0.0"},
      // A lone leaf in open air: every ray passes, so each leaf adds 0.8 + 0.2.
      {"one open leaf", garden_with(0.1f, {voxel_centre(IVec3(8, 10, 8))}), "New sum:1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::random::seed_thread(5);
    std::ostringstream out;
    const std::size_t before = lines().size();
    libvirid::leaf_hash::benchmark_lighting(c.garden, air(16), out);
    EXPECT_EQ(out.str(), std::string(c.line) + "\n" + c.line + "\n" + c.line + "\n");
    const std::vector<std::string> records = lines();
    ASSERT_EQ(records.size(), before + 6);
    const char* names[] = {"old init took ", "new init  took ", "old rt took ",
                           "old rt2 took ",  "new rt took ",    "ray generation took "};
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_THAT(records[before + i], HasSubstr(names[i]));
      EXPECT_THAT(records[before + i], HasSubstr("libvirid::utility"));
      EXPECT_THAT(records[before + i], EndsWith("ms"));
    }
  }
}

TEST(TimerGuard, WritesMillisecondsInTheirShortestForm) {
  using libvirid::utility::TimerGuard;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  EXPECT_EQ(TimerGuard::message("old init", milliseconds(3)), "old init took 3ms");
  EXPECT_EQ(TimerGuard::message("new init ", microseconds(12500)), "new init  took 12.5ms");
  EXPECT_EQ(TimerGuard::message("x", std::chrono::seconds(2) + microseconds(250)), "x took 2000.25ms");
}

}  // namespace
