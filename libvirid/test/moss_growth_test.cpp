// Moss growth: the smoothed light, the density target, spreading in cell order and dying back,
// and cells on the terrain's border.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/moss_growth.hpp"
#include "libvirid/test/growth_fixtures.hpp"
#include "libvirid/test/light_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using libvirid::moss::Moss;
namespace detail = libvirid::moss::detail;

// Builds a Moss by aggregate order: density d, second field 1, light `light` and last field 0. The
// default light 0.3 is where target peaks.
Moss with_density(float d, float light = 0.3f) { return Moss{d, 1.0f, light, 0.0f}; }

// Sets the 2×2×2 block of voxels c − 1 … c on each axis, the eight voxels that share the corner
// point c.
void fill_block(libvirid::terrain::Terrain& t, const IVec3& c, TerrainCell cell) {
  for (int x = c.x - 1; x <= c.x; ++x)
    for (int y = c.y - 1; y <= c.y; ++y)
      for (int z = c.z - 1; z <= c.z; ++z) set_cell(t, {x, y, z}, cell);
}

TEST(MossTarget, PeaksAtLightPointThreeAndRisesWithHumidity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float light, h, w, target;
  };
  // Expected targets for target(light, h, w): 1 at light 0.3 with h = 1, and 0.1 with h = 0.
  // Bright and dry gives 0.1·e^−4.5. Water 0.6 gives 0, while water 0.5 (the cap) still gives 1,
  // and NaN inputs give 1.
  for (const Case& c : {Case{"damp", 0.3f, 1.0f, 0.0f, 1.0f}, Case{"dry", 0.3f, 0.0f, 0.0f, 0.1f},
                        Case{"bright and dry", 0.6f, 0.0f, 0.0f, 0.1f * std::exp(-4.5f)},
                        Case{"under water", 0.3f, 1.0f, 0.6f, 0.0f}, Case{"water at the cap", 0.3f, 1.0f, 0.5f, 1.0f},
                        Case{"nothing counted", 0.3f, nan, nan, 1.0f}}) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(detail::target(c.light, c.h, c.w), c.target, 1e-6f);
  }
}

TEST(MossUpdate, DensityMovesTowardTheTarget) {
  struct Case {
    const char* what;
    TerrainCell cell;  // of the whole block
    float moisture, water;
    float density;
  };
  // Each expected density is one update step from 0.1, moving by 0.05 of the gap to the target.
  // Damp gives 0.1 + 0.05·(1 − 0.1) = 0.145, standing water gives 0.1 + 0.05·(0 − 0.1) = 0.095,
  // and dry soil (target 0.1) stays put.
  for (const Case& c : {Case{"damp soil", TerrainCell::Soil, 1.0f, 0.0f, 0.1f + 0.05f * 0.9f},
                        Case{"dry soil", TerrainCell::Soil, 0.0f, 0.0f, 0.1f},
                        Case{"hard solids only", TerrainCell::Concrete, 0.0f, 1.0f, 0.1f + 0.05f * 0.9f},
                        Case{"standing water", TerrainCell::Air, 1.0f, 1.0f, 0.1f - 0.05f * 0.1f}}) {
    SCOPED_TRACE(c.what);
    // Reseeded per case, since update can draw random numbers for spreading.
    base::random::seed_thread(2);
    auto t = terrain(6, TerrainCell::Air, c.moisture);
    // Replaces the whole water grid with a uniform value.
    t.water = base::Array3<float>({6, 6, 6}, c.water);
    fill_block(t, {3, 3, 3}, c.cell);
    libvirid::moss::Species m;
    m.chunks[IVec3(3, 3, 3)] = with_density(0.1f);
    m.update(t);
    ASSERT_TRUE(m.chunks.contains(IVec3(3, 3, 3)));
    EXPECT_NEAR(m.chunks.at(IVec3(3, 3, 3)).density, c.density, 1e-6f);
  }
}

TEST(MossUpdate, DrownedMossDiesBackAndGoes) {
  auto t = terrain(6, TerrainCell::Air, 1.0f);
  t.water = base::Array3<float>({6, 6, 6}, 1.0f);
  libvirid::moss::Species m;
  m.chunks[IVec3(3, 3, 3)] = with_density(0.1f);
  // 0.1 · 0.95ⁿ is above 0.05 for n ≤ 13; open Air around it takes no spread.
  for (int day = 0; day < 13; ++day) m.update(t);
  ASSERT_EQ(m.chunks.size(), 1u);
  // The fourteenth update takes the density below 0.05, and the cell is removed from chunks.
  m.update(t);
  EXPECT_TRUE(m.chunks.empty());
}

// accepts_spread is asked about corner (3, 3, 3), whose block is voxels 2 … 3 on each axis. Voxel
// (2, 3, 2) is overridden with `one`.
TEST(MossSpread, AcceptsCornersThatTouchASupportOrBothSolidAndOpen) {
  struct Case {
    const char* what;
    TerrainCell fill, one;  // the block, and one voxel of it
    bool accepted;
  };
  for (const Case& c : {Case{"open air", TerrainCell::Air, TerrainCell::Air, false},
                        Case{"inside concrete", TerrainCell::Concrete, TerrainCell::Metal, false},
                        Case{"corner of concrete", TerrainCell::Air, TerrainCell::Concrete, true},
                        Case{"touches soil", TerrainCell::Air, TerrainCell::Soil, true},
                        Case{"inside soil", TerrainCell::Soil, TerrainCell::Soil, true},
                        Case{"walkway in concrete", TerrainCell::Concrete, TerrainCell::Walkway, true},
                        Case{"beam in the air", TerrainCell::Air, TerrainCell::BeamY, true}}) {
    SCOPED_TRACE(c.what);
    auto t = terrain(6, TerrainCell::Air, 0.0f);
    fill_block(t, {3, 3, 3}, c.fill);
    set_cell(t, {2, 3, 2}, c.one);
    // Expected: all Air or all hard solid (concrete and metal) is refused. A mix of solid and
    // open, any soil, a walkway or a beam is accepted.
    EXPECT_EQ(detail::accepts_spread(t, IVec3(3, 3, 3)), c.accepted);
  }
}

