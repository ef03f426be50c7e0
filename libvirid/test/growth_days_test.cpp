// Many days of the root, rhizome, bending, flower and moss phases on a small garden: the values
// stay finite and bounded, and a garden written and read back after 50 days grows its 51st day
// exactly like the one that was not. The phases of the shoots (light, sugar, buds) are left out:
// each plant's base stem gets a fixed sugar and bud count instead.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/cbor.hpp"
#include "base/random.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/plant/flower_growth.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/plant/rhizome_growth.hpp"
#include "libvirid/plant/root_growth.hpp"
#include "libvirid/plant/stem_bending.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using libvirid::garden::Garden;
using libvirid::plant::HormonesMap;
using libvirid::plant::species::SpeciesIndex;
namespace rhizome = libvirid::plant::rhizome;
namespace root = libvirid::plant::root;

Species test_species() {
  Species s = species();
  auto& m = s.params.metabolism;
  m.stem_max_age = 50;
  m.flower_max_age = 3;
  m.rhizome_sugar_redistribution = 0.5f;
  m.rhizome_shoot_suppression_falloff = 0.25f;
  m.water_uptake_midpoint = 0.5f;
  m.evaporation = 0.5f;
  s.params.environment.roots_max_water_saturation = 1.0f;
  auto& g = s.params.growth_habit;
  g.stem_density = 1.0f;
  g.rhizome_latent_branch_mult = 0.05f;
  g.rhizome_priority = 2.0f;
  g.rhizome_clone_chance = 0.2f;
  g.rhizome_branching_chance = 0.1f;
  g.rhizome_branching_direction_random = 0.5f;
  g.rhizome_direction_random = 0.2f;
  g.rhizome_clone_direction_random = 0.2f;
  g.rhizome_radius = 0.1f;
  g.rhizome_overlap_ratio = 1.0f;
  s.params.branch_types[0].break_coefficent = 0.5f;
  return s;
}

// Soil below y = 5 with moisture 0.6, Air above.
libvirid::terrain::Terrain garden_terrain() {
  auto t = terrain(16, TerrainCell::Air, 0.6f);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 5; ++y)
      for (int z = 0; z < 16; ++z) set_cell(t, {x, y, z}, TerrainCell::Soil);
  return t;
}

// Plants a seed as the garden day does: a rhizome node, a rhizome tip and a plant on the node.
void sow(Garden& g, SpeciesIndex i, const Vec3& p, std::uint32_t day) {
  Species& s = *g.species.get(i.value);
  const RhizomeIndex r = rhizome_root(s, p);
  const Vec3 v = base::utility::random_vector(1.0f);
  s.rhizome_buds.push_back({glm::normalize(Vec3(v.x, 0.0f, v.z)), 0.0f, r, false});
  libvirid::plant::species::spawn_clone(s, r, day);
}

// One day of the phases this test covers, in the garden day's order.
void day(Garden& g, const libvirid::terrain::Terrain& t) {
  g.timestep += 1;
  g.species.for_each([&](std::uint64_t index, Species& s) {
    const SpeciesIndex i{index};
    HormonesMap h;
    s.stems.for_each([&](StemIndex k, const auto&) { h.insert(k, {}); });
    for (const StemIndex b : s.stems.roots()) {
      h.at(b).sugar = 1.0f;
      h.at(b).bud_count = 1;
    }
    rhizome::RhizomeSumsMap sums = rhizome::redistribute_rhizome_sugar(s, h);
    root::RootSumsMap roots = root::sum_roots(s, t, sums);
    rhizome::redistribute_rhizome_water(s, sums, h, roots);
    root::update_root_health(s, roots, t);
    root::spawn_dormant_root_buds(s, roots);
    root::grow_roots(s, i, roots, t, g.root_hash);
    rhizome::spawn_dormant_rhizome_buds(s, sums);
    rhizome::prune_rhizomes(s, t);
    rhizome::grow_rhizomes(s, i, sums, t, g.rhizome_hash, g.timestep);
    libvirid::plant::stem::gravity(s, g.timestep);
    libvirid::plant::update_flowers(s, g.timestep);
    libvirid::plant::leaf::update_leaf_transforms(s);
  });
  g.purge_spatial_hashes();
  g.moss_species.for_each([&](std::uint64_t, libvirid::moss::Species& m) { m.update(t); });
}

