// The rhizome phases: network sugar and shoot signal, network water, dormant tips, pruning,
// growth and cloning; and a dry network stepped for a long time.
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/plant/rhizome_growth.hpp"
#include "libvirid/plant/root_growth.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using libvirid::plant::Hormones;
using libvirid::plant::HormonesMap;
using libvirid::plant::rhizome::RhizomeBud;
using libvirid::plant::rhizome::RhizomeHash;
using libvirid::plant::rhizome::RhizomeSums;
using libvirid::plant::rhizome::RhizomeSumsMap;
using libvirid::plant::root::RootSums;
using libvirid::plant::root::RootSumsMap;
namespace rhizome = libvirid::plant::rhizome;
namespace root = libvirid::plant::root;

// The species index handed to the grow passes; the hash entry of another species below uses 7.
constexpr libvirid::plant::species::SpeciesIndex kIndex{2};

// A base stem on `r` whose hormones hold `sugar` and `buds`.
StemIndex plant_on(Species& s, HormonesMap& h, RhizomeIndex r, float sugar, std::uint32_t buds) {
  // A base stem with identity transform on rhizome node r.
  const StemIndex k = base_stem(s, r, stem(base::types::Mat4(1.0f), 0.1f, 0.01f));
  Hormones v;
  v.sugar = sugar;
  v.bud_count = buds;
  // The sugar pass reads each base stem's sugar and bud_count from this map.
  h.insert(k, v);
  return k;
}

// Runs the sugar pass and throws away its stderr, which carries a rhizome_count line.
RhizomeSumsMap sugar(Species& s, const HormonesMap& h) {
  testing::internal::CaptureStderr();
  RhizomeSumsMap m = rhizome::redistribute_rhizome_sugar(s, h);
  (void)testing::internal::GetCapturedStderr();
  return m;
}

TEST(RedistributeRhizomeSugar, OnePlantKeepsItsSugar) {
  // For every redistribution ratio, a network with one plant keeps exactly that plant's sugar.
  for (const float rsr : {0.0f, 0.5f, 1.0f}) {
    Species s = species();
    s.params.metabolism.rhizome_sugar_redistribution = rsr;
    HormonesMap h;
    const RhizomeIndex r = rhizome_root(s, centre({1, 1, 1}));
    plant_on(s, h, r, 2.0f, 3);
    testing::internal::CaptureStderr();
    const RhizomeSumsMap m = rhizome::redistribute_rhizome_sugar(s, h);
    // The pass writes the node count to stderr with its source location; the exact text is
    // expected.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libvirid/src/plant/rhizome:297:5] rhizome_count = 1\n");
    EXPECT_FLOAT_EQ(m.at(r).shared_sugar, 2.0f);
    EXPECT_FLOAT_EQ(m.at(r).sugar_per_bud, 2.0f);  // no rhizome tips: divided by at least 1
    EXPECT_FLOAT_EQ(m.at(r).network_sugar, 2.0f);
    EXPECT_EQ(m.at(r).plant_buds, 3u);
    EXPECT_EQ(m.at(r).shoot, 1.0f);
    // The node's debug field carries its shoot value, 1 at the plant's own node.
    EXPECT_EQ(s.rhizomes[r].debug, 1.0f);
  }
}

