// game/world_picking.hpp
// The first terrain block or object collider on a ray. The HUD casts the player's view ray every
// frame and hands the hit to the selected hotbar action. Used on the game thread.
#pragma once

#include <span>
#include <variant>

#include <glm/vec3.hpp>

#include "base/utility.hpp"
#include "game/ecs.hpp"
#include "mesh/geometry.hpp"

namespace game {
class Game;
}

namespace game::world_picking {

// A placed object's collider box was hit first.
struct ObjectHit {
  float distance = 0.0f;  // the ray parameter of the hit
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};  // outward unit normal of the hit face, in world coordinates
  ecs::Entity entity;
};

// A terrain cell was hit first.
struct BlockHit {
  float distance = 0.0f;
  glm::vec3 position{0.0f};
  glm::ivec3 voxel{0};
  glm::vec3 normal{0.0f};  // along one world axis
};

struct Miss {};

// Object, Block or Miss, in this variant order.
using Hit = std::variant<ObjectHit, BlockHit, Miss>;

// The first terrain block or placed object's collider box that `ray` meets within `max_distance`
// (world units of the ray parameter, so with a unit direction a distance): terrain cells by their
// collision boxes, objects by every box of their StaticCollider. A block and an object at the same
// distance give the object. The colliders of the `ignored` entities are passed over (a pipe's line
// between two anchors runs through their own boxes). Reads the game only.
Hit raycast(const Game& game, const base::utility::Ray& ray, float max_distance,
            std::span<const ecs::Entity> ignored = {});

// A mesh that rays are tested against: a terrain chunk entity carries the merged mesh of its
// layer's voxels in that chunk, replaced whenever the chunk is re-meshed.
struct PickableTriMesh {
  mesh::DefaultGeometry mesh;
};

}  // namespace game::world_picking
