// The shipped plant species and moss: the files read and name what exists, and every species
// grown alone for 60 days on the test bed of its niche stays alive, flowers, keeps its habit and
// does not explode, and meshes into geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "base/random.hpp"
#include "game/update_loop/plant_draw.hpp"
#include "libvirid/test/species_trial.hpp"
#include "libvirid/utility.hpp"
#include "mesh/plant_models.hpp"

namespace {

namespace fs = std::filesystem;
using libvirid::params::Params;

std::vector<Params> shipped_species() {
  const auto table = libvirid::utility::read_species_folder("data/species");
  EXPECT_TRUE(table) << table.error();
  std::vector<Params> out;
  if (table) table->for_each([&](std::uint64_t, const Params& p) { out.push_back(p); });
  return out;
}

bool can_flower(const Params& p) {
  for (const auto& t : p.branch_types)
    for (const auto* list : {&t.next, &t.branch})
      for (const auto& b : *list)
        if (std::holds_alternative<libvirid::params::branch_target::Flower>(b.index)) return true;
  return false;
}

// The seed items are keyed by the lower-cased species name, and the smash spell and the
// converters name these seven: plain lower-case names, each in the file of that name.
TEST(ShippedSpecies, AreTheSixSpeciesAndTheMossThatItemsName) {
  std::vector<std::string> names;
  for (const Params& p : shipped_species()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"acetonia", "axemint", "boo", "fan", "oek", "waterfruit"}));
  for (const std::string& n : names) {
    EXPECT_TRUE(std::ranges::all_of(n, [](char c) { return c >= 'a' && c <= 'z'; })) << n;
    EXPECT_TRUE(fs::exists(fs::path("data/species") / (n + ".ron"))) << n;
  }
  const auto moss = libvirid::utility::read_moss_folder("data/moss");
  ASSERT_TRUE(moss) << moss.error();
  ASSERT_EQ(moss->count(), 1u);
  EXPECT_EQ(moss->get(0)->name, "moss");
}

// Every texture set and model a species names is there, the model has the parts the species
// grows, and its leaf pieces fit the meshing's table of 255 de-indexed vertices.
TEST(ShippedSpecies, EveryNameAFileReferencesExists) {
  const auto species = shipped_species();
  ASSERT_FALSE(species.empty());
  for (const Params& p : species) {
    SCOPED_TRACE(p.name);
    for (const std::string& set : {p.textures.young_bark, p.textures.old_bark, p.textures.stem})
      for (const char* suffix : {"_basecolor.png", "_normal.png", "_aux.png"})
        EXPECT_TRUE(fs::is_regular_file(fs::path("data/textures") / (set + suffix))) << set << suffix;
    for (const char* suffix : {"_bottom_albedo_translucency.png", "_bottom_normal_roughness.png",
                               "_top_albedo_damage.png", "_top_normal_roughness.png"})
      EXPECT_TRUE(fs::is_regular_file(fs::path("data/textures") / p.textures.leaf / (p.textures.leaf + suffix)))
          << p.textures.leaf << suffix;

    const auto models = mesh::detail::read_plant_local_geometry(p.geometry.path);
    ASSERT_TRUE(models) << p.geometry.path;
    EXPECT_FALSE(models->leaf.empty());
    if (can_flower(p)) {
      EXPECT_FALSE(models->flower.empty());
      EXPECT_FALSE(models->flower_growing.empty());
    }
    std::size_t leaf_vertices = 0;
    for (const auto& variation : models->leaf)
      for (const auto& piece : variation) leaf_vertices += piece.indices.size();
    EXPECT_LE(leaf_vertices, 255u);
  }
}

// What a species must show after 60 days alone on the bed, sown three times in its niche's
// moisture: its habit's height, how far it spreads into new plants, and a cap on every organ
// count that a runaway species would break on one of the days checked.
struct Habit {
  const char* name;
  float min_height;     // highest stem tip above the soil on the last day, at least
  float max_height;     // and at most, on every day checked
  std::size_t plants;   // shoot systems on the last day, at least (3 were sown)
  bool climbs;
};

// Test names show the species rather than the record's bytes.
void PrintTo(const Habit& h, std::ostream* out) { *out << h.name; }

constexpr std::size_t kMaxOrgans = 2500;  // stems, leaves or buds of one species on the bed

class ShippedSpeciesGrowth : public ::testing::TestWithParam<Habit> {};

