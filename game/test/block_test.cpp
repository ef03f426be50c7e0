// Block lines and beams: the voxels they cover, what a block is worth, the placement trail and
// the flight of a block into its cell.
#include <gtest/gtest.h>

#include <cmath>

#include "base/random.hpp"
#include "base/rotor.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/item.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::items::block::BeamBuild;
using game::items::block::ExpandingCube;
using game::items::block::LineBuild;
using game::test::GameHarness;
using glm::ivec3;
using glm::vec3;
using base::terrain_cell::TerrainCell;

// A point on the face whose front voxel (half a voxel out along n) is v.
vec3 face_point(ivec3 v, vec3 n) { return (vec3(v) + 0.5f) * 0.32f - n * 0.16f; }

TEST(BlockLine, WalksFromTheFirstVoxelToTheLast) {
  struct Case {
    const char* what;
    ivec3 from, to;
    std::uint64_t max;
    std::vector<ivec3> expected;
  };
  const Case cases[] = {
      {"straight along x", {2, 3, 4}, {5, 3, 4}, 99, {{2, 3, 4}, {3, 3, 4}, {4, 3, 4}, {5, 3, 4}}},
      {"diagonal: the error terms start at n / 2",
       {0, 0, 0},
       {3, 1, 0},
       99,
       {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}}},
      {"cut at the cells wanted", {0, 0, 0}, {3, 1, 0}, 2, {{0, 0, 0}, {1, 0, 0}}},
      {"one voxel when start and end agree", {7, 7, 7}, {7, 7, 7}, 5, {{7, 7, 7}}},
      {"backwards along two axes", {5, 5, 1}, {1, 3, 1}, 99, {{5, 5, 1}, {4, 5, 1}, {3, 4, 1}, {2, 4, 1}, {1, 3, 1}}},
      {"three axes", {0, 0, 0}, {2, 2, 2}, 99, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vec3 up(0.0f, 1.0f, 0.0f);
    const LineBuild line{face_point(c.from, up), up};
    EXPECT_EQ(line.get_block_coords(face_point(c.to, up), up, c.max), c.expected);
  }
}

TEST(BlockLine, TakesTheVoxelHalfAVoxelOutFromEachFace) {
  // The same block's top and side faces start lines in different voxels.
  const vec3 top(1.76f, 1.28f, 1.76f);
  EXPECT_EQ(LineBuild({top, {0, 1, 0}}).get_block_coords(top, {0, 1, 0}, 9), (std::vector<ivec3>{{5, 4, 5}}));
  const vec3 side(1.60f, 1.12f, 1.76f);
  EXPECT_EQ(LineBuild({side, {1, 0, 0}}).get_block_coords(side, {1, 0, 0}, 9), (std::vector<ivec3>{{5, 3, 5}}));
  const vec3 west(1.28f, 1.12f, 1.76f);
  EXPECT_EQ(LineBuild({west, {-1, 0, 0}}).get_block_coords(west, {-1, 0, 0}, 9), (std::vector<ivec3>{{3, 3, 5}}));
}

