/*
 * Implements the smash spell and the water spell. smash::on_use sorts the view ray's hit. A miss,
 * an unpressed button or a set latch passes the latch through. An object goes to the despawn queue
 * when it carries Shrinkable. A block is looked up in the material grid, checked with smashable,
 * dropped as the items yield lists, burst into particles and cleared through shrink::clear_block.
 * water_use turns the hit into a voxel and adds water there.
 */
#include "game/spells/smash.hpp"

#include <variant>

#include <glm/gtc/matrix_transform.hpp>

#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/utility.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/item.hpp"
#include "game/spells/shrink.hpp"

namespace game::spells::smash {

using base::terrain_cell::TerrainCell;

// Air, soil, walkways and the three beams refuse; every cell the switch does not name is
// smashable.
bool smashable(TerrainCell c) {
  switch (c) {
    case TerrainCell::Air:
    case TerrainCell::Soil:
    case TerrainCell::Walkway:
    case TerrainCell::BeamX:
    case TerrainCell::BeamY:
    case TerrainCell::BeamZ:
      return false;
    default:
      return true;
  }
}

// The seed is reduced modulo kSeeds.size(), so any value is in range: ConcreteBox with seed 9
// gives "soil" and kSeeds[2], "oek".
std::vector<std::string> yield(TerrainCell cell, std::size_t seed) {
  switch (cell) {
    case TerrainCell::Concrete:
    case TerrainCell::ConcreteOrnament:
    case TerrainCell::ConcreteTiles:
      return {"soil"};
    case TerrainCell::ConcreteBox:
      return {"soil", std::string(kSeeds[seed % kSeeds.size()])};
    case TerrainCell::Color1:
    case TerrainCell::Color2:
    case TerrainCell::Color3:
      return {"metal"};
    case TerrainCell::Metal:
      return std::vector<std::string>(6, "metal");
    case TerrainCell::Gabion:
      return {"metal", "metal", "concrete"};
    default:
      return {};
  }
}

bool on_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset) {
  // These cases return the latch unchanged. The true returned after acting is what makes a held
  // press act only once.
  if (!input.use_item || use_reset || std::holds_alternative<world_picking::Miss>(hit)) return use_reset;
  if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
    // An object without Shrinkable is declined with false and the latch stays clear.
    if (!game.world.has<shrink::Shrinkable>(object->entity)) return false;
    game.despawn_queue.push_back(object->entity);
    return true;
  }
  const auto& block = std::get<world_picking::BlockHit>(hit);
  const auto* cell = game.terrain_data.material.get(block.voxel);
  // A voxel the material grid has no cell for is declined like an unsmashable one.
  if (cell == nullptr || !smashable(*cell)) return false;
  // One seed index is drawn per smash whatever the cell; only a concrete box's yield uses it.
  const std::size_t seed = base::utility::random_index(kSeeds.size());
  for (const std::string& item : yield(*cell, seed)) {
    // Each dropped item gets its own small random offset from the hit point, so drops are not
    // placed at one exact spot.
    const glm::vec3 at = block.position + base::utility::random_vector(0.01f);
    // A seed of a species this data folder lacks has no item: it is left out.
    if (!game.items.contains(item)) {
      base::log::get("game::spells").warn("Smash drops no {}: no such item", item);
      continue;
    }
    (void)items::create_with_transform(game, glm::translate(glm::mat4(1.0f), at), item);
  }
  // The burst starts at the voxel's centre, not at the hit point where the items drop.
  const glm::vec3 centre = items::block::voxel_centre(block.voxel);
  render::NewParticles batch{"smash", {}};
  batch.particles.reserve(200);
  for (int i = 0; i < 200; ++i) {
    const glm::vec3 r = base::utility::random_vector(1.0f);
    // Both vectors of a particle come from the same random r: the centre offset by 0.1 r, and 3 r.
    batch.particles.push_back({centre + 0.1f * r, 3.0f * r});
  }
  game.particles.push_back(std::move(batch));
  // This must come last: yield above read *cell, which would read as air once the block is
  // cleared.
  shrink::clear_block(game, block.voxel);
  return true;
}

}  // namespace game::spells::smash

namespace game::spells {

bool water_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset) {
  if (std::holds_alternative<world_picking::Miss>(hit) || !input.use_item || use_reset) return use_reset;
  const auto [position, normal] = std::visit(
      [](const auto& h) -> std::pair<glm::vec3, glm::vec3> {
        // The Miss branch only lets the visit compile; misses have already returned.
        if constexpr (std::is_same_v<std::decay_t<decltype(h)>, world_picking::Miss>)
          return {};
        else
          return {h.position, h.normal};
      },
      hit);
  // Half the normal pushes the point past the face into the voxel in front. For example, position
  // (1, 2, 0) with normal (0, 1, 0) gives v = (3.125, 6.75, 0) and voxel (3, 6, 0).
  const glm::vec3 v = position * 3.125f + normal * 0.5f;
  const glm::ivec3 voxel(base::saturating_cast<std::int32_t>(v.x), base::saturating_cast<std::int32_t>(v.y),
                         base::saturating_cast<std::int32_t>(v.z));
  (void)game.terrain_data.water2.add_water(voxel, kWaterPerFrame);
  return false;
}

}  // namespace game::spells
