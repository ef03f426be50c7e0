// game/spells/shrink.hpp
// The components that say what a removed object gives back: the recipe an object was built
// from (its inputs drop as loose items when it is removed) and the marker of objects whose
// coloured-box inputs come back as metal. Used on the game thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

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

}  // namespace game::spells::shrink
