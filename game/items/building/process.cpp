// The placement of one build: objects against block faces, block lines and beams.
#include "game/items/building/process.hpp"

#include <cmath>
#include <optional>
#include <span>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/crafting.hpp"
#include "game/objects/preview.hpp"
#include "game/player_record.hpp"
#include "game/system/support.hpp"
#include "game/terrain_capacity.hpp"

namespace game::items::building {

using base::types::IVec3;
using base::types::Vec3;

namespace {

// The launch point of blocks and particles: the camera lowered by half a world unit.
constexpr Vec3 kLaunchOffset{0.0f, -0.5f, 0.0f};

// The face a placement is made against, taken from either a block hit or an object hit.
struct Face {
  Vec3 position;
  Vec3 normal;
};

// Returns nullopt for any hit that is neither a block nor an object, so placing an object against
// a miss shows nothing and places nothing.
std::optional<Face> face_of(const world_picking::Hit& hit) {
  if (const auto* b = std::get_if<world_picking::BlockHit>(&hit)) return Face{b->position, b->normal};
  if (const auto* o = std::get_if<world_picking::ObjectHit>(&hit)) return Face{o->position, o->normal};
  return std::nullopt;
}

// Null unless the ray hit terrain. Objects need this for validity, and lines and beams need it for
// their anchor.
const world_picking::BlockHit* block_hit(const world_picking::Hit& hit) {
  return std::get_if<world_picking::BlockHit>(&hit);
}

struct CameraRay {
  Vec3 origin;
  Vec3 forward;  // not normalised
};

// Inverting the camera transform gives camera-to-world. The origin is the image of the local
// origin, divided by w. Forward is the image of local -z with w = 0, so translation is ignored.
CameraRay camera_ray(const Game& game) {
  const glm::mat4 m = glm::inverse(get_player(game.world, game.cache.player).camera.transform());
  const glm::vec4 c = m * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  return {Vec3(c) / c.w, Vec3(m * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f))};
}

// The player's position is the translation column of its Base transform. A player without Base
// ends the game.
Vec3 player_position(const Game& game) {
  const auto* base = game.world.get<components::Base>(game.cache.player);
  if (base == nullptr) base::fatal("The player entity has no Base");
  return Vec3(base->transform[3]);
}

// A voxel that a block or beam may fill: a placeable terrain cell that no placed object occupies.
bool free_for_block(const Game& game, const IVec3& v) {
  return block::is_placeable(game.terrain_data.material, v) && !game.cache.building_occupancy.contains(v);
}

// The leading voxels of `coords` that are free, up to the first that is not.
std::span<const IVec3> free_prefix(const Game& game, const std::vector<IVec3>& coords) {
  // Stops at the first blocked voxel, so a run never jumps an obstacle. For coords [a, b, c] with
  // b occupied, the span holds only a. The span views the storage of `coords`, which must outlive
  // it.
  std::size_t n = 0;
  while (n < coords.size() && free_for_block(game, coords[n])) ++n;
  return {coords.data(), n};
}

// Whether the terrain's meshes have room for `cells` turned to `kind`; a refusal is shown to the
// player, and nothing is placed or paid.
bool room_for(Game& game, std::span<const IVec3> cells, base::terrain_cell::TerrainCell kind) {
  const auto fits = terrain_capacity::check_build(game, cells, kind);
  if (fits) return true;
  game.terminal.add_text(0, 1, fits.error(), tui::TextEffect::Instant, 0.0f, tui::Lifetime::fixed(300));
  return false;
}

// Returns 0 for 0, not ±1.
float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

BuildResult place_object(const BuildingProcess::Object& object, Game& game, const world_picking::Hit& hit,
                         bool use_pressed) {
  const auto face = face_of(hit);
  if (!face) return {};
  const Vec3 player = player_position(game);
  const Vec3 p = face->position;
  const Vec3 n = face->normal;

  PositionRotation place;
  bool on_wall = false;
  // A floor-only object aimed at a wall face (|n.y| < 0.1) still gets a pose, but on_wall marks it
  // invalid below. On a floor or ceiling it faces the player along the dominant horizontal axis.
  // For example, d = (0.8, 0.1, -0.6) gives facing (1, 0, 0).
  if (object.floor_only) {
    if (std::fabs(n.y) < 0.1f) {
      place = raycast_to_position_rotation(p, n, player);
      on_wall = true;
    } else {
      place.voxel = voxel_in_front(p, n);
      place.centre = block::voxel_centre(place.voxel);
      const Vec3 d = glm::normalize(player - place.centre);
      const Vec3 facing = std::fabs(d.x) > std::fabs(d.z) ? Vec3(sign(d.x), 0.0f, 0.0f) : Vec3(0.0f, 0.0f, sign(d.z));
      place.rotation = look_rotation(facing, Vec3(0.0f, 1.0f, 0.0f));
    }
  } else if (std::fabs(n.y) > 0.1f || !object.wall_mount) {
    place = raycast_to_position_rotation(p, n, player);
  } else {
    place.voxel = voxel_in_front(p, n);
    place.centre = block::voxel_centre(place.voxel);
    place.rotation = look_rotation(n, Vec3(0.0f, 1.0f, 0.0f));
    on_wall = true;
  }
  // Rotation first, then translation: the object turns about its own centre and is then moved to
  // the voxel centre.
  const glm::mat4 transform = glm::translate(glm::mat4(1.0f), place.centre) * place.rotation;

  const bool on_block = block_hit(hit) != nullptr;
  const auto* cell = game.terrain_data.material.get(place.voxel);
  // The cell the object would rest on: under it for floor-standing objects, else behind it. An
  // object whose carrier cannot carry it would be removed on the next frame, so the place is
  // refused here.
  IVec3 carrier_voxel = place.voxel - IVec3(0, 1, 0);
  // Local z points out of the face for both rotations, so one voxel along local -z is the cell
  // behind the object.
  if (!object.floor_only) {
    const glm::vec4 q = transform * glm::vec4(0.0f, 0.0f, -base::types::kVoxelSize, 1.0f);
    carrier_voxel = base::types::world_to_voxel(Vec3(q) / q.w);
  }
  const auto* carrier = game.terrain_data.material.get(carrier_voxel);
  // A wall-mounted object is only valid on a wall face, and a floor-only object only off one. A
  // fixed-height object is only valid at voxel row 19.
  const bool valid = on_block && !game.cache.building_occupancy.contains(place.voxel) && cell != nullptr &&
                     *cell == base::terrain_cell::TerrainCell::Air && (!object.wall_mount || on_wall) &&
                     (!object.floor_only || !on_wall) && (!object.fixed_height || place.voxel.y == 19) &&
                     carrier != nullptr && system::support::carries(*carrier);

  // The preview appears only over terrain. It is white when valid and red when refused.
  if (on_block)
    objects::add_preview_mesh(game, transform, object.mesh, valid ? objects::kPreviewWhite : objects::kPreviewRed);
  // The entity is created only on a press with a valid place and a non-null create routine.
  // Otherwise the result is Nothing.
  if (use_pressed && valid && object.create != nullptr) return BuildResult::entity(object.create(game, transform));
  return {};
}

// This is a drag in two phases. The first pressed frame stores the aimed face as LineBuild on the
// player. Later held frames show cursors over the free run. The first unpressed frame takes the
// line and places it.
BuildResult place_blocks(base::terrain_cell::TerrainCell cell, Game& game, std::uint64_t budget,
                         const world_picking::Hit& hit, bool use_pressed) {
  const Vec3 launch = camera_ray(game).origin + kLaunchOffset;
  const ecs::Entity player = game.cache.player;
  const auto* line = game.world.get<block::LineBuild>(player);
  const auto* target = block_hit(hit);
  if (use_pressed) {
    if (line == nullptr) {
      if (target != nullptr) game.world.add(player, block::LineBuild{target->position, target->normal});
      return {};
    }
    if (target == nullptr) return {};
    const std::vector<IVec3> coords = line->get_block_coords(target->position, target->normal, budget);
    for (const IVec3& v : free_prefix(game, coords)) objects::add_cursor(game, v);
    return {};
  }
  if (line == nullptr) return {};
  // The component is copied before it is removed, because `line` points at it.
  const block::LineBuild first = *line;
  game.world.remove<block::LineBuild>(player);
  // Releasing off terrain cancels the line. The LineBuild is already removed, so nothing is
  // placed.
  if (target == nullptr) return {};
  const std::vector<IVec3> coords = first.get_block_coords(target->position, target->normal, budget);
  const auto cells = free_prefix(game, coords);
  if (!room_for(game, cells, cell)) return {};
  // Blocks fly from the launch point, and the count reports the animations started. For 5 coords
  // where the 4th is blocked, 3 cells are placed.
  for (const IVec3& v : cells) block::start_block_animation(game, launch, v, cell);
  return {BuildResult::Blocks{cells.size()}};
}

// Picks the normal's strictly dominant axis. Ties fall to BeamZ, so n = (0.7, 0, 0.7) gives BeamZ.
base::terrain_cell::TerrainCell beam_cell(const Vec3& n) {
  using base::terrain_cell::TerrainCell;
  const Vec3 a = glm::abs(n);
  if (a.y > a.x && a.y > a.z) return TerrainCell::BeamY;
  if (a.x > a.y && a.x > a.z) return TerrainCell::BeamX;
  return TerrainCell::BeamZ;
}

// The start is taken from the aimed block face. Held frames and the release follow the camera ray,
// so no hit is needed after the press. Unlike lines, cells are written at once with particles.
BuildResult place_beam(Game& game, std::uint64_t budget, const world_picking::Hit& hit, bool use_pressed) {
  const CameraRay ray = camera_ray(game);
  const Vec3 launch = ray.origin + kLaunchOffset;
  const ecs::Entity player = game.cache.player;
  const auto* beam = game.world.get<block::BeamBuild>(player);
  if (use_pressed) {
    if (beam == nullptr) {
      if (const auto* target = block_hit(hit))
        game.world.add(player, block::BeamBuild{target->position, target->normal, beam_cell(target->normal)});
      return {};
    }
    const std::vector<IVec3> coords = beam->get_block_coords(ray.origin, ray.forward, budget);
    for (const IVec3& v : free_prefix(game, coords)) objects::add_cursor(game, v);
    return {};
  }
  if (beam == nullptr) return {};
  const block::BeamBuild first = *beam;
  game.world.remove<block::BeamBuild>(player);
  // The whole run is taken before writing: each written cell would end the walk at itself.
  const std::vector<IVec3> coords = first.get_block_coords(ray.origin, ray.forward, budget);
  const auto cells = free_prefix(game, coords);
  if (!room_for(game, cells, first.cell)) return {};
  for (const IVec3& v : cells) {
    block::place_cell(game, v, first.cell);
    block::spawn_place_particles(game, launch, v);
  }
  return {BuildResult::Blocks{cells.size()}};
}

}  // namespace

