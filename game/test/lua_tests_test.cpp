// The Lua test host on small worlds: each command, the world's description, the interpreter's
// restrictions and every kind of bad script, with the test holding the plant worker's ends.
#include "game/lua_tests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/test/log_capture.hpp"
#include "base/unicode.hpp"
#include "game/components.hpp"
#include "game/items/building/action.hpp"
#include "game/items/item.hpp"
#include "game/items/seeds.hpp"
#include "game/lua_tests_internal.hpp"
#include "game/spells/spells.hpp"
#include "game/system/player/hotbar.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using HostSetup = game::lua_tests::detail::Setup;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kScript = "tests/t.lua";

// A script run with the plant worker played by the test: it announces itself at once (unless
// told not to) and keeps its ends, so the commands the host sends it can be read.
struct ScriptRun {
  std::optional<game::render::RenderReceiver> render_rx;
  std::optional<game::update_loop::DrawSender> worker_tx;
  std::optional<game::update_loop::CommandReceiver> worker_rx;
  std::expected<std::unique_ptr<game::Game>, std::string> result;  // destroyed first

  explicit ScriptRun(std::string_view source, HostSetup setup = {}, bool announce = true) {
    auto [tx, rx] = base::channel<game::render::RenderCommand>();
    render_rx.emplace(std::move(rx));
    setup.start_worker = [this, announce](libvirid::garden::Garden, game::update_loop::DrawSender sender,
                                          game::update_loop::CommandReceiver receiver) {
      if (announce) {
        (void)sender.send(game::update_loop::DrawData::MossData{});
        (void)sender.send(game::update_loop::DrawData::PickingData{});
      }
      worker_tx.emplace(std::move(sender));
      worker_rx.emplace(std::move(receiver));
      return game::update_loop::UpdateLoop{};
    };
    result = game::lua_tests::detail::run_script(kScript, source, std::move(tx), 60.0f, false, setup);
  }

  // The built game; the run must have succeeded (a failed run ends the test program).
  game::Game& game() {
    if (!result) {
      ADD_FAILURE() << result.error();
      std::abort();
    }
    return **result;
  }
  std::string error() const { return result ? std::string("(no error)") : result.error(); }

