// game/objects/placeable.hpp
// What every placed object has in common: its mesh and material, its name and placement, the
// cells it occupies, the cell that carries it and its fixed collision boxes. The create functions
// of the objects (pipes, misc, shrinker) spawn through spawn_object and add their own components.
// Used on the game thread.
#pragma once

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

// Spawns an object of `kind` at `transform` with MeshRender, Base, BuildingBlocker, SupportedBy
// and StaticCollider, and returns it. A shape missing from the store is fatal.
ecs::Entity spawn_object(Game& game, const glm::mat4& transform, const ObjectKind& kind);

}  // namespace game::objects
