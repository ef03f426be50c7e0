// game/objects/placeable.hpp
// What every placed object has in common: its mesh and material, its name and placement, the
// cells it occupies, the cell that carries it and its fixed collision boxes. The create functions
// of the objects (pipes, misc, shrinker) spawn through spawn_object and add their own components.
// Used on the game thread.
#pragma once

#include <array>
#include <string_view>

#include <glm/mat4x4.hpp>

#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::objects {

// Where an object's carrying cell lies.
enum class Carrier {
  Behind,  // one voxel along the object's own −z: the block it is fixed to
  Below,   // the cell under its origin cell, whatever its rotation
};

struct ObjectKind {
  std::string_view name;         // the Base name
  std::string_view mesh;         // the model the renderer holds, "<file>/<mesh>"
  std::string_view texture_set;  // the object's texture set
  std::string_view shape;        // the shape file its colliders come from
  Carrier carrier = Carrier::Behind;
};

// The objects that can be placed; each create function spawns its own kind. The start-up check
// of the game's data reads every shape and model these name.
inline constexpr ObjectKind kAnchor{"Anchor", "anchor/anchor", "anchor", "anchor"};
inline constexpr ObjectKind kPump{"Pump", "pump/pump", "pump", "pump"};
inline constexpr ObjectKind kOutlet{"Outlet", "outlet/outlet_Mesh.004", "outlet", "anchor"};
inline constexpr ObjectKind kLadder{"Ladder", "ladder/ladder", "ladder", "ladder"};
inline constexpr ObjectKind kCabinet{"Cabinet", "cabinet/cabinet", "cabinet", "cabinet", Carrier::Below};
inline constexpr ObjectKind kConverter{"Converter", "converter/converter", "converter", "cabinet", Carrier::Below};
inline constexpr ObjectKind kShrinker{"Shrinker", "shrinker/shrinker", "shrinker", "anchor"};
inline constexpr std::array<ObjectKind, 7> kObjectKinds{kAnchor, kPump, kOutlet, kLadder, kCabinet, kConverter,
                                                        kShrinker};

// Spawns an object of `kind` at `transform` with MeshRender, Base, BuildingBlocker, SupportedBy
// and StaticCollider, and returns it. A shape missing from the store is fatal (start-up has
// checked that every shape of kObjectKinds is there).
ecs::Entity spawn_object(Game& game, const glm::mat4& transform, const ObjectKind& kind);

}  // namespace game::objects
