// Gardens grown by the real plant worker a day at a time with a save after each day, as a player
// pressing the step key and then F5 would: one sown as densely as a player can (hundreds of seeds
// pressed onto one soil block), and gardens of species whose values lie at the edges of what a
// species file may hold. Every save is written and loads again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/seeds.hpp"
#include "game/new_game.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/save_fixture.hpp"
#include "libvirid/params.hpp"
#include "libvirid/utility.hpp"

namespace {

using game::player_input::PlayerInput;
using libvirid::plant::species::SpeciesIndex;

class DenseSowing : public game::test::InSaveFolder {};

// Runs frames until the worker has answered every request and the garden's day has come; false
// when that takes longer than `limit`.
bool settle(game::Game& g, game::render::RenderReceiver& render_rx, std::uint64_t day, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!(g.worker_ready && g.current_day == day)) {
    if (std::chrono::steady_clock::now() > until) return false;
    g.frame(PlayerInput{});
    while (render_rx.try_recv()) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The most stems of one species whose tips lie in one voxel.
std::size_t densest_voxel(const libvirid::plant::species::Species& species) {
  std::map<std::tuple<int, int, int>, std::size_t> per_voxel;
  std::size_t most = 0;
  species.stems.for_each([&](libvirid::plant::stem::StemIndex, const libvirid::plant::stem::Stem& s) {
    const auto at = [&](int a) { return static_cast<int>(std::floor(s.transform[3][a] * base::types::kVoxelsPerUnit)); };
    most = std::max(most, ++per_voxel[{at(0), at(1), at(2)}]);
  });
  return most;
}

TEST_F(DenseSowing, FiveHundredSeedsOnOneBlockGrowFifteenDaysAndEverySaveLoads) {
  constexpr int kSeeds = 500;
  constexpr std::uint64_t kDays = 15;
  game::NewGameParts parts =
      game::NewGameParts::create(game::test::small_world(16, 8, 16, 3), libvirid::utility::read_species(), {});
  std::optional<SpeciesIndex> axemint;
  parts.garden.species.for_each([&](std::uint64_t i, const libvirid::plant::species::Species& s) {
    if (s.params.name == "axemint") axemint = SpeciesIndex{i};
  });
  ASSERT_TRUE(axemint);
  auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
  std::unique_ptr<game::Game> g = game::Game::create(std::move(parts), std::move(render_tx), "garden", 60.0f, false);
  g->save_wait = std::chrono::seconds(60);  // the worker is idle at every save; this only bounds a fault

  // Every press of the use button on the block sows one seed at the same point.
  g->world.get<game::items::inventory::Inventory>(g->cache.player)->items["axemint"] = kSeeds;
  const glm::ivec3 soil(3, 2, 4);
  const game::world_picking::Hit hit =
      game::world_picking::BlockHit{1.0f, (glm::vec3(soil) + glm::vec3(0.5f, 1.0f, 0.5f)) * 0.32f, soil, {0, 1, 0}};
  PlayerInput use;
  use.use_item = true;
  const game::items::seeds::SeedAction sow("axemint", *axemint);
  for (int i = 0; i < kSeeds; ++i) ASSERT_TRUE(sow.action(*g, use, hit, false)) << "seed " << i;
  ASSERT_TRUE(settle(*g, render_rx, 0, std::chrono::seconds(120)));

  PlayerInput run;
  run.run_simulation = true;
  std::size_t densest = 0;
  for (std::uint64_t day = 1; day <= kDays; ++day) {
    SCOPED_TRACE(testing::Message() << "day " << day);
    const auto start = std::chrono::steady_clock::now();
    g->frame(run);  // the step key, pressed for one frame
    ASSERT_TRUE(settle(*g, render_rx, day, std::chrono::seconds(300)));
    const auto grown = std::chrono::steady_clock::now();
    ASSERT_TRUE(g->save()) << g->save_error.value_or("");
    auto loaded = game::load_game_parts("garden");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->current_day, day);
    EXPECT_EQ(loaded->garden.timestep, day);
    const libvirid::plant::species::Species& species = *loaded->garden.species.get(axemint->value);
    densest = std::max(densest, densest_voxel(species));
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "day " << day << ": " << species.stems.size() << " stems, " << species.leaves.size() << " leaves, "
              << species.buds.size() << " buds, " << densest_voxel(species) << " stems in the densest voxel; grown in "
              << ms(grown - start) << " ms, saved and loaded in " << ms(std::chrono::steady_clock::now() - grown)
              << " ms\n";
  }
  // The seeds came up on their block and crowd it far beyond what one seed a voxel grows.
  EXPECT_GE(densest, std::size_t{kSeeds});
}

// Species values at the edges of what the load accepts, each applied to every shipped species:
// sown in the soil and high in the air near the top of the world's reach, each garden grows a few
// days with a save and a load after every day. Growth keeps what it stores inside what a save
// holds: twists within a thousand turns, apical values below the highest priority, stem tips
// inside the reach, sums of progress and speeds below 1e7.
TEST_F(DenseSowing, GardensOfSpeciesValuesAtTheEdgesOfTheLoadSaveAndLoadEveryDay) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  constexpr std::uint64_t kDays = 4;
  using libvirid::params::Params;
  struct Case {
    const char* name;
    void (*change)(Params&);
  };
  const Case cases[] = {
      {"the largest internode angle", [](Params& p) { p.growth_habit.internode_angle = kMax; }},
      {"the lowest internode angle", [](Params& p) { p.growth_habit.internode_angle = -kMax; }},
      {"the highest priority",
       [](Params& p) {
         for (auto& bt : p.branch_types) bt.priority = libvirid::params::kMaxPriority;
       }},
      {"the longest internodes",
       [](Params& p) {
         for (auto& bt : p.branch_types) bt.internode_length = libvirid::params::kMaxOrganSize;
       }},
      {"the longest internodes, climbing",
       [](Params& p) {
         p.environment.climbing = true;
         for (auto& bt : p.branch_types) bt.internode_length = libvirid::params::kMaxOrganSize;
       }},
      {"the thickest new stems, turning all the way",
       [](Params& p) {
         p.growth_habit.radius_initial = libvirid::params::kMaxOrganSize;
         for (auto& bt : p.branch_types) bt.compilance = 1.0f;
       }},
      {"the smallest radius exponent", [](Params& p) { p.growth_habit.radius_exponent = kTiny; }},
      {"the fastest growth", [](Params& p) { p.metabolism.growth_speed = kMax; }},
      {"the most negative growth", [](Params& p) { p.metabolism.growth_speed = -kMax; }},
      {"heavy leaves on soft stems",
       [](Params& p) {
         p.growth_habit.leaf_weight = kMax;
         p.growth_habit.stem_density = kMax;
         for (auto& bt : p.branch_types) bt.stiffness = kTiny;
       }},
      {"leaves that feed without light and never suffer",
       [](Params& p) {
         p.environment.leaf_minimum_light = -kMax;
         p.environment.leaf_maximum_light_penalty = 0.0f;
         p.environment.leaf_minimum_light_penalty = 0.0f;
       }},
      {"runners at their ends",
       [](Params& p) {
         p.metabolism.rhizome_shoot_suppression_falloff = -std::numeric_limits<float>::infinity();
         p.metabolism.rhizome_sugar_redistribution = std::numeric_limits<float>::infinity();
         p.growth_habit.rhizome_priority = -kMax;
         p.growth_habit.rhizome_latent_branch_mult = kMax;
         p.growth_habit.rhizome_clone_chance = 1.0f;
       }},
      {"water at its ends",
       [](Params& p) {
         p.metabolism.evaporation = -kMax;
         p.metabolism.water_uptake_midpoint = -kMax;
         p.environment.roots_max_water_saturation = -kMax;
       }},
      {"the largest angles and direction weights",
       [](Params& p) {
         p.growth_habit.leaf_alignment.stem_petiole_angle = kMax;
         for (auto& bt : p.branch_types) {
           bt.axial_bud_angle = kMax;
           bt.direction = {kMax, -kMax, kMax, kMax, kMax, kMax};
         }
       }},
  };
  PlayerInput run;
  run.run_simulation = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    libvirid::params::SpeciesTable table = libvirid::utility::read_species();
    std::vector<SpeciesIndex> sown;
    for (std::uint64_t i = 0; i < table.size(); ++i) {
      Params* p = table.get(i);
      c.change(*p);
      const auto valid = libvirid::params::validate(*p);
      ASSERT_TRUE(valid) << p->name << ": " << valid.error();
      sown.push_back(SpeciesIndex{i});
    }
    auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
    std::unique_ptr<game::Game> g = game::Game::create(
        game::NewGameParts::create(game::test::small_world(16, 8, 16, 3), std::move(table), {}), std::move(render_tx),
        "garden", 60.0f, false);
    g->save_wait = std::chrono::seconds(60);
    // The top of the reach of a world 8 voxels high lies at 264 voxels (84.48 units).
    for (std::size_t k = 0; k < sown.size(); ++k) {
      const float x = (2.5f + 2.0f * static_cast<float>(k)) * 0.32f;
      ASSERT_TRUE(g->ask_worker(game::update_loop::Command::PlantSeed{sown[k], glm::vec3(x, 0.96f, 1.6f)}));
      ASSERT_TRUE(g->ask_worker(game::update_loop::Command::PlantSeed{sown[k], glm::vec3(x, 84.0f, 3.2f)}));
    }
    ASSERT_TRUE(settle(*g, render_rx, 0, std::chrono::seconds(120)));
    for (std::uint64_t day = 1; day <= kDays; ++day) {
      SCOPED_TRACE(testing::Message() << "day " << day);
      g->frame(run);
      ASSERT_TRUE(settle(*g, render_rx, day, std::chrono::seconds(300)));
      // A case that fails goes no further; the next case still runs.
      if (!g->save()) {
        ADD_FAILURE() << g->save_error.value_or("");
        break;
      }
      auto loaded = game::load_game_parts("garden");
      if (!loaded) {
        ADD_FAILURE() << loaded.error();
        break;
      }
      EXPECT_EQ(loaded->garden.timestep, day);
    }
  }
}

}  // namespace
