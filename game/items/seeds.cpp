/*
 * Hotbar actions that sow seeds from the frame's use input and pick hit. When a block is targeted
 * and the player holds the seed item, an action spawns a seed marker, sends the worker a planting
 * command and takes one seed from the player's inventory, in that order. Plant seeds need the hit
 * voxel to be a soil cell inside the terrain grid. Moss seeds accept any block hit and pass on its
 * position and normal.
 */
#include "game/items/seeds.hpp"

#include <array>

#include "base/fatal.hpp"
#include "game/game.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/player_record.hpp"
#include "game/strings.hpp"

namespace game::items::seeds {

namespace {
std::uint64_t seed_count(const Game& game, const std::string& item) {
  return game::get_item_count(game.world, game.cache.player, item);
}
// The block hit of a frame in which the use binding is held and the latch is clear; otherwise
// the action has nothing to do this frame.
const world_picking::BlockHit* target(const player_input::PlayerInput& input, const world_picking::Hit& hit,
                                      bool use_reset) {
  if (!input.use_item || use_reset) return nullptr;
  // A hit that is not a block hit also gives null, so the action does nothing this frame.
  return std::get_if<world_picking::BlockHit>(&hit);
}

// Sends a planting command; a worker that has ended cannot go on without it, so that is fatal.
void send(Game& game, update_loop::Command command) {
  if (!game.ask_worker(std::move(command))) base::fatal("called `Result::unwrap()` on an `Err` value");
}

void consume_one(Game& game, const std::string& item) {
  const std::array<ItemCount, 1> one{ItemCount{item, 1}};
  game::consume_items(game.world, game.cache.player, one);
}

}  // namespace

bool SeedAction::action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                        bool use_reset) const {
  const world_picking::BlockHit* block = target(input, hit, use_reset);
  // Without a target, the incoming `use_reset` is returned unchanged; otherwise the result is true
  // only when a seed was sown.
  if (block == nullptr) return use_reset;
  const glm::ivec3 v = block->voxel;
  const auto& cells = game.terrain_data.material;
  // The bounds are checked before the casts, because a negative coordinate cast to size_t would
  // wrap to a huge index.
  const bool inside = v.x >= 0 && v.y >= 0 && v.z >= 0 && static_cast<std::size_t>(v.x) < cells.nx() &&
                      static_cast<std::size_t>(v.y) < cells.ny() && static_cast<std::size_t>(v.z) < cells.nz();
  if (!inside || cells(static_cast<std::size_t>(v.x), static_cast<std::size_t>(v.y), static_cast<std::size_t>(v.z)) !=
                     base::terrain_cell::TerrainCell::Soil)
    return false;
  if (seed_count(game, item_name) == 0) return false;
  // Cells are 0.32 units wide, and the seed sits at the horizontal centre, 0.272 above the cell's
  // floor. For example, voxel (2,0,1) gives (0.8, 0.272, 0.48).
  const glm::vec3 position(static_cast<float>(v.x) * 0.32f + 0.16f, static_cast<float>(v.y) * 0.32f + 0.272f,
                           static_cast<float>(v.z) * 0.32f + 0.16f);
  (void)objects::add_seed(game, position);
  send(game, update_loop::Command::PlantSeed{species, position});
  consume_one(game, item_name);
  return true;
}
std::optional<std::uint64_t> SeedAction::get_count(const Game& game) const { return seed_count(game, item_name); }
std::string SeedAction::name() const { return strings::get({"items", item_name, "name"}); }
std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> SeedAction::record_fields() const {
  // The load's hotbar check reads the `species` field back to make sure the garden still has that
  // species.
  return {{"item_name", item_name}, {"species", species.value}};
}

bool MossSeedAction::action(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit,
                            bool use_reset) const {
  const world_picking::BlockHit* block = target(input, hit, use_reset);
  // Unlike plant seeds, moss seeds get no terrain-cell or bounds check.
  if (block == nullptr) return use_reset;
  if (seed_count(game, item_name) == 0) return false;
  (void)objects::add_seed(game, block->position);
  send(game, update_loop::Command::PlantMoss{species, block->position, block->normal});
  consume_one(game, item_name);
  return true;
}
std::optional<std::uint64_t> MossSeedAction::get_count(const Game& game) const {
  return seed_count(game, item_name);
}
std::string MossSeedAction::name() const { return strings::get({"items", item_name, "name"}); }
std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> MossSeedAction::record_fields() const {
  return {{"item_name", item_name}, {"species", species.value}};
}

}  // namespace game::items::seeds