  // The commands sent to the plant worker so far.
  std::vector<game::update_loop::Command> worker_commands() {
    std::vector<game::update_loop::Command> out;
    while (auto c = worker_rx->try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

// A script with a 64 x 48 x 64 world and an `init` that queues `body` on `test`.
std::string script(std::string_view body) {
  return "size = {x = 64, y = 48, z = 64}\nfunction init()\n  local test = create_test()\n" + std::string(body) +
         "\n  return test\nend\n";
}

TerrainCell cell(game::Game& g, int x, int y, int z) {
  return g.terrain_data.material(std::size_t(x), std::size_t(y), std::size_t(z));
}

std::size_t count(game::Game& g, TerrainCell wanted) {
  std::size_t n = 0;
  for (const TerrainCell c : g.terrain_data.material.data()) n += c == wanted;
  return n;
}

std::size_t entities(game::Game& g) {
  std::size_t n = 0;
  g.world.each<const game::components::Base>([&](game::ecs::Entity, const game::components::Base&) { ++n; });
  return n;
}

TEST(LuaTests, AnEmptyTestGivesAnAirWorldOfTheScriptsSizeNamedTest) {
  ScriptRun run("size = {x = 64, y = 64, z = 64}\nfunction init() return create_test() end\n");
  game::Game& g = run.game();
  EXPECT_EQ(g.name, "test");
  EXPECT_EQ(g.terrain_data.material.shape(), (base::Array3<TerrainCell>::Shape{64, 64, 64}));
  EXPECT_EQ(count(g, TerrainCell::Air), 64u * 64u * 64u);
  // The player starts at voxel (18, 75, 18), brought inside the 64 voxels of height.
  const auto* base = g.world.get<game::components::Base>(g.cache.player);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(glm::vec3(base->transform[3]), glm::vec3(18.0f, 63.0f, 18.0f) * 0.32f);
  EXPECT_TRUE(run.worker_commands().empty());
}

TEST(LuaTests, TerrainBoxesSetTheirCellsWithExclusiveMaximaAndKeepTheOuterLayerAir) {
  struct Case {
    const char* body;
    TerrainCell cell;
    std::size_t cells;  // how many cells of `cell` the world holds
  };
  const Case cases[] = {
      {"test:create_terrain_box('soil', 1, 1, 1, 3, 2, 3)", TerrainCell::Soil, 4},
      {"test:create_terrain_box(1, 1, 1, 3, 2, 3, 'soil')", TerrainCell::Soil, 4},  // the cell last
      {"test:create_terrain_box('concrete', 5, 5, 5, 5, 6, 6)", TerrainCell::Concrete, 0},  // min = max
      {"test:create_terrain_box('concrete', 6, 6, 6, 5, 7, 7)", TerrainCell::Concrete, 0},  // min > max
      {"test:create_terrain_box('pipe', 10, 10, 10, 12, 13, 14)", TerrainCell::Metal, 2 * 3 * 4},
      // Touching the border: its outer layer stays Air (x, z 1..9 at y = 1 only).
      {"test:create_terrain_box('soil', 0, 0, 0, 10, 2, 10)", TerrainCell::Soil, 9 * 9},
      // Reaching outside the world is clipped to its inside.
      {"test:create_terrain_box('concrete', -100, -100, -100, 1000, 3, 1000)", TerrainCell::Concrete, 62 * 2 * 62},
      // A later box overwrites an earlier one; air carves.
      {"test:create_terrain_box('soil', 1, 1, 1, 5, 5, 5)\n test:create_terrain_box('air', 1, 1, 1, 5, 4, 5)",
       TerrainCell::Soil, 16},
  };
  for (const Case& c : cases) {
    ScriptRun run(script(c.body));
    ASSERT_TRUE(run.result) << c.body << ": " << run.error();
    game::Game& g = run.game();
    EXPECT_EQ(count(g, c.cell), c.cells) << c.body;
    for (int x : {0, 63})
      for (int y : {0, 47})
        for (int z : {0, 63}) EXPECT_EQ(cell(g, x, y, z), TerrainCell::Air) << c.body;
  }
  ScriptRun both(script("test:create_terrain_box('soil', 1, 1, 1, 3, 2, 3)"));
  ASSERT_TRUE(both.result);
  EXPECT_EQ(cell(both.game(), 1, 1, 2), TerrainCell::Soil);
  EXPECT_EQ(cell(both.game(), 3, 1, 1), TerrainCell::Air);
  EXPECT_EQ(cell(both.game(), 1, 2, 1), TerrainCell::Air);
}

TEST(LuaTests, WaterColumnsAreBuiltAroundTheBoxes) {
  // A concrete block reaching above the sea: no water column may own one of its cells.
  ScriptRun run(script("test:create_terrain_box('concrete', 8, 0, 8, 40, 30, 40)"));
  game::Game& g = run.game();
  const auto& water = g.terrain_data.water2;
  for (int y = 1; y < 30; ++y)
    EXPECT_EQ(water.column_at({20, y, 20}), game::water2::NO_COLUMN) << "y = " << y;
  // Open ground beside the block still has its column, and one starts on the block's top.
  EXPECT_NE(water.column_at({4, 1, 4}), game::water2::NO_COLUMN);
  EXPECT_NE(water.column_at({20, 30, 20}), game::water2::NO_COLUMN);
}

TEST(LuaTests, ItemsAreSpawnedAtTheirVoxelPositionAndObjectsPlaceNothing) {
  ScriptRun plain(script(""));
  const std::size_t before = entities(plain.game());
  ScriptRun run(script("test:create_object(4, 5, 6, 'pump')\n test:create_item(10, 20, 10, 'soil')"));
  game::Game& g = run.game();
  EXPECT_EQ(entities(g), before + 1);
  std::vector<glm::vec3> at;
  g.world.each<const game::components::Base, const game::items::Item>(
      [&](game::ecs::Entity, const game::components::Base& base, const game::items::Item& item) {
        EXPECT_EQ(item.kind, "soil");
        at.push_back(glm::vec3(base.transform[3]));
      });
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0].x, 3.2f, 1e-5f);
  EXPECT_NEAR(at[0].y, 6.4f, 1e-5f);
  EXPECT_NEAR(at[0].z, 3.2f, 1e-5f);
}

TEST(LuaTests, PlantsAreSentToTheWorkerAndUnknownSpeciesAreSkipped) {
  ScriptRun run(script("test:create_plant(10, 5, 20, 'no such plant')\n"
                       " test:create_plant(10, 5, 20, 'fan')\n test:create_item(10, 20, 10, 'soil')"));
  game::Game& g = run.game();
  std::optional<std::uint64_t> fan;
  for (std::uint64_t i = 0; i < g.cache.species.size(); ++i)
    if (const auto* p = g.cache.species.get(i); p && p->name == "fan") fan = i;
  ASSERT_TRUE(fan);
  std::vector<game::update_loop::Command::PlantSeed> seeds;
  for (auto& c : run.worker_commands())
    if (auto* s = std::get_if<game::update_loop::Command::PlantSeed>(&c.value)) seeds.push_back(*s);
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0].species.value, *fan);
  EXPECT_NEAR(seeds[0].position.x, 3.2f, 1e-5f);
  EXPECT_NEAR(seeds[0].position.y, 1.6f, 1e-5f);
  EXPECT_NEAR(seeds[0].position.z, 6.4f, 1e-5f);
  // The command after the unknown species still ran.
  std::size_t items = 0;
  g.world.each<const game::items::Item>([&](game::ecs::Entity, const game::items::Item&) { ++items; });
  EXPECT_EQ(items, 1u);
}

