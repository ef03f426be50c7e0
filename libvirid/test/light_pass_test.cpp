/*
 * Checks the leaf, bud and moss light passes against a CollisionWorld built from a hand-set
 * terrain and a garden made by light_fixtures. The tests cover organs in the open and inside a
 * concrete shell, moss read at its cell's lower corner, and equal results under one and eight TBB
 * threads. They also check that organs with a non-finite position get an empty LightAmount, with
 * one log line per pass. Each test builds the world once and then calls the passes on it. The
 * world is only read by the passes, so one world serves every call in a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <tbb/task_arena.h>

#include "base/test/log_capture.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/plant/bud.hpp"
#include "libvirid/plant/leaf.hpp"
#include "libvirid/test/light_fixtures.hpp"

namespace {

using namespace light_fixtures;
using libvirid::leaf_hash2::CollisionWorld;
using libvirid::leaf_hash2::LightAmount;
using ::testing::HasSubstr;

// Quiet NaN, put into leaf and bud positions to reach the passes' non-finite branch.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A bud transform with identity rotation and translation p: glm stores matrices by column, so m[3]
// is the translation column.
base::types::Mat4 at(const Vec3& p) {
  base::types::Mat4 m(1.0f);
  m[3] = glm::vec4(p, 1.0f);
  return m;
}

TEST(LightPasses, TinyGardenLightByHand) {
  // Leaf 0 stands in the open above everything else (even a flat sky ray meets nothing), leaf 1
  // inside a concrete shell.
  Terrain t = air(16);
  // Walls in leaf 1's voxel on all 26 sides, so no ray leaving it can reach the sky.
  enclose(t, IVec3(8, 4, 8));
  // Leaves of diameter 0.1; leaf 0 sits at voxel (3, 14, 3), near the top of the 16-high box.
  const libvirid::garden::Garden g = garden_with(0.1f, {voxel_centre(IVec3(3, 14, 3)), voxel_centre(IVec3(8, 4, 8))});
  const CollisionWorld w = CollisionWorld::build(t, g);
  // One result per leaf, in the species' leaf order, so index 0 and 1 follow the centres given
  // above.
  const std::vector<LightAmount> leaves = libvirid::plant::leaf::calculate_light(*g.species.get(0), w, 11);
  ASSERT_EQ(leaves.size(), 2u);
  // A total of exactly 1 means every sample reached the sky; the peak intensity is only bounded
  // from below.
  EXPECT_FLOAT_EQ(leaves[0].total, 1.0f);
  EXPECT_GT(leaves[0].max_intensity, 0.3f);
  // The shell stops every sample, so total and peak are exactly 0 and the direction falls back to
  // +y.
  EXPECT_EQ(leaves[1].total, 0.0f);
  EXPECT_EQ(leaves[1].max_intensity, 0.0f);
  EXPECT_EQ(leaves[1].direction, Vec3(0, 1, 0));

  // Probe rays of a bud in the open all pass: the sums cancel and the bud looks straight up;
  // in the shell they all stop, which also leaves only the upward part.
  const std::vector<base::types::Mat4> buds = {at(voxel_centre(IVec3(12, 14, 12))), at(voxel_centre(IVec3(8, 4, 8)))};
  // Buds are passed as bare transforms rather than through the garden, one result per transform.
  const std::vector<LightAmount> bud_light = libvirid::plant::bud::calculate_light(w, buds, 11);
  ASSERT_EQ(bud_light.size(), 2u);
  EXPECT_FLOAT_EQ(bud_light[0].total, 1.0f);
  EXPECT_EQ(bud_light[0].direction, Vec3(0, 1, 0));
  EXPECT_EQ(bud_light[1].total, 0.0f);
  EXPECT_EQ(bud_light[1].direction, Vec3(0, 1, 0));
}

// The block covers voxels 4 … 6 on each axis, so its top face is at y = 7. The lower corner of
// cell (5, 7, 5) lies on that face, in the air above it, while the corner of (5, 5, 5) lies inside
// the concrete.
TEST(LightPasses, MossSamplesTheLowerCornerOfItsCell) {
  // Moss on top of a concrete block (voxels 4 … 6) sees the sky; moss whose corner lies inside
  // the block does not.
  Terrain t = air(16);
  for (std::size_t x = 4; x < 7; ++x)
    for (std::size_t y = 4; y < 7; ++y)
      for (std::size_t z = 4; z < 7; ++z) t(x, y, z) = TerrainCell::Concrete;
  // A garden with no leaves: the world holds only terrain, so only the block can shade the moss.
  const CollisionWorld w = CollisionWorld::build(t, garden_with(0.1f, {}));
  libvirid::moss::Species moss;
  moss.chunks[IVec3(5, 7, 5)] = libvirid::moss::Moss::planted();
  moss.chunks[IVec3(5, 5, 5)] = libvirid::moss::Moss::planted();
  // cell_keys is expected to return keys sorted, (5, 5, 5) before (5, 7, 5), and the light results
  // follow that order.
  const std::vector<IVec3> cells = moss.cell_keys();
  ASSERT_EQ(cells, (std::vector<IVec3>{IVec3(5, 5, 5), IVec3(5, 7, 5)}));
  const std::vector<libvirid::moss::CellLight> light = moss.calculate_light(w, cells, 3);
  ASSERT_EQ(light.size(), 2u);
  EXPECT_EQ(light[0].total, 0.0f);
  EXPECT_EQ(light[0].max_intensity, 0.0f);
  EXPECT_FLOAT_EQ(light[1].total, 1.0f);
  EXPECT_GT(light[1].max_intensity, 0.3f);
}

// Column heights are 2 + (7x + 3z) mod 5, so they run from 2 to 6 voxels. For example x = 1, z = 1
// gives 10 mod 5 = 0, a height of 2.
TEST(LightPasses, ResultsDoNotDependOnTheNumberOfThreads) {
  // A crowded little garden over uneven terrain: many rays end part-way.
  Terrain t = air(32);
  for (std::size_t x = 0; x < 32; ++x)
    for (std::size_t z = 0; z < 32; ++z)
      for (std::size_t y = 0; y < 2 + (x * 7 + z * 3) % 5; ++y) t(x, y, z) = TerrainCell::Concrete;
  libvirid::garden::Garden g = garden_with(0.25f, {}, 32);
  std::vector<base::types::Mat4> buds;
  libvirid::moss::Species moss;
  // Each coordinate wraps at a different period (250, 70, and (37i) mod 300), scattering 300
  // points. Each point gets a leaf, a bud 0.1 above it and a moss cell at its voxel. Points
  // sharing a voxel collapse into one moss key.
  for (int i = 0; i < 300; ++i) {
    const Vec3 p(1.0f + 0.029f * static_cast<float>(i % 250), 0.7f + 0.011f * static_cast<float>(i % 70),
                 1.0f + 0.023f * static_cast<float>((i * 37) % 300));
    g.species.get(0)->leaves.push_back(leaf_at(p));
    buds.push_back(at(p + Vec3(0.0f, 0.1f, 0.0f)));
    moss.chunks[base::types::world_to_voxel(p)] = libvirid::moss::Moss::planted();
  }
  const CollisionWorld w = CollisionWorld::build(t, g);
  const std::vector<IVec3> cells = moss.cell_keys();
  struct Run {
    std::vector<LightAmount> leaves, buds;
    std::vector<libvirid::moss::CellLight> moss;
  };
  const auto run_on = [&](int threads) {
    Run r;
    // The arena caps concurrency at `threads`, and execute runs all three passes inside it, so any
    // parallel loops within them use that limit.
    tbb::task_arena arena(threads);
    arena.execute([&] {
      r.leaves = libvirid::plant::leaf::calculate_light(*g.species.get(0), w, 99);
      r.buds = libvirid::plant::bud::calculate_light(w, buds, 99);
      r.moss = moss.calculate_light(w, cells, 99);
    });
    return r;
  };
  const Run one = run_on(1);
  const Run eight = run_on(8);
  // Exact equality, not a tolerance: the passes must give bit-identical results however the work
  // is split.
  EXPECT_EQ(one.leaves, eight.leaves);
  EXPECT_EQ(one.buds, eight.buds);
  ASSERT_EQ(one.moss.size(), eight.moss.size());
  for (std::size_t i = 0; i < one.moss.size(); ++i) {
    EXPECT_EQ(one.moss[i].total, eight.moss[i].total) << i;
    EXPECT_EQ(one.moss[i].max_intensity, eight.moss[i].max_intensity) << i;
  }
  // The garden is shaded in places: the comparison is not between uniform results.
  float lo = 1.0f, hi = 0.0f;
  for (const LightAmount& la : one.leaves) {
    lo = std::fmin(lo, la.total);
    hi = std::fmax(hi, la.total);
  }
  EXPECT_LT(lo, 0.5f);
  EXPECT_GT(hi - lo, 0.3f);
}

// LogCapture collects log output for text() and lines().
class LightPassesLog : public base::test::LogCapture {};

TEST_F(LightPassesLog, OrgansWithoutAFinitePositionGetNoLightAndAreLoggedOnce) {
  // Three leaves: one finite, one all NaN, and one with only y NaN, so a single non-finite
  // component is enough to be skipped.
  libvirid::garden::Garden g = garden_with(0.1f, {voxel_centre(IVec3(3)), Vec3(kNaN), Vec3(1.0f, kNaN, 1.0f)});
  const CollisionWorld w = CollisionWorld::build(air(16), g);
  const std::vector<LightAmount> leaves = libvirid::plant::leaf::calculate_light(*g.species.get(0), w, 5);
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_GT(leaves[0].total, 0.9f);
  // The non-finite leaves must get exactly a default-constructed LightAmount.
  EXPECT_EQ(leaves[1], LightAmount{});
  EXPECT_EQ(leaves[2], LightAmount{});
  const std::vector<base::types::Mat4> buds = {at(Vec3(kNaN))};
  EXPECT_EQ(libvirid::plant::bud::calculate_light(w, buds, 5)[0], LightAmount{});
  // Each pass logs one line carrying its count of skipped organs.
  EXPECT_THAT(text(), HasSubstr("2 leaves with a position that is not finite got no light"));
  EXPECT_THAT(text(), HasSubstr("1 buds with a position that is not finite got no light"));
  EXPECT_EQ(lines().size(), 3u);  // the build's record, then one per pass
}

}  // namespace
