// game/items/item_prototype.hpp
// An item key's prototype: how the item looks when it lies loose in the world and the hotbar
// action it gives. The game's item table maps item keys to prototypes; it is built once when a
// game is constructed. Used on the game thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "game/material.hpp"
#include "game/system/player/action.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"

namespace game::items {

struct ItemPrototype {
  std::string name;  // the item key
  std::shared_ptr<const system::player::action::Action> action;  // null: the item gives no action
  std::string mesh_name;       // the mesh drawn for the item lying in the world
  material::Material material;  // that mesh's material
};

// The item table: the block items, soil, then a seed item per plant species and per moss species
// (keys are the lower-cased species names; a later key replaces an earlier one).
std::unordered_map<std::string, ItemPrototype> build_item_table(const libvirid::params::SpeciesTable& species,
                                                                const libvirid::moss::MossTable& moss_species);

}  // namespace game::items
