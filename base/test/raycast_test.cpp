#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/utility.hpp"

namespace {

using base::Array3;
using base::terrain_cell::TerrainCell;
using base::utility::Dda;
using base::utility::intersect_ray_aabb_t;
using base::utility::Ray;
using base::utility::raycast_terrain;

constexpr float kInf = std::numeric_limits<float>::infinity();

Array3<TerrainCell> grid(int nx, int ny, int nz) {
  return Array3<TerrainCell>({static_cast<std::size_t>(nx), static_cast<std::size_t>(ny), static_cast<std::size_t>(nz)},
                             TerrainCell::Air);
}

void expect_vec(const glm::vec3& got, const glm::vec3& want, float eps = 1e-5f) {
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], eps) << "axis " << a;
}

TEST(RaycastTerrain, DownwardRayHitsTheTopOfTheBoxBelow) {
  struct Case {
    const char* what;
    TerrainCell cell;
    glm::ivec3 voxel;
    float distance;
    glm::vec3 position;
  };
  const Case cases[] = {
      {"soil", TerrainCell::Soil, {0, 0, 0}, 0.68f, {0.16f, 0.32f, 0.16f}},
      {"walkway in the voxel below", TerrainCell::Walkway, {0, 0, 0}, 0.68f, {0.16f, 0.32f, 0.16f}},
      {"walkway one voxel up", TerrainCell::Walkway, {0, 1, 0}, 0.36f, {0.16f, 0.64f, 0.16f}},
  };
  for (const Case& c : cases) {
    auto cells = grid(1, 4, 1);
    cells(c.voxel.x, c.voxel.y, c.voxel.z) = c.cell;
    const auto hit = raycast_terrain(cells, Ray{{0.16f, 1.0f, 0.16f}, {0, -1, 0}}, 10.0f);
    ASSERT_TRUE(hit) << c.what;
    EXPECT_NEAR(hit->distance, c.distance, 1e-5f) << c.what;
    expect_vec(hit->position, c.position);
    EXPECT_EQ(hit->voxel, c.voxel) << c.what;
    EXPECT_EQ(hit->normal, glm::vec3(0, 1, 0)) << c.what;
  }
}

TEST(RaycastTerrain, StartInsideASolidVoxel) {
  auto cells = grid(2, 2, 2);
  cells(1, 1, 1) = TerrainCell::Concrete;
  const glm::vec3 origin(0.5f, 0.5f, 0.5f);
  const auto hit = raycast_terrain(cells, Ray{origin, {1, 0, 0}}, 10.0f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->distance, 0.0f);
  EXPECT_EQ(hit->position, origin);
  EXPECT_EQ(hit->voxel, glm::ivec3(1, 1, 1));
  EXPECT_EQ(hit->normal, glm::vec3(0, 1, 0));
}

TEST(RaycastTerrain, PassesBelowABeamAndStopsAtWalls) {
  auto cells = grid(4, 1, 1);
  cells(1, 0, 0) = TerrainCell::BeamZ;
  // The beam spans the voxel centre's height +- 0.0515; this ray runs 0.01 above the voxel's corner.
  EXPECT_FALSE(raycast_terrain(cells, Ray{{0.0f, 0.01f, 0.16f}, {1, 0, 0}}, 10.0f));
  const auto through_beam = raycast_terrain(cells, Ray{{0.0f, 0.16f, 0.16f}, {1, 0, 0}}, 10.0f);
  ASSERT_TRUE(through_beam);
  EXPECT_EQ(through_beam->voxel, glm::ivec3(1, 0, 0));
  EXPECT_EQ(through_beam->normal, glm::vec3(-1, 0, 0));
  EXPECT_NEAR(through_beam->distance, 0.32f + 0.16f - 0.02725f, 1e-5f);
}

TEST(RaycastTerrain, MissesCases) {
  auto cells = grid(4, 4, 4);
  cells(3, 0, 0) = TerrainCell::Concrete;
  // Pointing down over Air stops at y = -1 even though nothing limits the walk.
  EXPECT_FALSE(raycast_terrain(cells, Ray{{0.16f, 0.1f, 0.16f}, {0, -1, 0}}, kInf));
  // Leaves the grid through x = nx and walks on to the limit without a test.
  EXPECT_FALSE(raycast_terrain(cells, Ray{{0.16f, 0.5f, 0.16f}, {1, 0, 0}}, 1e9f));
  // A negative or NaN limit finds nothing, even inside a solid voxel.
  EXPECT_FALSE(raycast_terrain(cells, Ray{{1.0f, 0.1f, 0.1f}, {1, 0, 0}}, -1.0f));
  EXPECT_FALSE(raycast_terrain(cells, Ray{{1.0f, 0.1f, 0.1f}, {1, 0, 0}}, std::nanf("")));
  // A zero direction with an unbounded limit ends instead of walking forever.
  EXPECT_FALSE(raycast_terrain(cells, Ray{{0.1f, 0.5f, 0.1f}, {0, 0, 0}}, kInf));
}

