// libvirid/test/growth_days.hpp
// Days of the root, rhizome, bending, flower and moss phases on a small garden, for the tests
// and the benchmark of those phases: a test species, a terrain of soil under air, sowing, and
// one day of the phases in the order of the garden day. The phases of the shoots (light, sugar,
// buds) are left out: each plant's base stem gets a fixed sugar and bud count instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/geometric.hpp>

#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/plant/flower_growth.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/plant/rhizome_growth.hpp"
#include "libvirid/plant/root_growth.hpp"
#include "libvirid/plant/stem_bending.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace growth_days {

using namespace growth_fixtures;
using libvirid::garden::Garden;
using libvirid::plant::HormonesMap;
using libvirid::plant::species::SpeciesIndex;

inline Species test_species() {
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
  g.radius_exponent = 2.0f;  // read back from a save, a species must have these positive
  g.latent_branch_mult = 0.5f;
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

// An n × n × n terrain, Soil below y = 5 with moisture 0.6, Air above.
inline libvirid::terrain::Terrain garden_terrain(std::size_t n = 16) {
  auto t = terrain(n, TerrainCell::Air, 0.6f);
  const int m = static_cast<int>(n);
  for (int x = 0; x < m; ++x)
    for (int y = 0; y < 5; ++y)
      for (int z = 0; z < m; ++z) set_cell(t, {x, y, z}, TerrainCell::Soil);
  return t;
}

// Plants a seed as the garden day does: a rhizome node, a rhizome tip and a plant on the node.
inline void sow(Garden& g, SpeciesIndex i, const Vec3& p, std::uint32_t day) {
  Species& s = *g.species.get(i.value);
  const RhizomeIndex r = rhizome_root(s, p);
  const Vec3 v = base::utility::random_vector(1.0f);
  s.rhizome_buds.push_back({glm::normalize(Vec3(v.x, 0.0f, v.z)), 0.0f, r, false});
  libvirid::plant::species::spawn_clone(s, r, day);
}

// One day of the phases this test covers, in the garden day's order.
inline void day(Garden& g, const libvirid::terrain::Terrain& t) {
  g.timestep += 1;
  g.species.for_each([&](std::uint64_t index, Species& s) {
    const SpeciesIndex i{index};
    HormonesMap h;
    s.stems.for_each([&](StemIndex k, const auto&) { h.insert(k, {}); });
    for (const StemIndex b : s.stems.roots()) {
      h.at(b).sugar = 1.0f;
      h.at(b).bud_count = 1;
    }
    libvirid::plant::rhizome::RhizomeSumsMap sums = libvirid::plant::rhizome::redistribute_rhizome_sugar(s, h);
    libvirid::plant::root::RootSumsMap roots = libvirid::plant::root::sum_roots(s, t, sums);
    libvirid::plant::rhizome::redistribute_rhizome_water(s, sums, h, roots);
    libvirid::plant::root::update_root_health(s, roots, t);
    libvirid::plant::root::spawn_dormant_root_buds(s, roots);
    libvirid::plant::root::grow_roots(s, i, roots, t, g.root_hash);
    libvirid::plant::rhizome::spawn_dormant_rhizome_buds(s, sums);
    libvirid::plant::rhizome::prune_rhizomes(s, t);
    libvirid::plant::rhizome::grow_rhizomes(s, i, sums, t, g.rhizome_hash, g.timestep);
    libvirid::plant::stem::gravity(s, g.timestep);
    libvirid::plant::update_flowers(s, g.timestep);
    libvirid::plant::leaf::update_leaf_transforms(s);
  });
  g.purge_spatial_hashes();
  g.moss_species.for_each([&](std::uint64_t, libvirid::moss::Species& m) { m.update(t); });
}

// A garden of the test species with the seeds `seeds` and moss on three cells of the soil's
// surface at (3 … 5, 5, 4).
inline Garden sown_garden(const std::vector<Vec3>& seeds) {
  Garden g;
  g.species.put(test_species());
  g.moss_species.put(libvirid::moss::Species{});
  for (const Vec3 p : seeds) sow(g, {0}, p, 1);
  for (int x = 3; x < 6; ++x) g.moss_species.get(0)->chunks[IVec3(x, 5, 4)] = libvirid::moss::Moss::planted();
  return g;
}

}  // namespace growth_days
