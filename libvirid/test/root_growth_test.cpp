// The root phases: uptake sums over root trees, health and vigour, dormant tips and growth.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/plant/root_growth.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using libvirid::plant::rhizome::RhizomeSums;
using libvirid::plant::rhizome::RhizomeSumsMap;
using libvirid::plant::root::RootBud;
using libvirid::plant::root::RootHash;
using libvirid::plant::root::RootSums;
using libvirid::plant::root::RootSumsMap;
namespace root = libvirid::plant::root;

// Species index handed to grow_roots. Each placed root is stored in the hash under it, and a
// blocker with this index counts as the species' own root.
constexpr libvirid::plant::species::SpeciesIndex kIndex{3};

// Gives every rhizome node of the species an empty sums record. sum_roots adds each tree's uptake
// into the record of the rhizome node that tree hangs from, and the tests read it back with `at`,
// so the entries are made before the call.
RhizomeSumsMap zeroed(const Species& s) {
  RhizomeSumsMap m;
  s.rhizomes.for_each([&](RhizomeIndex k, const auto&) { m.insert(k, RhizomeSums{}); });
  return m;
}

// One root on a rhizome node at the centre of voxel (2, 2, 2), with its sums record.
struct OneRoot {
  // A fixture species with no roots, as the rootless-species test shows. Members initialise in
  // declaration order, so s exists before r and k are built on it.
  Species s = species();
  RhizomeIndex r = rhizome_root(s, centre({2, 2, 2}));
  // The root tree's first node sits at the same point as its rhizome node. Tests reach that root
  // through k.
  RootIndex k = tree_root(s, r, centre({2, 2, 2}));
};

// Tree t has children a and b, and a has child c. c carries two tips and b carries one. Each
// root's uptake is 1 · 1 / (1 + midpoint 1) = 0.5, so a sums 0.5 + 0.5 = 1 and t sums four roots
// to 2. Tips add up the same way: a gets c's 2, and t gets 2 + 1 = 3.
TEST(SumRoots, SumsUptakeTipsAndSizeOverTheTree) {
  Species s = species();
  s.params.metabolism.water_uptake_midpoint = 1.0f;
  const RhizomeIndex r = rhizome_root(s, centre({2, 2, 2}));
  const RootIndex t = tree_root(s, r, centre({2, 2, 2}));
  const RootIndex a = root_child(s, t, centre({3, 2, 2}));
  const RootIndex b = root_child(s, t, centre({2, 2, 3}));
  const RootIndex c = root_child(s, a, centre({4, 2, 2}));
  // Only the parent root, the third field, matters to the sums here.
  s.root_buds = {RootBud{{1, 0, 0}, 0, c, false}, RootBud{{1, 0, 0}, 0, c, false}, RootBud{{1, 0, 0}, 0, b, false}};
  RhizomeSumsMap rs = zeroed(s);
  const RootSumsMap sums = root::sum_roots(s, terrain(8, TerrainCell::Soil, 1.0f), rs);

  struct Want {
    RootIndex k;
    std::uint32_t count, buds;
    float uptake;
  };
  // One expected record per root. The leaves c and b stand alone, while a and t add in what lies
  // below them.
  for (const Want& w : {Want{c, 1, 2, 0.5f}, Want{b, 1, 1, 0.5f}, Want{a, 3, 2, 1.0f}, Want{t, 7, 3, 2.0f}}) {
    EXPECT_EQ(sums.at(w.k).count, w.count);
    EXPECT_EQ(sums.at(w.k).buds, w.buds);
    EXPECT_FLOAT_EQ(sums.at(w.k).uptake, w.uptake);
    // sum_roots leaves `water` at zero. The caller fills it in per tree before update_root_health
    // runs, as root_day below does.
    EXPECT_EQ(sums.at(w.k).water, 0.0f);
  }
  // The tree's whole uptake of 2 is also credited to the rhizome node the tree hangs from.
  EXPECT_FLOAT_EQ(rs.at(r).water, 2.0f);
}