TEST(RaycastTerrain, MaxDistanceCountsVoxelEdges) {
  auto cells = grid(8, 1, 1);
  cells(3, 0, 0) = TerrainCell::Concrete;
  const Ray ray{{0.16f, 0.16f, 0.16f}, {1, 0, 0}};
  // The walk enters voxel 3 at 2.5 voxel edges.
  EXPECT_FALSE(raycast_terrain(cells, ray, 2.4f));
  EXPECT_TRUE(raycast_terrain(cells, ray, 2.5f));
  // Limit 0 tests the start voxel only.
  cells(0, 0, 0) = TerrainCell::Concrete;
  EXPECT_TRUE(raycast_terrain(cells, ray, 0.0f));
}

TEST(RaycastTerrain, NegativeZeroDirectionDoesNotStepAlongItsAxis) {
  // From a point exactly on a y and z boundary, with -0.0 for y and z, the walk must go along x.
  Dda dda = Dda::new_inv_dir({0.5f, 1.0f, 1.0f}, {1, -0.0f, -0.0f}, 1.0f / glm::vec3(1, -0.0f, -0.0f));
  EXPECT_FALSE(std::isnan(dda.t_max.y));
  EXPECT_FALSE(std::isnan(dda.t_max.z));
  for (int i = 1; i <= 3; ++i) {
    dda.advance();
    EXPECT_EQ(dda.cell, glm::ivec3(i, 1, 1));
  }
}

TEST(Dda, TiesGoToZThenY) {
  struct Case {
    glm::vec3 t_max;
    int axis;
  };
  const Case cases[] = {{{1, 1, 1}, 2}, {{1, 1, 2}, 1}, {{1, 2, 1}, 2}, {{0.5f, 1, 1}, 0}, {{1, kInf, kInf}, 0}};
  for (const Case& c : cases) {
    Dda dda;
    dda.t_max = c.t_max;
    EXPECT_EQ(dda.next_axis(), c.axis) << c.t_max.x << " " << c.t_max.y << " " << c.t_max.z;
  }
}

TEST(Dda, AdvanceEntersTheNextCellAtItsBoundary) {
  Dda dda = Dda::new_inv_dir({0.5f, 0.25f, 0.0f}, {1, 2, 0}, {1.0f, 0.5f, kInf});
  EXPECT_EQ(dda.cell, glm::ivec3(0, 0, 0));
  EXPECT_EQ(dda.t_max, glm::vec3(0.5f, 0.375f, kInf));
  dda.advance();
  EXPECT_EQ(dda.cell, glm::ivec3(0, 1, 0));
  EXPECT_EQ(dda.t, 0.375f);
  dda.advance();
  EXPECT_EQ(dda.cell, glm::ivec3(1, 1, 0));
  EXPECT_EQ(dda.t, 0.5f);
}

TEST(RaycastTerrainDeathTest, NaNDirectionIsFatal) {
  auto cells = grid(1, 1, 1);
  EXPECT_EXIT(raycast_terrain(cells, Ray{{0, 0, 0}, {std::nanf(""), 0, 0}}, 1.0f), testing::ExitedWithCode(101),
              "not a number");
}

TEST(IntersectRayAabb, Cases) {
  const base::types::Aabb3 box{{0, 0, 0}, {1, 1, 1}};
  // Entirely behind the origin.
  EXPECT_FALSE(intersect_ray_aabb_t(Ray{{2, 0.5f, 0.5f}, {1, 0, 0}}, box));
  // On the min face pointing out: the exit parameter, 0.
  const auto exit = intersect_ray_aabb_t(Ray{{0, 0.5f, 0.5f}, {-1, 0, 0}}, box);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->t, 0.0f);
  // From the side: the entry parameter and the face's outward normal.
  const auto side = intersect_ray_aabb_t(Ray{{0.5f, 0.5f, -2}, {0, 0, 2}}, box);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->t, 1.0f);
  EXPECT_EQ(side->normal, glm::vec3(0, 0, -1));
  // Passing beside the box.
  EXPECT_FALSE(intersect_ray_aabb_t(Ray{{2, 2, -2}, {0, 0, 1}}, box));
}

}  // namespace