TEST_P(ShippedSpeciesGrowth, LivesFlowersAndKeepsItsHabitForSixtyDays) {
  const Habit& h = GetParam();
  const auto file = libvirid::utility::read_species_file(fs::path("data/species") / (std::string(h.name) + ".ron"));
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(file->environment.climbing, h.climbs);

  const auto bed = species_trial::bed(species_trial::niche_moisture(h.name));
  base::random::seed_thread(7);
  libvirid::garden::Garden g = species_trial::sown(*file);
  std::size_t flowers = 0;
  for (int day = 1; day <= 60; ++day) {
    (void)g.step(bed);
    const species_trial::Counts c = species_trial::count(*g.species.get(0));
    flowers = std::max(flowers, c.flowers);
    if (day % 10 != 0) continue;
    SCOPED_TRACE(testing::Message() << "day " << day << ": " << c.to_string());
    EXPECT_LE(c.stems, kMaxOrgans);
    EXPECT_LE(c.leaves, kMaxOrgans);
    EXPECT_LE(c.buds, kMaxOrgans);
    EXPECT_LE(c.height, h.max_height);
  }
  const libvirid::plant::species::Species& s = *g.species.get(0);
  const species_trial::Counts c = species_trial::count(s);
  SCOPED_TRACE(c.to_string());
  EXPECT_GE(c.live_stems, 10u);
  EXPECT_GE(c.leaves, 10u);
  EXPECT_GE(c.roots, 3u);
  EXPECT_GE(c.height, h.min_height);
  EXPECT_GE(c.plants, h.plants);
  EXPECT_GT(flowers, 0u) << "never flowered";

  // The plant worker's meshing makes stems and leaves of it.
  const mesh::PlantLocalGeometry models = mesh::load_plant_local_geometry(file->geometry.path);
  base::random::Rng rng(1);
  const auto meshes = game::update_loop::build_species_meshes(s, models, 0, static_cast<std::uint32_t>(g.timestep), rng);
  const auto indices = [](const game::update_loop::DrawData::ChunkedGeometry& set) {
    std::size_t n = 0;
    for (const auto& [chunk, levels] : set.geometry)
      if (!levels.empty()) n += levels.front().first.indices.size();
    return n;
  };
  EXPECT_GT(indices(meshes.stems), 0u);
  EXPECT_GT(indices(meshes.leaves), 0u);
}

// Sown densely and grown for 80 days, every shipped species stays within what the load accepts:
// its spatial-hash cells and entries, the leaves and flowers on each stem node, the magnitudes
// and places of its organs.
TEST_P(ShippedSpeciesGrowth, ADenselySownGardenLoads) {
  const Habit& h = GetParam();
  const auto file = libvirid::utility::read_species_file(fs::path("data/species") / (std::string(h.name) + ".ron"));
  ASSERT_TRUE(file) << file.error().to_string();
  const auto bed = species_trial::bed(species_trial::niche_moisture(h.name));
  const auto shape = bed.cells.shape();
  const base::types::IVec3 world(static_cast<int>(shape[0]), static_cast<int>(shape[1]), static_cast<int>(shape[2]));
  base::random::seed_thread(7);
  libvirid::garden::Garden g = species_trial::sown_densely(*file, 10);
  g.size = world;
  for (int day = 1; day <= 80; ++day) {
    (void)g.step(bed);
    if (day % 20 != 0) continue;
    SCOPED_TRACE(testing::Message() << "day " << day);
    EXPECT_EQ(g.check_values(world), std::nullopt);
    EXPECT_EQ(g.species.get(0)->check_stored(), std::nullopt);
  }
}

// The six habits: a creeping herb that spreads by rhizome, a shrub, a tree, a wet-ground plant
// that spreads by rhizome, a clump of tall canes, a climber.
INSTANTIATE_TEST_SUITE_P(Shipped, ShippedSpeciesGrowth,
                         ::testing::Values(Habit{"axemint", 0.05f, 0.8f, 5, false},
                                           Habit{"fan", 0.4f, 1.5f, 1, false},
                                           Habit{"oek", 1.2f, 3.0f, 1, false},
                                           Habit{"waterfruit", 0.2f, 1.6f, 2, false},
                                           Habit{"boo", 0.8f, 2.5f, 6, false},
                                           Habit{"acetonia", 0.5f, 3.0f, 1, true}),
                         [](const ::testing::TestParamInfo<Habit>& param) { return std::string(param.param.name); });

}  // namespace