TEST(LuaTests, HotbarEntriesMakeTheirActionsAndTheLaterEntryOfASlotWins) {
  ScriptRun run(script("test:add_hotbar(0, 'Spell', 'water')\n test:add_hotbar(0, 'Seed', 'boo')\n"
                       " test:add_hotbar(9, 'Build', 'walkway')\n test:add_hotbar(4, 'Spell', 'prune')"));
  game::Game& g = run.game();
  const auto* hotbar = g.world.get<game::system::player::hotbar::Hotbar>(g.cache.player);
  ASSERT_NE(hotbar, nullptr);
  const auto* seed = dynamic_cast<const game::items::seeds::SeedAction*>(hotbar->items[0].get());
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->item_name, "boo");
  ASSERT_NE(g.cache.species.get(seed->species.value), nullptr);
  EXPECT_EQ(g.cache.species.get(seed->species.value)->name, "boo");
  const auto* build = dynamic_cast<const game::items::building::BuildingAction*>(hotbar->items[9].get());
  ASSERT_NE(build, nullptr);
  EXPECT_EQ(build->recipe, "walkway");
  const auto* spell = dynamic_cast<const game::spells::SpellAction*>(hotbar->items[4].get());
  ASSERT_NE(spell, nullptr);
  EXPECT_EQ(spell->spell, "prune");
  for (std::size_t slot : {1u, 2u, 3u, 5u, 6u, 7u, 8u}) EXPECT_EQ(hotbar->items[slot], nullptr) << slot;
}

TEST(LuaTests, TestObjectsWorkFromCoroutinesAndKeepTheirType) {
  ScriptRun run(script("local co = coroutine.wrap(function() test:create_item(3, 4, 5, 'metal') end)\n co()\n"
                       " assert(getmetatable(test) == 'Test')\n"
                       " assert(not pcall(setmetatable, test, {}))"));
  game::Game& g = run.game();
  std::size_t items = 0;
  g.world.each<const game::items::Item>([&](game::ecs::Entity, const game::items::Item&) { ++items; });
  EXPECT_EQ(items, 1u);
}

TEST(LuaTests, AVoxWorldIsConvertedAndPadded) {
  ScriptRun run("voxels = 'tests/island.vox'\nfunction init() return create_test() end\n");
  game::Game& g = run.game();
  EXPECT_EQ(g.terrain_data.material.shape(), (base::Array3<TerrainCell>::Shape{64, 40, 64}));
  EXPECT_EQ(cell(g, 32, 10, 32), TerrainCell::Concrete);
  EXPECT_EQ(cell(g, 32, 24, 32), TerrainCell::Soil);
  EXPECT_EQ(cell(g, 20, 22, 12), TerrainCell::Metal);
}

TEST(LuaTests, TheWaitForTheWorkersStartIsBounded) {
  HostSetup setup;
  setup.worker_wait = std::chrono::milliseconds(100);
  ScriptRun run(script(""), setup, /*announce=*/false);
  ASSERT_FALSE(run.result);
  EXPECT_THAT(run.error(), StartsWith("tests/t.lua: the plant worker did not start within 100 ms"));
}

