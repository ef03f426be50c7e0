// The garden's day and the above-ground phases of a plant: season, bounds, hormones and leaves,
// stems and sugar, buds and branching, on small hand-built gardens with a seeded generator.
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "base/cbor_checked.hpp"
#include "base/random.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/plant/bud_growth.hpp"
#include "libvirid/plant/leaf_growth.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/plant/stem_growth.hpp"
#include "libvirid/rotor.hpp"
#include "libvirid/season.hpp"
#include "libvirid/utility.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Mat4;
using base::types::Vec3;
using libvirid::garden::Garden;
using libvirid::garden::Season;
using libvirid::plant::HormonesMap;
using libvirid::plant::species::Species;
using libvirid::plant::stem::Stem;
using libvirid::plant::stem::StemIndex;
namespace forest = libvirid::forest;
namespace bud = libvirid::plant::bud;
namespace stem = libvirid::plant::stem;
namespace leaf = libvirid::plant::leaf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

libvirid::terrain::Terrain open_terrain(std::size_t n) {
  return libvirid::terrain::Terrain(base::Array3<TerrainCell>({n, n, n}, TerrainCell::Air),
                                    base::Array3<float>({n, n, n}, 0.0f), base::Array3<float>({n, n, n}, 0.0f));
}

// A species whose parameters the phases read, all set to plain values; one branch type that
// goes on and sets no side shoots.
libvirid::params::Params plain_params() {
  libvirid::params::Params p;
  p.name = "plain";
  p.leaf_size = 0.1f;
  p.geometry.path = "plain.glb";
  p.metabolism.growth_speed = 1.0f;
  p.metabolism.auxin_falloff = 0.9f;
  p.metabolism.equalize_sugar = 1.0f;
  p.environment.leaf_maximum_light = 100.0f;
  p.environment.leaf_minimum_light = -1.0f;
  p.growth_habit.radius_exponent = 2.0f;
  p.growth_habit.radius_initial = 0.004f;
  p.growth_habit.latent_branch_mult = 1e9f;
  p.growth_habit.leaf_alignment.count_per_node = 2;
  p.growth_habit.leaf_alignment.stem_petiole_angle = 45.0f;
  p.growth_habit.leaf_alignment.petiole_slope = 0.3f;
  p.growth_habit.leaf_alignment.petiole_length = 0.05f;
  p.growth_habit.flower_alignment.count_per_node = 1;
  p.growth_habit.flower_alignment.petiole_slope = 0.3f;
  p.growth_habit.flower_alignment.stem_petiole_angle = 30.0f;
  libvirid::params::BranchType bt;
  bt.internode_length = 0.06f;
  bt.priority = 1.0f;
  bt.direction.bud = 1.0f;
  bt.direction.vertical = 1.0f;
  bt.next.push_back({libvirid::params::branch_target::Branch{0}, "1"});
  bt.branch.push_back({libvirid::params::branch_target::Abort{}, "1"});
  p.branch_types.push_back(bt);
  return p;
}

Mat4 at(const Vec3& p) { return glm::translate(Mat4(1.0f), p); }

// A plant of a base stem on a rhizome node with `count` further stems in a chain above it.
std::vector<StemIndex> chain(Species& s, std::size_t count) {
  const auto r = s.rhizomes.insert(forest::on_rhizome<libvirid::plant::rhizome::RhizomeIndex>(
                                       libvirid::plant::rhizome::RhizomeIndex::null()),
                                   {Vec3(0.5f, 0.0f, 0.5f), 0.0f});
  std::vector<StemIndex> keys;
  Stem base;
  base.transform = at({0.5f, 0.01f, 0.5f});
  base.length = 0.01f;
  base.radius = 0.004f;
  keys.push_back(s.stems.insert(forest::on_rhizome<StemIndex>(r), base));
  for (std::size_t i = 0; i < count; ++i) {
    Stem n = base;
    n.transform = at({0.5f, 0.01f + 0.06f * static_cast<float>(i + 1), 0.5f});
    n.length = 0.06f;
    keys.push_back(s.stems.insert(forest::on_node(keys.back()), n));
  }
  return keys;
}

