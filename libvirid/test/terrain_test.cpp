// The garden terrain's queries on small hand-built grids.
#include <cmath>
#include <optional>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "base/utility.hpp"
#include "libvirid/terrain.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using base::types::Vec3;
using libvirid::terrain::Terrain;

Terrain terrain_with(std::initializer_list<std::pair<glm::ivec3, TerrainCell>> cells, std::size_t n = 6) {
  base::Array3<TerrainCell> grid({n, n, n}, TerrainCell::Air);
  for (const auto& [v, kind] : cells) grid(v.x, v.y, v.z) = kind;
  return Terrain(std::move(grid), base::Array3<float>({n, n, n}, 0.0f), base::Array3<float>({n, n, n}, 0.0f));
}

void expect_near(const Vec3& got, const Vec3& want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(GardenTerrain, ClosestPointOnTheBoxOfEachCellKind) {
  struct Case {
    const char* name;
    glm::ivec3 cell;
    TerrainCell kind;
    Vec3 position;
    Vec3 want;
  };
  const Case cases[] = {
      {"inside a soil cell: itself", {1, 1, 1}, TerrainCell::Soil, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
      {"above a concrete cell", {0, 0, 0}, TerrainCell::Concrete, {0.1f, 0.5f, 0.1f}, {0.1f, 0.32f, 0.1f}},
      {"walkway: upper half only", {0, 0, 0}, TerrainCell::Walkway, {0.1f, 0.1f, 0.1f}, {0.1f, 0.16f, 0.1f}},
      {"beam along x", {0, 0, 0}, TerrainCell::BeamX, {0.1f, 0.1f, 0.1f}, {0.1f, 0.1085f, 0.13275f}},
      {"beam along y", {0, 0, 0}, TerrainCell::BeamY, {0.01f, 0.1f, 0.3f}, {0.0722f, 0.1f, 0.2478f}},
      {"beam along z", {0, 0, 0}, TerrainCell::BeamZ, {0.1f, 0.3f, 0.1f}, {0.13275f, 0.2115f, 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Terrain t = terrain_with({{c.cell, c.kind}});
    const auto got = t.closest_point(c.position);
    ASSERT_TRUE(got.has_value());
    expect_near(*got, c.want, 1e-6f);
  }
  // A position inside a box gives itself bit for bit, which the bud phase compares for equality.
  const Terrain soil = terrain_with({{{1, 1, 1}, TerrainCell::Soil}});
  EXPECT_EQ(*soil.closest_point({0.5f, 0.5f, 0.5f}), Vec3(0.5f, 0.5f, 0.5f));
}

TEST(GardenTerrain, ClosestPointSearchesOnlyTheNeighbourCellsInsideTheGrid) {
  // Solid two cells away is not seen; nothing around gives none.
  const Terrain far = terrain_with({{{3, 3, 3}, TerrainCell::Concrete}});
  EXPECT_FALSE(far.closest_point({0.1f, 0.1f, 0.1f}).has_value());
  // Near the grid corner only cells with non-negative coordinates count (no out-of-range reads),
  // and positions beyond the grid find nothing.
  const Terrain corner = terrain_with({{{1, 0, 0}, TerrainCell::Metal}});
  expect_near(*corner.closest_point({0.05f, 0.05f, 0.05f}), {0.32f, 0.05f, 0.05f}, 1e-6f);
  EXPECT_FALSE(corner.closest_point({-5.0f, -5.0f, -5.0f}).has_value());
  EXPECT_FALSE(corner.closest_point({50.0f, 0.1f, 0.1f}).has_value());
  // Two boxes equally near: the one with the smaller x is visited first and wins.
  const Terrain tie = terrain_with({{{0, 1, 1}, TerrainCell::Concrete}, {{2, 1, 1}, TerrainCell::Concrete}});
  expect_near(*tie.closest_point({0.48f, 0.48f, 0.48f}), {0.32f, 0.48f, 0.48f}, 1e-6f);
  // ... and with the smaller z over a larger one.
  const Terrain tie_z = terrain_with({{{1, 1, 2}, TerrainCell::Concrete}, {{1, 1, 0}, TerrainCell::Concrete}});
  expect_near(*tie_z.closest_point({0.48f, 0.48f, 0.48f}), {0.48f, 0.48f, 0.32f}, 1e-6f);
}

TEST(GardenTerrain, ClingToWallTurnsGrowthByTheSolidsAround) {
  const Terrain empty = terrain_with({});
  // Away from every solid the shoot bends downward; the direction's length does not matter.
  expect_near(empty.cling_to_wall({0.9f, 0.9f, 0.9f}, {1, 0, 0}), {0.70710677f, -0.70710677f, 0.0f});
  expect_near(empty.cling_to_wall({0.9f, 0.9f, 0.9f}, {2, 0, 0}), {0.70710677f, -0.70710677f, 0.0f});
  // Straight up with nothing near has no way to bend: it stays up instead of becoming NaN.
  EXPECT_EQ(empty.cling_to_wall({0.9f, 0.9f, 0.9f}, {0, 1, 0}), Vec3(0, 1, 0));
  // A zero direction has no meaning: straight up rather than NaN.
  EXPECT_EQ(empty.cling_to_wall({0.9f, 0.9f, 0.9f}, {0, 0, 0}), Vec3(0, 1, 0));

  const Terrain lone = terrain_with({{{1, 1, 1}, TerrainCell::Concrete}});
  // 0.16 above the lone cell: pulled toward it.
  expect_near(lone.cling_to_wall({0.48f, 0.8f, 0.48f}, {1, 0, 0}), glm::normalize(Vec3(1.0f, -1.92f, 0.0f)));
  expect_near(lone.cling_to_wall({0.48f, 0.8f, 0.48f}, {3, 0, 0}), glm::normalize(Vec3(1.0f, -1.92f, 0.0f)));
  // Within about 0.03 of the solid with a free way up: kept.
  expect_near(lone.cling_to_wall({0.48f, 0.65f, 0.48f}, {0, 1, 0}), {0, 1, 0});
}

TEST(GardenTerrain, ClingToWallBendsAlongAFaceAhead) {
  // A wall at x = 0.64 across the path, 0.04 ahead of a position 0.05 away from it: the look-ahead
  // bends the shoot to keep 0.05 off the face, then the shoot is close enough to keep going.
  const Terrain wall = terrain_with({{{2, 1, 1}, TerrainCell::Concrete}, {{2, 2, 1}, TerrainCell::Concrete}});
  const Vec3 p{0.60f, 0.48f, 0.48f};
  const Vec3 got = wall.cling_to_wall(p, glm::normalize(Vec3(1.0f, 1.0f, 0.0f)));
  EXPECT_NEAR(glm::length(got), 1.0f, 1e-5f);
  EXPECT_GT(got.y, 0.9f);  // turned along the face it was running into
  EXPECT_FALSE(base::utility::raycast_terrain(wall.cells, {p, got}, 0.5f).has_value());
  for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(got[a]));
}

TEST(GardenTerrain, ClingToWallNearAWallTriesFromIntoTheWallOutward) {
  // A floor of solid cells under a position 0.1 above it (between the two distances): the first
  // try turns the horizontal shoot fully down into the floor, which is blocked; a free try that
  // still points down (toward the floor) wins.
  Terrain floor = terrain_with({});
  for (int x = 0; x < 6; ++x)
    for (int z = 0; z < 6; ++z) floor.cells(x, 0, z) = TerrainCell::Concrete;
  const Vec3 p{0.9f, 0.42f, 0.9f};
  const Vec3 got = floor.cling_to_wall(p, {1, 0, 0});
  EXPECT_NEAR(glm::length(got), 1.0f, 1e-5f);
  EXPECT_LT(got.y, 0.0f);
  EXPECT_GT(got.x, 0.0f);
  EXPECT_FALSE(base::utility::raycast_terrain(floor.cells, {p, got}, 0.5f).has_value());
  // Pointing straight into the near wall still gives a finite unit direction.
  const Vec3 into = floor.cling_to_wall(p, {0, -1, 0});
  EXPECT_NEAR(glm::length(into), 1.0f, 1e-5f);
}

}  // namespace
