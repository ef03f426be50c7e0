// game/lua_tests.hpp
// Test worlds written in Lua 5.4. A script in tests/ sets the world (a `size` table or a
// `voxels` .vox file) and an `init` function that takes a test object from `create_test` and
// queues terrain boxes, loose items, plants and hotbar entries on it; the host builds a game
// named "test" from the result. The script runs once, while the world is set up, in an
// interpreter that can neither touch files nor run commands, and is closed before the host
// returns. Everything wrong with a script (it fails to load or run, names an unknown cell, item,
// species, recipe, spell or action kind, sets a bad world) is an error that names the script and,
// where there is one, the line. Runs on the game thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "base/terrain_cell.hpp"
#include "game/render.hpp"
#include "game/terrain_capacity.hpp"

namespace game {
class Game;
}

namespace game::lua_tests {

// One queued action of a test object, carried out in queue order.
struct Command {
  // Sets every cell with min <= cell < max (per axis) to `cell`; the world's outer layer stays Air.
  struct CreateTerrainBox {
    base::terrain_cell::TerrainCell cell = base::terrain_cell::TerrainCell::Air;
    glm::ivec3 min{0};
    glm::ivec3 max{0};
    bool operator==(const CreateTerrainBox&) const = default;
  };
  // Accepted and queued; places nothing.
  struct CreateObject {
    glm::vec3 position{0.0f};  // voxel units
    std::string name;
    bool operator==(const CreateObject&) const = default;
  };
  // A loose item of kind `name` at the position.
  struct CreateItem {
    glm::vec3 position{0.0f};  // voxel units
    std::string name;
    bool operator==(const CreateItem&) const = default;
  };
  // A seed of the plant species `name`, planted by the plant worker at its next step.
  struct CreatePlant {
    glm::vec3 position{0.0f};  // voxel units
    std::string name;
    bool operator==(const CreatePlant&) const = default;
  };
  // Puts the action `kind` ("Seed", "Build" or "Spell") named `name` into hotbar slot `slot`.
  struct AddHotbar {
    int slot = 0;
    std::string kind;
    std::string name;
    bool operator==(const AddHotbar&) const = default;
  };

  using Value = std::variant<CreateTerrainBox, CreateObject, CreateItem, CreatePlant, AddHotbar>;
  Value value;
  bool operator==(const Command&) const = default;
};

// The commands one test object has queued. Scripts hold the object as a Lua userdata ("Test")
// through which its methods append here.
struct Test {
  std::vector<Command> commands;
};

// The terrain cell of a script's cell name: "air", "concrete", "pipe" (Metal) or "soil", matched
// exactly.
std::optional<base::terrain_cell::TerrainCell> cell_from_name(std::string_view name);

// Whether `name` can name a test: one file name inside tests/. Refused, saying why: an empty
// name, "." and "..", a name holding "/", "\" or a NUL, one that is not UTF-8 and one holding a
// control character or a direction control (base::unicode::is_control_or_bidi_control), as a
// save name may not. The message shows the name
// escaped (base::unicode::shown).
std::expected<void, std::string> check_test_name(std::string_view name);

// Whether a script's `voxels` path stays inside the working folder: a non-empty relative path
// without "..", backslashes or NULs.
std::expected<void, std::string> check_voxels_path(std::string_view path);

// Runs "tests/" + name + ".lua" and returns the game it builds, named "test", started with the
// given settings; its render commands go to `render_tx`. Every failure is an error naming the
// script (and the line where the script has one); nothing is left running. A world whose terrain
// needs more than `terrain_room` of the renderer's mesh buffers is refused before its game is
// built; the game keeps that room for its builds.
std::expected<std::unique_ptr<Game>, std::string> run_test(
    std::string_view name, render::RenderSender render_tx, float fov, bool debug_mode,
    const terrain_capacity::Bytes& terrain_room = terrain_capacity::terrain_room());

// Runs the game's days one after another until the game has seen `days` more days or `limit`
// has passed, dropping what `render_rx` receives (a test world grown without a window); the days
// the game saw. Each day is `frames_per_day` game frames (at least one): the first holds the
// simulation key and asks the plant worker for the day; the worker's answers are then waited
// for and taken in between frames, as the game thread does while the menu is shown, and the
// day's other frames run without the key. The worker's answers to earlier requests (seeds sown)
// are taken in first. So every day starts from a world that has run the same frames whatever
// the machine's load, and a worker whose generator was seeded grows the same garden every run.
std::uint64_t step_days(Game& game, render::RenderReceiver& render_rx, std::uint64_t days,
                        std::chrono::seconds limit, int frames_per_day = 1);

}  // namespace game::lua_tests
