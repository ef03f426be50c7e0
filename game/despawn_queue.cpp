// The end-of-frame removal of queued entities with what they leave behind: a built object's
// recipe inputs and a container's contents drop as loose items.
#include <glm/gtc/matrix_transform.hpp>

#include "base/log.hpp"
#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/spells/shrink.hpp"

namespace game {

namespace {

// `count` loose items of `kind` around `p`, each at its own offset of at most 0.1 per axis. A
// kind without a prototype (a container loaded with keys this data folder lacks) drops nothing.
void drop(Game& game, const std::string& kind, std::uint64_t count, glm::vec3 p) {
  if (count == 0) return;
  if (!game.items.contains(kind)) {
    base::log::get("game").warn("Cannot drop {} {}: no such item", count, kind);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const glm::vec3 offset = base::utility::random_vector(0.1f);
    (void)items::create_with_transform(game, glm::translate(glm::mat4(1.0f), p + offset), kind);
  }
}

// Where an entity's drops appear; an entity without a Base drops at the origin of nothing, so it
// drops nothing (the caller skips it with a warning).
std::optional<glm::vec3> position(const Game& game, ecs::Entity e) {
  const auto* base = game.world.get<components::Base>(e);
  if (base == nullptr) return std::nullopt;
  return glm::vec3(base->transform[3]);
}

}  // namespace

void Game::flush_despawn_queue() {
  std::vector<ecs::Entity> queue = std::exchange(despawn_queue, {});
  for (const ecs::Entity e : queue) {
    if (!world.alive(e)) continue;
    if (auto shrinkable = world.take<spells::shrink::Shrinkable>(e); shrinkable && shrinkable->recipe) {
      const auto recipe = recipes.find(*shrinkable->recipe);
      const auto p = position(*this, e);
      if (recipe == recipes.end()) {
        base::log::get("game").warn("No recipe {} to refund", *shrinkable->recipe);
      } else if (!p) {
        base::log::get("game").warn("A removed object without a position refunds nothing");
      } else {
        auto inputs = recipe->second.inputs;
        if (world.take<spells::shrink::RemoveColors>(e))
          for (auto& [kind, count] : inputs)
            if (kind == "red_box" || kind == "yellow_box") kind = "metal";
        for (const auto& [kind, count] : inputs) drop(*this, kind, count, *p);
      }
    }
    if (!world.alive(e)) continue;
    if (auto inventory = world.take<items::inventory::Inventory>(e)) {
      if (const auto p = position(*this, e))
        for (const auto& [kind, count] : inventory->items) drop(*this, kind, count, *p);
      else
        base::log::get("game").warn("A removed container without a position spills nothing");
    }
    // A mesh kept under the entity's own id goes with it, after the next frame's data (see
    // Game::mesh_releases): a release sent with this frame's data would reach the renderer in
    // the same batch as the frame that still shows the entity, and take its mesh before the draw.
    if (const auto* render = world.get<components::MeshRender>(e); render != nullptr && !render->mesh_name)
      mesh_releases.push_back(e);
    world.despawn(e);
  }
}

}  // namespace game
