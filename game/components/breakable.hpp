// game/components/breakable.hpp
// The component of an entity that can be broken: the impulse above which it breaks, and the seed
// it holds, if any. It is saved and loaded with its entity (the entity rows file, a missing seed
// reading as none); nothing in the game acts on it. Used on the game thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace game::components {

struct Breakable {
  float impulse_threshold = 0.0f;
  std::optional<std::string> seed;
  bool operator==(const Breakable&) const = default;
  static constexpr std::string_view record_name = "Breakable";
  static constexpr auto fields() {
    return std::tuple{base::reflect::field("impulse_threshold", &Breakable::impulse_threshold),
                      base::reflect::field_or_default("seed", &Breakable::seed)};
  }
};

}  // namespace game::components
