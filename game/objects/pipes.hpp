// game/objects/pipes.hpp
// The water fittings the player places: anchors (pipe connection points that hold water), pumps
// (an anchor that draws water at its foot), outlets (an anchor that lets its water out into the
// world) and the test pump, with the components that mark them. Used on the game thread.
#pragma once

#include <string_view>
#include <tuple>

#include <glm/mat4x4.hpp>

#include "base/reflect.hpp"
#include "base/types.hpp"
#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::objects::pipes {

// A pipe connection point, in the object's own frame, and the water it holds.
struct Anchor {
  base::types::Vec3 connection_position{0.0f};
  float water = 0.0f;
  bool operator==(const Anchor&) const = default;
  static constexpr std::string_view record_name = "Anchor";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("connection_position", &Anchor::connection_position), field("water", &Anchor::water)};
  }
};

// Where a pump draws water, in its own frame.
struct Pump {
  base::types::Vec3 source_position{0.0f};
  bool operator==(const Pump&) const = default;
  static constexpr std::string_view record_name = "Pump";
  static constexpr auto fields() { return std::tuple{base::reflect::field("source_position", &Pump::source_position)}; }
};

// Marks an outlet: an anchor that lets its water out into the world.
struct WaterSpawner {
  bool operator==(const WaterSpawner&) const = default;
  static constexpr std::string_view record_name = "WaterSpawner";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};

// Marks the test pump.
struct TestPump {
  bool operator==(const TestPump&) const = default;
  static constexpr std::string_view record_name = "TestPump";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};

// Objects at `transform` (their own +z out of the face they are fixed to), each returning the new
// entity.
ecs::Entity create_anchor(Game& game, const glm::mat4& transform);
ecs::Entity create_pump(Game& game, const glm::mat4& transform);
ecs::Entity create_outlet(Game& game, const glm::mat4& transform);
ecs::Entity create_test_pump(Game& game, const glm::mat4& transform);

}  // namespace game::objects::pipes