// A bad script is an error that names the script and, where the script has one, the line.
TEST(LuaTests, BadScriptsAreErrorsWithTheirFileAndLine) {
  struct Case {
    std::string source;
    std::string error;  // a part of the error
  };
  const std::string top = "size = {x = 64, y = 48, z = 64}\n";
  const Case cases[] = {
      // Loading and running.
      {top + "function init(\n", "tests/t.lua:3: <name> or '...' expected near <eof>"},
      {top + "\nerror('boom')\n", "tests/t.lua:3: boom"},
      {top + "error({})\n", "tests/t.lua: an error value of type table"},
      {top + "local t = create_test()\n", "tests/t.lua:2: attempt to call a nil value (global 'create_test')"},
      // The interpreter can neither run commands nor touch files nor load native code.
      {top + "os.execute('touch hacked')\n", "tests/t.lua:2: attempt to index a nil value (global 'os')"},
      {top + "io.open('hacked', 'w')\n", "tests/t.lua:2: attempt to index a nil value (global 'io')"},
      {top + "require('os')\n", "tests/t.lua:2: attempt to call a nil value (global 'require')"},
      {top + "package.loadlib('x.so', 'f')\n", "global 'package'"},
      {top + "dofile('tests/flat.lua')\n", "global 'dofile'"},
      {top + "loadfile('tests/flat.lua')\n", "global 'loadfile'"},
      {top + "assert(load(string.dump(function() end)))\n", "attempt to load a binary chunk"},
      {top + "debug.getinfo(1)\n", "global 'debug'"},
      // Finalizers run with the hooks off, where the time limit cannot stop them, and the last
      // ones when the interpreter is closed.
      {top + "setmetatable({}, {__gc = function() while true do end end})\n",
       "tests/t.lua:2: setmetatable: finalizers (`__gc`) are not allowed in test scripts"},
      {top + "keep = setmetatable({}, {__gc = false})\n", "tests/t.lua:2: setmetatable: finalizers"},
      // The world.
      {"function init() return create_test() end\n", "tests/t.lua: the script sets neither `voxels` nor a `size`"},
      {"size = {x = 30, y = 32, z = 32}\n", "tests/t.lua: the world size 30 x 32 x 32 is refused: x and z must be "
                                            "multiples of 16"},
      {"size = {x = 32, y = 32, z = 40}\n", "x and z must be multiples of 16"},
      {"size = {x = 32, y = 1.5, z = 32}\n", "`size.y` must be a non-negative integer, not a number with a fraction"},
      {"size = {x = -16, y = 8, z = 32}\n", "`size.x` must be a non-negative integer, not a negative number"},
      {"size = {x = 32, z = 32}\n", "`size.y` must be a non-negative integer, not nil"},
      {"size = {x = 0, y = 8, z = 0}\n", "is empty"},
      {"size = {x = 4096, y = 4096, z = 4096}\n", "is too large"},
      {"size = {x = 256, y = 256, z = 256}\n", "tests/t.lua: the world size 256 x 256 x 256 is too large: at most 512 "
                                              "along each axis and 2097152 cells (128 x 128 x 128"},
      {"size = {x = 512, y = 16, z = 512}\n", "is too large"},
      {"voxels = 5\n", "`voxels` must be a string"},
      {"voxels = '../island.vox'\n", "tests/t.lua: `voxels` \"../island.vox\" is refused"},
      {"voxels = 'tests/../../x.vox'\n", "is refused"},
      {"voxels = '/etc/passwd'\n", "is refused"},
      {"voxels = 'tests\\\\island.vox'\n", "is refused"},
      {"voxels = 'tests/no such file.vox'\n", "tests/no such file.vox"},
      {"voxels = 'tests/flat.lua'\n", "tests/t.lua: tests/flat.lua"},  // before init is looked for
      {"setmetatable(_G, {__index = function(_, k) error('no global ' .. k) end})\n",
       "tests/t.lua:1: no global voxels"},
      // init.
      {top, "tests/t.lua: the script defines no function `init` (`init` is nil)"},
      {top + "init = 5\n", "`init` is number"},
      {top + "function init()\nend\n", "tests/t.lua:2: `init` must return a test object made by create_test(), "
                                       "but its first result is nothing"},
      {top + "function init() return {} end\n", "but its first result is table"},
      {top + "function init()\n  error('in init')\nend\n", "tests/t.lua:3: in init"},
      // The methods' arguments.
      {script("test:create_terrain_box('stone', 1, 1, 1, 2, 2, 2)"),
       "tests/t.lua:4: create_terrain_box: unknown cell \"stone\""},
      {script("test:create_terrain_box('Soil', 1, 1, 1, 2, 2, 2)"), "unknown cell \"Soil\""},
      {script("test:create_terrain_box(1, 1, 1, 2, 2, 2)"), "tests/t.lua:4: create_terrain_box: the cell is not "
                                                            "string"},
      {script("test:create_terrain_box(1, 1, 1, 2, 2, 2, 7)"), "not string"},
      {script("test:create_terrain_box('soil', 1, 1, 1, 2, 2.5, 2)"), "number has no integer representation"},
      {script("test:create_terrain_box('soil', 1, 1, 1, 2, 2)"), "bad argument #7 to 'create_terrain_box'"},
      {script("test:create_item(1, 2, 3, 'gold')"), "tests/t.lua:4: create_item: unknown item kind \"gold\""},
      {script("test:create_item('a', 2, 3, 'soil')"), "bad argument #1 to 'create_item' (number expected"},
      {script("test:create_item(0/0, 2, 3, 'soil')"), "bad argument #1 to 'create_item' (a coordinate must be"},
      {script("test:create_item(1, 2, 1e300, 'soil')"), "bad argument #3 to 'create_item'"},
      {script("test.create_item({}, 1, 2, 3, 'soil')"), "bad argument #1 to 'create_item' (Test expected"},
      {script("test:create_plant(1, 2, 3)"), "bad argument #4 to 'create_plant' (string expected, got no value)"},
      {script("test:add_hotbar(0, 'Dance', 'x')"), "tests/t.lua:4: add_hotbar: invalid action type \"Dance\""},
      {script("test:add_hotbar(0, 'seed', 'fan')"), "invalid action type \"seed\""},
      {script("test:add_hotbar(10, 'Spell', 'water')"), "add_hotbar: slot 10 is not a hotbar slot (0 to 9)"},
      {script("test:add_hotbar(-1, 'Spell', 'water')"), "slot -1 is not a hotbar slot"},
      {script("test:add_hotbar(0, 'Seed', 'dandelion')"), "add_hotbar: no plant species is named \"dandelion\""},
      {script("test:add_hotbar(0, 'Build', 'castle')"), "add_hotbar: no recipe is named \"castle\""},
      {script("test:add_hotbar(0, 'Spell', 'fireball')"), "add_hotbar: no spell is named \"fireball\""},
      // Names of a megabyte are shortened in the messages that echo them, and so is the
      // script's own error text.
      {script("test:create_item(1, 2, 3, ('g'):rep(1 << 20))"),
       "tests/t.lua:4: create_item: unknown item kind \"" + std::string(80, 'g') + "... (1048576 bytes)\" (the kinds"},
      {script("test:create_terrain_box(('c'):rep(1 << 20), 1, 1, 1, 2, 2, 2)"),
       "unknown cell \"" + std::string(80, 'c') + "... (1048576 bytes)\": the cells"},
      {script("test:add_hotbar(0, ('k'):rep(1 << 20), 'x')"),
       "invalid action type \"" + std::string(80, 'k') + "... (1048576 bytes)\": give"},
      {script("test:add_hotbar(0, 'Seed', ('s'):rep(1 << 20))"),
       "no plant species is named \"" + std::string(80, 's') + "... (1048576 bytes)\" (the species"},
      {script("test:add_hotbar(0, 'Build', ('b'):rep(1 << 20))"), std::string(80, 'b') + "... (1048576 bytes)\""},
      {script("test:add_hotbar(0, 'Spell', ('p'):rep(1 << 20))"), std::string(80, 'p') + "... (1048576 bytes)\""},
      {"voxels = ('v'):rep(1 << 20)\n", "tests/t.lua: `voxels` \"" + std::string(80, 'v') +
                                          "... (1048576 bytes)\" is refused: it is longer than 4095 bytes"},
      {top + "error(('e'):rep(1 << 20))\n", "tests/t.lua:2: eeeeeeee"},
      {top + "local x = " + std::string(1 << 20, 'g') + "()\n", "tests/t.lua:2: attempt to call a nil value"},
  };
  for (const Case& c : cases) {
    ScriptRun run(c.source);
    const std::string shown = c.source.substr(0, 200);
    EXPECT_FALSE(run.result) << shown;
    EXPECT_THAT(run.error(), StartsWith("tests/t.lua")) << shown;
    EXPECT_THAT(run.error(), HasSubstr(c.error)) << shown;
    EXPECT_LT(run.error().size(), 4200u) << shown;
  }
}