TEST(MossSpread, SpreadsAlongTheFaceOfASolidOnly) {
  // Concrete below y = 3, Air above: only corners at y = 3 have both.
  auto t = terrain(8, TerrainCell::Air, 1.0f);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 3; ++y)
      for (int z = 0; z < 8; ++z) set_cell(t, {x, y, z}, TerrainCell::Concrete);
  base::random::seed_thread(17);
  libvirid::moss::Species m;
  // Seed cell on the concrete's top face, with density 1.
  m.chunks[IVec3(4, 3, 4)] = with_density(1.0f);
  m.update(t);
  // Density 1 always tries; a spread cell starts at 0.051 and is first visited the next day.
  ASSERT_LE(m.chunks.size(), 2u);
  for (const auto& [c, moss] : m.chunks)
    if (c != IVec3(4, 3, 4)) {
      EXPECT_EQ(moss.density, 0.051f);
    }
  for (int day = 0; day < 40; ++day) m.update(t);
  EXPECT_GT(m.chunks.size(), 4u);
  // After 40 more days the moss covers more than four cells, yet none has left the y = 3 layer.
  for (const auto& [c, moss] : m.chunks) EXPECT_EQ(c.y, 3);
}

TEST(MossSpread, ARunIsTheSameForTheSameSeed) {
  auto t = terrain(8, TerrainCell::Soil, 1.0f);
  const auto run = [&] {
    // The seed is set inside the lambda, so both runs start from the same random state.
    base::random::seed_thread(23);
    libvirid::moss::Species m;
    m.chunks[IVec3(4, 4, 4)] = with_density(1.0f);
    for (int day = 0; day < 20; ++day) m.update(t);
    return m.chunks;
  };
  const auto a = run();
  const auto b = run();
  ASSERT_EQ(a.size(), b.size());
  // Same seed, same cells and bit-identical densities.
  for (const auto& [c, moss] : a) EXPECT_EQ(b.at(c).density, moss.density);
}

TEST(MossBorder, CellsWhoseBlockLeavesTheTerrainAreLeftAlone) {
  const int n = 6;
  auto t = terrain(static_cast<std::size_t>(n), TerrainCell::Soil, 1.0f);
  libvirid::moss::Species m;
  // Cells with a coordinate of 0 or n put part of their block outside the terrain, and (−4, 9, 2)
  // lies fully outside it.
  const std::vector<IVec3> border{{0, 3, 3}, {3, 0, 3}, {3, 3, 0}, {n, 3, 3}, {3, n, 3}, {3, 3, n}, {-4, 9, 2}};
  for (const IVec3& c : border) m.chunks[c] = with_density(0.5f);
  base::random::seed_thread(1);
  m.update(t);
  for (const IVec3& c : border) {
    ASSERT_TRUE(m.chunks.contains(c));
    EXPECT_EQ(m.chunks.at(c).density, 0.5f);
  }
  EXPECT_EQ(m.chunks.size(), border.size());  // and they do not spread
}

TEST(MossBorder, SpreadingNeverMakesABorderCell) {
  const int n = 4;
  auto t = terrain(static_cast<std::size_t>(n), TerrainCell::Soil, 1.0f);
  base::random::seed_thread(19);
  libvirid::moss::Species m;
  m.chunks[IVec3(1, 1, 1)] = with_density(1.0f);
  for (int day = 0; day < 300; ++day) m.update(t);
  // In a 4³ terrain only corners 1 … 3 on each axis have their block inside, which gives 3³ = 27
  // cells.
  EXPECT_EQ(m.chunks.size(), 27u);  // every inner point 1 … 3
  for (const auto& [c, moss] : m.chunks) {
    EXPECT_TRUE(detail::block_inside(t, c));
    // Every surviving cell stays above the 0.05 removal level.
    EXPECT_GT(moss.density, 0.05f);
  }
}

TEST(MossLight, SmoothsTowardTheSampleAndKeepsTheLatestPeak) {
  auto cells = light_fixtures::air(16);
  const auto world = libvirid::leaf_hash2::CollisionWorld::build(cells, light_fixtures::garden_with(0.1f, {}));
  libvirid::moss::Species m;
  m.chunks[IVec3(5, 7, 5)] = Moss{0.5f, 1.0f, 0.5f, 9.0f};
  // Two cells in open air: one with light 0.5 and last field 9, one with both at 0.
  m.chunks[IVec3(6, 7, 5)] = Moss{0.5f, 1.0f, 0.0f, 0.0f};
  const std::vector<IVec3> keys = m.cell_keys();
  const auto samples = m.calculate_light(world, keys, 31);
  // The updating overload, with the same integer 31, so its samples should equal those returned
  // just above.
  m.calculate_light(world, 31);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Keys are sorted, so (5, 7, 5), with light 0.5, is index 0 and (6, 7, 5) is index 1.
    const float before = i == 0 ? 0.5f : 0.0f;
    // Light is smoothed as 0.9·old + 0.1·sample, while max_intensity is replaced by the latest
    // sample.
    EXPECT_FLOAT_EQ(m.chunks.at(keys[i]).light, 0.9f * before + 0.1f * samples[i].total);
    EXPECT_EQ(m.chunks.at(keys[i]).max_intensity, samples[i].max_intensity);
  }
  EXPECT_GT(samples[0].total, 0.5f);  // open sky
}

}  // namespace