TEST(RedistributeRhizomeSugar, PlantsOfANetworkShareBySugarAndBuds) {
  Species s = species();
  s.params.metabolism.rhizome_sugar_redistribution = 0.5f;
  HormonesMap h;
  const RhizomeIndex a = rhizome_root(s, centre({1, 1, 1}));
  const RhizomeIndex b = rhizome_child(s, a, centre({2, 1, 1}));
  // A separate forest root forms a network of its own.
  const RhizomeIndex lone = rhizome_root(s, centre({5, 1, 1}));  // a network of its own
  plant_on(s, h, a, 3.0f, 1);
  plant_on(s, h, b, 1.0f, 3);
  plant_on(s, h, lone, 5.0f, 1);
  // Two rhizome tips on b: b counts 2 tips, and sugar_per_bud divides by them.
  s.rhizome_buds = {RhizomeBud{{1, 0, 0}, 0, b, false}, RhizomeBud{{1, 0, 0}, 0, b, false}};
  const RhizomeSumsMap m = sugar(s, h);
  // per_unit = 4 / 4 = 1: shares 0.5 · 1 + 0.5 · 3 and 0.5 · 3 + 0.5 · 1.
  EXPECT_FLOAT_EQ(m.at(a).shared_sugar, 2.0f);
  EXPECT_FLOAT_EQ(m.at(b).shared_sugar, 2.0f);
  for (const RhizomeIndex k : {a, b}) {
    EXPECT_FLOAT_EQ(m.at(k).network_sugar, 4.0f);
    // sugar_per_bud = network sugar 4 / 2 tips = 2. With no tips the divisor stays 1, as in the
    // single-plant test.
    EXPECT_FLOAT_EQ(m.at(k).sugar_per_bud, 2.0f);
  }
  EXPECT_EQ(m.at(b).rhizome_buds, 2u);
  // The lone network gets none of the other network's sugar.
  EXPECT_FLOAT_EQ(m.at(lone).network_sugar, 5.0f);
  EXPECT_FLOAT_EQ(m.at(lone).shared_sugar, 5.0f);
}

TEST(RedistributeRhizomeSugar, ANetworkWithoutBudsSharesNothingByBudCount) {
  Species s = species();
  s.params.metabolism.rhizome_sugar_redistribution = 0.5f;
  HormonesMap h;
  const RhizomeIndex a = rhizome_root(s, centre({1, 1, 1}));
  const RhizomeIndex b = rhizome_child(s, a, centre({2, 1, 1}));
  plant_on(s, h, a, 2.0f, 0);
  plant_on(s, h, b, 4.0f, 0);
  const RhizomeSumsMap m = sugar(s, h);
  // With no buds anywhere, only the (1 − ratio) part stays: 0.5·2 = 1 and 0.5·4 = 2. The network
  // total is still 2 + 4 = 6.
  EXPECT_FLOAT_EQ(m.at(a).shared_sugar, 1.0f);  // (1 - 0.5) · 2, no undefined bud share
  EXPECT_FLOAT_EQ(m.at(b).shared_sugar, 2.0f);
  EXPECT_FLOAT_EQ(m.at(a).network_sugar, 6.0f);
}

