// The game's main road, end to end on the shipped garden script: the world is built from
// tests/garden.lua with the real plant worker, the player picks up the seeds lying where it
// lands and sows more from the hotbar, the seeds come up and the garden grows through thirty
// simulated days, stepped by the game's own frames; then the game is saved, the save loaded
// into a fresh game, and that game saves the same bytes again.
//
// The garden's growth draws on the plant worker's generator (light samples, branching, roots),
// and the world of each day's step on the frames that ran before it (the sea filling the
// ditches). Both are fixed here, the worker's generator seeded and every day the same frames,
// so the run grows one garden, the same on every machine and under any load.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "base/random.hpp"
#include "base/types.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/lua_tests.hpp"
#include "game/lua_tests_internal.hpp"
#include "game/new_game.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/test/save_fixture.hpp"
#include "game/ui/hud.hpp"
#include "game/world_picking.hpp"

namespace {

namespace fs = std::filesystem;
using game::player_input::PlayerInput;

// The plant worker's seed, and the game frames of every day: about a second of play at R held
// on a small garden, in which the sea flows on into the ditches.
constexpr std::uint64_t kSeed = 63;
constexpr int kFramesPerDay = 20;

// Runs `count` frames on `input`; render commands are dropped as they come.
void run_frames(game::Game& g, game::render::RenderReceiver& render_rx, const PlayerInput& input, int count) {
  for (int i = 0; i < count; ++i) {
    g.frame(input);
    while (render_rx.try_recv()) {
    }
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

// Turns the player's view onto the middle of the top face of soil voxel `v`, as the mouse
// would; the voxel the view ray then hits.
std::optional<glm::ivec3> look_at(game::Game& g, glm::ivec3 v) {
  auto& camera = g.world.get<game::components::Player>(g.cache.player)->camera;
  const glm::vec3 target = (glm::vec3(v) + glm::vec3(0.5f, 1.0f, 0.5f)) * base::types::kVoxelSize;
  const glm::vec3 d = glm::normalize(target - camera.origin);
  // The view looks along (cos pitch sin yaw, -sin pitch, -cos pitch cos yaw).
  camera.pitch = std::asin(-d.y);
  camera.yaw = std::atan2(d.x, -d.z);
  const auto hit = game::world_picking::raycast(g, game::ui::view_ray(g), game::ui::kReach);
  if (const auto* block = std::get_if<game::world_picking::BlockHit>(&hit)) return block->voxel;
  return std::nullopt;
}

std::size_t markers(game::Game& g) {
  std::size_t n = 0;
  g.world.each<const game::objects::SeedMarker>([&](game::ecs::Entity, const auto&) { ++n; });
  return n;
}

// Runs in a working folder of its own (its saves stay out of the repository) that sees the
// repository's data/ and tests/.
class ScriptedGarden : public game::test::InSaveFolder {
 protected:
  void SetUp() override {
    InSaveFolder::SetUp();
    fs::create_directory_symlink(home_ / "tests", folder_ / "tests");
  }
  // Every file below `folder` by its path inside it, with its bytes.
  static std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return out;
  }
};

TEST_F(ScriptedGarden, TheGardenSownFromTheHotbarGrowsThirtyDaysAndItsSaveLoadsToTheSameBytes) {
  base::random::seed_thread(kSeed);  // the game thread's own draws (fallen leaves, particles)
  game::lua_tests::detail::Setup setup;
  setup.start_worker = [](libvirid::garden::Garden garden, game::update_loop::DrawSender sender,
                          game::update_loop::CommandReceiver receiver) {
    return game::update_loop::start_update_loop(std::move(garden), std::move(sender), std::move(receiver), kSeed);
  };
  const std::string script = read_file("tests/garden.lua");
  ASSERT_FALSE(script.empty());
  auto [tx, rx] = base::channel<game::render::RenderCommand>();
  auto built = game::lua_tests::detail::run_script("tests/garden.lua", script, std::move(tx), 60.0f, false, setup);
  ASSERT_TRUE(built) << built.error();
  game::Game& g = **built;
  EXPECT_EQ(g.name, "test");
  // The worker's start has been taken in: every species is registered before the first frame.
  EXPECT_EQ(g.cache.species_entities.size(), g.cache.species.count());
  EXPECT_TRUE(g.cache.picking_data.nodes.empty());  // nothing has grown yet

  // The player falls onto the lookout and picks up the seed of each species lying there.
  run_frames(g, rx, PlayerInput{}, 240);
  const auto& pockets = g.world.get<game::items::inventory::Inventory>(g.cache.player)->items;
  const std::vector<std::string> species = {"acetonia", "axemint", "boo", "fan", "oek", "waterfruit"};
  for (const std::string& name : species) EXPECT_EQ(pockets.contains(name) ? pockets.at(name) : 0u, 1u) << name;

  // Then sows them on the bed below, one slot of the hotbar after the other: select the slot,
  // aim, press the use button and let it go.
  for (std::size_t slot = 0; slot < species.size(); ++slot) {
    const glm::ivec3 soil(22 + 4 * static_cast<int>(slot), 20, 30);  // between the script's rows
    PlayerInput select;
    select.select[slot] = true;
    run_frames(g, rx, select, 1);
    ASSERT_EQ(look_at(g, soil), soil) << "the view ray misses the soil for " << species[slot];
    PlayerInput use;
    use.use_item = true;
    run_frames(g, rx, use, 2);  // held over two frames: one seed a press
    run_frames(g, rx, PlayerInput{}, 1);
    EXPECT_FALSE(pockets.contains(species[slot])) << species[slot] << " was not sown";
  }
  EXPECT_EQ(markers(g), species.size());

  game::lua_tests::step_days(g, rx, 1, std::chrono::seconds(300), kFramesPerDay);
  ASSERT_EQ(g.current_day, 1u);
  const Growth sprouted = growth(g.cache.picking_data);
  // Every seed has come up, the script's two of each species and the player's one.
  EXPECT_EQ(sprouted.stems, 18u);
  EXPECT_EQ(sprouted.species.size(), 6u);
  EXPECT_EQ(markers(g), 0u) << "the markers go once their seeds are plants";

  game::lua_tests::step_days(g, rx, 29, std::chrono::seconds(1200), kFramesPerDay);
  ASSERT_EQ(g.current_day, 30u);
  const Growth grown = growth(g.cache.picking_data);
  std::cout << "day 1: " << sprouted.stems << " stems, " << sprouted.length << " long; day 30: " << grown.stems
            << " stems of " << grown.species.size() << " species, " << grown.length << " long\n";
  // Every species lives and the garden has branched out many times over (this run grows 1,623
  // stems; other seeds grew 1,633 to 2,087, every species living).
  EXPECT_EQ(grown.species.size(), 6u) << "a species died out";
  EXPECT_GT(grown.stems, 10 * sprouted.stems) << "the garden did not grow";
  EXPECT_GT(grown.length, 20.0f * sprouted.length) << "the garden did not grow";

  // Saved, loaded into a fresh game with its own worker and saved again under another name:
  // every file of the two saves holds the same bytes.
  g.save_wait = std::chrono::seconds(120);  // the worker may be amid a day's step
  ASSERT_TRUE(g.save());
  auto parts = game::load_game_parts("test");
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_GE(parts->current_day, 30u);
  auto [copy_tx, copy_rx] = base::channel<game::render::RenderCommand>();
  auto loaded = game::Game::create(std::move(*parts), std::move(copy_tx), "copy", 60.0f, false);
  game::after_load(*loaded);
  loaded->save_wait = std::chrono::seconds(120);
  ASSERT_TRUE(loaded->save());
  const auto saved = files_of(save_folder("test"));
  const auto again = files_of(save_folder("copy"));
  ASSERT_FALSE(saved.empty());
  for (const auto& [file, bytes] : saved) {
    const auto it = again.find(file);
    ASSERT_NE(it, again.end()) << "the second save lacks " << file;
    EXPECT_EQ(it->second.size(), bytes.size()) << file;
    EXPECT_TRUE(it->second == bytes) << file << " differs";  // no dump of megabytes
  }
  EXPECT_EQ(again.size(), saved.size());
}

}  // namespace
