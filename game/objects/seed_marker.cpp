/*
 * Spawns a seed-marker entity: builds a forward-pipeline material with the seed texture set,
 * registers it for an id, then spawns mesh, base and marker together.
 */
#include "game/objects/seed_marker.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"

namespace game::objects {

ecs::Entity add_seed(Game& game, glm::vec3 position) {
  material::Material material;
  material.pipeline = "forward";
  material::add_texture_set(material.textures, "t", "seed");
  // The material is moved into the store call, so it is not read after this line.
  const material::MaterialId id = components::get_material_id(game.resources.materials, std::move(material));
  return game.world.spawn(components::MeshRender{id, {1.0f, 1.0f, 1.0f, 1.0f}, std::string("test_cube"), true},
                          components::Base{"seed", glm::translate(glm::mat4(1.0f), position)}, SeedMarker{});
}

}  // namespace game::objects