TEST(Season, FollowsTheDayNumber) {
  const Season first = Season::at(1);
  EXPECT_EQ(first.spring_start, 1.0f);
  EXPECT_EQ(first.summer_start + first.fall_start + first.winter_start, 0.0f);
  // φ = 1.045: spring = 2.2 sin φ − 0.7 ≈ 1.036 → 1; summer = 2.2 cos φ − 0.7 ≈ 0.4 ; fall, winter 0.
  EXPECT_EQ(first.spring, 1.0f);
  EXPECT_NEAR(first.summer, 2.2f * std::cos(1.045f) - 0.7f, 1e-5f);
  EXPECT_EQ(first.fall, 0.0f);
  EXPECT_EQ(first.winter, 0.0f);
  for (std::uint64_t t : {13u, 14u, 15u, 63u}) EXPECT_EQ(Season::at(t).summer_start, 1.0f) << t;
  for (std::uint64_t t : {12u, 16u}) EXPECT_EQ(Season::at(t).summer_start, 0.0f) << t;
  EXPECT_EQ(Season::at(25).fall_start, 1.0f);
  EXPECT_EQ(Season::at(39).winter_start, 1.0f);
  EXPECT_EQ(Season::at(50).spring_start, 1.0f);
}

TEST(GardenBounds, ReachFourCellsBeyondTheStemsAndNeverShrink) {
  Garden g;
  // No species: the default box and the terrain range.
  g.update_bounds(64, 32, 64);
  EXPECT_EQ(g.bounds_min, IVec3(-1));  // cell 3 of the box at 1.0, less 4
  EXPECT_EQ(g.bounds_max, IVec3(64, 32, 64));

  Species s(plain_params());
  const auto keys = chain(s, 1);
  s.stems[keys[0]].transform = at({-1.0f, 0.5f, 0.5f});
  // A tip that is not finite widens nothing.
  s.stems[keys[1]].transform = at({kNaN, 0.5f, 100.0f});
  g.species.put(std::move(s));
  g.update_bounds(64, 32, 64);
  EXPECT_EQ(g.bounds_min, IVec3(-8, -3, -3));  // x: floor(−3.125) − 4; y, z: cell 1 − 4
  EXPECT_EQ(g.bounds_max, IVec3(64, 32, 64));

  // The plant cut away: the box keeps its extent.
  g.species.get(0)->stems = {};
  g.update_bounds(8, 8, 8);
  EXPECT_EQ(g.bounds_min, IVec3(-8, -3, -3));
  EXPECT_EQ(g.bounds_max, IVec3(64, 32, 64));
}

TEST(GardenStep, AGardenWithoutSpeciesStillCountsTheDayAndSetsItsBounds) {
  Garden g;
  EXPECT_TRUE(g.step(open_terrain(8)).empty());
  EXPECT_EQ(g.timestep, 1u);
  // The default box 1 .. 2: cells 3 − 4 and 6 + 4, beyond the terrain's 0 .. 8.
  EXPECT_EQ(g.bounds_min, IVec3(-1));
  EXPECT_EQ(g.bounds_max, IVec3(10));
}

TEST(GardenStep, PlantsSeedsAndReportsEverySpecies) {
  base::random::seed_thread(7);
  Garden g;
  g.species.put(Species(plain_params()));
  g.species.put(Species(plain_params()));
  g.species.remove(0);
  g.species.put(Species(plain_params()));  // takes slot 0 again
  g.species.remove(1);
  g.new_plants = {{{0}, Vec3(0.5f, 0.32f, 0.5f)}, {{0}, Vec3(1.0f, 0.32f, 1.0f)}};
  const auto dead = g.step(open_terrain(8));
  EXPECT_EQ(g.timestep, 1u);
  EXPECT_TRUE(g.new_plants.empty());
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].species.value, 0u);
  EXPECT_TRUE(dead[0].leaves.empty());
  const Species& s = *g.species.get(0);
  EXPECT_EQ(s.rhizomes.size(), 2u);
  ASSERT_EQ(s.rhizome_buds.size(), 2u);
  for (const auto& rb : s.rhizome_buds) {
    EXPECT_EQ(rb.direction.y, 0.0f);
    EXPECT_NEAR(glm::length(rb.direction), 1.0f, 1e-6f);
  }
  // Two base stems made today, each of whose buds grew its first segment the same day.
  EXPECT_EQ(s.stems.roots().size(), 2u);
  EXPECT_EQ(s.stems.size(), 4u);
  s.stems.for_each([](StemIndex, const Stem& st) { EXPECT_EQ(st.created_at, 1u); });
  EXPECT_EQ(s.leaves.size(), 4u);
}