TEST(RedistributeRhizomeSugar, ShootSignalFallsOffAlongTheNetworkBothWays) {
  struct Case {
    const char* what;
    int plant_at;  // index of the node in a chain of six that carries the plant
    std::array<float, 6> shoot;
  };
  // Shoot is 1 at the plant's node and falls by 0.25 per edge, up and down the tree, with a floor
  // of 0. For example, with the plant at node 2, node 5 is three edges away and gets 1 − 0.75 =
  // 0.25.
  for (const Case& c : {Case{"plant at the tree root", 0, {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f}},
                        Case{"plant at the far end", 5, {0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
                        Case{"plant in the middle", 2, {0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f}}}) {
    SCOPED_TRACE(c.what);
    Species s = species();
    s.params.metabolism.rhizome_shoot_suppression_falloff = 0.25f;
    HormonesMap h;
    std::vector<RhizomeIndex> chain{rhizome_root(s, centre({0, 1, 1}))};
    for (int i = 1; i < 6; ++i) chain.push_back(rhizome_child(s, chain.back(), centre({i, 1, 1})));
    plant_on(s, h, chain[static_cast<std::size_t>(c.plant_at)], 1.0f, 1);
    const RhizomeSumsMap m = sugar(s, h);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(m.at(chain[i]).shoot, c.shoot[i]) << i;
      EXPECT_FLOAT_EQ(s.rhizomes[chain[i]].debug, c.shoot[i]) << i;
    }
  }
}

// A network of two nodes, a plant of two stems with a leaf on the first node and a root tree on
// each node; the trees took up 0.6 and 0.2.
struct WaterFixture {
  // Members initialise in declaration order, and each one uses the ones above it: nodes a and b, a
  // plant on a, a second stem, then a root tree on each node.
  Species s = species();
  HormonesMap h;
  RhizomeIndex a = rhizome_root(s, centre({1, 1, 1}));
  RhizomeIndex b = rhizome_child(s, a, centre({2, 1, 1}));
  StemIndex base = plant_on(s, h, a, 2.0f, 1);
  StemIndex top = stem_child(s, base, stem(base::types::Mat4(1.0f), 0.1f, 0.01f));
  RootIndex ta = tree_root(s, a, centre({1, 1, 1}));
  RootIndex tb = tree_root(s, b, centre({2, 1, 1}));
  RootSumsMap roots;

  WaterFixture() {
    // Evaporation 0.5; the second stem gets default hormones and a leaf, so water must reach both
    // stems and the leaf.
    s.params.metabolism.evaporation = 0.5f;
    h.insert(top, Hormones{});
    libvirid::plant::leaf::Leaf l;
    l.parent = top;
    s.leaves.push_back(l);
    // The third RootSums field is the uptake, read back as .uptake when sums are built.
    roots.insert(ta, RootSums{0, 0.0f, 0.6f, 1, 0.0f});
    roots.insert(tb, RootSums{0, 0.0f, 0.2f, 1, 0.0f});
  }
  // The sums after the sugar pass with `network_sugar` and the trees' uptake handed over.
  RhizomeSumsMap sums(float network_sugar) {
    // The single plant's sugar becomes the network's sugar.
    h.at(base).sugar = network_sugar;
    RhizomeSumsMap m = sugar(s, h);
    m.at(a).water = roots.at(ta).uptake;
    m.at(b).water = roots.at(tb).uptake;
    return m;
  }
};

TEST(RedistributeRhizomeWater, SaturationReachesStemsLeavesAndDrawsAddUpToSugarTimesEvaporation) {
  struct Case {
    float network_sugar;
    float saturation, stem_water;
  };
  // Saturation is network water / (sugar · evaporation). Sugar 2 gives 0.8 / (2·0.5) = 0.8. Sugar
  // 0 or −3 uses the floor 0.1, giving 0.8 / (0.1·0.5) = 16, and stems and leaves are clamped to
  // 1.
  for (const Case& c : {Case{2.0f, 0.8f, 0.8f},      // 0.8 / (2 · 0.5)
                        Case{0.0f, 16.0f, 1.0f},     // the sugar floor 0.1; clamped for stems
                        Case{-3.0f, 16.0f, 1.0f}}) {
    SCOPED_TRACE(c.network_sugar);
    WaterFixture f;
    RhizomeSumsMap m = f.sums(c.network_sugar);
    rhizome::redistribute_rhizome_water(f.s, m, f.h, f.roots);
    for (const RhizomeIndex k : {f.a, f.b}) {
      EXPECT_FLOAT_EQ(m.at(k).saturation, c.saturation);
      EXPECT_FLOAT_EQ(m.at(k).water, 0.8f);
    }
    EXPECT_FLOAT_EQ(f.h.at(f.base).water, c.stem_water);
    EXPECT_FLOAT_EQ(f.h.at(f.top).water, c.stem_water);
    EXPECT_FLOAT_EQ(f.s.leaves[0].water, c.stem_water);
    // Sugar / W × uptake × evaporation: shares 3 : 1 of sugar × evaporation.
    EXPECT_FLOAT_EQ(f.roots.at(f.ta).water, c.network_sugar / 0.8f * 0.6f * 0.5f);
    EXPECT_FLOAT_EQ(f.roots.at(f.tb).water, c.network_sugar / 0.8f * 0.2f * 0.5f);
  }
}

TEST(RedistributeRhizomeWater, ANetworkWithoutWaterDrawsZero) {
  WaterFixture f;
  // No uptake: saturation and every draw must be exactly 0, with no division by zero water.
  f.roots.at(f.ta).uptake = 0.0f;
  f.roots.at(f.tb).uptake = 0.0f;
  RhizomeSumsMap m = f.sums(2.0f);
  rhizome::redistribute_rhizome_water(f.s, m, f.h, f.roots);
  EXPECT_EQ(m.at(f.a).saturation, 0.0f);
  EXPECT_EQ(f.roots.at(f.ta).water, 0.0f);  // not 2 / 0 × 0
  EXPECT_EQ(f.roots.at(f.tb).water, 0.0f);
  EXPECT_EQ(f.h.at(f.top).water, 0.0f);
  EXPECT_EQ(f.s.leaves[0].water, 0.0f);
}

// One day of the network's sugar, root and rhizome phases, in the order of the garden step.
void network_day(Species& s, HormonesMap& h, const libvirid::terrain::Terrain& t, root::RootHash& root_hash,
                 RhizomeHash& rhizome_hash, std::uint64_t day) {
  // The sugar sums feed the root sums, and both feed the water pass. Root health, tips and growth
  // come next, then rhizome tips, pruning and growth on the same sums.
  RhizomeSumsMap m = rhizome::redistribute_rhizome_sugar(s, h);
  RootSumsMap roots = root::sum_roots(s, t, m);
  rhizome::redistribute_rhizome_water(s, m, h, roots);
  root::update_root_health(s, roots, t);
  root::spawn_dormant_root_buds(s, roots);
  root::grow_roots(s, kIndex, roots, t, root_hash);
  rhizome::spawn_dormant_rhizome_buds(s, m);
  rhizome::prune_rhizomes(s, t);
  rhizome::grow_rhizomes(s, kIndex, m, t, rhizome_hash, day);
  // After each day every rhizome node must have sums in m, and its debug, shared sugar and
  // saturation must be finite.
  s.rhizomes.for_each([&](RhizomeIndex k, const auto& r) {
    EXPECT_TRUE(std::isfinite(r.debug));
    EXPECT_TRUE(std::isfinite(m.at(k).shared_sugar));
    EXPECT_TRUE(std::isfinite(m.at(k).saturation));
  });
  s.roots.for_each([&](RootIndex k, const auto& r) {
    EXPECT_TRUE(std::isfinite(r.health));
    // Only roots with sums in this day's map are checked for a finite vigor.
    if (const RootSums* rs = roots.get(k)) {
      EXPECT_TRUE(std::isfinite(rs->vigor));
    }
  });
}

TEST(RhizomePhases, ADryNetworkNeitherExplodesNorStops) {
  base::random::seed_thread(21);
  Species s = species();
  s.params.metabolism.evaporation = 0.5f;
  s.params.metabolism.water_uptake_midpoint = 0.5f;
  s.params.environment.roots_max_water_saturation = 1.0f;
  s.params.growth_habit.rhizome_radius = 0.1f;
  s.params.growth_habit.rhizome_priority = 1.0f;
  HormonesMap h;
  const RhizomeIndex a = rhizome_root(s, centre({4, 4, 4}));
  plant_on(s, h, a, 1.0f, 0);  // no buds either
  const RootIndex t = tree_root(s, a, centre({4, 4, 4}));
  for (int i = 0; i < 3; ++i) s.root_buds.push_back(root::RootBud{{1, 0, 0}, 0.0f, t, false});
  // Soil everywhere with moisture 0, so no water is ever taken up.
  const auto dry = terrain(10, TerrainCell::Soil, 0.0f);
  root::RootHash root_hash;
  RhizomeHash rhizome_hash;
  testing::internal::CaptureStderr();
  int day = 1;
  // Runs until the roots are gone or 300 days pass, then 20 more days, to check that the emptied
  // network stays finite and unchanged.
  for (; day <= 300 && s.roots.size() > 0; ++day) network_day(s, h, dry, root_hash, rhizome_hash, static_cast<std::uint64_t>(day));
  for (int more = 0; more < 20; ++more) network_day(s, h, dry, root_hash, rhizome_hash, static_cast<std::uint64_t>(day++));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.roots.size(), 0u);  // starved out, and no tip sprouts on dry soil
  EXPECT_TRUE(s.root_buds.empty());
  EXPECT_TRUE(s.rhizome_buds.empty());
  EXPECT_EQ(s.rhizomes.size(), 1u);  // no water: the network neither grows nor clones
}

