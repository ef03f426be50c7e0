#include "game/physics/intersection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/random.hpp"
#include "base/utility.hpp"
#include "game/test/physics_worlds.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::physics::intersection::Aabb3;
using game::physics::intersection::IVec3;
using game::physics::intersection::Vec3;
using game::physics::intersection::VoxelSweep;
using game::physics::shape::Box;
using game::physics::shape::Capsule;
using game::physics::shape::Shape;
using game::test::World;
using game::test::air_world;
using game::test::fill;
using game::test::floor_world;
using game::test::kPlayer;
namespace intersection = game::physics::intersection;

TEST(Colliders, GatheredInOrderAroundTheMotion) {
  World world = air_world(8, 8, 8);
  fill(world, {0, 0, 0}, {8, 8, 8}, TerrainCell::Concrete);
  world.material(3, 1, 2) = TerrainCell::Walkway;
  world.material(4, 2, 3) = TerrainCell::BeamY;
  world.material(2, 3, 1) = TerrainCell::Air;
  const Vec3 p(1.44f, 0.80f, 1.12f);
  const Aabb3 bounds{Vec3(-0.01f), Vec3(0.01f)};

  // x 2 to 5, y 0 to 4 (the lower index -1 lies outside), z 1 to 4; x 6 and y 5 are not visited.
  std::vector<Aabb3> want;
  for (int x = 2; x <= 5; ++x)
    for (int y = 0; y <= 4; ++y)
      for (int z = 1; z <= 4; ++z)
        if (const auto box = base::terrain_cell::cell_box(world.material(x, y, z), {x, y, z})) want.push_back(*box);
  const auto got = intersection::get_colliders(p, p, bounds, world);
  ASSERT_EQ(got.size(), 4u * 5u * 4u - 1u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[0], (Aabb3{Vec3(2, 0, 1) * 0.32f, Vec3(2, 0, 1) * 0.32f + 0.32f}));
  EXPECT_EQ(got[1], (Aabb3{Vec3(2, 0, 2) * 0.32f, Vec3(2, 0, 2) * 0.32f + 0.32f}));

  // The end of the motion widens the region.
  EXPECT_EQ(intersection::get_colliders(p, p + Vec3(0.32f, 0, 0), bounds, world).size(), 5u * 5u * 4u - 1u);
}

TEST(Colliders, NothingOutsideTheGridOrInAir) {
  World world = floor_world();
  const Vec3 far(-10.0f, 5.0f, 3.0f);
  EXPECT_TRUE(intersection::get_colliders(far, far, intersection::Aabb3{Vec3(-0.1f), Vec3(0.1f)}, world).empty());
  EXPECT_EQ(intersection::sweep_voxel_shape(far, far + Vec3(0, -20, 0), kPlayer, world, true).kind,
            VoxelSweep::Kind::Clear);
  EXPECT_FALSE(intersection::intersect_voxel_shape(far, kPlayer, world));

  const Vec3 above(2.0f, 2.5f, 2.0f);  // the region ends above the floor
  EXPECT_EQ(intersection::sweep_voxel_shape(above, above + Vec3(0.3f, 0, 0), kPlayer, world, true).kind,
            VoxelSweep::Kind::Clear);
  EXPECT_FALSE(intersection::intersect_voxel_shape(above, kPlayer, world));
}

struct SweepCase {
  const char* what;
  Vec3 start;
  Vec3 delta;
  bool allow_step;
  VoxelSweep::Kind kind;
  float toi;
  Vec3 normal;
};

void expect_sweep(const World& world, const Shape& shape, const SweepCase& c) {
  SCOPED_TRACE(c.what);
  const VoxelSweep got = intersection::sweep_voxel_shape(c.start, c.start + c.delta, shape, world, c.allow_step);
  ASSERT_EQ(got.kind, c.kind);
  if (got.kind == VoxelSweep::Kind::Clear) return;
  EXPECT_NEAR(got.hit.toi, c.toi, 1e-3f);
  EXPECT_EQ(got.hit.normal, c.normal);
}

TEST(VoxelSweep, ProbesTheGround) {
  const World world = floor_world();
  const SweepCase cases[] = {
      {"0.005 above", {2, 0.32f + 0.7f + 0.005f, 2}, {0, -0.01f, 0}, false, VoxelSweep::Kind::Hit, 0.5f, {0, -1, 0}},
      {"0.02 above", {2, 0.32f + 0.7f + 0.02f, 2}, {0, -0.01f, 0}, false, VoxelSweep::Kind::Clear, 0, {}},
      // A hit with a vertical normal never steps.
      {"landing", {2, 1.5f, 2}, {0, -1, 0}, true, VoxelSweep::Kind::Hit, (1.5f - 1.02f) / 1.0f, {0, -1, 0}},
  };
  for (const auto& c : cases) expect_sweep(world, kPlayer, c);
}