// A plant outside the world's reach (256 voxels around the 64 x 48 x 64 world) could never be
// saved and would grow without bound: the script is refused at the call's line, naming the axis
// and its bound. Plants on the bounds themselves are sown.
TEST(LuaTests, PlantsOutsideTheWorldsReachAreRefusedAtTheirLine) {
  struct Case {
    const char* call;
    const char* error;  // empty: the plant is sown
  };
  const Case cases[] = {
      {"test:create_plant(-257, 5, 20, 'fan')", "x must be between -256 and 320 voxels"},
      {"test:create_plant(320.5, 5, 20, 'fan')", "x must be between -256 and 320 voxels"},
      {"test:create_plant(10, 305, 20, 'fan')", "y must be between -256 and 304 voxels"},
      {"test:create_plant(10, -1e6, 20, 'fan')", "y must be between -256 and 304 voxels"},
      {"test:create_plant(10, 5, 1e6, 'fan')", "z must be between -256 and 320 voxels"},
      {"test:create_plant(-1e6, 1e6, -1e6, 'no such plant')", "x must be between -256 and 320 voxels"},
      {"test:create_plant(-256, -256, -256, 'fan')", ""},
      {"test:create_plant(320, 304, 320, 'fan')", ""},
  };
  for (const Case& c : cases) {
    ScriptRun run(script(c.call));
    if (*c.error == '\0') {
      ASSERT_TRUE(run.result) << c.call << ": " << run.error();
      EXPECT_EQ(run.worker_commands().size(), 1u) << c.call;
      continue;
    }
    EXPECT_FALSE(run.result) << c.call;
    EXPECT_THAT(run.error(), StartsWith("tests/t.lua:4: create_plant: the position ")) << c.call;
    EXPECT_THAT(run.error(), HasSubstr(std::string("lies outside the world's reach: ") + c.error)) << c.call;
  }
}