TEST(SpawnDormantRhizomeBuds, ChanceFollowsSugarPerBudAndSaturation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sugar_per_bud, saturation;
    std::size_t lo, hi;  // buds after 200 tries with rhizome_latent_branch_mult 1
  };
  for (const Case& c : {Case{1.0f, 1.0f, 200, 200}, Case{1.0f, 3.0f, 200, 200}, Case{1.0f, nan, 200, 200},
                        Case{1.0f, 0.0f, 0, 0}, Case{0.0f, 1.0f, 0, 0}, Case{1.0f, 0.5f, 30, 70}}) {
    SCOPED_TRACE(c.saturation);
    base::random::seed_thread(4);
    Species s = species();
    s.params.growth_habit.rhizome_latent_branch_mult = 1.0f;
    const RhizomeIndex r = rhizome_root(s, centre({1, 1, 1}));
    RhizomeSumsMap m;
    RhizomeSums v;
    v.sugar_per_bud = c.sugar_per_bud;
    v.saturation = c.saturation;
    m.insert(r, v);
    // Repeated calls on the same sums add to the same node's tips, so the count is the number of
    // successes.
    for (int i = 0; i < 200; ++i) rhizome::spawn_dormant_rhizome_buds(s, m);
    EXPECT_GE(s.rhizome_buds.size(), c.lo);
    EXPECT_LE(s.rhizome_buds.size(), c.hi);
    for (const RhizomeBud& b : s.rhizome_buds) {
      // Rhizome tips, like root tips, start horizontal with unit length.
      EXPECT_EQ(b.direction.y, 0.0f);
      EXPECT_NEAR(glm::length(b.direction), 1.0f, 1e-6f);
    }
  }
}