// The player resting 0.001 above the floor, 0.05 short of x = 1.6, walking 0.1 towards it.
constexpr float kRestY = 0.32f + 0.7f + 0.001f;
const Vec3 kBeforeLedge(1.6f - 0.05f - 0.2f, kRestY, 2.5f);
const Vec3 kWalk(0.1f, 0, 0);

TEST(VoxelSweep, StepsOntoALedgeOneVoxelHigh) {
  World world = floor_world();
  fill(world, {5, 1, 0}, {16, 2, 16}, TerrainCell::Concrete);  // the ledge, its face at x = 1.6
  const SweepCase cases[] = {
      {"without stepping", kBeforeLedge, kWalk, false, VoxelSweep::Kind::Hit, 0.5f, {1, 0, 0}},
      {"with stepping", kBeforeLedge, kWalk, true, VoxelSweep::Kind::Step, 1.0f, {0, 0, 0}},
  };
  for (const auto& c : cases) expect_sweep(world, kPlayer, c);

  fill(world, {5, 2, 0}, {16, 3, 16}, TerrainCell::Concrete);  // now a wall two voxels high
  expect_sweep(world, kPlayer, {"wall", kBeforeLedge, kWalk, true, VoxelSweep::Kind::Hit, 0.5f, {1, 0, 0}});
}

TEST(VoxelSweep, NoStepUnderALowCeiling) {
  World world = floor_world();
  fill(world, {5, 1, 0}, {16, 2, 16}, TerrainCell::Concrete);
  // The player's top is at 1.721; a ceiling from 1.92 over it leaves less than a voxel to rise.
  // It ends where the ledge begins, so the lifted sweep, which starts inside it, finds a free way.
  fill(world, {0, 6, 0}, {5, 7, 16}, TerrainCell::Concrete);
  expect_sweep(world, kPlayer, {"low ceiling", kBeforeLedge, kWalk, true, VoxelSweep::Kind::Hit, 0.5f, {1, 0, 0}});

  // A beam under the ceiling stops the rise as well; from 2.24 up there is room.
  world = floor_world();
  fill(world, {5, 1, 0}, {16, 2, 16}, TerrainCell::Concrete);
  world.material(4, 6, 7) = TerrainCell::BeamZ;  // above the player's head, from y 2.0285
  expect_sweep(world, kPlayer, {"beam", kBeforeLedge, kWalk, true, VoxelSweep::Kind::Hit, 0.5f, {1, 0, 0}});

  world = floor_world();
  fill(world, {5, 1, 0}, {16, 2, 16}, TerrainCell::Concrete);
  fill(world, {0, 7, 0}, {5, 8, 16}, TerrainCell::Concrete);
  expect_sweep(world, kPlayer, {"high ceiling", kBeforeLedge, kWalk, true, VoxelSweep::Kind::Step, 1.0f, {0, 0, 0}});
}

TEST(VoxelSweep, WalkwaysCarryOnTheirUpperHalf) {
  World world = air_world(8, 8, 8);
  world.material(3, 0, 3) = TerrainCell::Walkway;  // its box from y 0.16 to 0.32
  const Shape small = Box{Vec3(0.05f)};
  const Vec3 above(1.12f, 0.6f, 1.12f);
  expect_sweep(world, small, {"falling on it", above, {0, -0.5f, 0}, true, VoxelSweep::Kind::Hit, (0.6f - 0.37f) / 0.5f,
                              {0, -1, 0}});
  EXPECT_FALSE(intersection::intersect_voxel_shape({1.12f, 0.08f, 1.12f}, small, world)) << "the lower half is free";
  EXPECT_TRUE(intersection::intersect_voxel_shape({1.12f, 0.2f, 1.12f}, small, world));
}

