// game/items/inventory.hpp
// The named item counts held by the player, cabinets and converters, with a capacity in items.
// A component; used on the game thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace game::tui {
class Terminal;
}

namespace game::items::inventory {

// The rows of an inventory list that fit in a view's panel (rows 21 to 35).
inline constexpr std::size_t kListRows = 15;

// A row width that never cuts a row.
inline constexpr std::size_t kWholeRows = SIZE_MAX;

struct Inventory {
  std::map<std::string, std::uint64_t> items;  // item key → count; an absent key counts as 0
  std::uint64_t max_size = 0;                  // capacity in items

  // Draws the entries as a list from row 21, column x + 1, at most kListRows of them: active, the
  // entry at `selection` red in brackets and the others white; inactive, every row grey in
  // brackets. An active list past kListRows rows scrolls so that the selected entry stays on the
  // last row shown; an inactive one shows its first rows. A row is cut to `width` cells (the
  // brackets or the leading space included), so that a narrow panel keeps its list inside.
  void draw(std::int32_t x, bool active, std::size_t selection, tui::Terminal& terminal,
            std::size_t width = kWholeRows) const;

  bool operator==(const Inventory&) const = default;
  static constexpr std::string_view record_name = "Inventory";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("items", &Inventory::items), field("max_size", &Inventory::max_size)};
  }
};

}  // namespace game::items::inventory
