/*
 * Runs the prune and whack spells one frame at a time and draws their progress discs. prune_use
 * casts a ray from the player's camera into the plant picking data. While the same stem stays
 * aimed at and held, it counts down a PruneProgress on the player, and when the count is spent it
 * sends a Cut through send_cut. trimmer_use does the same with a TrimmerProgress anchored where
 * the ground was hit, then cuts the thin stems found near it. add_preview_circle builds a disc
 * mesh on an entity that is queued for despawn at once, so each call draws for one frame only.
 */
#include "game/spells/prune.hpp"

#include <numbers>
#include <variant>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/player_record.hpp"
#include "mesh/passes.hpp"
#include "mesh/vertex.hpp"

namespace game::spells {

namespace {

// Hands the stems to the plant worker as one Cut command; if the worker no longer takes commands
// the game stops with a fatal error instead of losing the cut.
void send_cut(Game& game, std::vector<std::pair<libvirid::plant::species::SpeciesIndex, libvirid::plant::stem::StemIndex>> stems) {
  if (!game.ask_worker(update_loop::Command{update_loop::Command::Cut{std::move(stems)}}))
    base::fatal_unexpected("the plant worker is gone: Cut not delivered");
}

}  // namespace

// Example: a stem of radius 0.1 takes 30 + 10 = 40 frames; the saturating cast keeps a huge radius
// from wrapping around.
std::uint32_t prune_frames(float radius) { return base::saturating_cast<std::uint32_t>(radius * 300.0f) + 10u; }

bool prune_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset) {
  const ecs::Entity player = game.cache.player;
  // The inverse of the camera's transform maps view space to world space: the view origin gives
  // the ray's start, and view -z with w 0, so translation drops out, gives its direction.
  const glm::mat4 view_inverse = glm::inverse(get_player(game.world, player).camera.transform());
  const glm::vec4 o4 = view_inverse * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  const glm::vec3 o = glm::vec3(o4) / o4.w;
  const glm::vec3 d(view_inverse * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
  // On a miss the ray reaches 3 units; otherwise it reaches 3.125 times the world hit's distance,
  // past the surface that was hit.
  float limit = 3.0f;
  std::visit(
      [&](const auto& h) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(h)>, world_picking::Miss>) limit = h.distance * 3.125f;
      },
      hit);
  const auto node = game.cache.picking_data.raycast(o, d, limit);
  // Nothing aimed at: any countdown is dropped, so looking away restarts the cut.
  if (!node) {
    game.world.remove<PruneProgress>(player);
    return use_reset;
  }
  // The disc sits in the node's frame shifted by -length along its own y axis, 0.3 wider than the
  // stem.
  const glm::mat4 pose = node->transform * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -node->length, 0.0f));
  const float radius = node->radius + 0.3f;
  // Not held: only the full disc shows, since a sector of fraction 0 puts every rim vertex at
  // angle 0 and covers nothing.
  if (!input.use_item) {
    game.world.remove<PruneProgress>(player);
    add_preview_circle(game, pose, radius, 1.0f);
    add_preview_circle(game, pose, radius, 0.0f);
    return use_reset;
  }
  const libvirid::plant::species::SpeciesIndex species{node->species};
  const std::uint32_t frames = prune_frames(node->radius);
  auto* progress = game.world.get<PruneProgress>(player);
  // The first held frame only starts the countdown. With T frames, frame 1 adds it, frames 2 to
  // T+1 count T down to 0 and frame T+2 cuts.
  if (progress == nullptr) {
    game.world.add(player, PruneProgress{species, node->stem, frames, frames});
    return use_reset;
  }
  // Aiming at another stem restarts the count for that stem, and the countdown still runs in this
  // frame.
  if (!(progress->species == species && progress->stem == node->stem)) *progress = {species, node->stem, frames, frames};
  const std::uint32_t n = progress->remaining;
  if (n > 0) {
    // Example: total 40 and remaining 10 give fraction 0.75.
    const float fraction = 1.0f - static_cast<float>(n) / static_cast<float>(progress->total);
    progress->remaining = n - 1;
    add_preview_circle(game, pose, radius, 1.0f);
    add_preview_circle(game, pose, radius, fraction);
    return use_reset;
  }
  // The progress is removed after the cut, so holding on returns to the first-frame branch for
  // whatever is aimed at next.
  send_cut(game, {{progress->species, progress->stem}});
  game.world.remove<PruneProgress>(player);
  add_preview_circle(game, pose, radius, 1.0f);
  add_preview_circle(game, pose, radius, 1.0f);
  return use_reset;
}