TEST(Beam, RunsToThePointClosestToTheCameraRay) {
  const BeamBuild beam{{1.76f, 1.28f, 1.76f}, {0.0f, 1.0f, 0.0f}, TerrainCell::BeamY};
  // A horizontal ray that passes the beam line at height 1.92 (0.64 above the press point).
  const std::vector<ivec3> up_to_two = {{5, 4, 5}, {5, 5, 5}, {5, 6, 5}};
  EXPECT_EQ(beam.get_block_coords({0.0f, 1.92f, 3.0f}, {2.0f, 0.0f, 0.0f}, 99), up_to_two);
  EXPECT_EQ(beam.get_block_coords({0.0f, 1.92f, 3.0f}, {2.0f, 0.0f, 0.0f}, 2),
            (std::vector<ivec3>{{5, 4, 5}, {5, 5, 5}}));
  // A ray that passes below the press point: the beam runs down through its block.
  const auto down = beam.get_block_coords({0.0f, 0.70f, 3.0f}, {1.0f, 0.0f, 0.2f}, 99);
  EXPECT_EQ(down.back(), ivec3(5, 2, 5));
  // Parallel to the beam: no closest point, the start voxel alone.
  EXPECT_EQ(beam.get_block_coords({0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 99), (std::vector<ivec3>{{5, 4, 5}}));
  // So nearly parallel that the closest point lies beyond the voxel range.
  EXPECT_EQ(beam.get_block_coords({1.76f, 5.0f, 1.77f}, {0.0f, 1.0f, 1e-30f}, 99).front(), ivec3(5, 4, 5));
}

TEST(BlockItems, SaysWhatEachCellIsWorth) {
  using game::items::block::item_from_block_type;
  const std::vector<std::string> six_metal(6, "metal");
  EXPECT_EQ(item_from_block_type(TerrainCell::Metal), six_metal);
  EXPECT_TRUE(item_from_block_type(TerrainCell::Air).empty());
  EXPECT_TRUE(item_from_block_type(TerrainCell::Color3).empty());
  EXPECT_EQ(item_from_block_type(TerrainCell::Gabion), (std::vector<std::string>{"metal", "metal", "concrete"}));
  EXPECT_EQ(item_from_block_type(TerrainCell::ConcreteTiles), std::vector<std::string>{"concrete"});
  EXPECT_EQ(item_from_block_type(TerrainCell::Color1), std::vector<std::string>{"yellow_box"});
  EXPECT_EQ(item_from_block_type(TerrainCell::Color2), std::vector<std::string>{"red_box"});
  EXPECT_EQ(item_from_block_type(TerrainCell::BeamZ), std::vector<std::string>{"metal"});
  EXPECT_EQ(item_from_block_type(TerrainCell::Soil), std::vector<std::string>{"soil"});
}

TEST(BlockVariation, IsAFixedIndexFromZeroToThree) {
  using game::items::block::detail::variation_index;
  std::array<int, 4> seen{};
  for (int x = -20; x < 20; ++x)
    for (int z = -5; z < 5; ++z) {
      const int i = variation_index({x, 3, z});
      ASSERT_GE(i, 0);
      ASSERT_LE(i, 3);
      ++seen[std::size_t(i)];
    }
  for (int n : seen) EXPECT_GT(n, 0);  // every texture variation is used
  EXPECT_EQ(variation_index({0, 0, 0}), 0);
  EXPECT_EQ(variation_index({1, 2, 3}), variation_index({1, 2, 3}));
}

TEST(PlaceParticles, TrailFromTheLaunchPointToTheVoxel) {
  GameHarness h;
  game::Game& g = *h.game;
  base::random::seed_thread(7);
  const ivec3 v(5, 5, 5);
  const vec3 centre = game::items::block::voxel_centre(v);
  const vec3 start = centre - vec3(2.5f, 0.0f, 0.0f);
  game::items::block::spawn_place_particles(g, start, v);
  ASSERT_EQ(g.particles.size(), 1u);
  EXPECT_EQ(g.particles[0].particle_type, "block_trail");
  ASSERT_EQ(g.particles[0].particles.size(), 240u);  // 2 whole units × 60 + 120
  for (const auto& p : g.particles[0].particles) {
    // Along the first 60 % of the way, jittered by at most 0.16 per axis.
    EXPECT_GE(p.position.x, start.x - 0.16f);
    EXPECT_LE(p.position.x, start.x + 1.5f + 0.16f);
    EXPECT_LE(std::abs(p.position.y - centre.y), 0.16f);
    // Towards the voxel at 2.5 to 4 times the distance, give or take 0.5.
    EXPECT_GE(p.velocity.x, 2.5f * 2.5f - 0.5f);
    EXPECT_LE(p.velocity.x, 4.0f * 2.5f + 0.5f);
    EXPECT_LE(std::abs(p.velocity.y), 0.5f);
  }
}

struct Flight {
  game::ecs::Entity cube;
  int frames = 0;  // frames until the cube was queued
};

// Runs the block animation frame by frame (with the end-of-frame removal) until the cube is gone.
Flight fly(game::Game& g, game::ecs::Entity cube) {
  Flight f{cube};
  while (g.world.alive(cube) && f.frames < 20) {
    game::items::block::update_expanding(g);
    ++f.frames;
    g.flush_despawn_queue();
  }
  return f;
}

std::vector<std::string> loose_items(game::Game& g) {
  std::vector<std::string> kinds;
  g.world.each<const game::items::Item>([&](const game::items::Item& item) { kinds.push_back(item.kind); });
  return kinds;
}

game::ecs::Entity only_cube(game::Game& g) {
  std::vector<game::ecs::Entity> cubes;
  g.world.each<const ExpandingCube>([&](game::ecs::Entity e, const ExpandingCube&) { cubes.push_back(e); });
  EXPECT_EQ(cubes.size(), 1u);
  return cubes.empty() ? game::ecs::Entity{} : cubes[0];
}

TEST(BlockExpansion, SetsTheCellOnTheTenthFrame) {
  GameHarness h;
  game::Game& g = *h.game;
  const ivec3 v(6, 8, 6);
  const vec3 launch(1.0f, 4.0f, 1.0f);
  game::items::block::start_block_animation(g, launch, v, TerrainCell::Gabion);
  const auto cube = only_cube(g);
  const auto* c = g.world.get<ExpandingCube>(cube);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->start_position, launch);
  EXPECT_EQ(c->end_position, game::items::block::voxel_centre(v));
  EXPECT_EQ(c->items, (std::vector<std::string>{"metal", "metal", "concrete"}));
  EXPECT_EQ(g.world.get<game::components::MeshRender>(cube)->mesh_name->rfind("block/Gabion/", 0), 0u);
  ASSERT_EQ(g.particles.size(), 1u);

  for (int frame = 1; frame <= 9; ++frame) {
    game::items::block::update_expanding(g);
    EXPECT_EQ(g.terrain_data.material(6, 8, 6), TerrainCell::Air) << "frame " << frame;
    EXPECT_TRUE(g.despawn_queue.empty());
  }
  // The ninth frame drew progress 0.8: eased by its square root.
  const glm::mat4 ninth = g.world.get<game::components::Base>(cube)->transform;
  const float e = std::sqrt(0.8f);
  EXPECT_LT(glm::distance(vec3(ninth[3]), launch * (1.0f - e) + c->end_position * e), 1e-3f);
  const float scale = 0.02f * (1.0f - e) + e;
  EXPECT_NEAR(glm::length(vec3(ninth[0])), scale, 1e-3f);
  game::items::block::update_expanding(g);
  EXPECT_EQ(g.terrain_data.material(6, 8, 6), TerrainCell::Gabion);
  EXPECT_EQ(g.despawn_queue, std::vector<game::ecs::Entity>{cube});
  g.flush_despawn_queue();
  EXPECT_FALSE(g.world.alive(cube));
  EXPECT_TRUE(loose_items(g).empty());
}

