// game/items/item_prototype.hpp
// An item key's prototype: how the item looks when it lies loose in the world and the hotbar
// action it gives. The game's item table maps item keys to prototypes; it is built once when a
// game is constructed. Used on the game thread.
#pragma once

#include <memory>
#include <string>

#include "game/material.hpp"
#include "game/system/player/action.hpp"

namespace game::items {

struct ItemPrototype {
  std::string name;  // the item key
  std::shared_ptr<const system::player::action::Action> action;  // null: the item gives no action
  std::string mesh_name;       // the mesh drawn for the item lying in the world
  material::Material material;  // that mesh's material
};

}  // namespace game::items
