#include "game/items/irrigation.hpp"

#include <variant>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/player_record.hpp"
#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"

namespace game::items::irrigation {

namespace {

namespace pipes = objects::pipes;

// The aimed entity when it carries an Anchor.
std::optional<ecs::Entity> aimed_anchor(const Game& game, const world_picking::Hit& hit) {
  const auto* object = std::get_if<world_picking::ObjectHit>(&hit);
  if (object == nullptr || !game.world.has<pipes::Anchor>(object->entity)) return std::nullopt;
  return object->entity;
}

material::MaterialId preview_material(Game& game) {
  material::Material m;
  m.pipeline = "preview";
  return components::get_material_id(game.resources.materials, std::move(m));
}

// A one-frame entity drawn with the preview material in white or red.
ecs::Entity one_frame_preview(Game& game, const glm::mat4& transform, std::optional<std::string> mesh, bool white,
                              std::string name) {
  const std::array<float, 4> aux = white ? std::array{4.0f, 4.0f, 4.0f, 128.0f / 255.0f}
                                         : std::array{4.0f, 0.0f, 0.0f, 128.0f / 255.0f};
  const ecs::Entity e = game.world.spawn(components::MeshRender{preview_material(game), aux, std::move(mesh), true},
                                         components::Base{std::move(name), transform}, components::DisableSave{});
  game.despawn_queue.push_back(e);
  return e;
}

void drag_preview(Game& game, glm::vec3 from, glm::vec3 to, bool acceptable) {
  const ecs::Entity e = one_frame_preview(game, glm::mat4(1.0f), std::nullopt, acceptable, "Pipe");
  mesh::DefaultGeometry geometry;
  mesh::add_cylinder(geometry, from, to, base::utility::random_vector(1.0f));
  mesh::update_triangle_tangents(geometry);
  render::send(game.render_tx,
               render::RenderCommand{render::RenderCommand::UploadMesh{std::move(geometry), render::MeshTarget::by_entity(e)}});
}

void hover_marker(Game& game, glm::vec3 at, bool on_anchor) {
  (void)one_frame_preview(game, glm::translate(glm::mat4(1.0f), at), "pipe_preview/pipe_preview_Mesh.003", on_anchor,
                          "highlight_cube");
}

}  // namespace

std::optional<ecs::Entity> build_pipe(Game& game, const player_input::PlayerInput& input,
                                      const world_picking::Hit& hit, bool use_reset) {
  const ecs::Entity player = game.cache.player;
  if (use_reset) {
    game.world.remove<StartingAnchor>(player);
    return std::nullopt;
  }
  const auto* start = game.world.get<StartingAnchor>(player);
  const std::optional<ecs::Entity> target = aimed_anchor(game, hit);
  if (input.use_item) {
    if (start == nullptr) {
      if (target && game.world.alive(player)) game.world.add(player, StartingAnchor{*target});
      return std::nullopt;
    }
    // The first anchor may have gone while dragging: the laying ends.
    if (!game.world.has<pipes::Anchor>(start->anchor)) {
      game.world.remove<StartingAnchor>(player);
      return std::nullopt;
    }
    const ecs::Entity s = start->anchor;
    const glm::vec3 p = pipes::get_connection_position(game, s);
    glm::vec3 e(0.0f);
    bool acceptable = false;
    if (target) {
      e = pipes::get_connection_position(game, *target);
      acceptable = *target != s && pipes::can_connect(game, s, *target);
    } else if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
      e = object->position;
    } else if (const auto* block = std::get_if<world_picking::BlockHit>(&hit)) {
      e = block->position;
    } else {
      const glm::mat4 view_inverse = glm::inverse(get_player(game.world, player).camera.transform());
      const glm::vec4 ahead = view_inverse * glm::vec4(0.0f, 0.0f, -1.0f, 1.0f);
      e = glm::vec3(ahead) / ahead.w;
    }
    drag_preview(game, p, e, acceptable);
    return std::nullopt;
  }
  if (start != nullptr && target && *target != start->anchor && game.world.has<pipes::Anchor>(start->anchor) &&
      pipes::can_connect(game, start->anchor, *target)) {
    const ecs::Entity s = start->anchor;
    game.world.remove<StartingAnchor>(player);
    return pipes::create_pipe(game, s, *target);
  }
  if (std::holds_alternative<world_picking::Miss>(hit)) {
    game.world.remove<StartingAnchor>(player);
    return std::nullopt;
  }
  if (target) {
    hover_marker(game, pipes::get_connection_position(game, *target), true);
  } else if (const auto* object = std::get_if<world_picking::ObjectHit>(&hit)) {
    hover_marker(game, object->position, false);
  } else if (const auto* block = std::get_if<world_picking::BlockHit>(&hit)) {
    hover_marker(game, block->position, false);
  }
  game.world.remove<StartingAnchor>(player);
  return std::nullopt;
}

}  // namespace game::items::irrigation