bool trimmer_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset) {
  const ecs::Entity player = game.cache.player;
  glm::vec3 position(0.0f);
  glm::vec3 normal(0.0f);
  const bool miss = std::holds_alternative<world_picking::Miss>(hit);
  std::visit(
      [&](const auto& h) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(h)>, world_picking::Miss>) {
          position = h.position;
          normal = h.normal;
        }
      },
      hit);
  // Only a hit on an upward-facing surface, normal.y above 0.6, can be whacked; anything else
  // cancels the countdown.
  if (miss || normal.y <= 0.6f) {
    game.world.remove<TrimmerProgress>(player);
    return use_reset;
  }
  if (!input.use_item) {
    add_preview_circle(game, glm::translate(glm::mat4(1.0f), position + glm::vec3(0.0f, 0.05f, 0.0f)), 0.5f, 1.0f);
    game.world.remove<TrimmerProgress>(player);
    return use_reset;
  }
  // While held, the cycle is 32 frames: one frame adds the progress, kWhackFrames (30) frames
  // count down, and the next frame cuts and removes it.
  auto* progress = game.world.get<TrimmerProgress>(player);
  if (progress == nullptr) {
    game.world.add(player, TrimmerProgress{position, kWhackFrames});
    return use_reset;
  }
  const std::uint32_t n = progress->countdown;
  const float fraction = 1.0f - static_cast<float>(n) / static_cast<float>(kWhackFrames);
  const glm::mat4 disc = glm::translate(glm::mat4(1.0f), progress->position + glm::vec3(0.0f, 0.05f, 0.0f));
  if (n > 0) {
    progress->countdown = n - 1;
    // Moving the aim 0.5 or more from where the whack began drops it, and the next held frame
    // starts a new countdown at the new spot; this frame still draws the old disc.
    const bool moved = glm::length(position - progress->position) >= 0.5f;
    if (moved) game.world.remove<TrimmerProgress>(player);
    add_preview_circle(game, disc, 0.5f, 1.0f);
    add_preview_circle(game, disc, 0.5f, fraction);
    return use_reset;
  }
  std::vector<std::pair<libvirid::plant::species::SpeciesIndex, libvirid::plant::stem::StemIndex>> cut;
  // The query centres 0.1 above the current hit rather than the stored start, and keeps only stems
  // thinner than kWhackRadius.
  for (const auto& node : game.cache.picking_data.disc_query(position + glm::vec3(0.0f, 0.1f, 0.0f)))
    if (node.radius < kWhackRadius) cut.emplace_back(libvirid::plant::species::SpeciesIndex{node.species}, node.stem);
  send_cut(game, std::move(cut));
  game.world.remove<TrimmerProgress>(player);
  add_preview_circle(game, disc, 0.5f, 1.0f);
  add_preview_circle(game, disc, 0.5f, 1.0f);
  return use_reset;
}

void add_preview_circle(Game& game, const glm::mat4& transform, float radius, float fraction) {
  material::Material m;
  m.pipeline = "preview_two_sided";
  const material::MaterialId id = components::get_material_id(game.resources.materials, std::move(m));
  // The mesh is bound to this new gizmo entity through MeshTarget::by_entity, and the entity is
  // queued for despawn below, so the disc lasts one frame.
  const ecs::Entity e = game.world.spawn(components::MeshRender{id, {1.0f, 1.0f, 1.0f, 1.0f}, std::nullopt, true},
                                         components::Base{"gizmo", transform});
  mesh::DefaultGeometry disc;
  disc.vertices.reserve(34);
  disc.indices.reserve(33 * 3);
  const std::uint32_t white = mesh::vertex::rgba(255, 255, 255, 128);
  const std::uint32_t extra = mesh::vertex::rgba(255, 255, 255, 255);
  disc.vertices.push_back({{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}, white, extra, glm::vec4(0.0f)});
  for (int k = 0; k <= 32; ++k) {
    // k × 0.03125 is k/32, so rim vertex k sits at angle 2π × fraction × k/32; with fraction 0.5
    // the rim runs from 0 to π, a half disc.
    const float a = 2.0f * (static_cast<float>(k) * 0.03125f * fraction * std::numbers::pi_v<float>);
    disc.vertices.push_back({{std::cos(a) * radius, 0.0f, std::sin(a) * radius},
                             {0.0f, 1.0f, 0.0f},
                             {0.5f, 0.5f},
                             white,
                             extra,
                             glm::vec4(0.0f)});
  }
  // A fan around the centre vertex 0; normals are then recomputed from the triangles.
  for (std::uint32_t k = 0; k <= 32; ++k) disc.indices.insert(disc.indices.end(), {0u, k, k + 1});
  mesh::update_triangle_normals(disc);
  render::send(game.render_tx,
               render::RenderCommand{render::RenderCommand::UploadMesh{std::move(disc), render::MeshTarget::by_entity(e)}});
  game.despawn_queue.push_back(e);
}

}  // namespace game::spells
