// Stem bending: loads and torques from the tips down, damped turning with a spring back to rest,
// breaking, delayed removal of dead stems and the organs left without a live stem.
#include <cmath>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/plant/stem_bending.hpp"
#include "libvirid/rotor.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using base::types::Mat4;
using base::types::Rotor3;
using libvirid::plant::stem::gravity;
using libvirid::plant::stem::Stem;

// The rotor of angle `a` in the xy plane.
Rotor3 turned(float a) { return Rotor3{std::cos(0.5f * a), {std::sin(0.5f * a), 0.0f, 0.0f}}; }

libvirid::plant::leaf::Leaf leaf_on(StemIndex k) {
  libvirid::plant::leaf::Leaf l;
  l.parent = k;
  return l;
}

// An upright base stem at the origin with a horizontal child (axis +x, length 1) that carries
// `leaves` leaves of weight 1; stems weigh nothing.
struct Branch {
  Species s = species();
  RhizomeIndex r = rhizome_root(s, Vec3(0.0f));
  StemIndex base;
  StemIndex side;

  Branch(float base_radius, int leaves) {
    s.params.growth_habit.leaf_weight = 1.0f;
    base = base_stem(s, r, stem(Mat4(1.0f), 1.0f, base_radius));
    side = stem_child(s, base, stem(libvirid::rotor::to_mat4(libvirid::rotor::from_up_to({1, 0, 0})), 1.0f, 0.01f));
    for (int i = 0; i < leaves; ++i) s.leaves.push_back(leaf_on(side));
  }
};

TEST(StemGravity, ASideBranchTurnsItsParentInverselyToRadiusToTheFourth) {
  Branch thin(0.01f, 2);
  gravity(thin.s, 5);
  // Torque = 1 × (+x × 2 · 9.8 up) = (0, 0, 19.6); k = 0.01⁴ × 1 × 10⁶ = 0.01.
  const Vec3 w = thin.s.stems[thin.base].angular_vel;
  EXPECT_NEAR(w.x, 0.0f, 1e-9f);
  EXPECT_NEAR(w.y, 0.0f, 1e-9f);
  EXPECT_NEAR(w.z, -19.6f * 1e-5f / 0.01f, 1e-6f);
  EXPECT_NE(thin.s.stems[thin.base].bent_rotation, Rotor3{});

  Branch thick(0.02f, 2);
  gravity(thick.s, 5);
  EXPECT_NEAR(w.z / thick.s.stems[thick.base].angular_vel.z, 16.0f, 1e-3f);

  // Below 0.003 the stiffness no longer falls.
  Branch hair(0.001f, 2), floor(0.003f, 2);
  gravity(hair.s, 5);
  gravity(floor.s, 5);
  EXPECT_EQ(hair.s.stems[hair.base].angular_vel, floor.s.stems[floor.base].angular_vel);
}

TEST(StemGravity, AnUnloadedStemOnlyLosesSpeedAndRestsBelowTheThreshold) {
  struct Case {
    Vec3 speed;
    bool turns;
  };
  for (const Case& c : {Case{{0.01f, 0, 0}, true}, Case{{0.0014f, 0, 0}, false}, Case{{0, 0, 0}, false}}) {
    SCOPED_TRACE(c.speed.x);
    Species s = species();
    const RhizomeIndex r = rhizome_root(s, Vec3(0.0f));
    Stem v = stem(Mat4(1.0f), 1.0f, 0.01f);
    v.angular_vel = c.speed;
    v.bent_rotation = turned(0.2f);  // away from rest: only a turning stem springs back
    const StemIndex k = base_stem(s, r, v);
    gravity(s, 3);
    EXPECT_EQ(s.stems[k].angular_vel, 0.7f * c.speed);
    EXPECT_EQ(s.stems[k].bent_rotation != turned(0.2f), c.turns);
  }
}