TEST(Hormones, CountBudsApicalValuesIntoTheirStems) {
  Species s(plain_params());
  EXPECT_EQ(libvirid::plant::init_hormones(s).size(), 0u);
  const auto keys = chain(s, 2);
  s.stems[keys[1]].alive = false;
  s.buds.push_back({keys[2], 0, 0, 0.0f, {}, 0.75f, false});
  s.buds.push_back({keys[2], 0, 0, 0.0f, {}, 0.5f, false});
  const HormonesMap h = libvirid::plant::init_hormones(s);
  EXPECT_EQ(h.size(), 3u);  // dead stems too
  EXPECT_EQ(h.at(keys[2]).auxin, 1.25f);
  EXPECT_EQ(h.at(keys[0]).auxin, 0.0f);
  EXPECT_EQ(h.at(keys[0]).stem_count, 1u);
}

TEST(Leaves, PayForAgeDroughtAndLightAndCreditTheirStem) {
  Species s(plain_params());
  const auto keys = chain(s, 0);
  const auto world = libvirid::leaf_hash2::CollisionWorld::build(base::Array3<TerrainCell>({8, 8, 8}, TerrainCell::Air),
                                                                 {}, IVec3(0), IVec3(8));
  struct Case {
    const char* name;
    std::uint32_t created_at;
    float water;
    float health;
    float want_health;  // after the phase on day 10 with leaf_max_age 5
    bool falls;
  };
  const Case cases[] = {
      {"young and watered", 10, 0.5f, 1.0f, 1.0f, false},
      {"old: 0.2", 4, 0.5f, 1.0f, 0.8f, false},
      {"age exactly the limit: nothing", 5, 0.5f, 1.0f, 1.0f, false},
      {"dry: 0.25", 10, 0.0f, 1.0f, 0.75f, false},
      {"exactly zero stays alive", 4, 0.5f, 0.2f, 0.0f, false},
      {"below zero falls", 4, 0.0f, 0.3f, 0.0f, true},
  };
  s.params.metabolism.leaf_max_age = 5;
  for (const Case& c : cases) {
    leaf::Leaf l;
    l.parent = keys[0];
    l.transform = at({0.5f, 0.5f, 0.5f});
    l.created_at = c.created_at;
    l.water = c.water;
    l.health = c.health;
    s.leaves.push_back(l);
  }
  leaf::Leaf lost;  // degenerate: dropped without a report
  lost.parent = keys[0];
  lost.transform = at({kNaN, 0.5f, 0.5f});
  s.leaves.push_back(lost);

  HormonesMap h = libvirid::plant::init_hormones(s);
  base::random::seed_thread(3);
  const auto fallen = leaf::update_leaves(s, world, open_terrain(8), h, 10);
  ASSERT_EQ(fallen.size(), 1u);
  EXPECT_EQ(fallen[0].position, Vec3(0.5f, 0.5f, 0.5f));
  ASSERT_EQ(s.leaves.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(s.leaves[i].health, cases[i].want_health, 1e-6f) << cases[i].name;
  // Every leaf alive at the start credits its smoothed light above the minimum (−1), the one
  // that fell too: 6 leaves, each 0.1 of the same open-sky sample + 1.
  EXPECT_EQ(h.at(keys[0]).leaf_count, 6u);
  EXPECT_NEAR(h.at(keys[0]).sugar, 6.0f * (s.leaves[0].light.total + 1.0f), 1e-4f);
  EXPECT_GT(s.leaves[0].light.total, 0.0f);

  // Too much smoothed light and too little raw light each cost their penalty.
  s.params.environment.leaf_maximum_light = 0.0f;
  s.params.environment.leaf_maximum_light_penalty = 0.1f;
  s.params.environment.leaf_minimum_light = 1000.0f;
  s.params.environment.leaf_minimum_light_penalty = 0.3f;
  s.leaves.resize(1);
  s.leaves[0].health = 1.0f;
  h = libvirid::plant::init_hormones(s);
  (void)leaf::update_leaves(s, world, open_terrain(8), h, 10);
  EXPECT_NEAR(s.leaves[0].health, 0.6f, 1e-6f);
  EXPECT_LT(h.at(keys[0]).sugar, 0.0f);  // the credit can be negative
}

TEST(Leaves, ClimbingLeavesTurnAwayFromAWall) {
  auto t = open_terrain(6);
  t.cells(2, 1, 1) = TerrainCell::Concrete;  // x from 0.64
  Species s(plain_params());
  s.params.environment.climbing = true;
  libvirid::params::alignment::LeafRotation r;
  r.petiole_direction = {0.0f, 0.0f, 1.0f};
  r.leaf_direction = {0.0f, 0.0f, 1.0f};
  // Open air: kept.
  auto open = r;
  leaf::turn_from_walls(open, {0.4f, 0.45f, 0.45f}, t);
  EXPECT_EQ(open.petiole_direction, r.petiole_direction);
  // Dipping 0.04 into the wall along x: pushed back 0.04 (|push|² > 0.001) and turned toward
  // the wall (+x) by a tenth of the push.
  auto near = r;
  leaf::turn_from_walls(near, {0.63f, 0.45f, 0.45f}, t);
  EXPECT_NEAR(near.petiole_direction.x, glm::normalize(Vec3(0.004f, 0.0f, 1.0f)).x, 1e-5f);
  EXPECT_NEAR(glm::length(near.leaf_direction), 1.0f, 1e-6f);
  // Dipping into the top of a soil cell: pushed up only, not turned.
  t.cells(1, 0, 1) = TerrainCell::Soil;
  auto top = r;
  leaf::turn_from_walls(top, {0.45f, 0.33f, 0.45f}, t);
  EXPECT_EQ(top.petiole_direction, r.petiole_direction);
}

TEST(Stems, SumTheSubtreeAndGrowByThePipeModel) {
  Species s(plain_params());
  s.params.growth_habit.radius_exponent = 2.0f;
  const auto keys = chain(s, 2);
  // A side stem on keys[1], dead.
  Stem side = s.stems[keys[2]];
  side.alive = false;
  const StemIndex dead = s.stems.insert(forest::on_node(keys[1]), side);
  s.stems[keys[2]].radius = 0.03f;
  s.stems[keys[2]].length = 0.0f;
  s.buds.push_back({keys[2], 0, 0, 0.0f, {}, 1.0f, false});
  HormonesMap h = libvirid::plant::init_hormones(s);
  h.at(keys[2]).sugar = 2.0f;
  h.at(keys[2]).leaf_count = 2;
  h.at(dead).sugar = 1.0f;
  stem::update_stems(s, h, 5);
  const auto& top = h.at(keys[2]);
  EXPECT_EQ(top.stem_count, 1u);
  EXPECT_EQ(top.live_stems, 1u);  // counts itself, added by its parent's visit
  EXPECT_NEAR(top.auxin, 0.7f, 1e-6f);
  const auto& mid = h.at(keys[1]);
  EXPECT_EQ(mid.child_count, 2u);
  EXPECT_EQ(mid.stem_count, 3u);
  EXPECT_EQ(mid.bud_count, 1u);
  EXPECT_EQ(mid.live_stems, 2u);  // its live child, and itself at its parent's visit; the dead child adds nothing
  EXPECT_EQ(mid.sugar, 3.0f);     // but its sugar
  EXPECT_EQ(h.at(keys[0]).stem_count, 4u);
  EXPECT_EQ(h.at(keys[0]).live_stems, 2u);
  // Length eased 90 % toward the internode length; radius by the pipe model.
  EXPECT_NEAR(s.stems[keys[2]].length, 0.054f, 1e-6f);
  EXPECT_NEAR(s.stems[keys[1]].radius, std::sqrt(0.03f * 0.03f + 0.004f * 0.004f), 1e-6f);
  EXPECT_EQ(s.stems[keys[0]].radius, s.stems[keys[1]].radius);
}

TEST(Stems, DieOfAgeStarvationOrBareness) {
  struct Case {
    const char* name;
    std::uint32_t max_age;
    std::uint32_t age;
    float sugar;
    std::uint32_t children;  // live, each a leafless tip
    std::uint32_t leaves;
    bool dies;
  };
  const Case cases[] = {
      {"starving with 20 live stems is spared", 0, 5, 0.0f, 20, 1, false},
      {"starving with 21 dies", 0, 5, 0.0f, 21, 1, true},
      {"too old dies, fed or not", 10, 11, 100.0f, 1, 1, true},
      {"max age 0 never ages", 0, 1000, 100.0f, 1, 1, false},
      {"bare twig at 11", 0, 11, 0.0f, 0, 0, true},
      {"bare twig at 10 lives", 0, 10, 0.0f, 0, 0, false},
  };
  for (const Case& c : cases) {
    Species s(plain_params());
    s.params.metabolism.stem_max_age = c.max_age;
    s.params.metabolism.min_light_per_branch = 0.5f;
    const auto keys = chain(s, 0);
    for (std::uint32_t i = 0; i < c.children; ++i) {
      Stem tip;
      tip.created_at = c.age;  // new: not bare twigs yet
      s.stems.insert(forest::on_node(keys[0]), tip);
    }
    HormonesMap h = libvirid::plant::init_hormones(s);
    h.at(keys[0]).sugar = c.sugar;
    h.at(keys[0]).leaf_count = c.leaves;
    stem::update_stems(s, h, c.age);
    EXPECT_EQ(!s.stems[keys[0]].alive, c.dies) << c.name;
    if (c.dies) {
      EXPECT_EQ(s.stems[keys[0]].created_at, c.age) << c.name;
    }
  }
}

TEST(Stems, RestOrientationFollowsTheBendAsTheStemThickens) {
  for (const float compilance : {0.0f, 1.0f}) {
    Species s(plain_params());
    s.params.branch_types[0].compilance = compilance;
    s.params.growth_habit.radius_exponent = 1.0f;
    const auto keys = chain(s, 1);
    Stem& base = s.stems[keys[0]];
    base.radius = 0.01f;
    s.stems[keys[1]].radius = 0.02f;  // doubles the base's radius
    base.bent_rotation = libvirid::rotor::from_up_to(glm::normalize(Vec3(1.0f, 1.0f, 0.0f)));
    HormonesMap h = libvirid::plant::init_hormones(s);
    stem::update_stems(s, h, 1);
    const Vec3 axis = libvirid::rotor::rotate(s.stems[keys[0]].local_rotation, {0.0f, 1.0f, 0.0f});
    const float want = compilance == 0.0f ? 0.0f : 0.5f * 0.7853982f;
    EXPECT_NEAR(std::atan2(axis.x, axis.y), want, 1e-5f) << compilance;
  }
}

TEST(Stems, LatentBudsSproutWhereSugarPerBudIsHigh) {
  Species s(plain_params());
  const auto keys = chain(s, 2);
  s.stems[keys[1]].transform = at({0.5f, 0.07f, 0.5f}) * glm::rotate(Mat4(1.0f), 0.6f, Vec3(0.0f, 0.0f, 1.0f));
  s.params.growth_habit.latent_branch_mult = 1.0f;
  HormonesMap h = libvirid::plant::init_hormones(s);
  stem::update_stems(s, h, 1);
  // Sugar per bud (0.5 for no bud) at the threshold: none.
  h.at(keys[0]).sugar = 0.5f;
  stem::spawn_latent_buds(s, h);
  EXPECT_TRUE(s.buds.empty());
  // Well above: p = (100 − 0) · 0.5 / 2 ≥ 1 and every live stem sprouts, base first.
  h.at(keys[0]).sugar = 100.0f;
  stem::spawn_latent_buds(s, h);
  ASSERT_EQ(s.buds.size(), 3u);
  EXPECT_EQ(s.buds[0].parent, keys[0]);
  EXPECT_TRUE(s.buds[1].epicormic);
  EXPECT_EQ(s.buds[1].progress, 1.0f);
  // Upright stems get the identity; the leaning one half of its turn back to vertical.
  EXPECT_EQ(s.buds[0].local_rotation.s, 1.0f);
  const Vec3 v = libvirid::rotor::rotate(s.buds[1].local_rotation, {0.0f, 1.0f, 0.0f});
  EXPECT_NEAR(std::acos(v.y), 0.3f, 1e-5f);
}

TEST(Stems, SugarIsSharedFromTheBaseOutward) {
  Species s(plain_params());
  const auto keys = chain(s, 1);
  const StemIndex second = s.stems.insert(forest::on_node(keys[0]), s.stems[keys[1]]);
  const StemIndex third = s.stems.insert(forest::on_node(keys[0]), s.stems[keys[1]]);
  s.stems[keys[0]].transform = at({1.0f, 2.0f, 3.0f});
  s.stems[second].bent_rotation = libvirid::rotor::from_up_to({1.0f, 0.0f, 0.0f});
  s.stems[second].length = 0.5f;
  s.stems[third].alive = false;
  HormonesMap h = libvirid::plant::init_hormones(s);
  h.at(keys[0]).auxin = 0.9f;
  h.at(keys[0]).child_count = 3;
  h.at(keys[1]).live_stems = 3;
  h.at(second).live_stems = 1;
  libvirid::plant::rhizome::RhizomeSumsMap sums;
  const auto r = *forest::parent_rhizome(s.stems.relatives_of(keys[0]).parent);
  sums.insert(r, {.shared_sugar = 8.0f, .network_sugar = 20.0f});
  stem::distribute_sugars(s, h, sums, libvirid::garden::ReachBox(IVec3(8)));
  EXPECT_EQ(h.at(keys[0]).sugar, 8.0f);
  // equalize_sugar 1: in proportion to live stems (3 : 1), the dead child gets nothing.
  EXPECT_NEAR(h.at(keys[1]).sugar, 6.0f, 1e-5f);
  EXPECT_NEAR(h.at(second).sugar, 2.0f, 1e-5f);
  EXPECT_EQ(h.at(third).sugar, 0.0f);
  EXPECT_EQ(h.at(second).total_sugar, 20.0f);
  EXPECT_NEAR(h.at(keys[1]).auxin, 0.9f * 0.9f / 3.0f, 1e-6f);
  // Frames rebuilt from the parent's: tip of `second` = (1, 2, 3) + 0.5 along +x.
  const Vec3 tip(s.stems[second].transform[3]);
  EXPECT_NEAR(tip.x, 1.5f, 1e-6f);
  EXPECT_NEAR(tip.y, 2.0f, 1e-6f);
  // A stem under a dead parent dies with it.
  s.stems[keys[0]].alive = false;
  stem::distribute_sugars(s, h, sums, libvirid::garden::ReachBox(IVec3(8)));
  EXPECT_FALSE(s.stems[keys[1]].alive);
}

struct BudFixture {
  Species s{plain_params()};
  std::vector<StemIndex> keys = chain(s, 0);
  libvirid::terrain::Terrain terrain = open_terrain(8);
  libvirid::leaf_hash2::CollisionWorld world = libvirid::leaf_hash2::CollisionWorld::build(
      base::Array3<TerrainCell>({8, 8, 8}, TerrainCell::Air), {}, IVec3(0), IVec3(8));

  void add_bud(float progress, float apical = 1.0f) {
    s.buds.push_back({keys[0], 0, 0, progress, libvirid::rotor::from_up_to({0.0f, 1.0f, 0.0f}), apical, false});
  }
  void run(float sugar = 1.0f, float water = 1.0f) {
    HormonesMap h = libvirid::plant::init_hormones(s);
    for (auto& k : keys) {
      h.at(k).sugar = sugar;
      h.at(k).water = water;
    }
    bud::BudContext c = bud::BudContext::build(s, std::move(h), Season::at(1), 1);
    bud::update_buds(s, c, world, terrain);
  }
};

TEST(Buds, GrowASegmentWithLeavesAtFullProgress) {
  base::random::seed_thread(5);
  BudFixture f;
  f.add_bud(0.5f);
  f.add_bud(0.0f);
  f.run(0.5f);  // the first reaches exactly 1.0, the second 0.5
  ASSERT_EQ(f.s.stems.size(), 2u);
  ASSERT_EQ(f.s.buds.size(), 2u);
  const auto& grown = f.s.buds[0];
  EXPECT_EQ(grown.segment_count, 1u);
  EXPECT_EQ(grown.progress, 0.0f);
  EXPECT_NE(grown.parent, f.keys[0]);
  const Stem& n = f.s.stems[grown.parent];
  EXPECT_EQ(n.length, 0.01f);  // not climbing: short, whatever the internode length
  EXPECT_NEAR(n.transform[3][1], 0.02f, 1e-6f);
  EXPECT_EQ(f.s.buds[1].progress, 0.5f);
  ASSERT_EQ(f.s.leaves.size(), 2u);
  EXPECT_EQ(f.s.leaves[0].parent, grown.parent);
  EXPECT_GT(f.s.leaves[0].light.total, 0.0f);
  // The leaf sits one petiole away from the tip.
  EXPECT_NEAR(glm::length(Vec3(f.s.leaves[0].transform[3]) - Vec3(n.transform[3])), 0.05f, 1e-5f);
}

TEST(Buds, DieInSolidTerrainAndPauseInTooMuchLight) {
  base::random::seed_thread(5);
  BudFixture f;
  f.terrain.cells(1, 0, 1) = TerrainCell::Concrete;  // tip 0.02 + 0.1 lies in [0, 0.32)
  f.add_bud(1.0f);
  f.run();
  EXPECT_TRUE(f.s.buds.empty());
  EXPECT_EQ(f.s.stems.size(), 1u);

  BudFixture g;
  g.s.params.environment.leaf_maximum_light = -1.0f;
  g.add_bud(1.0f);
  g.run();
  ASSERT_EQ(g.s.buds.size(), 1u);
  EXPECT_EQ(g.s.buds[0].segment_count, 1u);
  EXPECT_EQ(g.s.buds[0].parent, g.keys[0]);
  EXPECT_EQ(g.s.stems.size(), 1u);
}

TEST(Buds, BranchFlowerOrStopByTheWeights) {
  struct Case {
    const char* name;
    libvirid::params::BranchTypeIndex node;
    libvirid::params::BranchTypeIndex next;
    std::size_t buds;  // after the phase: the continuing bud (if kept), then side buds
    std::size_t flowers;
    std::uint64_t leaves_per_node;
  };
  using libvirid::params::branch_target::Abort;
  using libvirid::params::branch_target::Branch;
  using libvirid::params::branch_target::Flower;
  const Case cases[] = {
      {"side buds and on", Branch{0}, Branch{0}, 3, 0, 2},
      {"no leaves: no side buds either", Branch{0}, Branch{0}, 1, 0, 0},
      {"lateral and terminal flowers", Flower{}, Flower{}, 0, 2, 2},
      {"stop", Abort{}, Abort{}, 0, 0, 2},
  };
  for (const Case& c : cases) {
    base::random::seed_thread(9);
    BudFixture f;
    f.s.params.growth_habit.leaf_alignment.count_per_node = c.leaves_per_node;
    f.s.params.branch_types[0].branch = {{c.node, "1"}};
    f.s.params.branch_types[0].next = {{c.next, "1"}};
    f.add_bud(0.0f, 0.0f);  // lateral under full auxin: does not grow, stays first
    f.add_bud(1.0f);
    f.run();
    EXPECT_EQ(f.s.buds.size(), c.buds + 1) << c.name;
    EXPECT_EQ(f.s.flowers.size(), c.flowers) << c.name;
    EXPECT_EQ(f.s.leaves.size(), c.leaves_per_node) << c.name;
    EXPECT_EQ(f.s.buds[0].progress, 0.0f) << c.name;
    EXPECT_EQ(f.s.buds[0].parent, f.keys[0]) << c.name;
    for (std::size_t i = 2; i < f.s.buds.size(); ++i) {
      EXPECT_EQ(f.s.buds[i].apical, 0.0f) << c.name;
      EXPECT_EQ(f.s.buds[i].progress, 0.0f) << c.name;
    }
  }
}

TEST(Buds, ListsWithNothingToDrawFromStopTheBud) {
  for (const bool empty : {true, false}) {
    base::random::seed_thread(9);
    BudFixture f;
    f.s.params.branch_types[0].next.clear();
    f.s.params.branch_types[0].branch.clear();
    if (!empty) {
      f.s.params.branch_types[0].next.push_back({libvirid::params::branch_target::Branch{0}, "0 * light"});
      f.s.params.branch_types[0].branch.push_back({libvirid::params::branch_target::Flower{}, "-1"});
    }
    f.add_bud(1.0f);
    f.run();
    EXPECT_TRUE(f.s.buds.empty()) << empty;
    EXPECT_TRUE(f.s.flowers.empty()) << empty;
    EXPECT_EQ(f.s.stems.size(), 2u) << empty;
  }
}

TEST(Buds, ADegenerateOrientationDropsTheBudNotTheProgram) {
  base::random::seed_thread(5);
  BudFixture f;
  f.add_bud(1.0f);
  f.s.buds[0].local_rotation = {kNaN, {0.0f, 0.0f, 0.0f}};
  f.add_bud(1.0f);
  f.run();
  ASSERT_EQ(f.s.buds.size(), 1u);
  EXPECT_EQ(f.s.buds[0].segment_count, 1u);
  EXPECT_EQ(f.s.stems.size(), 2u);
}

TEST(Buds, InfluencesThatCancelGrowStraightUp) {
  const auto terrain = open_terrain(4);
  Stem stem;
  stem.transform = at({0.5f, 0.5f, 0.5f});
  libvirid::params::DirectionWeights w;
  w.bud = 1.0f;
  w.light = 1.0f;
  w.vertical = 0.0f;  // flattens a vertical sum to nothing
  for (const Vec3& base : {Vec3(0.0f, -1.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)}) {
    const auto r = bud::bud_rotation(base, {0.0f, 1.0f, 0.0f}, stem, w, terrain);
    EXPECT_EQ(r.s, 1.0f);
    EXPECT_EQ(libvirid::rotor::rotate(r, {0.0f, 1.0f, 0.0f}), Vec3(0.0f, 1.0f, 0.0f));
  }
}

// A garden of `n`³ cells with a soil floor (y = 0) and, when `wall`, a concrete wall four cells
// high along x = 5 that shades the +x side of a seed at (1.5, 0.32, 1.5) in cell units.
libvirid::terrain::Terrain walled_bed(bool wall) {
  auto t = open_terrain(12);
  for (std::size_t x = 0; x < 12; ++x)
    for (std::size_t z = 0; z < 12; ++z) {
      t.cells(x, 0, z) = TerrainCell::Soil;
      t.moisture(x, 0, z) = 1.0f;
    }
  if (wall)
    for (std::size_t y = 1; y < 8; ++y)
      for (std::size_t z = 0; z < 12; ++z) t.cells(7, y, z) = TerrainCell::Concrete;
  return t;
}

Garden sown(const Vec3& at) {
  auto p = libvirid::utility::read_species_file("libvirid/test/fixtures/meadowsweet.ron");
  EXPECT_TRUE(p.has_value());
  Garden g;
  g.species.put(Species(*p));
  g.new_plants.push_back({{0}, at});
  return g;
}

TEST(GardenStep, ASownSeedGrowsLeavesThatTurnTowardTheOpenSide) {
  // The wall stands at x = 2.24 .. 2.56, just beside the seed: the light its leaves receive comes
  // from −x. Without it the light has no side.
  const Vec3 seed(2.0f, 0.33f, 1.9f);
  Vec3 light[2];
  for (const bool wall : {false, true}) {
    base::random::seed_thread(11);
    Garden g = sown(seed);
    const auto terrain = walled_bed(wall);
    for (int day = 0; day < 12; ++day) (void)g.step(terrain);
    const Species& s = *g.species.get(0);
    EXPECT_GT(s.stems.size(), 5u) << wall;
    ASSERT_GT(s.leaves.size(), 4u) << wall;
    float top = 0.0f;
    s.stems.for_each([&](StemIndex, const Stem& st) { top = std::fmax(top, st.transform[3][1]); });
    EXPECT_GT(top, seed.y + 0.05f) << wall;
    Vec3 sum(0.0f);
    for (const auto& l : s.leaves) sum += l.light.direction;
    light[wall ? 1 : 0] = sum / static_cast<float>(s.leaves.size());
  }
  EXPECT_LT(light[1].x, -0.1f);
  EXPECT_LT(std::fabs(light[0].x), 0.05f);
}

TEST(GardenStep, ThirtyDaysGiveTheSameBytesOnOneOrEightThreads) {
  const auto terrain = walled_bed(true);
  std::vector<std::uint8_t> bytes[2];
  const int threads[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    tbb::task_arena arena(threads[i]);
    arena.execute([&] {
      base::random::seed_thread(21);
      Garden g = sown({1.0f, 0.33f, 1.0f});
      g.new_plants.push_back({{0}, {2.0f, 0.33f, 2.5f}});
      for (int day = 0; day < 30; ++day) (void)g.step(terrain);
      EXPECT_GT(g.species.get(0)->leaves.size(), 0u);
      bytes[i] = base::cbor::to_bytes(g);
    });
  }
  EXPECT_EQ(bytes[0], bytes[1]);
}

}  // namespace
