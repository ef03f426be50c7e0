// Flowers through their stages, their random fall, and the placing of flowers and leaves on
// their stems' tips.
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/plant/flower_growth.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using base::types::Mat4;
using libvirid::plant::Flower;
using libvirid::plant::FlowerState;
using libvirid::params::alignment::LeafRotation;

// A species with one stem whose tip is at (1, 2, 3).
struct OneStem {
  Species s = species();
  StemIndex k = base_stem(s, rhizome_root(s, Vec3(0.0f)),
                          stem(glm::translate(Mat4(1.0f), Vec3(1, 2, 3)), 1.0f, 0.01f));
};

TEST(UpdateFlowers, StagesLastFlowerMaxAgePlusOneUpdates) {
  struct Want {
    FlowerState state;
    std::uint32_t timer;
  };
  // flower_max_age 2: growing through update 3, flowering from update 4, dead in update 7.
  const std::vector<Want> want{{FlowerState::Growing, 1},   {FlowerState::Growing, 2},   {FlowerState::Growing, 3},
                               {FlowerState::Flowering, 1}, {FlowerState::Flowering, 2}, {FlowerState::Flowering, 3},
                               {FlowerState::Dead, 1}};
  base::random::seed_thread(1);  // a seed whose one draw keeps the flower on the day it dies
  OneStem f;
  f.s.params.metabolism.flower_max_age = 2;
  f.s.flowers.resize(1);
  f.s.flowers[0].parent = f.k;
  f.s.flowers[0].created_at = 1;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i + 1);
    libvirid::plant::update_flowers(f.s, 100 + i);
    ASSERT_EQ(f.s.flowers.size(), 1u);
    EXPECT_EQ(f.s.flowers[0].state, want[i].state);
    EXPECT_EQ(f.s.flowers[0].timer, want[i].timer);
  }
  EXPECT_EQ(f.s.flowers[0].created_at, 106u);  // stamped with the day of death
}

TEST(UpdateFlowers, DeadFlowersFallOneInTenADayKeepingTheirOrder) {
  base::random::seed_thread(13);
  OneStem f;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    Flower fl;
    fl.parent = f.k;
    fl.state = i % 2 == 0 ? FlowerState::Dead : FlowerState::Flowering;
    fl.timer = i;
    fl.created_at = i;
    f.s.flowers.push_back(fl);
  }
  f.s.params.metabolism.flower_max_age = 1000000;
  libvirid::plant::update_flowers(f.s, 5);
  std::size_t dead = 0;
  for (std::size_t i = 0; i < f.s.flowers.size(); ++i) {
    if (f.s.flowers[i].state == FlowerState::Dead) ++dead;
    if (i > 0) {
      EXPECT_LT(f.s.flowers[i - 1].created_at, f.s.flowers[i].created_at);
    }
  }
  EXPECT_EQ(f.s.flowers.size() - dead, 1000u);  // no live flower falls
  EXPECT_GT(dead, 860u);                         // about 900 stay
  EXPECT_LT(dead, 940u);
}

TEST(OrganTransform, SitsAtThePetiolesEndWithTheFramesAxes) {
  OneStem f;
  f.s.params.growth_habit.flower_alignment.petiole_length = 0.5f;
  f.s.params.growth_habit.leaf_alignment.petiole_length = 0.25f;
  const LeafRotation up{{0, 1, 0}, {0, 0, 1}, {0, 1, 0}};
  const LeafRotation side{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  for (const LeafRotation& r : {up, side}) {
    Flower fl;
    fl.parent = f.k;
    fl.rotation = r;
    f.s.flowers.push_back(fl);
    libvirid::plant::leaf::Leaf l;
    l.parent = f.k;
    l.rotation = r;
    f.s.leaves.push_back(l);
  }
  libvirid::plant::update_flowers(f.s, 1);
  libvirid::plant::leaf::update_leaf_transforms(f.s);
  // X = (0, 0, 1) × (0, 1, 0) = (-1, 0, 0), Y = the normal, Z = X × normal = (0, 0, -1).
  const Mat4& m = f.s.flowers[0].transform;
  EXPECT_EQ(glm::vec4(m[0]), glm::vec4(-1, 0, 0, 0));
  EXPECT_EQ(glm::vec4(m[1]), glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(glm::vec4(m[2]), glm::vec4(0, 0, -1, 0));
  // Two flowers share the tip and differ by their petioles.
  EXPECT_EQ(glm::vec4(m[3]), glm::vec4(1, 2.5f, 3, 1));
  EXPECT_EQ(glm::vec4(f.s.flowers[1].transform[3]), glm::vec4(1.5f, 2, 3, 1));
  EXPECT_EQ(glm::vec4(f.s.leaves[0].transform[3]), glm::vec4(1, 2.25f, 3, 1));
  EXPECT_EQ(glm::vec4(f.s.leaves[1].transform[3]), glm::vec4(1.25f, 2, 3, 1));

  // The organs follow their stem.
  f.s.stems[f.k].transform = glm::translate(Mat4(1.0f), Vec3(0, 0, 1));
  libvirid::plant::leaf::update_leaf_transforms(f.s);
  EXPECT_EQ(glm::vec4(f.s.leaves[0].transform[3]), glm::vec4(0, 0.25f, 1, 1));
}

TEST(OrganTransform, AFrameWithoutAnXAxisKeepsItsRotation) {
  Mat4 previous = glm::rotate(Mat4(1.0f), 0.5f, Vec3(0, 0, 1));
  previous[3] = glm::vec4(7, 7, 7, 1);
  for (const LeafRotation& r : {LeafRotation{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, LeafRotation{{0, 1, 0}, {0, 0, 0}, {0, 1, 0}}}) {
    const Mat4 m = libvirid::plant::organ_transform(r, Vec3(1, 2, 3), 1.0f, previous);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m[c], previous[c]);
    EXPECT_EQ(glm::vec4(m[3]), glm::vec4(1, 3, 3, 1));
  }
}

}  // namespace
