// game/new_game.hpp
// Everything a game is built from apart from its channels and settings: the entity world with
// the player, the terrain with its water, the garden with its species, the material store and
// the day counters. A generated, converted or scripted world all end here; the game state
// consumes the result. Built on the game thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "game/ecs.hpp"
#include "game/material.hpp"
#include "game/terrain_data.hpp"
#include "libvirid/dead_leaves.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"

namespace game::save_load::saveload {
struct SaveData;
}

namespace game {

// The world a new game starts from: its cells [x][y][z] (y up) and the player's start voxel.
struct NewGameInput {
  base::Array3<base::terrain_cell::TerrainCell> terrain;
  glm::ivec3 start{0};
};

struct NewGameParts {
  ecs::EntityStore world;  // holds the player only
  ecs::Entity player;
  terrain_data::TerrainData terrain_data;
  material::MaterialStore materials;
  libvirid::garden::Garden garden;
  libvirid::params::SpeciesTable species;
  libvirid::moss::MossTable moss_species;
  libvirid::dead_leaves::DeadLeavesMap dead_leaves;
  std::uint64_t current_day = 0;
  std::uint64_t current_frame = 0;
  std::uint64_t current_day_frame = 0;
  // Parts of a saved game: its water columns are taken as saved, without the first day of
  // evaporation that settles a new world's water (loading and saving again changes nothing).
  bool from_save = false;

  // The parts of a brand-new world, with the species of data/species and the moss of data/moss
  // (an unreadable folder or file is fatal). The terrain's six faces are cleared to Air, the
  // player starts at lift_start of the start voxel, the sea
  // stands up to 20 voxels above the floor, and every open voxel on a solid one starts a dry
  // water column.
  static NewGameParts create(NewGameInput input);

  // The same with the given species and moss tables.
  static NewGameParts create(NewGameInput input, libvirid::params::SpeciesTable species,
                             libvirid::moss::MossTable moss_species);

  // The parts of a saved game: its entities under their saved ids and the rest of the record as
  // saved, with the materials renumbered densely in order of first use by the render
  // components. Refused with a message: a world whose size cannot carry a game, malformed entity
  // rows, a render component naming a material the save lacks, a render pipeline or mesh the game
  // does not have, a player without its components, a plant model the data folder lacks, fallen
  // leaves the garden cannot draw, a hotbar with fewer than ten slots or selecting past its end,
  // a seed in the hotbar of a species the garden lacks. Loose items and inventory entries of
  // items the game does not know are left out with a warning.
  static std::expected<NewGameParts, std::string> from_save_data(save_load::saveload::SaveData data);
};

// Reads the save `name` (one folder name under saves/) and rebuilds its parts; the error says
// which save and why.
std::expected<NewGameParts, std::string> load_game_parts(std::string_view name);

// The player entity's six components, in order: Base named "player" at the start voxel's minimum
// corner, an empty Inventory of 150 items, a Hotbar of ten empty slots, the Player record, the
// Physics box body and a CharacterController.
ecs::Entity spawn_player(ecs::EntityStore& world, glm::ivec3 start);

// The voxel the player starts in: `start` moved inside the grid (off its outer layer), then lifted
// to the first voxel at or above it that has an open voxel above it too, or to the grid's top.
// A start inside a block, or outside a small world, thus never buries the player.
glm::ivec3 lift_start(const base::Array3<base::terrain_cell::TerrainCell>& cells, glm::ivec3 start);

// Sets every cell on the grid's six faces to Air.
void clear_border(base::Array3<base::terrain_cell::TerrainCell>& cells);

}  // namespace game
