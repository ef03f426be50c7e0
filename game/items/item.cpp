/*
 * Spawns loose item entities from the item prototypes, and each frame moves them. Spawning looks
 * up the kind in game.items and builds an entity with a mesh, a Base transform, an Item and a
 * small sleeping box body. Updating counts down pickup timers, damps velocity and pushes items up
 * by how deep they sit in water. Submerged items are then woken so the push takes effect.
 */
#include "game/items/item.hpp"

#include <algorithm>
#include <vector>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/physics.hpp"

namespace game::items {

// An unknown kind ends the game. The body is a box of 0.05 per axis that starts asleep.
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

void update(Game& game) {
  const float time = static_cast<float>(game.current_frame);
  const water2::Water2& water = game.terrain_data.water2;
  std::vector<ecs::Entity>& in_water = game.frame_scratch.submerged_items;
  // The scratch list is reused each frame, so it is cleared first.
  in_water.clear();
  game.world.each<const components::Base, Item, physics::Physics>(
      [&](ecs::Entity e, const components::Base& base, Item& item, physics::Physics& body) {
        if (item.pickup_timer > 0) --item.pickup_timer;
        const glm::vec3 p(base.transform[3]);
        const float level = water.water_level_at_position(p, time);
        // s is the depth below the water level, clamped to [0, 0.05] and scaled to [0, 1]. An item
        // 0.02 under gains 0.4 × 15 / 60 = 0.1 upward velocity per frame.
        const float s = std::fmin(0.05f, std::fmax(0.0f, level - p.y)) * 20.0f;
        if (s > 0.0f) in_water.push_back(e);
        const glm::vec3 v = body.velocity;
        body.velocity = {0.6f * v.x - v.x * s * 0.01f / 60.0f,
                         0.99f * v.y - v.y * s * 0.01f / 60.0f + s * 15.0f / 60.0f,
                         0.6f * v.z - v.z * s * 0.01f / 60.0f};
      });
  // Waking happens after the walk, so the walk does not remove components from entities it is
  // visiting.
  for (const ecs::Entity e : in_water) game.world.remove<physics::Sleeping>(e);
}

}  // namespace game::items