// What the host copies from a script (names, queued commands, test objects, the `voxels`
// path) counts against the interpreter's memory limit, and running out is the script's error
// at its line.
TEST(LuaTests, TheHostsCopiesCountAgainstTheMemoryLimit) {
  HostSetup little_memory;
  little_memory.memory_limit = std::size_t{8} << 20;
  struct Case {
    std::string source;
    std::string error;
  };
  const std::string megabyte_name = "local n = ('n'):rep(1 << 20)\n  ";
  const Case cases[] = {
      {script(megabyte_name + "for i = 1, 10 do test:create_plant(1, 2, 3, n) end"),
       "tests/t.lua:5: create_plant: not enough memory"},
      {script(megabyte_name + "for i = 1, 10 do test:create_object(1, 2, 3, n) end"),
       "tests/t.lua:5: create_object: not enough memory"},
      {script("for i = 1, 1e6 do test:create_terrain_box('soil', 99, 0, 0, 100, 1, 1) end"),
       "tests/t.lua:4: create_terrain_box: not enough memory"},
      {script("for i = 1, 1e6 do test:create_item(1, 2, 3, 'soil') end"),
       "tests/t.lua:4: create_item: not enough memory"},
      {script("for i = 1, 1e6 do test:add_hotbar(0, 'Spell', 'water') end"),
       "tests/t.lua:4: add_hotbar: not enough memory"},
      {script("for i = 1, 1e6 do create_test() end"), "tests/t.lua:4: create_test: not enough memory"},
      {"local half = ('v'):rep(2 << 20)\nvoxels = half .. half\n", "tests/t.lua: `voxels`: not enough memory"},
  };
  for (const Case& c : cases) {
    ScriptRun run(c.source, little_memory);
    EXPECT_FALSE(run.result) << c.source;
    EXPECT_THAT(run.error(), StartsWith(c.error)) << c.source;
  }
  // Well inside the limit, names of a megabyte are queued as they are.
  ScriptRun fits(script(megabyte_name + "for i = 1, 3 do test:create_plant(1, 2, 3, n) end"), little_memory);
  EXPECT_TRUE(fits.result) << fits.error();
}

using LuaTestsLog = base::test::LogCapture;

TEST_F(LuaTestsLog, AnUnknownSpeciesIsLoggedWithItsNameShortened) {
  ScriptRun run(script("test:create_plant(1, 2, 3, 'no such plant')\n"
                       "  test:create_plant(1, 2, 3, ('n'):rep(1 << 20))"));
  ASSERT_TRUE(run.result) << run.error();
  const std::string log = text();
  EXPECT_THAT(log, HasSubstr("Species no such plant not found"));
  EXPECT_THAT(log, HasSubstr("Species " + std::string(80, 'n') + "... (1048576 bytes) not found"));
  EXPECT_LT(log.size(), 2000u);
}

// A byte or character that moves, hides or reorders terminal text: C0, DEL, C1 (U+0080 to
// U+009F as UTF-8) and the direction override U+202E.
bool holds_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return text.find("\xe2\x80\xae") != std::string_view::npos;
}

