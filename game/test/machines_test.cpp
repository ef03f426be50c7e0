// The converter's day and the shrinker's frames.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/inventory.hpp"
#include "game/objects/shrinker_machine.hpp"
#include "game/spells/shrink.hpp"
#include "game/system/converter_day.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::components::Base;
using game::ecs::Entity;
using game::items::inventory::Inventory;
using game::objects::shrinker::Shrinker;
using game::system::converter::Converter;
using game::test::GameHarness;
using game::test::TerrainCell;
namespace converter = game::system::converter;

// Tests for the converter's daily production and the shrinker's per-frame firing, each run inside
// a fresh GameHarness. The converter tests register species by name, fill picking data with
// flowers at known distances, and call converter::update once per simulated day. Then they check
// the four Converter fields, ordered progress_red, speed_red, progress_yellow, speed_yellow, and
// the inventory. The shrinker tests call shrinker::update once per frame and read the particle
// effects it leaves in g.particles. These ids are used as the species of added flowers; the tests
// register species in the order waterfruit, axemint, then a third.
constexpr std::uint64_t kWaterfruit = 0;
constexpr std::uint64_t kAxemint = 1;
constexpr std::uint64_t kOther = 2;

void add_species(game::Game& g, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    libvirid::params::Params p;
    p.name = n;
    g.cache.species.put(std::move(p));
  }
}

