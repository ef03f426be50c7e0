// game/objects/seed_marker.hpp
// The small cube that shows a sown seed until the plant worker has planted and drawn it: every
// entity with a SeedMarker is queued for removal when the worker reports a new day. Saves leave
// marked entities out (the saved garden holds the seed); a marker read from a save goes at that
// game's first new day too. Used on the game thread.
#pragma once

#include <string_view>
#include <tuple>

#include <glm/vec3.hpp>

#include "base/reflect.hpp"
#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::objects {

struct SeedMarker {
  bool operator==(const SeedMarker&) const = default;
  static constexpr std::string_view record_name = "SeedMarker";
  static constexpr base::reflect::Kind record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};

// Spawns a seed marker at `position`: the "test_cube" mesh with the seed texture (one material
// shared by every marker), Base named "seed" and SeedMarker. Returns the new entity.
ecs::Entity add_seed(Game& game, glm::vec3 position);

}  // namespace game::objects
