// Sowing plant seeds and moss from the hotbar, and the seed markers they leave.
#include <gtest/gtest.h>

#include <memory>

#include "game/components.hpp"
#include "game/items/inventory.hpp"
#include "game/items/seeds.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/save_load/saveload/entity_rows.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::items::seeds::MossSeedAction;
using game::items::seeds::SeedAction;
using game::objects::SeedMarker;
using game::player_input::PlayerInput;
using game::update_loop::Command;
using game::world_picking::BlockHit;
using game::world_picking::Hit;
using libvirid::plant::species::SpeciesIndex;

// Returns the player's inventory map by reference, so a test can set seed counts before an action
// and read what the action leaves; a count set here is what get_count reads back.
std::map<std::string, std::uint64_t>& pockets(game::Game& g) {
  return g.world.get<game::items::inventory::Inventory>(g.cache.player)->items;
}

// Drains the worker channel of every command queued since the last drain, so each call sees only
// what the steps after the previous call sent; an empty result means no command went out.
std::vector<Command> sent(game::test::GameHarness& h) {
  std::vector<Command> out;
  while (auto c = h.worker_rx->try_recv()) out.push_back(std::move(*c));
  return out;
}

// Collects every entity carrying a SeedMarker; the tests use its size and, where one was placed,
// its first entry.
std::vector<game::ecs::Entity> markers(game::Game& g) {
  std::vector<game::ecs::Entity> out;
  g.world.each<const SeedMarker>([&](game::ecs::Entity e, const SeedMarker&) { out.push_back(e); });
  return out;
}

// A hit on the top face of voxel v.
Hit block_at(glm::ivec3 v) {
  // With a voxel size of 0.32 the point lies on the top face, at y = (v.y + 1) * 0.32, but off the
  // voxel's centre in x and z. For (5, 3, 6) it is (1.7, 1.28, 2.12), while the sown seed is
  // expected at the centre (1.76, 2.08), so the sowing position does not come from the hit point.
  return BlockHit{1.0f, {v.x * 0.32f + 0.1f, v.y * 0.32f + 0.32f, v.z * 0.32f + 0.2f}, v, {0.0f, 1.0f, 0.0f}};
}

// One row of the sowing table: the hit, whether the use binding is held, the latch passed in and
// the fern count in the pockets, then the latch the action must return and whether it must sow.
struct Case {
  const char* what;
  Hit hit;
  bool held;
  bool latch;
  std::uint64_t seeds;
  bool expect_latch;
  bool expect_sown;
};