TEST(PruneRhizomes, RemovesNodesOutsideSoilWithoutAPlant) {
  Species s = species();
  HormonesMap h;
  auto t = terrain(8, TerrainCell::Soil, 0.5f);
  // Two Air voxels inside soil hold r1, which carries a plant, and r2, which carries none.
  set_cell(t, {2, 1, 1}, TerrainCell::Air);
  set_cell(t, {3, 1, 1}, TerrainCell::Air);
  const RhizomeIndex r0 = rhizome_root(s, centre({1, 1, 1}));
  const RhizomeIndex r1 = rhizome_child(s, r0, centre({2, 1, 1}));  // Air, carries a plant
  const RhizomeIndex r2 = rhizome_child(s, r1, centre({3, 1, 1}));  // Air, no plant
  const RhizomeIndex r3 = rhizome_child(s, r2, centre({4, 1, 1}));
  const RhizomeIndex r4 = rhizome_child(s, r2, centre({4, 1, 2}));
  const RhizomeIndex out = rhizome_child(s, r0, centre({-1, 1, 1}));  // outside the terrain
  plant_on(s, h, r1, 1.0f, 1);
  const RootIndex kept = tree_root(s, r1, centre({2, 1, 1}));
  const RootIndex gone = tree_root(s, r2, centre({3, 1, 1}));
  const RootIndex gone_child = root_child(s, gone, centre({3, 0, 1}));
  // One tip on r2, which will be pruned, and one on r3, which survives.
  s.rhizome_buds = {RhizomeBud{{1, 0, 0}, 0, r2, false}, RhizomeBud{{1, 0, 0}, 0, r3, false}};
  // Root tips on the tree under r2 and on the tree under r1.
  s.root_buds = {root::RootBud{{1, 0, 0}, 0, gone_child, false}, root::RootBud{{1, 0, 0}, 0, kept, false}};

  // Expected: r2 and the out-of-terrain node are removed, r2's children become forest roots, and
  // the tips, trees and child roots on removed nodes go with them.
  rhizome::prune_rhizomes(s, t);
  EXPECT_TRUE(s.rhizomes.contains(r0));
  EXPECT_TRUE(s.rhizomes.contains(r1));
  EXPECT_FALSE(s.rhizomes.contains(r2));
  EXPECT_FALSE(s.rhizomes.contains(out));
  for (const RhizomeIndex orphan : {r3, r4}) {
    ASSERT_TRUE(s.rhizomes.contains(orphan));
    // An orphan's parent link is the null rhizome index, and it has no sibling link.
    const auto* on = libvirid::forest::parent_rhizome(s.rhizomes.relatives_of(orphan).parent);
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(on->is_null());
    EXPECT_FALSE(s.rhizomes.relatives_of(orphan).next_sibling.has_value());
  }
  EXPECT_EQ(s.rhizomes.roots().size(), 3u);  // r0, r3, r4
  ASSERT_EQ(s.rhizome_buds.size(), 1u);
  EXPECT_EQ(s.rhizome_buds[0].parent, r3);
  EXPECT_TRUE(s.roots.contains(kept));
  EXPECT_FALSE(s.roots.contains(gone));
  EXPECT_FALSE(s.roots.contains(gone_child));
  ASSERT_EQ(s.root_buds.size(), 1u);
  EXPECT_EQ(s.root_buds[0].parent, kept);
}

