// game/items/crafting.hpp
// Crafting recipes: what a build costs, the group the build menu lists it under and what it
// produces (a placed object, lines of blocks, beams, or a routine that does the whole placement,
// as pipes need). The game's recipe table is built once at construction. Used on the game thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>

#include "base/terrain_cell.hpp"
#include "game/ecs.hpp"
#include "game/player_input.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::items::building {

// What a placement made this frame: the entities, a count of terrain cells (or started block
// animations), or nothing.
struct BuildResult {
  struct Entities {
    std::vector<ecs::Entity> entities;
  };
  struct Blocks {
    std::uint64_t count = 0;
  };
  struct Nothing {};
  std::variant<Entities, Blocks, Nothing> value{Nothing{}};

  static BuildResult entity(ecs::Entity e) { return {Entities{{e}}}; }
};

// How one build of a recipe is placed.
struct BuildingProcess {
  // A routine that does the whole placement with the game, the input, the view ray's hit and a
  // one-shot latch.
  using BuildFunction = BuildResult (*)(Game& game, const player_input::PlayerInput& input,
                                        const world_picking::Hit& hit, bool& latch);
  // Makes a placed object's entity at a transform.
  using CreateFunction = ecs::Entity (*)(Game& game, const glm::mat4& transform);

  struct Function {
    BuildFunction build = nullptr;
  };
  struct Object {
    std::string mesh;  // the preview mesh shown while placing
    CreateFunction create = nullptr;
    bool wall_mount = false;
    bool fixed_height = false;
    bool floor_only = false;
  };
  struct Block {
    base::terrain_cell::TerrainCell cell{};
  };
  struct Beam {};

  std::variant<Function, Object, Block, Beam> value;

  // One frame of placing this kind with the frame's input, the most cells a line or beam may
  // place (`budget`, at least 1), the view ray's hit and the slot latch: shows the previews,
  // keeps the first point of a line or beam on the player entity, and places on a press (an
  // object) or on the release (a line or beam). A null routine places nothing.
  BuildResult action(Game& game, const player_input::PlayerInput& input, std::uint64_t budget,
                     const world_picking::Hit& hit, bool latch) const;
};

}  // namespace game::items::building

namespace game::items::crafting {

struct CraftingRecipe {
  std::vector<std::pair<std::string, std::uint64_t>> inputs;  // item keys and counts paid for one build
  building::BuildingProcess result;
  std::string category;        // "irrigation", "block", "structure" or "building"
  bool in_build_menu = false;  // listed by the craft view
};

// The recipe table; "test_pump" only with `debug_mode`. The pipe's build routine lays a pipe by a
// drag from one anchor (a pump and an outlet are anchors too) to another.
std::map<std::string, CraftingRecipe> build_recipe_table(bool debug_mode);

}  // namespace game::items::crafting