// The script's text reaches errors and the log escaped as save names are: no raw control or
// format character, no byte that is not UTF-8.
TEST_F(LuaTestsLog, ScriptTextIsEscapedInErrorsAndTheLog) {
  struct Case {
    std::string source;
    std::string shown;  // in the error, or in the log when the script runs
  };
  const std::string top = "size = {x = 64, y = 48, z = 64}\n";
  const Case cases[] = {
      {"voxels = 'tests/a\\0b.vox'\n", "`voxels` \"tests/a\\u{0}b.vox\" is refused: it holds a NUL"},
      {"voxels = 'tests/\\27[31mred.vox'\n", "tests/\\u{1b}[31mred.vox"},  // the reader's error names it
      {"voxels = 'tests/\\255.vox'\n", "tests/\\xff.vox"},
      {top + "error('\\27[2Jboom\\n')\n", "tests/t.lua:2: \\u{1b}[2Jboom\\u{a}"},
      {top + "error('\\226\\128\\174olleh')\n", "tests/t.lua:2: \\u{202e}olleh"},
      {script("test:create_item(1, 2, 3, 'g\\27\\0')"), "unknown item kind \"g\\u{1b}\\u{0}\" (the kinds"},
      {script("test:add_hotbar(0, 'Spell', '\\194\\155x')"), "no spell is named \"\\u{9b}x\""},
      {script("test:create_plant(1, 2, 3, '\\27]0;title\\7')"), "Species \\u{1b}]0;title\\u{7} not found"},
      {script("print('a\\27b', 1, nil, '\\226\\128\\174')"), "print: a\\u{1b}b\\u{9}1\\u{9}nil\\u{9}\\u{202e}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::size_t logged = text().size();
    ScriptRun run(c.source);
    const std::string log = text().substr(logged);
    const std::string error = run.result ? std::string() : run.result.error();
    EXPECT_THAT(error + log, HasSubstr(c.shown));
    EXPECT_FALSE(holds_raw_control(error)) << error;
    for (const std::string& line : lines()) EXPECT_FALSE(holds_raw_control(line)) << line;
    EXPECT_EQ(base::unicode::invalid_utf8_offset(error + log), std::nullopt);
  }
}

TEST(LuaTests, RunawayScriptsAreStopped) {
  HostSetup short_time;
  short_time.run_limit = std::chrono::milliseconds(200);
  ScriptRun forever("size = {x = 64, y = 48, z = 64}\nwhile true do end\n", short_time);
  EXPECT_THAT(forever.error(), HasSubstr("tests/t.lua:2: the script ran longer than 200 ms"));
  ScriptRun forever_in_init(script("while true do end"), short_time);
  EXPECT_THAT(forever_in_init.error(), HasSubstr("ran longer than 200 ms"));

  HostSetup little_memory;
  little_memory.memory_limit = std::size_t{4} << 20;
  ScriptRun hog("local t = {}\nfor i = 1, 1e9 do t[i] = i end\n", little_memory);
  EXPECT_THAT(hog.error(), HasSubstr("not enough memory"));
}

// Scripts the time limit's error cannot stop end the program through the fatal path once the
// watchdog's grace has passed too. The limit is short here; the program's is 20 s.
TEST(LuaTestsDeathTest, ScriptsTheLimitsErrorCannotStopEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* cases[] = {
      // catches the limit's error and goes on
      "while true do pcall(function() while true do end end) end",
      // one call into the string library that takes forever
      "string.find(('a'):rep(40), ('a*'):rep(40) .. 'b')",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    HostSetup quick;
    quick.run_limit = std::chrono::milliseconds(200);
    quick.watchdog_grace = std::chrono::milliseconds(300);
    EXPECT_EXIT(
        {
          base::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
          base::install_fatal_hook();
          ScriptRun run(script(body), quick);
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "thread 'lua watchdog' panicked at 'the test script t ran past 0\\.2 s'");
  }
}

TEST(LuaTests, MetatablesWithoutFinalizersStillWork) {
  ScriptRun run(script("local t = setmetatable({}, {__index = function() return 16 end})\n"
                       "  test:create_terrain_box('soil', 1, 1, 1, t.x, 2, t.z)"));
  EXPECT_EQ(count(run.game(), TerrainCell::Soil), 15u * 15u);
}

// The host's work on terrain boxes is bounded when they are queued: by the cells they set
// inside the world, so boxes outside it cost nothing.
TEST(LuaTests, TerrainBoxesHaveABudgetOfCellsSet) {
  // 64 x 48 x 64 = 196608 cells a box: the budget of 134217728 cells holds 682 of them.
  ScriptRun most(script("for i = 1, 682 do test:create_terrain_box('soil', -5, -5, -5, 99, 99, 99) end\n"
                        "  for i = 1, 10000 do test:create_terrain_box('soil', 64, 0, 0, 99, 99, 99) end"));
  EXPECT_EQ(count(most.game(), TerrainCell::Soil), 62u * 46u * 62u);  // the outer layer stays Air
  ScriptRun many(script("for i = 1, 1000000 do test:create_terrain_box('soil', 0, 0, 0, 64, 48, 64) end"));
  EXPECT_THAT(many.error(), HasSubstr("tests/t.lua:4: create_terrain_box: the test's terrain boxes would set more "
                                      "than 134217728 cells in all"));
}

TEST(LuaTests, TestNamesAreFileNamesInsideTheTestsFolder) {
  // Names as people write them: Persian with a zero-width non-joiner, an emoji sequence with a
  // zero-width joiner, a soft hyphen, a zero-width space, a byte order mark.
  for (const char* good : {"flat", "garden", "a.b", "with space",
                           "\xd8\xa8\xd8\xa7\xd8\xba\xe2\x80\x8c\xd9\x87\xd8\xa7",
                           "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8c\xbe", "gar\xc2\xad" "den", "a\xe2\x80\x8b" "b",
                           "\xef\xbb\xbf" "flat"})
    EXPECT_TRUE(game::lua_tests::check_test_name(good)) << good;
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("../flat"), std::string_view("sub/flat"),
                               std::string_view("/etc/passwd"), std::string_view("a\\b"),
                               std::string_view("a\0b", 3), std::string_view("\x1b[2Jflat"),
                               std::string_view("flat\n"), std::string_view("\xe2\x80\xaetalf"),
                               std::string_view("\xc2\x9bx"), std::string_view("caf\xe9"),
                               std::string_view("fl\xe2\x81\xa6" "at"), std::string_view("\xd8\x9c" "flat")})
    EXPECT_FALSE(game::lua_tests::check_test_name(bad)) << bad;
  // The refusal shows the name escaped.
  EXPECT_THAT(game::lua_tests::check_test_name("\x1b[2Jflat").error(), StartsWith("\"\\u{1b}[2Jflat\" is not a test"));
  EXPECT_THAT(game::lua_tests::check_test_name("a/\x1b").error(), StartsWith("\"a/\\u{1b}\" is not a test name"));

  auto refused = [](std::string_view name) {
    auto [tx, rx] = base::channel<game::render::RenderCommand>();
    auto result = game::lua_tests::run_test(name, std::move(tx), 60.0f, false);
    return result ? std::string() : result.error();
  };
  EXPECT_THAT(refused("../README"), HasSubstr("is not a test name"));
  EXPECT_THAT(refused("no such test"), HasSubstr("tests/no such test.lua: cannot read the test script"));
}