// A species with rhizome radius 0.1, overlap ratio 1 and priority 4 whose node at voxel (3, 3, 3)
// has a tip with progress 0.5 and the sums `v` (by default: saturation 1, 0.5 sugar per tip, so
// the tip grows by at least 0.6 and places a node).
struct GrowFixture {
  Species s = species();
  // The fixture's only rhizome node, a forest root at voxel (3, 3, 3).
  RhizomeIndex r = rhizome_root(s, centre({3, 3, 3}));
  RhizomeSumsMap m;
  RhizomeHash hash;

  explicit GrowFixture(float shoot = 1.0f) {
    s.params.growth_habit.rhizome_radius = 0.1f;
    s.params.growth_habit.rhizome_overlap_ratio = 1.0f;
    s.params.growth_habit.rhizome_priority = 4.0f;
    // One tip pointing +x, halfway grown (progress 0.5), on r.
    s.rhizome_buds = {RhizomeBud{{1, 0, 0}, 0.5f, r, false}};
    RhizomeSums v;
    v.saturation = 1.0f;
    v.sugar_per_bud = 0.5f;
    v.shoot = shoot;
    m.insert(r, v);
  }
};

TEST(GrowRhizomes, AGrownTipPlacesANodeTwoRadiiAhead) {
  base::random::seed_thread(8);
  GrowFixture f;
  rhizome::grow_rhizomes(f.s, kIndex, f.m, terrain(8, TerrainCell::Soil, 0.5f), f.hash, 12);
  ASSERT_EQ(f.s.rhizomes.size(), 2u);
  ASSERT_EQ(f.s.rhizome_buds.size(), 1u);
  const RhizomeBud& b = f.s.rhizome_buds[0];
  EXPECT_EQ(b.progress, 0.0f);
  ASSERT_NE(b.parent, f.r);
  // The new node sits two radii (2 · 0.1) ahead of r along the tip's direction, and the tip moves
  // onto it with progress 0.
  EXPECT_EQ(f.s.rhizomes[b.parent].position, centre({3, 3, 3}) + Vec3(0.2f, 0, 0));
  EXPECT_EQ(*libvirid::forest::parent_node(f.s.rhizomes.relatives_of(b.parent).parent), f.r);
  // Entered with the rhizome radius; blocks every species within radius + overlap.
  EXPECT_TRUE(f.hash.query(centre({3, 3, 3}) + Vec3(0.2f, 0.19f, 0), 0.1f, [](const auto&) { return true; }));
  EXPECT_TRUE(f.s.stems.roots().empty());  // shoot 1: no clone
}

TEST(GrowRhizomes, RefusedPlacementsDropTheTip) {
  struct Case {
    const char* what;
    TerrainCell cell;
    bool other_species_near;
  };
  // Only (3, 3, 3) is soil in the Air case, so the target voxel is open. In the other case, a
  // species-7 node already sits at the target spot.
  for (const Case& c : {Case{"air", TerrainCell::Air, false}, Case{"another species' node", TerrainCell::Soil, true}}) {
    SCOPED_TRACE(c.what);
    base::random::seed_thread(8);
    GrowFixture f;
    if (c.other_species_near)
      f.hash.insert({centre({3, 3, 3}) + Vec3(0.2f, 0, 0), 0.1f, {{7}, RhizomeIndex{}}});
    auto t = terrain(8, c.cell, 0.5f);
    set_cell(t, {3, 3, 3}, TerrainCell::Soil);
    rhizome::grow_rhizomes(f.s, kIndex, f.m, t, f.hash, 12);
    EXPECT_EQ(f.s.rhizomes.size(), 1u);
    EXPECT_TRUE(f.s.rhizome_buds.empty());
  }
}