// `n` flowers of `species` at `radius` from `centre`, in turn along +x, -x, +z and -z (exact
// distances), each listed in the picking cell that holds it.
void add_flowers(game::plant_picking::PickingData& p, std::uint64_t species, std::size_t n, glm::vec3 centre,
                 float radius) {
  // Flower i goes along dirs[i % 4], so flowers 0..3 land on four different points at the same
  // exact distance and later ones stack onto those points.
  const glm::vec3 dirs[] = {{1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};
  for (std::size_t i = 0; i < n; ++i) {
    const glm::vec3 at = centre + radius * dirs[i % 4];
    const auto cell = p.cell_of(at);
    // The grid entry records the node's index before the push, when nodes.size() still equals the
    // index the new node will get.
    p.grid(std::size_t(cell[0]), std::size_t(cell[1]), std::size_t(cell[2])).push_back(p.nodes.size());
    p.nodes.push_back(game::plant_picking::FlowerNode{species, i, at});
  }
}

game::plant_picking::PickingData empty_picking() {
  game::plant_picking::PickingData p;
  p.origin = glm::vec3(0.0f);
  // A 16x16x16 grid of empty cell lists with its origin at zero; add_flowers relies on cell_of
  // mapping each flower into it.
  p.grid = base::Array3<std::vector<std::uint64_t>>({16, 16, 16}, std::vector<std::uint64_t>{});
  return p;
}

const glm::vec3 kConverterAt(5.0f, 2.0f, 5.0f);

// A default `state` is value-initialised, so the converter starts with zero progress and zero
// speed.
Entity converter_with(game::Game& g, std::map<std::string, std::uint64_t> items, Converter state = {}) {
  return g.world.spawn(Base{"Converter", glm::translate(glm::mat4(1.0f), kConverterAt)}, state,
                       Inventory{std::move(items), 150});
}

TEST(Converter, DaysOfProductionDrivenByTheFlowersAround) {
  struct Case {
    const char* what;
    std::size_t red_flowers, yellow_flowers, other_flowers;
    float flower_distance;
    std::uint64_t metal;
    int days;
    Converter expected;
    std::map<std::string, std::uint64_t> items;
  };
  // The expected values show speed as flowers/100, capped at 1.0, with a box made when progress
  // exceeds 1.0, costing one metal and one unit of progress. For example, 60 waterfruit give
  // 0.6/day, so red progress runs 0.6, 1.2 (box, 0.2), 0.8.
  const Case cases[] = {
      {"50 waterfruit: the first red box on the third day", 50, 0, 0, 0.5f, 5, 3, {0.5f, 0.5f, 0.0f, 0.0f},
       {{"metal", 4}, {"red_box", 1}}},
      {"50 waterfruit: nothing after two days (1.0 is not above 1.0)", 50, 0, 0, 0.5f, 5, 2, {1.0f, 0.5f, 0.0f, 0.0f},
       {{"metal", 5}}},
      {"250 axemint: speed capped, a box a day from the second day", 0, 250, 0, 0.5f, 5, 3, {0.0f, 0.0f, 1.0f, 1.0f},
       {{"metal", 3}, {"yellow_box", 2}}},
      {"both species at once", 60, 40, 0, 0.5f, 5, 3, {0.8f, 0.6f, 0.2f, 0.4f},
       {{"metal", 3}, {"red_box", 1}, {"yellow_box", 1}}},
      {"flowers exactly at the reach are not counted", 50, 50, 0, 1.0f, 5, 3, {0.0f, 0.0f, 0.0f, 0.0f}, {{"metal", 5}}},
      {"flowers of other species change nothing", 0, 0, 100, 0.5f, 5, 3, {0.0f, 0.0f, 0.0f, 0.0f}, {{"metal", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    add_species(g, {"waterfruit", "axemint", "fan"});
    auto p = empty_picking();
    // All three species share one distance, so a single case exercises the reach rule for every
    // species at once.
    add_flowers(p, kWaterfruit, c.red_flowers, kConverterAt, c.flower_distance);
    add_flowers(p, kAxemint, c.yellow_flowers, kConverterAt, c.flower_distance);
    add_flowers(p, kOther, c.other_flowers, kConverterAt, c.flower_distance);
    g.cache.picking_data = std::move(p);
    const Entity e = converter_with(g, {{"metal", c.metal}});
    // Each update call is one day.
    for (int d = 0; d < c.days; ++d) converter::update(g);
    const Converter& got = *g.world.get<Converter>(e);
    EXPECT_NEAR(got.progress_red, c.expected.progress_red, 1e-5f);
    EXPECT_NEAR(got.speed_red, c.expected.speed_red, 1e-6f);
    EXPECT_NEAR(got.progress_yellow, c.expected.progress_yellow, 1e-5f);
    EXPECT_NEAR(got.speed_yellow, c.expected.speed_yellow, 1e-6f);
    std::map<std::string, std::uint64_t> items = g.world.get<Inventory>(e)->items;
    // Box entries at zero count are dropped so a zero-count entry and an absent one compare equal;
    // metal is kept even at zero so its exhaustion is still checked.
    std::erase_if(items, [](const auto& kv) { return kv.second == 0 && kv.first != "metal"; });
    auto expected = c.items;
    std::erase_if(expected, [](const auto& kv) { return kv.second == 0 && kv.first != "metal"; });
    EXPECT_EQ(items, expected);
  }
}

// With 20 and 30 flowers both progresses reach 1.1 on the first day, but the single metal yields
// only a red box. Yellow keeps its 0.1 until the next, metal-less day clears both progresses.
TEST(Converter, TheLastMetalGoesRedAndTheYellowProgressIsSpent) {
  GameHarness h;
  game::Game& g = *h.game;
  add_species(g, {"waterfruit", "axemint"});
  auto p = empty_picking();
  add_flowers(p, kWaterfruit, 20, kConverterAt, 0.5f);
  add_flowers(p, kAxemint, 30, kConverterAt, 0.5f);
  g.cache.picking_data = std::move(p);
  const Entity e = converter_with(g, {{"metal", 1}}, Converter{0.9f, 0.0f, 0.8f, 0.0f});
  converter::update(g);
  const Converter& c = *g.world.get<Converter>(e);
  EXPECT_NEAR(c.progress_red, 0.1f, 1e-5f);
  EXPECT_NEAR(c.progress_yellow, 0.1f, 1e-5f);
  EXPECT_EQ(g.world.get<Inventory>(e)->items, (std::map<std::string, std::uint64_t>{{"metal", 0}, {"red_box", 1}}));
  // Without metal the progress is lost and the speeds are kept.
  converter::update(g);
  const Converter& after = *g.world.get<Converter>(e);
  EXPECT_EQ(after.progress_red, 0.0f);
  EXPECT_EQ(after.progress_yellow, 0.0f);
  EXPECT_NEAR(after.speed_red, 0.2f, 1e-6f);
  EXPECT_NEAR(after.speed_yellow, 0.3f, 1e-6f);
}

// The flowers (species 0) are added even when waterfruit is absent, so only the missing
// registration can explain the unchanged state. The third case registers no species at all.
TEST(Converter, AMissingSpeciesSkipsTheDay) {
  for (const auto& names : {std::vector<const char*>{"waterfruit"}, std::vector<const char*>{"axemint"},
                            std::vector<const char*>{}}) {
    GameHarness h;
    game::Game& g = *h.game;
    for (const char* n : names) add_species(g, {n});
    auto p = empty_picking();
    add_flowers(p, 0, 100, kConverterAt, 0.5f);
    g.cache.picking_data = std::move(p);
    const Converter before{0.4f, 0.1f, 0.3f, 0.2f};
    const Entity e = converter_with(g, {{"metal", 3}}, before);
    converter::update(g);
    // Comparing the whole Converter checks that neither progress nor speed moved.
    EXPECT_EQ(*g.world.get<Converter>(e), before);
    EXPECT_EQ(g.world.get<Inventory>(e)->items.at("metal"), 3u);
  }
}

// Species 4 is never registered, since count_flowers reads only the picking data; the stem sits in
// the very cell queried yet adds nothing to the count.
TEST(Converter, CountsFlowersNotStems) {
  auto p = empty_picking();
  add_flowers(p, 4, 3, kConverterAt, 0.3f);
  game::plant_picking::StemNode stem;
  stem.species = 4;
  stem.start = stem.end = kConverterAt;
  const auto cell = p.cell_of(kConverterAt);
  p.grid(std::size_t(cell[0]), std::size_t(cell[1]), std::size_t(cell[2])).push_back(p.nodes.size());
  p.nodes.push_back(stem);
  EXPECT_EQ(converter::count_flowers(p, kConverterAt), (std::map<std::uint64_t, std::uint64_t>{{4, 3}}));
}

// The expected frames show the pattern: a countdown of 50 runs for 50 frames and the shot comes on
// frame 51. Later shots come 21 frames apart, and the 7 frames after the shot on frame 93 leave
// the countdown at 13, which is 20 minus 7.
TEST(Shrinker, FiresOnItsFiftyFirstFrameThenEveryTwentyOne) {
  GameHarness h;
  game::Game& g = *h.game;
  // High above the ground, facing up: every ray misses.
  const glm::mat4 up = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 6.0f, 5.0f)),
                                   glm::radians(-90.0f), glm::vec3(1.0f, 0.0f, 0.0f));
  const Entity s = g.world.spawn(Base{"Shrinker", up}, Shrinker{50});
  std::vector<int> fired;
  for (int frame = 1; frame <= 100; ++frame) {
    // Clearing before each frame makes any particle effect present afterwards belong to that
    // frame's shot.
    g.particles.clear();
    game::objects::shrinker::update(g);
    if (!g.particles.empty()) {
      fired.push_back(frame);
      ASSERT_EQ(g.particles.size(), 1u);
      const auto& trail = g.particles[0];
      EXPECT_EQ(trail.particle_type, "ray_trail");
      ASSERT_EQ(trail.particles.size(), 50u);
      const glm::vec3 o(5.0f, 6.0f, 5.0f);
      EXPECT_EQ(trail.particles[0].position, o);
      const float last = glm::distance(trail.particles[49].position, o);
      // With nothing hit, the trail's last point is expected 3 * 0.98 * 0.98 (about 2.881) from
      // the origin.
      EXPECT_NEAR(last, 3.0f * 0.98f * 0.98f, 1e-4f);
      for (const auto& p : trail.particles) EXPECT_GE(p.position.y, o.y - 1e-5f) << "the ray leaves its front side";
    }
  }
  EXPECT_EQ(fired, (std::vector<int>{51, 72, 93}));
  EXPECT_EQ(g.world.get<Shrinker>(s)->countdown, 13);
}

TEST(Shrinker, ShrinksTheFirstBlockItsRayMeetsAndTrailsUpToIt) {
  GameHarness h;
  game::Game& g = *h.game;
  // A shell of metal two units around the shrinker: every ray in front of it meets one block.
  const glm::vec3 o(5.0f, 5.0f, 5.0f);
  // Every voxel whose centre lies at least 2 units from the shrinker becomes metal, so a ray from
  // the centre hits at roughly distance 2 in any direction.
  auto& cells = g.terrain_data.material;
  for (std::size_t x = 0; x < cells.nx(); ++x)
    for (std::size_t y = 0; y < cells.ny(); ++y)
      for (std::size_t z = 0; z < cells.nz(); ++z)
        if (glm::distance(game::items::block::voxel_centre(glm::ivec3(x, y, z)), o) >= 2.0f) cells(x, y, z) = TerrainCell::Metal;
  // A countdown of 0 makes the very first update fire.
  g.world.spawn(Base{"Shrinker", glm::translate(glm::mat4(1.0f), o)}, Shrinker{0});
  g.particles.clear();
  game::objects::shrinker::update(g);
  // The trail, then the block's shrink particles.
  ASSERT_EQ(g.particles.size(), 2u);
  const auto& trail = g.particles[0].particles;
  const float t = glm::distance(trail.back().position, o);
  EXPECT_GT(t, 1.7f);
  EXPECT_LT(t, 2.3f);
  for (const auto& p : trail) EXPECT_LE(glm::distance(p.position, o), 2.3f) << "the trail ends at the hit";
  // 150 * 1.7 * 1.7 is 433.5, so after the cast the trail must hold at least 433 particles.
  EXPECT_GE(trail.size(), static_cast<std::size_t>(150.0f * 1.7f * 1.7f));
  EXPECT_EQ(g.particles[1].particle_type, "shrink");
  std::size_t cubes = 0;
  g.world.each<const game::spells::shrink::ShrinkingCube>([&](const auto&) { ++cubes; });
  EXPECT_EQ(cubes, 6u);
}

}  // namespace
