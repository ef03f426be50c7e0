// game/items/inventory.hpp
// The named item counts held by the player, cabinets and converters, with a capacity in items.
// A component; used on the game thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace game::items::inventory {

struct Inventory {
  std::map<std::string, std::uint64_t> items;  // item key → count; an absent key counts as 0
  std::uint64_t max_size = 0;                  // capacity in items

  bool operator==(const Inventory&) const = default;
};

}  // namespace game::items::inventory