// Only a positive, finite moisture at a point inside the terrain gives uptake. Zero, negative and
// NaN moisture, and a point outside the 8-voxel terrain, all give 0. The rhizome always receives
// the same figure as the root.
TEST(SumRoots, DryWetAndOutsideSoil) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float moisture, health;
    Vec3 position;
    float uptake;
  };
  // Uptake scales with health: 3 / (3 + 1) = 0.75 at health 1, halved to 0.375 at health 0.5.
  for (const Case& c : {Case{"moist", 3.0f, 1.0f, centre({2, 2, 2}), 0.75f},
                        Case{"half health", 3.0f, 0.5f, centre({2, 2, 2}), 0.375f},
                        Case{"dry", 0.0f, 1.0f, centre({2, 2, 2}), 0.0f},
                        Case{"negative", -1.0f, 1.0f, centre({2, 2, 2}), 0.0f},
                        Case{"not a number", nan, 1.0f, centre({2, 2, 2}), 0.0f},
                        Case{"outside the terrain", 3.0f, 1.0f, centre({9, 2, -3}), 0.0f}}) {
    SCOPED_TRACE(c.what);
    Species s = species();
    s.params.metabolism.water_uptake_midpoint = 1.0f;
    // Rhizome node and root share the case's position, so the outside case puts both beyond the
    // terrain.
    const RhizomeIndex r = rhizome_root(s, c.position);
    const RootIndex k = tree_root(s, r, c.position);
    s.roots[k].health = c.health;
    RhizomeSumsMap rs = zeroed(s);
    const RootSumsMap sums = root::sum_roots(s, terrain(8, TerrainCell::Soil, c.moisture), rs);
    EXPECT_FLOAT_EQ(sums.at(k).uptake, c.uptake);
    EXPECT_FLOAT_EQ(rs.at(r).water, c.uptake);
  }
}

// One root is given the listed water, with the soil at the listed moisture. update_root_health
// writes health and rot onto the root and vigour into its sums record. With saturation set to 1,
// only moisture above 1 waterlogs the root and adds rot.
TEST(UpdateRootHealth, RotHealthAndVigourOfOneRoot) {
  struct Case {
    const char* what;
    float water, moisture, health, rot;
    float want_health, want_rot, want_vigor;
  };
  const float r2 = std::sqrt(2.0f);
  for (const Case& c : {
           // q = 1.5 - 0.5 = 1; health capped at 1; wet = 0.5.
           Case{"moist", 1.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
           // At the saturation exactly the root is not waterlogged; wet = 2 - 1 = 1.
           Case{"at saturation", 1.5f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 2.0f},
           // rot = 0.5², health = 1 - (0.25 / √2 - 0.05), wet = 0.5.
           Case{"waterlogged", 1.5f, 1.5f, 1.0f, 0.0f, 1.05f - 0.25f / r2, 0.25f, 1.05f - 0.25f / r2},
           Case{"recovering", 1.5f, 0.5f, 0.5f, 0.0f, 0.6f, 0.0f, 0.6f},
           // Old rot decays to 0.8 and still costs 0.8 / √2.
           Case{"rotting", 1.5f, 0.5f, 1.0f, 1.0f, 1.1f - 0.8f / r2, 0.8f, 1.1f - 0.8f / r2},
           // q = 0.5 - 0.5 = 0: no vigour, but no starvation either.
           Case{"break even", 0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
       }) {
    SCOPED_TRACE(c.what);
    OneRoot f;
    f.s.params.environment.roots_max_water_saturation = 1.0f;
    f.s.roots[f.k].health = c.health;
    f.s.roots[f.k].rot_speed = c.rot;
    RootSumsMap sums;
    // The second field is the tree's water. The last is the vigour, which the call overwrites.
    sums.insert(f.k, RootSums{0, c.water, 0.0f, 1, 0.0f});
    // update_root_health prints one debug line with the root count to standard error. The exact
    // text is checked, so changing that print changes these expectations.
    testing::internal::CaptureStderr();
    root::update_root_health(f.s, sums, terrain(8, TerrainCell::Soil, c.moisture));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libvirid/src/plant/root:143:5] root_count = 1\n");
    // In every case health stays above zero, so the root must still exist. ASSERT ends the case
    // before a missing root would be indexed.
    ASSERT_TRUE(f.s.roots.contains(f.k));
    EXPECT_NEAR(f.s.roots[f.k].health, c.want_health, 1e-6f);
    EXPECT_NEAR(f.s.roots[f.k].rot_speed, c.want_rot, 1e-6f);
    EXPECT_NEAR(sums.at(f.k).vigor, c.want_vigor, 1e-6f);
  }
}

// Root a rots at speed 100, so its health falls below zero. It is removed together with its child
// b and the tip on b, while the sibling c and its tip stay. The printed count of 4 is taken before
// the removal.
TEST(UpdateRootHealth, RemovesRootsBelowZeroHealthWithSubtreeAndTips) {
  Species s = species();
  s.params.environment.roots_max_water_saturation = 1.0f;
  const RhizomeIndex r = rhizome_root(s, centre({2, 2, 2}));
  const RootIndex t = tree_root(s, r, centre({2, 2, 2}));
  const RootIndex a = root_child(s, t, centre({3, 2, 2}));
  const RootIndex b = root_child(s, a, centre({4, 2, 2}));
  const RootIndex c = root_child(s, t, centre({2, 2, 3}));
  s.roots[a].rot_speed = 100.0f;  // health goes far below 0
  s.root_buds = {RootBud{{1, 0, 0}, 0, b, false}, RootBud{{0, 0, 1}, 0, c, false}};
  RhizomeSumsMap rs = zeroed(s);
  RootSumsMap sums = root::sum_roots(s, terrain(8, TerrainCell::Soil, 0.5f), rs);
  sums.at(t).water = 100.0f;  // plenty of water: no starving tips
  testing::internal::CaptureStderr();
  root::update_root_health(s, sums, terrain(8, TerrainCell::Soil, 0.5f));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libvirid/src/plant/root:143:5] root_count = 4\n");
  EXPECT_TRUE(s.roots.contains(t));
  EXPECT_TRUE(s.roots.contains(c));
  EXPECT_FALSE(s.roots.contains(a));
  EXPECT_FALSE(s.roots.contains(b));
  // Only c's tip survives, still attached to c.
  ASSERT_EQ(s.root_buds.size(), 1u);
  EXPECT_EQ(s.root_buds[0].parent, c);
}

