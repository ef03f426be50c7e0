// Organ orientation: the node frames around a segment, the bud's growth rotor and a new plant.
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/rotor.hpp"

namespace {

using base::types::Mat4;
using base::types::Vec3;
using libvirid::params::alignment::kDegrees;
using libvirid::params::alignment::rotations_from_alignment;

// Component-wise closeness with a tolerance, since the rotations work in single precision.
void expect_near(const Vec3& got, const Vec3& want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(Rotor, TurnsUpTowardTheDirection) {
  // Includes +y itself, whose rotor must be the identity.
  for (const Vec3 l : {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -1), glm::normalize(Vec3(1, 2, -3)), Vec3(0, 1, 0)}) {
    const auto r = libvirid::rotor::from_up_to(l);
    expect_near(libvirid::rotor::rotate(r, {0, 1, 0}), l);
    // to_mat4 must agree with rotate; w = 0 makes the vector a direction, so any translation is
    // ignored.
    expect_near(Vec3(libvirid::rotor::to_mat4(r) * glm::vec4(0, 1, 0, 0)), l);
  }
  const auto id = libvirid::rotor::from_up_to({0, 1, 0});
  // The identity rotor has scalar 1 and a zero bivector. EXPECT_EQ treats −0.0 and 0.0 as equal,
  // so the sign of yz is not checked.
  EXPECT_EQ(id.s, 1.0f);
  EXPECT_EQ(id.bv.xy, 0.0f);
  EXPECT_EQ(id.bv.yz, -0.0f);
}

TEST(LeafAlignment, PlacesOrgansAroundTheSegment) {
  libvirid::params::LeafAlignment a;
  a.count_per_node = 0;
  // No organs per node yields an empty list, whatever the frame.
  EXPECT_TRUE(rotations_from_alignment(a, Mat4(1.0f), {0, 1, 0}, 0.0f).empty());

  // Vertical segment, no randomness, horizontal_order 0: petioles follow the phyllotactic
  // directions, tilted by the petiole angle, at twist and twist + 180°.
  a.count_per_node = 2;
  a.stem_petiole_angle = 30.0f;
  a.leaf_slope = 0.2f;
  a.petiole_slope = 0.1f;
  base::random::seed_thread(1);
  const auto r = rotations_from_alignment(a, Mat4(1.0f), {0, 1, 0}, 90.0f);
  ASSERT_EQ(r.size(), 2u);
  for (const auto& o : r) {
    // acos of the petiole's y part is its tilt from the vertical segment, which must equal
    // stem_petiole_angle.
    EXPECT_NEAR(std::acos(o.petiole_direction.y), 30.0f * kDegrees, 1e-5f);
    // The blade's direction keeps the slope as its vertical part before normalising.
    expect_near(o.leaf_direction, glm::normalize(Vec3(o.petiole_direction.x, 0.2f, o.petiole_direction.z)));
  }
  // The second petiole is the first turned 180° about y: x and z negated, y kept.
  expect_near(r[0].petiole_direction, -r[1].petiole_direction * Vec3(1, -1, 1));
  // θ = 90°: Ry(90°)·Rx(30°)·up = (sin 30°, cos 30°, 0).
  expect_near(r[0].petiole_direction, {std::sin(30.0f * kDegrees), std::cos(30.0f * kDegrees), 0.0f});
}

TEST(BudRotation, WeighsTheInfluencesInTheSegmentFrame) {
  // A 4³ terrain built from default-valued arrays for cells, and two float grids.
  const libvirid::terrain::Terrain open(base::Array3<base::terrain_cell::TerrainCell>({4, 4, 4}),
                                        base::Array3<float>({4, 4, 4}), base::Array3<float>({4, 4, 4}));
  libvirid::plant::stem::Stem stem;
  // A stem at (0.5, 0.5, 0.5) with identity rotation, so its frame's axis is +y.
  stem.transform = glm::translate(Mat4(1.0f), Vec3(0.5f, 0.5f, 0.5f));
  libvirid::params::DirectionWeights w;
  w.light = 1.0f;
  w.vertical = 1.0f;
  // Light along the segment's axis: the identity rotor.
  const auto id = libvirid::plant::bud::bud_rotation({1, 0, 0}, {0, 1, 0}, stem, w, open);
  EXPECT_NEAR(id.s, 1.0f, 1e-6f);
  EXPECT_NEAR(id.bv.xy, 0.0f, 1e-6f);
  EXPECT_NEAR(id.bv.yz, 0.0f, 1e-6f);
  // vertical = 0 flattens the direction.
  w.vertical = 0.0f;
  // With vertical weight 0, the rotated up vector has no y part, although the direction (1, 1, 0)
  // has one.
  const auto flat = libvirid::plant::bud::bud_rotation({1, 0, 0}, glm::normalize(Vec3(1, 1, 0)), stem, w, open);
  EXPECT_NEAR(libvirid::rotor::rotate(flat, {0, 1, 0}).y, 0.0f, 1e-6f);
  // walls = 0.1 does not cling (no solid: clinging would bend it down); 0.11 does.
  w.vertical = 1.0f;
  w.walls = 0.1f;
  // A zero first vector leaves the +x influence alone; walls = 0.1 keeps the result at +x, while
  // 0.11 bends it to (1, −1, 0) normalised.
  expect_near(libvirid::rotor::rotate(libvirid::plant::bud::bud_rotation({0, 0, 0}, {1, 0, 0}, stem, w, open), {0, 1, 0}),
              {1, 0, 0});
  w.walls = 0.11f;
  expect_near(libvirid::rotor::rotate(libvirid::plant::bud::bud_rotation({0, 0, 0}, {1, 0, 0}, stem, w, open), {0, 1, 0}),
              glm::normalize(Vec3(1, -1, 0)));
}

TEST(SpawnClone, StartsOnePlantOnTheNode) {
  libvirid::plant::species::Species s;
  s.params.growth_habit.rhizome_clone_direction_random = 0.3f;
  // The rhizome node is inserted as a forest root, with a null parent, at position (1, 2, 3).
  const auto node = s.rhizomes.insert(libvirid::forest::on_rhizome<libvirid::plant::rhizome::RhizomeIndex>(libvirid::plant::rhizome::RhizomeIndex::null()),
                                      libvirid::plant::rhizome::Rhizome{{1, 2, 3}, 0.0f});
  base::random::seed_thread(3);
  // Clones a plant on the node on day 7: one stem, one root tree, one bud and three root tips.
  libvirid::plant::species::spawn_clone(s, node, 7);
  ASSERT_EQ(s.stems.data.size(), 1u);
  ASSERT_EQ(s.roots.data.size(), 1u);
  ASSERT_EQ(s.buds.size(), 1u);
  ASSERT_EQ(s.root_buds.size(), 3u);
  const auto stem_key = *s.stems.data.key_at(1);
  const auto& stem = s.stems.data.at(stem_key);
  EXPECT_EQ(s.buds[0].parent, stem_key);
  EXPECT_EQ(stem.created_at, 7u);
  // A new stem starts with radius 0.008, at the node's position and with a twist angle in [0,
  // 360).
  EXPECT_EQ(stem.radius, 0.008f);
  expect_near(Vec3(stem.transform[3]), {1, 2, 3});
  EXPECT_GE(stem.twist_angle, 0.0f);
  EXPECT_LT(stem.twist_angle, 360.0f);
  for (const auto& rb : s.root_buds) {
    // Root tips start horizontal, with unit length.
    EXPECT_EQ(rb.direction.y, 0.0f);
    EXPECT_NEAR(glm::length(rb.direction), 1.0f, 1e-6f);
  }
  // The draws come in a fixed order: the same seed gives the same plant.
  libvirid::plant::species::Species t;
  // A second species with the same params and seed must draw the same values in the same order.
  t.params = s.params;
  const auto node2 = t.rhizomes.insert(libvirid::forest::on_rhizome<libvirid::plant::rhizome::RhizomeIndex>(libvirid::plant::rhizome::RhizomeIndex::null()),
                                       libvirid::plant::rhizome::Rhizome{{1, 2, 3}, 0.0f});
  base::random::seed_thread(3);
  libvirid::plant::species::spawn_clone(t, node2, 7);
  EXPECT_EQ(t.stems.data.at(*t.stems.data.key_at(1)).transform, stem.transform);
  EXPECT_EQ(t.root_buds[2].direction, s.root_buds[2].direction);
}

}  // namespace
