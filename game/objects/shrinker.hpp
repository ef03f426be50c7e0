// game/objects/shrinker.hpp
// The shrinker machine: a fitting that fires every so many frames. Its component holds the frames
// left until it fires next. Used on the game thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>

#include "base/reflect.hpp"
#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::objects::shrinker {

// Frames left until the shrinker fires; it fires at 0 or less.
struct Shrinker {
  std::int32_t countdown = 0;
  bool operator==(const Shrinker&) const = default;
  static constexpr std::string_view record_name = "Shrinker";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{base::reflect::field("0", &Shrinker::countdown)}; }
};

// A shrinker at `transform`, first firing in 50 frames; its refund gives metal for red boxes.
ecs::Entity create_shrinker(Game& game, const glm::mat4& transform);

}  // namespace game::objects::shrinker