// Each row runs on a fresh harness, so commands, markers and pockets never carry from one row to
// the next. The returned latch is what the caller keeps for the next frame; it is set after a
// sowing, so a held button sows only once.
TEST(SeedAction, SowsOnSoilOnlyWithTheUseHeldTheLatchClearAndASeedInThePockets) {
  const glm::ivec3 soil(5, 3, 6);     // the small world's top soil layer is y 3
  const glm::ivec3 concrete(7, 3, 7);
  const Case cases[] = {
      {"soil, one seed left", block_at(soil), true, false, 1, true, true},
      {"soil, several seeds", block_at(soil), true, false, 4, true, true},
      {"concrete refuses and clears the latch", block_at(concrete), true, false, 4, false, false},
      {"soil with no seed of the kind", block_at(soil), true, false, 0, false, false},
      {"a voxel outside the world reads as air", block_at({-1, 3, 6}), true, false, 4, false, false},
      {"a voxel past the world's far end reads as air", block_at({32, 3, 6}), true, false, 4, false, false},
      {"the use binding up keeps the latch", block_at(soil), false, false, 4, false, false},
      {"a set latch is kept and nothing happens", block_at(soil), true, true, 4, true, false},
      {"the sky keeps a clear latch", game::world_picking::Miss{}, true, false, 4, false, false},
      {"the sky keeps a set latch", game::world_picking::Miss{}, true, true, 4, true, false},
      {"an object keeps the latch",
       game::world_picking::ObjectHit{1.0f, {}, {0, 1, 0}, game::ecs::Entity{1, 0}}, true, false, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    g.terrain_data.material(7, 3, 7) = TerrainCell::Concrete;
    // With no seeds the fern entry is left out entirely rather than set to 0, so get_count must
    // read a missing entry as 0.
    if (c.seeds > 0) pockets(g)["fern"] = c.seeds;
    pockets(g)["soil"] = 2;
    const SeedAction fern("fern", SpeciesIndex{3});
    PlayerInput input;
    input.use_item = c.held;
    EXPECT_EQ(fern.action(g, input, c.hit, c.latch), c.expect_latch);
    const auto commands = sent(h);
    if (!c.expect_sown) {
      EXPECT_TRUE(commands.empty());
      EXPECT_TRUE(markers(g).empty());
      EXPECT_EQ(fern.get_count(g), c.seeds);
      continue;
    }
    // The seed goes to the voxel's centre in x and z (1.76, 2.08) and to y 1.232, which is 0.048
    // below the top face at 4 * 0.32 = 1.28.
    const glm::vec3 at(5 * 0.32f + 0.16f, 3 * 0.32f + 0.272f, 6 * 0.32f + 0.16f);
    ASSERT_EQ(commands.size(), 1u);
    const auto* plant = std::get_if<Command::PlantSeed>(&commands[0].value);
    ASSERT_NE(plant, nullptr);
    EXPECT_EQ(plant->species.value, 3u);
    EXPECT_EQ(plant->position, at);
    const auto marks = markers(g);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(glm::vec3(g.world.get<game::components::Base>(marks[0])->transform[3]), at);
    EXPECT_EQ(g.world.get<game::components::Base>(marks[0])->name, "seed");
    EXPECT_EQ(g.world.get<game::components::MeshRender>(marks[0])->mesh_name, "test_cube");
    EXPECT_EQ(fern.get_count(g), c.seeds - 1);
    EXPECT_EQ(pockets(g).contains("fern"), c.seeds > 1) << "an entry at 0 goes";
    EXPECT_EQ(pockets(g).at("soil"), 2u) << "only the seed is taken";
  }
}

// Unlike SeedAction, moss takes a side face of concrete and sends the hit point and normal
// unchanged with its species. With the pockets cleared, the same action returns false and sends
// nothing.
TEST(MossSeedAction, SowsOnAnyBlockAtTheHitPointWithItsNormal) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  g.terrain_data.material(7, 5, 7) = TerrainCell::Concrete;
  pockets(g)["moss"] = 2;
  const MossSeedAction moss("moss", SpeciesIndex{1});
  const BlockHit side{2.0f, {2.24f, 1.7f, 2.3f}, {7, 5, 7}, {-1.0f, 0.0f, 0.0f}};
  PlayerInput input;
  input.use_item = true;
  EXPECT_TRUE(moss.action(g, input, side, false));
  const auto commands = sent(h);
  ASSERT_EQ(commands.size(), 1u);
  const auto* plant = std::get_if<Command::PlantMoss>(&commands[0].value);
  ASSERT_NE(plant, nullptr);
  EXPECT_EQ(plant->species.value, 1u);
  EXPECT_EQ(plant->position, side.position);
  EXPECT_EQ(plant->normal, side.normal);
  ASSERT_EQ(markers(g).size(), 1u);
  EXPECT_EQ(glm::vec3(g.world.get<game::components::Base>(markers(g)[0])->transform[3]), side.position);
  EXPECT_EQ(moss.get_count(g), 1u);

  pockets(g).clear();
  EXPECT_FALSE(moss.action(g, input, side, false)) << "no moss left";
  EXPECT_TRUE(sent(h).empty());
}

// Four updates with use held sow once, taking the count from 5 to 4. An update with use up must
// come before a press sows again, so two commands go out in all.
TEST(SeedAction, HoldingUseOnTheHotbarSowsOnePerPress) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  pockets(g)["fern"] = 5;
  auto& bar = *g.world.get<game::system::player::hotbar::Hotbar>(g.cache.player);
  bar.items[0] = std::make_shared<SeedAction>("fern", SpeciesIndex{0});
  PlayerInput held;
  held.use_item = true;
  const Hit hit = block_at({4, 3, 4});
  for (int i = 0; i < 4; ++i) game::system::player::hotbar::update(g, held, hit);
  EXPECT_EQ(pockets(g).at("fern"), 4u);
  game::system::player::hotbar::update(g, PlayerInput{}, hit);
  game::system::player::hotbar::update(g, held, hit);
  EXPECT_EQ(pockets(g).at("fern"), 3u);
  EXPECT_EQ(sent(h).size(), 2u);
}

TEST(SeedMarker, AllMarkersShareOneMaterial) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  const auto a = game::objects::add_seed(g, {1.0f, 1.0f, 1.0f});
  const auto b = game::objects::add_seed(g, {2.0f, 1.0f, 1.0f});
  EXPECT_EQ(g.world.get<game::components::MeshRender>(a)->material,
            g.world.get<game::components::MeshRender>(b)->material);
}

TEST(SeedMarker, ALoadedGameHoldsNoMarkers) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  const auto marker = game::objects::add_seed(g, {1.0f, 1.5f, 1.0f});
  auto loaded = game::save_load::saveload::deserialize_world(game::save_load::saveload::serialize_world(g.world));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_FALSE(loaded->has<SeedMarker>(marker)) << "the save holds the seed itself, not its marker";
  std::size_t markers = 0;
  loaded->each<const SeedMarker>([&](game::ecs::Entity, const SeedMarker&) { ++markers; });
  EXPECT_EQ(markers, 0u);
}

}  // namespace
