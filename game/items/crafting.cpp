/*
 * Builds the table of crafting recipes keyed by name. Each entry gives the item counts paid per
 * build, how the build is placed, its menu category and whether the build menu lists it. Small
 * helpers turn literal input lists into owned strings and wrap the object, block and routine kinds
 * in BuildingProcess. Pipes use a routine that does the whole drag, blocks use a terrain cell, and
 * the beam has no parameters.
 */
#include "game/items/crafting.hpp"

#include <initializer_list>
#include <utility>

#include "game/items/irrigation.hpp"
#include "game/objects/misc.hpp"
#include "game/objects/pipes.hpp"
#include "game/objects/shrinker.hpp"

namespace game::items::crafting {

namespace {

using building::BuildingProcess;
namespace misc = objects::misc;
namespace pipes = objects::pipes;
using base::terrain_cell::TerrainCell;
using Inputs = std::initializer_list<std::pair<const char*, std::uint64_t>>;

// Copies each literal key into a std::string so that the recipe owns its inputs.
std::vector<std::pair<std::string, std::uint64_t>> clone_inputs(Inputs inputs) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(inputs.size());
  for (const auto& [name, count] : inputs) out.emplace_back(name, count);
  return out;
}

CraftingRecipe recipe(Inputs inputs, BuildingProcess result, const char* category, bool in_build_menu) {
  return {clone_inputs(inputs), std::move(result), category, in_build_menu};
}

// The flags follow the field order of Object: wall_mount, fixed_height, floor_only.
BuildingProcess object(const char* mesh, BuildingProcess::CreateFunction create, bool wall_mount, bool fixed_height,
                       bool floor_only) {
  return {BuildingProcess::Object{mesh, create, wall_mount, fixed_height, floor_only}};
}

// One mesh serves both the outlet and the debug test pump.
constexpr const char* kOutletMesh = "outlet/outlet_Mesh.004";

// Laying a pipe is a drag between two anchors; a release that lays one is paid like one build.
building::BuildResult lay_pipe(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool& latch) {
  // The latch reaches build_pipe as its use_reset argument, by value, so a set latch clears any
  // pipe being laid.
  const auto pipe = irrigation::build_pipe(game, input, hit, latch);
  return pipe ? building::BuildResult::entity(*pipe) : building::BuildResult{};
}

BuildingProcess block(TerrainCell cell) { return {BuildingProcess::Block{cell}}; }

}  // namespace

// std::map::emplace keeps the first entry for a key, so each key must appear once for its recipe
// to take effect.
std::map<std::string, CraftingRecipe> build_recipe_table(bool debug_mode) {
  std::map<std::string, CraftingRecipe> r;
  r.emplace("pipe", recipe({{"metal", 4}}, {BuildingProcess::Function{lay_pipe}}, "irrigation", true));
  r.emplace("anchor", recipe({{"metal", 4}}, object("anchor/anchor", pipes::create_anchor, false, false, false),
                             "irrigation", true));
  r.emplace("pump",
            recipe({{"metal", 16}}, object("pump/pump", pipes::create_pump, false, false, false), "irrigation", true));
  r.emplace("outlet", recipe({{"metal", 8}}, object(kOutletMesh, pipes::create_outlet, false, false, false),
                             "irrigation", true));
  // The test pump has empty inputs, so it costs nothing.
  if (debug_mode)
    r.emplace("test_pump",
              recipe({}, object(kOutletMesh, pipes::create_test_pump, false, false, false), "irrigation", true));
  r.emplace("gabion", recipe({{"metal", 2}, {"concrete", 1}}, block(TerrainCell::Gabion), "block", true));
  r.emplace("walkway", recipe({{"metal", 1}}, block(TerrainCell::Walkway), "structure", true));
  // A metal block costs 6 metal and is not listed in the build menu.
  r.emplace("metal", recipe({{"metal", 6}}, block(TerrainCell::Metal), "block", false));
  r.emplace("beam", recipe({{"metal", 1}}, {BuildingProcess::Beam{}}, "structure", true));
  r.emplace("ladder",
            recipe({{"metal", 2}}, object("ladder/ladder", misc::create_ladder, true, false, false), "structure", true));
  // The cabinet and the converter are floor-only, so they are refused on wall faces.
  r.emplace("cabinet", recipe({{"metal", 16}}, object("cabinet/cabinet", misc::create_cabinet, false, false, true),
                              "building", true));
  // The shrinker is paid in red_box items rather than metal.
  r.emplace("shrinker", recipe({{"red_box", 4}},
                               object("shrinker/shrinker", objects::shrinker::create_shrinker, false, false, false),
                               "building", true));
  r.emplace("concrete_ornament", recipe({{"concrete", 1}}, block(TerrainCell::ConcreteOrnament), "block", true));
  r.emplace("concrete", recipe({{"concrete", 1}}, block(TerrainCell::Concrete), "block", false));
  r.emplace("concrete_box", recipe({{"concrete_box", 1}}, block(TerrainCell::ConcreteBox), "block", false));
  r.emplace("soil", recipe({{"soil", 1}}, block(TerrainCell::Soil), "block", false));
  r.emplace("red_box", recipe({{"red_box", 1}}, block(TerrainCell::Color2), "block", false));
  r.emplace("yellow_box", recipe({{"yellow_box", 1}}, block(TerrainCell::Color1), "block", false));
  r.emplace("concrete_tiles", recipe({{"concrete", 1}}, block(TerrainCell::ConcreteTiles), "block", true));
  r.emplace("converter", recipe({{"metal", 4}},
                                object("converter/converter", misc::create_converter, false, false, true), "building",
                                true));
  return r;
}

}  // namespace game::items::crafting
