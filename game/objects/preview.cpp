/*
 * Spawns one-frame marker entities in a shared preview material. add_marker spawns each marker
 * unsaved and queues it for removal at once. add_preview_mesh turns a packed colour into material
 * parameters, and add_cursor places the cursor model at a voxel's centre.
 */
#include "game/objects/preview.hpp"

#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"

namespace game::objects {

namespace {

material::MaterialId preview_material(Game& game) {
  material::Material m;
  m.pipeline = "preview";
  // A material with only the preview pipeline and no textures; every marker resolves to it.
  return components::get_material_id(game.resources.materials, std::move(m));
}

}  // namespace

ecs::Entity add_marker(Game& game, const glm::mat4& transform, std::optional<std::string> mesh,
                       const std::array<float, 4>& aux) {
  const ecs::Entity e = game.world.spawn(components::MeshRender{preview_material(game), aux, std::move(mesh), true},
                                         components::Base{"highlight_cube", transform}, components::DisableSave{});
  game.despawn_queue.push_back(e);
  return e;
}

ecs::Entity add_preview_mesh(Game& game, const glm::mat4& transform, std::optional<std::string> mesh,
                             std::uint32_t colour) {
  // Each colour byte is scaled to [0, 4], so kPreviewRed gives 4, 0, 0. Alpha is fixed at 128/255,
  // about 0.5.
  const auto channel = [&](int shift) { return 4.0f * static_cast<float>((colour >> shift) & 0xffu) / 255.0f; };
  return add_marker(game, transform, std::move(mesh), {channel(0), channel(8), channel(16), 128.0f / 255.0f});
}

void add_cursor(Game& game, const base::types::IVec3& v) {
  (void)add_marker(game, glm::translate(glm::mat4(1.0f), items::block::voxel_centre(v)), "cursor/cursor");
}

}  // namespace game::objects