TEST(VoxelSweep, TheFirstBoxGatheredWinsATie) {
  // A small cube moving diagonally down reaches the top of one cell and the side of another at
  // exactly the same time; the values are chosen so that both times are exact.
  const float h = 0.125f;
  const float gap = 0.0625f;
  const Shape cube = Box{Vec3(h)};
  struct Case {
    const char* what;
    IVec3 floor_cell;
    IVec3 wall_cell;
    Vec3 start;
    Vec3 delta;
    Vec3 normal;
  };
  const Case cases[] = {
      // Moving +x: the floor cell (x 1) is gathered before the wall cell (x 2).
      {"floor first", {1, 0, 0}, {2, 1, 0}, {0.64f - gap - h, 0.32f + gap + h, 0.16f}, {0.25f, -0.25f, 0}, {0, -1, 0}},
      // Moving -x: the wall cell (x 1) is gathered before the floor cell (x 2).
      {"wall first", {2, 0, 0}, {1, 1, 0}, {0.64f + gap + h, 0.32f + gap + h, 0.16f}, {-0.25f, -0.25f, 0}, {-1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World world = air_world(8, 8, 8);
    world.material(c.floor_cell.x, c.floor_cell.y, c.floor_cell.z) = TerrainCell::Concrete;
    world.material(c.wall_cell.x, c.wall_cell.y, c.wall_cell.z) = TerrainCell::Concrete;
    const auto on_floor = game::physics::shape::sweep_aabb(
        cube, c.start, c.delta, *base::terrain_cell::cell_box(TerrainCell::Concrete, c.floor_cell));
    const auto on_wall = game::physics::shape::sweep_aabb(
        cube, c.start, c.delta, *base::terrain_cell::cell_box(TerrainCell::Concrete, c.wall_cell));
    ASSERT_TRUE(on_floor && on_wall);
    ASSERT_EQ(on_floor->toi, on_wall->toi) << "the case must be a tie";
    const VoxelSweep got = intersection::sweep_voxel_shape(c.start, c.start + c.delta, cube, world, false);
    ASSERT_EQ(got.kind, VoxelSweep::Kind::Hit);
    EXPECT_EQ(got.hit.normal, c.normal);
  }
}

// The sweep and the overlap test visit only the cells near the motion; they must give what the
// rules give over the whole gathered list.
VoxelSweep reference_sweep(const Vec3& start, const Vec3& end, const Shape& shape, const World& world,
                           bool allow_step) {
  const auto boxes = intersection::get_colliders(start, end, game::physics::shape::local_aabb(shape), world);
  const Vec3 delta = end - start;
  const Vec3 lift(0, 0.32f, 0);
  std::optional<game::physics::shape::SweepHit> best;
  game::physics::shape::SweepHit lifted;
  for (const auto& box : boxes) {
    if (auto hit = game::physics::shape::sweep_aabb(shape, start, delta, box); hit && hit->toi < (best ? best->toi : 1))
      best = hit;
    if (!allow_step) continue;
    if (auto hit = game::physics::shape::sweep_aabb(shape, start + lift, delta, box); hit && hit->toi < lifted.toi)
      lifted = *hit;
  }
  if (!best) return {VoxelSweep::Kind::Clear, {}};
  if (allow_step && best->normal.y == 0 && lifted.toi > best->toi) {
    bool can_rise = true;
    for (const auto& box : boxes)
      if (auto hit = game::physics::shape::sweep_aabb(shape, start, lift, box); hit && hit->toi < 1) can_rise = false;
    if (can_rise) return {VoxelSweep::Kind::Step, lifted};
  }
  return {VoxelSweep::Kind::Hit, *best};
}

TEST(VoxelSweep, AgreesWithTheWholeGatheredList) {
  base::random::seed_thread(7);
  World world = air_world(16, 12, 16);
  for (auto& cell : world.material.data())
    if (base::utility::random_chance(0.3f))
      cell = static_cast<TerrainCell>(base::utility::random_index(base::terrain_cell::kCellKinds));
  const Shape shapes[] = {kPlayer, Box{Vec3(0.05f)}, Capsule{0.3f, 0.2f}, Capsule{0.1f, 0.0f}};
  int hits = 0, steps = 0;
  // Every other start puts the shape's faces exactly on voxel boundaries, and every other motion
  // runs along one axis, where touching boxes decide.
  const auto snap = [](float v, float half) {
    const float k = std::round(v / 0.32f) * 0.32f;
    return base::utility::random_chance(0.5f) ? k + half : k - half;
  };
  for (int i = 0; i < 8000; ++i) {
    const Shape& shape = shapes[i % 4];
    Vec3 start = Vec3(2.56f, 1.92f, 2.56f) + base::utility::random_vector(2.0f);
    Vec3 delta = base::utility::random_vector(0.4f);
    if (i / 4 % 2 == 1) {
      const Vec3 half = game::physics::shape::local_aabb(shape).max;
      start = {snap(start.x, half.x), snap(start.y, half.y), snap(start.z, half.z)};
    }
    if (i / 8 % 2 == 1) delta[static_cast<int>(base::utility::random_index(3))] = 0.0f;
    if (i / 16 % 2 == 1) delta[static_cast<int>(base::utility::random_index(3))] = 0.0f;
    const Vec3 end = start + delta;
    const bool allow_step = i % 3 != 0;
    const VoxelSweep got = intersection::sweep_voxel_shape(start, end, shape, world, allow_step);
    const VoxelSweep want = reference_sweep(start, end, shape, world, allow_step);
    ASSERT_EQ(got.kind, want.kind) << i;
    ASSERT_EQ(got.hit.toi, want.hit.toi) << i;
    ASSERT_EQ(got.hit.normal, want.hit.normal) << i;
    hits += got.kind == VoxelSweep::Kind::Hit;
    steps += got.kind == VoxelSweep::Kind::Step;

    const auto boxes = intersection::get_colliders(start, start, game::physics::shape::local_aabb(shape), world);
    bool overlaps = false;
    for (const auto& box : boxes) overlaps = overlaps || game::physics::shape::intersect_aabb(shape, start, box);
    ASSERT_EQ(intersection::intersect_voxel_shape(start, shape, world), overlaps) << i;
  }
  EXPECT_GT(hits, 100);
  EXPECT_GT(steps, 10);
}

}  // namespace