TEST(GrowRhizomes, GrowthRateAndBranching) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float saturation, sugar_per_bud, branching;
    std::size_t nodes, buds;
  };
  // Without water or with negative sugar the tip stays at progress 0.5 and no node is added. A NaN
  // saturation still grows, and branching chance 1 adds a second tip on the new node.
  for (const Case& c : {Case{"no water", 0.0f, 0.5f, 1.0f, 1, 1}, Case{"no sugar", 1.0f, -2.0f, 1.0f, 1, 1},
                        Case{"saturation not a number", nan, 0.5f, 0.0f, 2, 1},
                        Case{"branches", 1.0f, 0.5f, 1.0f, 2, 2}}) {
    SCOPED_TRACE(c.what);
    base::random::seed_thread(8);
    GrowFixture f;
    f.s.params.growth_habit.rhizome_branching_chance = c.branching;
    f.m.at(f.r).saturation = c.saturation;
    f.m.at(f.r).sugar_per_bud = c.sugar_per_bud;
    rhizome::grow_rhizomes(f.s, kIndex, f.m, terrain(8, TerrainCell::Soil, 0.5f), f.hash, 12);
    EXPECT_EQ(f.s.rhizomes.size(), c.nodes);
    ASSERT_EQ(f.s.rhizome_buds.size(), c.buds);
    if (c.nodes == 1) {
      EXPECT_EQ(f.s.rhizome_buds[0].progress, 0.5f);
    }
    if (c.buds == 2) {
      // The branch comes after the tip, on the new node, and grows from the next day.
      EXPECT_EQ(f.s.rhizome_buds[1].parent, f.s.rhizome_buds[0].parent);
      EXPECT_EQ(f.s.rhizome_buds[1].progress, 0.0f);
    }
  }
}

TEST(GrowRhizomes, NodesFarFromPlantsCloneANewPlant) {
  struct Case {
    float shoot, saturation;
    bool clones;
  };
  // Shoot below 0.1 with some water clones a plant. Shoot 0.1, or saturation 0, does not.
  for (const Case& c : {Case{0.0f, 1.0f, true}, Case{0.09f, 2.0f, true}, Case{0.1f, 1.0f, false}, Case{0.0f, 0.0f, false}}) {
    SCOPED_TRACE(c.shoot);
    base::random::seed_thread(8);
    GrowFixture f(c.shoot);
    f.s.params.growth_habit.rhizome_clone_chance = 1.0f;
    f.m.at(f.r).saturation = c.saturation;
    // The day is 2³² + 12, and created_at is expected to be 12, its low 32 bits.
    rhizome::grow_rhizomes(f.s, kIndex, f.m, terrain(8, TerrainCell::Soil, 0.5f), f.hash, (1ull << 32) + 12);
    const auto bases = f.s.stems.roots();
    ASSERT_EQ(bases.size(), c.clones ? 1u : 0u);
    if (!c.clones) continue;
    // Only the old node clones: the node made today has no sums yet.
    EXPECT_EQ(*libvirid::forest::parent_rhizome(f.s.stems.relatives_of(bases[0]).parent), f.r);
    EXPECT_EQ(f.s.stems[bases[0]].created_at, 12u);
    // The clone brings one root tree and three root tips, as spawn_clone does.
    EXPECT_EQ(f.s.roots.size(), 1u);
    EXPECT_EQ(f.s.root_buds.size(), 3u);
  }
}

// A species with no rhizomes: every phase runs, the count line reads 0, and nothing is added to
// the species or the hash.
TEST(RhizomePhases, ASpeciesWithoutRhizomesWritesAZeroCount) {
  Species s = species();
  HormonesMap h;
  testing::internal::CaptureStderr();
  RhizomeSumsMap m = rhizome::redistribute_rhizome_sugar(s, h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libvirid/src/plant/rhizome:297:5] rhizome_count = 0\n");
  RootSumsMap roots;
  rhizome::redistribute_rhizome_water(s, m, h, roots);
  rhizome::spawn_dormant_rhizome_buds(s, m);
  rhizome::prune_rhizomes(s, terrain(4, TerrainCell::Soil, 0.5f));
  RhizomeHash hash;
  rhizome::grow_rhizomes(s, kIndex, m, terrain(4, TerrainCell::Soil, 0.5f), hash, 1);
  EXPECT_EQ(s.rhizomes.size(), 0u);
  EXPECT_TRUE(hash.hash.empty());
}

}  // namespace
