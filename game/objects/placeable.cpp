/*
 * Builds the shared body of every placed object from its ObjectKind. That body is a forward
 * material with the kind's texture set, its name and transform, the cells the building check
 * counts as taken, the cell that carries it, and colliders from the named shape. The create
 * functions add their own components to the returned entity.
 */
#include "game/objects/placeable.hpp"

#include <string>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/physics/static_collider.hpp"
#include "game/system/building_occupancy.hpp"
#include "game/system/support.hpp"

namespace game::objects {

ecs::Entity spawn_object(Game& game, const glm::mat4& transform, const ObjectKind& kind) {
  material::Material m;
  m.pipeline = "forward";
  material::add_texture_set(m.textures, "t", kind.texture_set);
  const material::MaterialId id = components::get_material_id(game.resources.materials, std::move(m));

  // The origin voxel comes from the transform's translation column.
  const base::types::IVec3 origin = base::types::world_to_voxel(glm::vec3(transform[3]));
  base::types::IVec3 carrier;
  if (kind.carrier == Carrier::Below) {
    carrier = origin - base::types::IVec3(0, 1, 0);
  } else {
    // One voxel size along the object's own −z, put through the full transform so its rotation
    // counts.
    const glm::vec4 q = transform * glm::vec4(0.0f, 0.0f, -base::types::kVoxelSize, 1.0f);
    carrier = base::types::world_to_voxel(glm::vec3(q) / q.w);
  }

  return game.world.spawn(
      components::MeshRender{id, {1.0f, 1.0f, 1.0f, 1.0f}, std::string(kind.mesh), true},
      components::Base{std::string(kind.name), transform},
      system::building_occupancy::BuildingBlocker{system::building_occupancy::occupied_cells(kind.name, transform)},
      system::support::SupportedBy{carrier},
      physics::static_collider::StaticCollider::new_from_name(game, kind.shape));
}

}  // namespace game::objects