// Runs the root phases of a day with the water of each tree set by `draw(uptake)`.
template <typename Draw>
void root_day(Species& s, const libvirid::terrain::Terrain& t, RootHash& hash, Draw&& draw) {
  // The order matters. sum_roots produces uptake, and the draw turns that into each tree's water.
  // update_root_health turns water into health and vigour, and the last two phases read that
  // vigour to sprout and grow tips.
  RhizomeSumsMap rs = zeroed(s);
  RootSumsMap sums = root::sum_roots(s, t, rs);
  // roots() yields only the first node of each tree, and water is set only on those nodes.
  for (const RootIndex tree : s.roots.roots()) sums.at(tree).water = draw(sums.at(tree).uptake);
  root::update_root_health(s, sums, t);
  root::spawn_dormant_root_buds(s, sums);
  root::grow_roots(s, kIndex, sums, t, hash);
}

// A fixed seed makes the random tip deaths, sprouts and directions repeat from run to run.
TEST(RootPhases, ATreeThatDrinksGrowsAndOneThatStarvesIsCulled) {
  base::random::seed_thread(11);
  // Each day the phases print debug lines. They are captured here and thrown away at the end.
  testing::internal::CaptureStderr();
  {
    OneRoot f;
    f.s.params.environment.roots_max_water_saturation = 1.0f;
    f.s.params.metabolism.water_uptake_midpoint = 0.5f;
    RootHash hash;
    // Each tree gets four times its uptake plus 2 as water. After 30 days it has grown past three
    // roots, and every root is at full health.
    for (int day = 0; day < 30; ++day) root_day(f.s, terrain(16, TerrainCell::Soil, 0.5f), hash, [](float u) { return 4.0f * u + 2.0f; });
    EXPECT_GT(f.s.roots.size(), 3u);
    f.s.roots.for_each([](RootIndex, const auto& r) { EXPECT_EQ(r.health, 1.0f); });
  }
  {
    // Dry soil: nothing to drink, so every tip dies with chance 0.1 a day and no tip sprouts.
    OneRoot f;
    f.s.params.environment.roots_max_water_saturation = 1.0f;
    f.s.params.metabolism.water_uptake_midpoint = 0.5f;
    RootHash hash;
    int day = 0;
    // The loop runs at most 400 days and ends as soon as no roots are left.
    for (; day < 400 && f.s.roots.size() > 0; ++day)
      root_day(f.s, terrain(16, TerrainCell::Soil, 0.0f), hash, [](float u) { return u; });
    EXPECT_EQ(f.s.roots.size(), 0u);
    EXPECT_TRUE(f.s.root_buds.empty());
    // More than one day passed, so the tree is culled over time rather than at once.
    EXPECT_GT(day, 1);
  }
  (void)testing::internal::GetCapturedStderr();
}

