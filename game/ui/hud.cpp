/*
 * The HUD's frame: it draws the live hotbar, casts the camera's view ray out to kReach, outlines
 * what the ray hits, and may open a container's view or the inventory. Input is read in this
 * order: the container check first, then the hotbar update with the same hit, then the inventory
 * key. A view stored into `ui_state` takes effect from the next frame, because this update still
 * runs to its end.
 */
#include "game/ui/hud.hpp"

#include <algorithm>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "base/numeric.hpp"
#include "base/terrain_cell.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/inventory.hpp"
#include "game/objects/preview.hpp"
#include "game/physics/static_collider.hpp"
#include "game/player_record.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/ui/container_view.hpp"
#include "game/ui/inventory_view.hpp"
#include "mesh/primitives.hpp"

namespace game::ui {

namespace detail {

mesh::DefaultGeometry block_outline(base::terrain_cell::TerrainCell cell, glm::ivec3 voxel, glm::vec3 normal) {
  mesh::DefaultGeometry mesh;
  // Air has no box; an outline of the whole cell is the sound fallback for a stale hit.
  const base::types::Aabb3 box = base::terrain_cell::cell_box(cell, voxel).value_or(
      base::types::Aabb3{glm::vec3(voxel) * base::types::kVoxelSize, glm::vec3(voxel + 1) * base::types::kVoxelSize});
  const glm::vec3 cell_centre = items::block::voxel_centre(voxel);
  // The cuboid is centred on the box's centre, taken relative to the cell's centre, so a full cell
  // gets offset zero. Its half extents are scaled by 1.01, so its faces lie just outside the box's
  // faces.
  mesh::add_cuboid(mesh, (box.min + box.max) * 0.5f - cell_centre, (box.max - box.min) * 0.5f * 1.01f, glm::vec4(0.0f));
  for (auto& v : mesh.vertices) {
    // The face opacity comes from the dot of each face's normal with the hit normal, clamped to
    // 0.1..0.5. The face along the hit normal gets 0.5 × 255, about 127. The side and back faces
    // have dots of 0 and -1, so both get 0.1 × 255, about 25.
    const float a = std::clamp(glm::dot(v.normal, normal), 0.1f, 0.5f) * 255.0f;
    // Only the top byte is replaced, and the low 24 colour bits are kept.
    v.color = (v.color & 0x00FFFFFFu) | std::uint32_t{base::saturating_cast<std::uint8_t>(a)} << 24;
  }
  return mesh;
}

}  // namespace detail

base::utility::Ray view_ray(const Game& game) {
  // The inverse of the camera's transform maps camera space to world space.
  const glm::mat4 inverse = glm::inverse(get_player(game.world, game.cache.player).camera.transform());
  const glm::vec4 origin = inverse * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  // The position is divided by w for a projective matrix. The direction has w 0, so the
  // translation is left out; it is not normalised here.
  return {glm::vec3(origin) / origin.w, glm::vec3(inverse * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f))};
}

void highlight(Game& game, const world_picking::Hit& hit) {
  if (const auto* block = std::get_if<world_picking::BlockHit>(&hit)) {
    const glm::ivec3 v = block->voxel;
    const glm::mat4 at = glm::translate(glm::mat4(1.0f), items::block::voxel_centre(v));
    // The marker has no model of its own; the outline mesh uploaded below is bound to it by its
    // entity.
    const ecs::Entity e = objects::add_marker(game, at, std::nullopt);
    const auto& cells = game.terrain_data.material;
    // The voxel is checked against the grid before indexing. A hit outside the grid counts as air,
    // which block_outline draws as the whole cell.
    const bool inside = v.x >= 0 && v.y >= 0 && v.z >= 0 && std::size_t(v.x) < cells.nx() &&
                        std::size_t(v.y) < cells.ny() && std::size_t(v.z) < cells.nz();
    const auto cell = inside ? cells(std::size_t(v.x), std::size_t(v.y), std::size_t(v.z))
                             : base::terrain_cell::TerrainCell::Air;
    render::send(game.render_tx, {render::RenderCommand::UploadMesh{detail::block_outline(cell, v, block->normal),
                                                                    render::MeshTarget::by_entity(e)}});
  } else if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
    const auto* base = game.world.get<components::Base>(object->entity);
    const auto* collider = game.world.get<physics::static_collider::StaticCollider>(object->entity);
    if (base == nullptr || collider == nullptr) return;
    // Copies: spawning may move the store's component arrays.
    const glm::mat4 placement = base->transform;
    const std::vector<physics::static_collider::ColliderShape> shapes = collider->shapes;
    for (const auto& shape : shapes)
      (void)objects::add_marker(
          game, placement * shape.transform * glm::scale(glm::mat4(1.0f), shape.box_extents * 6.25f), "cursor/cursor");
  }
}

void NoUiState::update(Game& game, const player_input::PlayerInput& input) {
  // The live (not greyed) hotbar is drawn only while the UI is shown. The raycast still runs,
  // because the hotbar update needs the hit.
  if (game.ui_visible) system::player::hotbar::render(game, true);
  const world_picking::Hit hit = world_picking::raycast(game, view_ray(game), kReach);
  if (game.ui_visible) {
    highlight(game, hit);
    // A container opens only on the use key, and only for an entity that has both an Inventory and
    // a StaticCollider.
    if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit);
        object != nullptr && input.use_world && game.world.has<items::inventory::Inventory>(object->entity) &&
        game.world.has<physics::static_collider::StaticCollider>(object->entity)) {
      auto view = std::make_shared<ContainerView>();
      view->container = object->entity;
      view->selection = 0;
      view->pockets_active = true;
      game.ui_state = std::move(view);
    }
  }
  // This runs even in a frame that has just opened a container view, with the same hit.
  system::player::hotbar::update(game, input, hit);
  // The inventory key comes last, so it wins over a container view opened in the same frame.
  if (input.inventory) game.ui_state = std::make_shared<InventoryView>();
}

}  // namespace game::ui