// With p = (0.32, 0.1, 0.1) and n = (1, 0, 0), the header's formula gives 0.48 × 3.125 = 1.5 → 1
// on x and 0 on y and z. That is voxel (1, 0, 0), on the side the normal points to.
IVec3 voxel_in_front(const Vec3& p, const Vec3& n) { return base::types::world_to_voxel(p + n * 0.16f); }

// `up` must not be parallel to t, since their cross product would then be zero before normalising.
// Columns 0 to 2 hold s, u and forward, so the matrix maps local axes to them.
glm::mat4 look_rotation(const Vec3& t, const Vec3& up) {
  const Vec3 forward = glm::normalize(t);
  const Vec3 s = glm::normalize(glm::cross(up, forward));
  const Vec3 u = glm::normalize(glm::cross(forward, s));
  glm::mat4 r(1.0f);
  r[0] = glm::vec4(s, 0.0f);
  r[1] = glm::vec4(u, 0.0f);
  r[2] = glm::vec4(forward, 0.0f);
  return r;
}

// `across` is perpendicular to both the face normal and the way to the player. With n = (1, 0, 0)
// and the player at offset (0, 0, 2), across = (0, 2, 0), so up is +y.
PositionRotation raycast_to_position_rotation(const Vec3& p, const Vec3& n, const Vec3& player) {
  PositionRotation out;
  out.voxel = voxel_in_front(p, n);
  out.centre = block::voxel_centre(out.voxel);
  const Vec3 across = glm::cross(player - out.centre, n);
  const float length = glm::length(across);
  const Vec3 k = length > 0.0f ? across / length : Vec3(0.0f);
  Vec3 up(0.0f, 1.0f, 0.0f);
  // Axes are tried in the order y, x, z, and a component must exceed 0.7. A diagonal k that passes
  // none of the tests falls through to the defaults, as the zero vector does.
  if (k.y > 0.7f) up = {0.0f, 1.0f, 0.0f};
  else if (k.y < -0.7f) up = {0.0f, -1.0f, 0.0f};
  else if (k.x > 0.7f) up = {1.0f, 0.0f, 0.0f};
  else if (k.x < -0.7f) up = {-1.0f, 0.0f, 0.0f};
  else if (k.z > 0.7f) up = {0.0f, 0.0f, 1.0f};
  else if (k.z < -0.7f) up = {0.0f, 0.0f, -1.0f};
  // With the player straight out from the face there is no direction across it; +y then, or +z
  // on a floor or ceiling, where +y would leave the rotation undefined.
  else if (std::fabs(n.y) > 0.7f) up = {0.0f, 0.0f, 1.0f};
  out.rotation = look_rotation(n, up);
  return out;
}

// A held binding counts as pressed on every frame unless the latch is set. Lines and beams place
// on the first frame where it does not count.
BuildResult BuildingProcess::action(Game& game, const player_input::PlayerInput& input, std::uint64_t budget,
                                    const world_picking::Hit& hit, bool latch) const {
  const bool use_pressed = input.use_item && !latch;
  return std::visit(
      [&](const auto& kind) -> BuildResult {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, Function>) {
          if (kind.build == nullptr) return {};
          // The routine gets a local copy of the latch, so any write it makes does not reach the
          // caller.
          bool routine_latch = latch;
          return kind.build(game, input, hit, routine_latch);
        } else if constexpr (std::is_same_v<K, Object>) {
          return place_object(kind, game, hit, use_pressed);
        } else if constexpr (std::is_same_v<K, Block>) {
          return place_blocks(kind.cell, game, budget, hit, use_pressed);
        } else {
          // Only Beam reaches this branch.
          return place_beam(game, budget, hit, use_pressed);
        }
      },
      value);
}

}  // namespace game::items::building