// The chance is clamp(vigour, 0, 1)². At 0.5 that is 0.25, about 50 buds in 200 tries, inside the
// 30–70 window. At 1 and above every try spawns, and at 0 and below none does.
TEST(SpawnDormantRootBuds, ChanceIsTheSquareOfTheClampedVigour) {
  base::random::seed_thread(5);
  struct Case {
    float vigor;
    std::size_t lo, hi;  // buds after 200 tries
  };
  for (const Case& c : {Case{-1.0f, 0, 0}, Case{0.0f, 0, 0}, Case{0.5f, 30, 70}, Case{1.0f, 200, 200}, Case{3.0f, 200, 200}}) {
    SCOPED_TRACE(c.vigor);
    OneRoot f;
    RootSumsMap sums;
    sums.insert(f.k, RootSums{0, 0.0f, 0.0f, 1, c.vigor});
    // Buds build up over the 200 calls, since each call may add one to the single root.
    for (int i = 0; i < 200; ++i) root::spawn_dormant_root_buds(f.s, sums);
    EXPECT_GE(f.s.root_buds.size(), c.lo);
    EXPECT_LE(f.s.root_buds.size(), c.hi);
    for (const RootBud& b : f.s.root_buds) {
      EXPECT_EQ(b.parent, f.k);
      EXPECT_EQ(b.progress, 0.0f);
      // New buds start horizontal and of unit length, with zero progress, on the root that spawned
      // them.
      EXPECT_EQ(b.direction.y, 0.0f);
      EXPECT_NEAR(glm::length(b.direction), 1.0f, 1e-6f);
    }
  }
}

// With vigour 1, a tip at progress 0.95 completes this step. A root is placed 0.1 ahead along the
// tip's direction, the tip moves onto it with progress reset, and the new root enters the hash.
TEST(GrowRoots, AGrownTipPlacesARootAheadAndMovesOntoIt) {
  base::random::seed_thread(7);
  OneRoot f;
  f.s.root_buds = {RootBud{{1, 0, 0}, 0.95f, f.k, false}};
  RootSumsMap sums;
  sums.insert(f.k, RootSums{0, 0.0f, 0.0f, 1, 1.0f});
  RootHash hash;
  testing::internal::CaptureStderr();
  root::grow_roots(f.s, kIndex, sums, terrain(8, TerrainCell::Soil, 0.5f), hash);
  // grow_roots prints the tip count before growing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libvirid/src/plant/root:213:5] sp.root_buds.len() = 1\n");

  ASSERT_EQ(f.s.roots.size(), 2u);
  ASSERT_EQ(f.s.root_buds.size(), 1u);
  const RootBud& b = f.s.root_buds[0];
  EXPECT_EQ(b.progress, 0.0f);  // reset, not carried over
  ASSERT_NE(b.parent, f.k);
  const auto& nr = f.s.roots[b.parent];
  EXPECT_EQ(nr.position, centre({2, 2, 2}) + Vec3(0.1f, 0, 0));
  EXPECT_EQ(nr.health, 1.0f);
  EXPECT_EQ(*libvirid::forest::parent_node(f.s.roots.relatives_of(b.parent).parent), f.k);
  EXPECT_NEAR(glm::length(b.direction), 1.0f, 1e-6f);
  // The new root blocks this species' next root near it, from now on.
  EXPECT_TRUE(hash.query(nr.position, 0.04f, [](const auto& id) { return id.first == kIndex; }));
  // The stored radius 0.05 plus the query radius 0.04 makes 0.09. So a query 0.089 away overlaps,
  // and one 0.091 away does not.
  EXPECT_TRUE(hash.query(nr.position + Vec3(0.089f, 0, 0), 0.04f, [](const auto&) { return true; }));
  EXPECT_FALSE(hash.query(nr.position + Vec3(0.091f, 0, 0), 0.04f, [](const auto&) { return true; }));
}

