/*
 * Handles the shrink spell, where one press on a block or object removes it and turns blocks into
 * items. shrink despawns objects that carry Shrinkable. For a block it clears the voxel, bursts
 * particles, and either drops the block's item at once or spawns one ShrinkingCube per item.
 * update_shrinking then moves, turns and shrinks each cube every frame, and replaces it with its
 * item once its progress passes 1. on_use fires shrink once per press through the use latch.
 */
#include "game/spells/shrink.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/block/init_models.hpp"
#include "game/items/item.hpp"
#include "game/spells/smash.hpp"

namespace game::spells::shrink {

namespace {

using base::terrain_cell::TerrainCell;

material::Material cube_material() {
  material::Material m;
  m.pipeline = "forward";
  material::add_texture_set(m.textures, "t", "tiles");
  return m;
}

}  // namespace

// The cell is set to air before the water model's single-cell update reads the grid, and the voxel
// is then marked dirty for the update registry.
void clear_block(Game& game, glm::ivec3 voxel) {
  auto& cells = game.terrain_data.material;
  cells(std::size_t(voxel.x), std::size_t(voxel.y), std::size_t(voxel.z)) = TerrainCell::Air;
  game.terrain_data.water2.update_terrain_single(cells, voxel);
  game.update_registry.mark_dirty(voxel);
}

// Each of the 200 particles starts at a random offset of scale 0.32 from the voxel's centre. Its
// second value is -3.75 times that offset, pointing back at the centre.
void spawn_particles(Game& game, glm::ivec3 voxel) {
  const glm::vec3 centre = items::block::voxel_centre(voxel);
  render::NewParticles batch{"shrink", {}};
  batch.particles.reserve(200);
  for (int i = 0; i < 200; ++i) {
    const glm::vec3 r = base::utility::random_vector(0.32f);
    batch.particles.push_back({centre + r, -3.75f * r});
  }
  game.particles.push_back(std::move(batch));
}

void shrink(Game& game, const world_picking::Hit& hit) {
  if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
    if (game.world.has<Shrinkable>(object->entity)) game.despawn_queue.push_back(object->entity);
    return;
  }
  const auto* block = std::get_if<world_picking::BlockHit>(&hit);
  // Only a block hit inside the terrain grid goes on; any other hit does nothing.
  if (block == nullptr || !game.terrain_data.material.contains(block->voxel)) return;
  const glm::ivec3 voxel = block->voxel;
  const TerrainCell cell = game.terrain_data.material(std::size_t(voxel.x), std::size_t(voxel.y), std::size_t(voxel.z));
  const std::vector<std::string> worth = items::block::item_from_block_type(cell);
  // The kinds a smash cannot break (soil, walkways, beams) drop their item at once.
  if (!smash::smashable(cell)) {
    // A kind worth no item is left in place.
    if (worth.empty()) return;
    clear_block(game, voxel);
    spawn_particles(game, voxel);
    // Only the first item drops: these kinds are worth one.
    if (game.items.contains(worth.front()))
      (void)items::create_with_transform(game, glm::translate(glm::mat4(1.0f), block->position), worth.front());
    return;
  }
  // Smashable kinds leave one cube per item, drawn with the block's own mesh variation at the
  // voxel's centre. Each cube drifts 0.2 in a direction biased along the hit face's normal and
  // turns about a random axis.
  const glm::vec3 centre = items::block::voxel_centre(voxel);
  const glm::mat4 start = glm::translate(glm::mat4(1.0f), centre);
  const material::MaterialId material = components::get_material_id(game.resources.materials, cube_material());
  const std::string mesh = items::block::init_models::block_mesh_name(cell, items::block::detail::variation_index(voxel));
  for (const std::string& item : worth) {
    const glm::vec3 drift = 0.2f * glm::normalize(base::utility::random_vector(0.4f) + block->normal);
    const glm::vec3 axis = glm::normalize(base::utility::random_vector(1.0f));
    game.world.spawn(components::MeshRender{material, {1.0f, 1.0f, 1.0f, 1.0f}, mesh, true},
                     components::Base{"moving", start}, ShrinkingCube{0.0f, drift, axis, start, item});
  }
  // The block is cleared even when worth is empty, in which case no cube appears.
  clear_block(game, voxel);
  spawn_particles(game, voxel);
}

void update_shrinking(Game& game) {
  const frame_stages::StageScope scope("update_shrinking", "game::spells::shrink::update_shrinking");
  std::vector<std::pair<glm::mat4, std::string>> done;
  game.world.each<components::Base, ShrinkingCube>([&](ecs::Entity e, components::Base& base, ShrinkingCube& cube) {
    const float p = cube.progress;
    // Over progress p from 0 to 1 the cube moves direction × √p, fast at first, and turns by
    // 0.43633249 × p radians. It scales by p⁴ × 0.2 + (1 − p⁴): 1 at the start, 0.95 at p = 0.5
    // and 0.2 at the end.
    const glm::mat4 t = glm::translate(glm::mat4(1.0f), cube.direction * std::sqrt(p));
    const glm::mat4 r = glm::rotate(glm::mat4(1.0f), 0.43633249f * p, cube.rotation_axis);
    const float p4 = p * p * p * p;
    const float k = p4 * 0.2f + (1.0f - p4);
    const glm::mat4 s = glm::scale(glm::mat4(1.0f), glm::vec3(k));
    base.transform = cube.start_transform * t * r * s;
    cube.progress = p + kCubeStep;
    // Past 1 the cube is queued for despawn, and its item is recorded with the last transform.
    if (cube.progress > 1.0f) {
      game.despawn_queue.push_back(e);
      done.emplace_back(base.transform, cube.item);
    }
  });
  // Items are created only after world.each returns, so no entity is spawned while the walk runs;
  // an item name the game does not contain yields nothing.
  for (const auto& [transform, item] : done)
    if (game.items.contains(item)) (void)items::create_with_transform(game, transform, item);
}

bool on_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset) {
  // Acts only on a fresh press aimed at something; returning true sets the latch, so holding the
  // binding shrinks only once.
  if (!input.use_item || use_reset || std::holds_alternative<world_picking::Miss>(hit)) return use_reset;
  shrink(game, hit);
  return true;
}

}  // namespace game::spells::shrink
