// The game's main road, end to end on the shipped garden script: the world is built from
// tests/garden.lua with the real plant worker, the sown seeds come up and the garden grows
// through thirty simulated days, stepped by the game's own frames.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "game/game.hpp"
#include "game/lua_tests.hpp"

namespace {

// Runs frames with the simulation held until the game has seen `days` more days or `limit`
// has passed; render commands are dropped as they come.
void step_days(game::Game& g, game::render::RenderReceiver& render_rx, std::uint64_t days,
               std::chrono::seconds limit) {
  game::player_input::PlayerInput input;
  input.run_simulation = true;
  const std::uint64_t until_day = g.current_day + days;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (g.current_day < until_day && std::chrono::steady_clock::now() < until) {
    g.frame(input);
    while (render_rx.try_recv()) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The stems of the garden as the picking data lists them.
struct Growth {
  std::size_t stems = 0;
  float length = 0.0f;  // all stems together, in world units
  std::set<std::uint64_t> species;
};

Growth growth(const game::plant_picking::PickingData& data) {
  Growth out;
  for (const auto& node : data.nodes)
    if (const auto* stem = std::get_if<game::plant_picking::StemNode>(&node)) {
      ++out.stems;
      out.length += stem->length;
      out.species.insert(stem->species);
    }
  return out;
}

TEST(ScriptedGarden, TheSownGardenGrowsThroughThirtyDays) {
  auto [tx, rx] = base::channel<game::render::RenderCommand>();
  auto built = game::lua_tests::run_test("garden", std::move(tx), 60.0f, false);
  ASSERT_TRUE(built) << built.error();
  game::Game& g = **built;
  EXPECT_EQ(g.name, "test");
  // The worker's start has been taken in: every species is registered before the first frame.
  EXPECT_EQ(g.cache.species_entities.size(), g.cache.species.count());
  EXPECT_TRUE(g.cache.picking_data.nodes.empty());  // nothing has grown yet

  step_days(g, rx, 1, std::chrono::seconds(300));
  ASSERT_EQ(g.current_day, 1u);
  const Growth sprouted = growth(g.cache.picking_data);
  // Every seed the script sowed has come up: two of each species.
  EXPECT_EQ(sprouted.stems, 12u);
  EXPECT_EQ(sprouted.species.size(), 6u);

  step_days(g, rx, 29, std::chrono::seconds(1200));
  ASSERT_EQ(g.current_day, 30u);
  const Growth grown = growth(g.cache.picking_data);
  std::cout << "day 1: " << sprouted.stems << " stems, " << sprouted.length << " long; day 30: " << grown.stems
            << " stems of " << grown.species.size() << " species, " << grown.length << " long\n";
  // Every species lives and the garden has branched out many times over (a run grows about
  // 900 stems, 45 units of stem in all).
  EXPECT_EQ(grown.species.size(), 6u) << "a species died out";
  EXPECT_GT(grown.stems, 10 * sprouted.stems) << "the garden did not grow";
  EXPECT_GT(grown.length, 20.0f * sprouted.length) << "the garden did not grow";
}

}  // namespace
