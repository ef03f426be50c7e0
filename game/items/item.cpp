#include "game/items/item.hpp"

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/physics.hpp"

namespace game::items {

ecs::Entity create_with_transform(Game& game, const glm::mat4& transform, std::string_view kind) {
  base::log::get("game::items").debug("Spawning {}", kind);
  const auto it = game.items.find(std::string(kind));
  if (it == game.items.end()) base::fatal("Item " + std::string(kind) + " not found!");
  const ItemPrototype& prototype = it->second;
  const material::MaterialId material = components::get_material_id(game.resources.materials, prototype.material);
  physics::Physics body;
  body.shape = physics::shape::Box{glm::vec3(0.05f)};
  body.damping = 0.05f;
  body.use_stairs = false;
  body.sleep = true;
  return game.world.spawn(components::MeshRender{material, {1.0f, 1.0f, 1.0f, 1.0f}, prototype.mesh_name, true},
                          components::Base{std::string(kind), transform}, Item{std::string(kind), 0},
                          std::move(body));
}

}  // namespace game::items
