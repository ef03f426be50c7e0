// game/spells/shrink.hpp
// The shrink spell and what it shares with the machines: the components that say what a removed
// object gives back (the recipe an object was built from, whose inputs drop as loose items when
// it is removed, and the marker of objects whose coloured-box inputs come back as metal), the
// shrinking of a block or object into portable items, and the animation cubes that fly, spin and
// shrink before each becomes a loose item. Used on the game thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "base/reflect.hpp"
#include "base/terrain_cell.hpp"
#include "game/player_input.hpp"
#include "game/world_picking.hpp"

namespace game {
class Game;
}

namespace game::spells::shrink {

struct Shrinkable {
  std::optional<std::string> recipe;  // the crafting recipe the object was built from
  bool operator==(const Shrinkable&) const = default;
  static constexpr std::string_view record_name = "Shrinkable";
  static constexpr auto fields() { return std::tuple{base::reflect::field("recipe", &Shrinkable::recipe)}; }
};

// Refunds give "metal" in place of "red_box" and "yellow_box".
struct RemoveColors {
  bool operator==(const RemoveColors&) const = default;
  static constexpr std::string_view record_name = "RemoveColors";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};

// One animation cube of a shrinking block: it drifts along `direction`, turns about
// `rotation_axis` and shrinks while `progress` runs from 0 past 1, then becomes the loose item
// `item` at its last pose.
struct ShrinkingCube {
  float progress = 0.0f;
  glm::vec3 direction{0.0f};
  glm::vec3 rotation_axis{0.0f, 1.0f, 0.0f};
  glm::mat4 start_transform{1.0f};
  std::string item;
  bool operator==(const ShrinkingCube&) const = default;
  static constexpr std::string_view record_name = "ShrinkingCube";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("progress", &ShrinkingCube::progress), field("direction", &ShrinkingCube::direction),
                      field("rotation_axis", &ShrinkingCube::rotation_axis),
                      field("start_transform", &ShrinkingCube::start_transform), field("item", &ShrinkingCube::item)};
  }
};

// Progress a cube gains per frame; it turns 0.43633249 rad (25°) over a progress of 1 and ends
// at a fifth of its size.
inline constexpr float kCubeStep = 0.05f;

// Shrinks what a hit names. An object with Shrinkable is queued for removal (the removal gives
// back its recipe's inputs); one without is left alone. Soil, walkways and beams drop their item
// at the hit point at once; every other block becomes one animation cube per item it is worth.
// The cell becomes air at once, with the shrink particles. A miss does nothing.
void shrink(Game& game, const world_picking::Hit& hit);

// Turns a cell into air, with the water columns and the terrain meshes around it brought up to
// date.
void clear_block(Game& game, glm::ivec3 voxel);

// The 200 particles of a voxel drawn in towards its centre.
void spawn_particles(Game& game, glm::ivec3 voxel);

// Advances every animation cube by one frame; a cube past the end is queued for removal and its
// loose item spawned at its last pose.
void update_shrinking(Game& game);

// The spell: with the use binding held and the latch clear, shrinks the hit and returns true;
// otherwise returns the latch unchanged.
bool on_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset);

}  // namespace game::spells::shrink