TEST(LuaTests, VoxelsPathsStayInsideTheWorkingFolder) {
  for (const char* good : {"tests/island.vox", "island.vox", "a/b/c.vox", "a/..b/c.vox", "./x.vox"})
    EXPECT_TRUE(game::lua_tests::check_voxels_path(good)) << good;
  for (const char* bad : {"", "..", "../x.vox", "a/../../x.vox", "a/..", "/x.vox", "a\\x.vox"})
    EXPECT_FALSE(game::lua_tests::check_voxels_path(bad)) << bad;
}

TEST(LuaTests, CellNamesAreMatchedExactly) {
  EXPECT_EQ(game::lua_tests::cell_from_name("air"), TerrainCell::Air);
  EXPECT_EQ(game::lua_tests::cell_from_name("concrete"), TerrainCell::Concrete);
  EXPECT_EQ(game::lua_tests::cell_from_name("pipe"), TerrainCell::Metal);
  EXPECT_EQ(game::lua_tests::cell_from_name("soil"), TerrainCell::Soil);
  for (const char* other : {"Soil", "metal", "soil ", "", "Air"})
    EXPECT_EQ(game::lua_tests::cell_from_name(other), std::nullopt) << other;
}

// Every script the program ships builds its world.
TEST(LuaTests, TheShippedScriptsRun) {
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator("tests"))
    if (entry.path().extension() == ".lua") scripts.push_back(entry.path());
  ASSERT_FALSE(scripts.empty());
  for (const auto& path : scripts) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ScriptRun run(text.str());
    EXPECT_TRUE(run.result) << path << ": " << run.error();
  }
}

}  // namespace