TEST(StemGravity, BreaksWhenBentTooFarForItsThickness) {
  struct Case {
    const char* what;
    float angle, coefficient;
    bool epicormic, breaks;
  };
  // Radius 0.1, bent 1 radian from rest: bend = 0.1, so radius × bend = 0.01.
  for (const Case& c : {Case{"at rest", 0.0f, 1e6f, true, false}, Case{"below", 1.0f, 75.0f, false, false},
                        Case{"epicormic at half the bend", 1.0f, 75.0f, true, true},
                        Case{"above", 1.0f, 150.0f, false, true}}) {
    SCOPED_TRACE(c.what);
    Species s = species();
    s.params.branch_types[0].break_coefficent = c.coefficient;
    const RhizomeIndex r = rhizome_root(s, Vec3(0.0f));
    const StemIndex base = base_stem(s, r, stem(Mat4(1.0f), 1.0f, 0.5f));
    Stem v = stem(Mat4(1.0f), 1.0f, 0.1f);
    v.bent_rotation = turned(c.angle);
    v.epicormic = c.epicormic;
    const StemIndex k = stem_child(s, base, v);
    const StemIndex tip = stem_child(s, k, stem(Mat4(1.0f), 0.1f, 0.001f));
    s.leaves = {leaf_on(base), leaf_on(tip)};
    s.flowers.resize(1);
    s.flowers[0].parent = k;
    s.buds.resize(2);
    s.buds[0].parent = tip;
    s.buds[1].parent = base;
    gravity(s, 3);
    EXPECT_TRUE(s.stems.contains(base));
    EXPECT_EQ(s.stems.contains(k), !c.breaks);
    EXPECT_EQ(s.stems.contains(tip), !c.breaks);
    EXPECT_EQ(s.leaves.size(), c.breaks ? 1u : 2u);
    EXPECT_EQ(s.flowers.size(), c.breaks ? 0u : 1u);
    ASSERT_EQ(s.buds.size(), c.breaks ? 1u : 2u);
    EXPECT_EQ(s.buds.back().parent, base);
  }
}

// A live base stem under a chain of `n` dead stems that died on day 10, each with a leaf.
struct DeadChain {
  Species s = species();
  StemIndex base;
  std::vector<StemIndex> chain;

  DeadChain(int n, std::uint32_t max_age) {
    s.params.metabolism.stem_max_age = max_age;
    base = base_stem(s, rhizome_root(s, Vec3(0.0f)), stem(Mat4(1.0f), 1.0f, 0.01f));
    StemIndex at = base;
    for (int i = 0; i < n; ++i) {
      Stem v = stem(Mat4(1.0f), 0.1f, 0.01f);
      v.alive = false;
      v.created_at = 10;
      at = stem_child(s, at, v);
      chain.push_back(at);
      s.leaves.push_back(leaf_on(at));
    }
    s.leaves.push_back(leaf_on(base));
  }
};

TEST(StemGravity, DeadBranchesLoseATipADayOrGoWholeAfterTheDelay) {
  {
    DeadChain d(3, 0);
    gravity(d.s, 11);
    EXPECT_EQ(d.s.stems.size(), 3u);
    EXPECT_EQ(d.s.leaves.size(), 1u);  // the leaves of dead stems go at once
    gravity(d.s, 12);
    gravity(d.s, 13);
    EXPECT_EQ(d.s.stems.size(), 1u);
    EXPECT_TRUE(d.s.stems.contains(d.base));
  }
  {
    DeadChain d(30, 100);
    for (std::uint64_t t = 11; t <= 30; ++t) gravity(d.s, t);
    EXPECT_EQ(d.s.stems.size(), 11u);  // one tip a day for 20 days
    gravity(d.s, 31);                  // 21 days after death, beyond 0.2 × 100
    EXPECT_EQ(d.s.stems.size(), 1u);
  }
}

TEST(StemGravity, ClimbingSpeciesKeepDeadStemsAndTheirLeaves) {
  DeadChain d(3, 0);
  d.s.params.environment.climbing = true;
  d.s.stems[d.chain[0]].angular_vel = Vec3(1.0f, 0, 0);
  gravity(d.s, 11);
  EXPECT_EQ(d.s.stems.size(), 4u);
  EXPECT_EQ(d.s.leaves.size(), 4u);
  EXPECT_EQ(d.s.stems[d.chain[0]].angular_vel, Vec3(1.0f, 0, 0));
}

TEST(StemGravity, ADegenerateFrameKeepsItsRotationAndFiniteSpeed) {
  struct Case {
    const char* what;
    Mat4 frame;
    float stiffness;
  };
  for (const Case& c : {Case{"singular frame", Mat4(0.0f), 1.0f}, Case{"no stiffness", Mat4(1.0f), 0.0f}}) {
    SCOPED_TRACE(c.what);
    Branch b(0.01f, 2);
    b.s.params.branch_types[0].stiffness = c.stiffness;
    b.s.stems[b.base].transform = c.frame;
    b.s.stems[b.base].angular_vel = Vec3(0.1f, 0, 0);
    b.s.stems[b.base].bent_rotation = turned(0.3f);
    gravity(b.s, 5);
    const Stem& st = b.s.stems[b.base];
    EXPECT_EQ(st.bent_rotation, turned(0.3f));
    EXPECT_EQ(st.angular_vel, Vec3(0.07f, 0, 0));
  }
}

}  // namespace