// A tip at progress 0.99 is placed only if its candidate point 0.1 ahead is in soil, inside the
// terrain, and clear of this species' roots. A refused tip is dropped, so one root and no tip
// remain.
TEST(GrowRoots, RefusedPlacementsMarkAndDropTheTip) {
  struct Case {
    const char* what;
    TerrainCell cell;
    Vec3 direction;
    libvirid::plant::species::SpeciesIndex blocker;  // species of a node at the first candidate
    bool placed;
  };
  const libvirid::plant::species::SpeciesIndex none{99};
  for (const Case& c : {Case{"free soil", TerrainCell::Soil, {0, 0, 1}, none, true},
                        Case{"air", TerrainCell::Air, {0, 0, 1}, none, false},
                        Case{"outside the terrain", TerrainCell::Soil, {-1, 0, 0}, none, false},
                        Case{"own root near", TerrainCell::Soil, {0, 0, 1}, kIndex, false},
                        Case{"other species near", TerrainCell::Soil, {0, 0, 1}, {4}, true}}) {
    SCOPED_TRACE(c.what);
    // Reseeded for each case, so every case draws the same random numbers.
    base::random::seed_thread(3);
    Species s = species();
    const Vec3 p(0.05f, 0.8f, 0.95f);  // in voxel (0, 2, 2), near its +z and -x faces
    const RhizomeIndex r = rhizome_root(s, p);
    const RootIndex k = tree_root(s, r, p);
    s.root_buds = {RootBud{c.direction, 0.99f, k, false}};
    RootSumsMap sums;
    sums.insert(k, RootSums{0, 0.0f, 0.0f, 1, 0.05f});  // g < 0.1: never branches
    RootHash hash;
    // The blocker sits exactly at the candidate point p + 0.1 · direction, with the stored radius
    // 0.05.
    if (c.blocker != none) hash.insert({p + 0.1f * c.direction, 0.05f, {c.blocker, RootIndex{}}});
    auto t = terrain(8, c.cell, 0.5f);
    // The start voxel is soil even in the air terrain, so the first two cases differ only in the
    // cell where the candidate lands.
    set_cell(t, {0, 2, 2}, TerrainCell::Soil);
    testing::internal::CaptureStderr();
    root::grow_roots(s, kIndex, sums, t, hash);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libvirid/src/plant/root:213:5] sp.root_buds.len() = 1\n");
    EXPECT_EQ(s.roots.size(), c.placed ? 2u : 1u);
    EXPECT_EQ(s.root_buds.size(), c.placed ? 1u : 0u);
  }
}

// Vigour -1 starves every tip. Each tip loses between 0.3 and 1 of its progress and may be dropped
// at random, and no tip grows a root. The bounds allow for the random count.
TEST(GrowRoots, StarvingTipsShrinkAndAreDroppedAtRandom) {
  base::random::seed_thread(9);
  OneRoot f;
  for (int i = 0; i < 300; ++i) f.s.root_buds.push_back(RootBud{{1, 0, 0}, 0.5f, f.k, false});
  RootSumsMap sums;
  sums.insert(f.k, RootSums{0, 0.0f, 0.0f, 1, -1.0f});
  RootHash hash;
  testing::internal::CaptureStderr();
  root::grow_roots(f.s, kIndex, sums, terrain(8, TerrainCell::Soil, 0.5f), hash);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_GT(f.s.root_buds.size(), 160u);  // about 210 stay
  EXPECT_LT(f.s.root_buds.size(), 260u);
  for (const RootBud& b : f.s.root_buds) {
    EXPECT_LE(b.progress, 0.5f - 0.3f);
    EXPECT_GT(b.progress, 0.5f - 1.0f);
  }
  EXPECT_EQ(f.s.roots.size(), 1u);
}

// With no roots, the phases produce empty sums, still print both debug lines with zero counts, and
// add nothing to the hash. The rhizome map starts empty because no rhizome nodes exist.
TEST(RootPhases, ASpeciesWithoutRootsWritesZeroCounts) {
  Species s = species();
  RhizomeSumsMap rs;
  const auto t = terrain(4, TerrainCell::Soil, 0.5f);
  testing::internal::CaptureStderr();
  RootSumsMap sums = root::sum_roots(s, t, rs);
  root::update_root_health(s, sums, t);
  root::spawn_dormant_root_buds(s, sums);
  RootHash hash;
  root::grow_roots(s, kIndex, sums, t, hash);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[libvirid/src/plant/root:143:5] root_count = 0\n"
            "[libvirid/src/plant/root:213:5] sp.root_buds.len() = 0\n");
  EXPECT_TRUE(hash.hash.empty());
}

}  // namespace
