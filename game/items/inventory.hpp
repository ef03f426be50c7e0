// game/items/inventory.hpp
// The named item counts held by the player, cabinets and converters, with a capacity in items.
// A component; used on the game thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace game::items::inventory {

struct Inventory {
  std::map<std::string, std::uint64_t> items;  // item key → count; an absent key counts as 0
  std::uint64_t max_size = 0;                  // capacity in items

  bool operator==(const Inventory&) const = default;
  static constexpr std::string_view record_name = "Inventory";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("items", &Inventory::items), field("max_size", &Inventory::max_size)};
  }
};

}  // namespace game::items::inventory