Garden sown_garden() {
  Garden g;
  g.species.put(test_species());
  g.moss_species.put(libvirid::moss::Species{});
  for (const Vec3 p : {Vec3(1.6f, 1.5f, 1.6f), Vec3(3.0f, 1.5f, 3.2f), Vec3(1.0f, 1.2f, 3.8f)}) sow(g, {0}, p, 1);
  for (int x = 3; x < 6; ++x) g.moss_species.get(0)->chunks[IVec3(x, 5, 4)] = libvirid::moss::Moss::planted();
  return g;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(GrowthDays, AHundredDaysStayFiniteAndBounded) {
  base::random::seed_thread(2024);
  Garden g = sown_garden();
  const auto t = garden_terrain();
  testing::internal::CaptureStderr();
  for (int d = 0; d < 100; ++d) day(g, t);
  (void)testing::internal::GetCapturedStderr();

  const Species& s = *g.species.get(0);
  EXPECT_GT(s.rhizomes.size(), 3u);  // the network spread
  // Nodes placed by growth keep 0.2 apart, roots of one species 0.09: both fill the soil at most.
  EXPECT_LT(s.rhizomes.size(), 12000u);
  EXPECT_LT(s.roots.size(), 150000u);
  EXPECT_EQ(s.stems.roots().size(), s.stems.size());  // no shoot growth here: base stems only
  s.rhizomes.for_each([](RhizomeIndex, const auto& r) {
    EXPECT_TRUE(finite(r.position));
    EXPECT_TRUE(r.debug >= 0.0f && r.debug <= 1.0f);
  });
  s.roots.for_each([](RootIndex, const auto& r) {
    EXPECT_TRUE(finite(r.position));
    EXPECT_TRUE(r.health >= 0.0f && r.health <= 1.0f);
    EXPECT_TRUE(std::isfinite(r.rot_speed));
  });
  for (const auto& b : s.root_buds) EXPECT_TRUE(std::isfinite(b.progress));
  for (const auto& b : s.rhizome_buds) EXPECT_TRUE(std::isfinite(b.progress));
  s.stems.for_each([](StemIndex, const auto& st) {
    EXPECT_TRUE(finite(st.angular_vel));
    EXPECT_TRUE(std::isfinite(st.bent_rotation.s));
  });
  const auto& moss = g.moss_species.get(0)->chunks;
  EXPECT_FALSE(moss.empty());
  for (const auto& [c, m] : moss) EXPECT_TRUE(m.density > 0.05f && m.density <= 1.0f);
  EXPECT_EQ(g.check_stored(), std::nullopt);
}

TEST(GrowthDays, AGardenReadBackGrowsTheSameNextDay) {
  base::random::seed_thread(77);
  Garden g = sown_garden();
  const auto t = garden_terrain();
  testing::internal::CaptureStderr();
  for (int d = 0; d < 50; ++d) day(g, t);
  const std::vector<std::uint8_t> saved = base::cbor::to_bytes(g);
  auto read = base::cbor::from_bytes<Garden>(saved);
  ASSERT_TRUE(read.has_value());
  Garden loaded = std::move(*read);
  ASSERT_EQ(loaded.check_stored(), std::nullopt);

  base::random::seed_thread(51);
  day(g, t);
  base::random::seed_thread(51);
  day(loaded, t);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(base::cbor::to_bytes(loaded), base::cbor::to_bytes(g));
  EXPECT_GT(g.species.get(0)->rhizomes.size(), 1u);
}

}  // namespace