TEST(BlockExpansion, GivesItsItemsBackWhenTheCellCannotTakeIt) {
  struct Case {
    const char* what;
    ivec3 target;
    bool fill_first;
    bool object_first = false;
  };
  const Case cases[] = {
      {"the cell was filled while the cube flew", {6, 8, 6}, true},
      {"an object took the cell while the cube flew", {6, 8, 6}, false, true},
      {"the cell lies on the grid's outer layer", {0, 8, 6}, false},
      {"the cell lies outside the grid", {6, 40, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    game::items::block::start_block_animation(g, {1.0f, 4.0f, 1.0f}, c.target, TerrainCell::Metal);
    const auto cube = only_cube(g);
    if (c.fill_first) g.terrain_data.material(6, 8, 6) = TerrainCell::Concrete;
    if (c.object_first) g.cache.building_occupancy.emplace(c.target, g.cache.player);
    const Flight f = fly(g, cube);
    EXPECT_EQ(f.frames, 10);
    if (c.fill_first) {
      EXPECT_EQ(g.terrain_data.material(6, 8, 6), TerrainCell::Concrete);
    }
    if (c.object_first) {
      EXPECT_EQ(g.terrain_data.material(6, 8, 6), TerrainCell::Air);
    }
    EXPECT_EQ(loose_items(g), std::vector<std::string>(6, "metal"));
  }
}

TEST(BlockExpansion, ResumesFromTheSavedProgress) {
  GameHarness h;
  game::Game& g = *h.game;
  ExpandingCube cube;
  cube.start_position = {0.0f, 0.0f, 0.0f};
  cube.end_position = {1.0f, 0.0f, 0.0f};
  cube.material = TerrainCell::Concrete;
  cube.items = {"concrete"};
  cube.progress = 0.5f;
  cube.end_coords = {3, 9, 3};
  const auto e = g.world.spawn(game::components::Base{"moving", glm::mat4(1.0f)}, std::move(cube));
  game::items::block::update_expanding(g);
  EXPECT_NEAR(g.world.get<game::components::Base>(e)->transform[3].x, std::sqrt(0.5f), 1e-5f);
  // From 0.6 past 1 in steps of 0.1: four more frames, or five if the sum lands just below 1.
  const int frames = fly(g, e).frames;
  EXPECT_GE(frames, 4);
  EXPECT_LE(frames, 5);
  EXPECT_EQ(g.terrain_data.material(3, 9, 3), TerrainCell::Concrete);
}

TEST(Rotors, InterpolateFromTheStartToTheEndRotation) {
  using namespace game::items::block::detail;
  const vec3 a = glm::normalize(vec3(1.0f, 2.0f, 0.5f));
  const vec3 b = glm::normalize(vec3(-0.3f, 0.1f, 1.0f));
  const base::types::Rotor3 r = rotor_between(a, b);
  const vec3 turned = vec3(base::types::rotor_matrix(r) * glm::vec4(a, 0.0f));
  EXPECT_NEAR(glm::distance(turned, b), 0.0f, 1e-5f);
  const base::types::Rotor3 identity;
  const auto as_vec = [](const base::types::Rotor3& q) { return glm::vec4(q.s, q.bv.xy, q.bv.xz, q.bv.yz); };
  EXPECT_NEAR(glm::distance(as_vec(slerp(r, identity, 0.0f)), as_vec(r)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(as_vec(slerp(r, identity, 1.0f)), as_vec(identity)), 0.0f, 1e-5f);
  // Halfway turns half the angle: the rotor's scalar part is the cosine of a quarter of it.
  const float angle = 2.0f * std::acos(r.s);
  EXPECT_NEAR(slerp(r, identity, 0.5f).s, std::cos(angle / 4.0f), 1e-4f);
  EXPECT_NEAR(glm::length(as_vec(slerp(r, identity, 0.3f))), 1.0f, 1e-4f);
  // A quarter turn of the xy plane takes x to y.
  const base::types::Rotor3 quarter{std::sqrt(0.5f), {-std::sqrt(0.5f), 0.0f, 0.0f}};
  const vec3 x_turned = vec3(base::types::rotor_matrix(quarter) * glm::vec4(1, 0, 0, 0));
  EXPECT_NEAR(glm::distance(x_turned, vec3(0, 1, 0)), 0.0f, 1e-5f);
}

}  // namespace
