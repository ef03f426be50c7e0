/*
 * Delivers render commands and builds a frame's draw groups: entities are bucketed by material id,
 * and the non-empty buckets are then emitted in ascending id order.
 */
#include "game/render.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "game/components.hpp"

namespace game::render {

void send(const RenderSender& sender, RenderCommand command) {
  if (!sender.send(std::move(command))) base::fatal("the render thread is gone: render command not delivered");
}

std::vector<Group> get_render_objects(const ecs::EntityStore& world, const material::MaterialStore& materials) {
  // There is at least one bucket, so an empty material store still yields a valid vector.
  std::vector<std::vector<SceneObject>> by_material(std::max<std::size_t>(materials.size(), 1));
  world.each<const components::Base, const components::MeshRender>(
      [&](ecs::Entity e, const components::Base& base, const components::MeshRender& render) {
        // Entities whose material the store does not return are dropped here, before their id
        // indexes a bucket.
        if (!render.enabled || materials.get(render.material) == nullptr) return;
        by_material[render.material.value].push_back(
            {render.mesh_name ? MeshTarget::by_name(*render.mesh_name) : MeshTarget::by_entity(e), base.transform,
             render.aux});
      });
  std::vector<Group> groups;
  for (std::size_t id = 0; id < by_material.size(); ++id) {
    if (by_material[id].empty()) continue;
    // Moving the bucket leaves it empty once it has been handed to its group.
    groups.push_back({*materials.get(material::MaterialId{id}), std::move(by_material[id]), id});
  }
  return groups;
}

}  // namespace game::render
