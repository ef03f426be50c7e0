/*
 * Turns build gestures into voxel lists and animates placed blocks. A line or beam converts its
 * stored first hit and the current end into voxels with voxel_of, and walk lists the cells between
 * them. start_block_animation spawns an ExpandingCube entity with a mesh, a material and a
 * particle trail. update_expanding, run once per frame, moves each cube toward its voxel; on
 * arrival it writes the cell through place_cell or turns the cube's items into loose items. The
 * detail helpers hold the math: an integer line walk, a coordinate hash for the texture variation,
 * and rotor building and blending for the cube's turn.
 */
#include "game/items/block/block.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "base/numeric.hpp"
#include "base/rotor.hpp"
#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/init_models.hpp"
#include "game/items/item.hpp"

namespace game::items::block {

namespace {

// A voxel coordinate from a float that may lie beyond the grid: beyond this the beam's end is
// treated as out of reach.
constexpr float kCoordinateLimit = 2.0e9f;

// Rejects NaN, infinities and any axis beyond kCoordinateLimit, so a later voxel conversion of the
// same value stays well inside the int32 range.
bool in_reach(const Vec3& v) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(v[a]) || std::fabs(v[a]) > kCoordinateLimit) return false;
  return true;
}

// Scrambles one coordinate's bits with shift-add and shift-xor rounds. The right shifts act on the
// signed value, so they copy the sign bit down instead of filling with zeros; changing that
// changes every voxel's variation.
std::int32_t mix(std::int32_t x) {
  auto h = static_cast<std::uint32_t>(x);
  h += h << 10;
  h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(h) >> 6);
  h *= 9u;
  h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(h) >> 11);
  h += h << 15;
  return static_cast<std::int32_t>(h);
}

}  // namespace

namespace detail {

// Scales p into voxel units and moves half a voxel along n, so with a unit face normal the point
// lands in the voxel on the side n points to; each axis then goes through saturating_cast.
IVec3 voxel_of(const Vec3& p, const Vec3& n) {
  const Vec3 f = p * base::types::kVoxelsPerUnit + n * 0.5f;
  return {base::saturating_cast<std::int32_t>(f.x), base::saturating_cast<std::int32_t>(f.y),
          base::saturating_cast<std::int32_t>(f.z)};
}

// A Bresenham-style walk. The longest axis difference n sets the step count. Each axis keeps an
// error term that starts at n/2 and loses that axis's difference every step; when it drops below
// zero, the axis moves one cell and the term regains n. Example: s=(0,0,0) and e=(3,1,0) give n=3
// and the cells (0,0,0), (1,0,0), (2,1,0), (3,1,0). Equal s and e give s alone, and max_cells cuts
// the list short.
std::vector<IVec3> walk(const IVec3& s, const IVec3& e, std::uint64_t max_cells) {
  std::array<std::int64_t, 3> ad{}, err{};
  IVec3 step(0);
  for (int a = 0; a < 3; ++a) {
    // The difference is taken in 64 bits, so opposite int32 extremes cannot overflow.
    const std::int64_t d = std::int64_t{e[a]} - std::int64_t{s[a]};
    ad[std::size_t(a)] = d < 0 ? -d : d;
    step[a] = (d > 0) - (d < 0);
  }
  const std::int64_t n = std::max({ad[0], ad[1], ad[2]});
  err.fill(n / 2);
  IVec3 v = s;
  std::vector<IVec3> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_cells, static_cast<std::uint64_t>(n) + 1)));
  for (std::int64_t i = 0; i <= n && out.size() < max_cells; ++i) {
    out.push_back(v);
    for (std::size_t a = 0; a < 3; ++a) {
      err[a] -= ad[a];
      if (err[a] < 0) {
        v[int(a)] += step[int(a)];
        err[a] += n;
      }
    }
  }
  return out;
}

// Hashes the three coordinates and maps the magnitude to 0..3 by where it falls within 64000; for
// example, 48000 gives 48000/64000×4 = 3. A given voxel always gets the same index.
int variation_index(const IVec3& v) {
  const std::int32_t h = mix(v.x) ^ mix(v.y) ^ mix(v.z);
  // Widening to 64 bits before llabs keeps a hash of INT32_MIN positive.
  const auto m = static_cast<float>(std::llabs(static_cast<std::int64_t>(h)));
  const float index = std::floor(std::fmod(m, 64000.0f) / 64000.0f * 4.0f);
  // The clamp keeps float rounding from yielding 4.
  return std::clamp(base::saturating_cast<int>(index), 0, 3);
}

Rotor3 rotor_between(const Vec3& a, const Vec3& b) {
  // The half-way quaternion (1 + a·b, a × b), normalised; opposite vectors turn half a turn about
  // any axis across them.
  const float w = 1.0f + glm::dot(a, b);
  Vec3 axis = glm::cross(a, b);
  glm::vec4 q(w, axis);
  // For nearly opposite vectors w is about 0 and the cross product is about zero. The fallback
  // axis is perpendicular to a by construction. It is non-zero for a unit a because it is built
  // from whichever of x and z has the larger magnitude.
  if (w < 1e-6f) {
    axis = std::fabs(a.x) > std::fabs(a.z) ? Vec3(-a.y, a.x, 0.0f) : Vec3(0.0f, -a.z, a.y);
    q = glm::vec4(0.0f, axis);
  }
  q = glm::normalize(q);
  // As quaternion (w, x, y, z) the rotor is (s, xy −z, xz y, yz −x).
  return Rotor3{q.x, {-q.w, q.z, -q.y}};
}

Rotor3 slerp(const Rotor3& a, Rotor3 b, float e) {
  float dot = a.s * b.s + a.bv.xy * b.bv.xy + a.bv.xz * b.bv.xz + a.bv.yz * b.bv.yz;
  // A rotor and its negation give the same rotation; flipping b when the dot is negative makes the
  // blend take the shorter way round.
  if (dot < 0.0f) {
    b = Rotor3{-b.s, {-b.bv.xy, -b.bv.xz, -b.bv.yz}};
    dot = -dot;
  }
  const glm::vec4 va(a.s, a.bv.xy, a.bv.xz, a.bv.yz);
  const glm::vec4 vb(b.s, b.bv.xy, b.bv.xz, b.bv.yz);
  glm::vec4 r;
  // When the rotors are almost equal, acos is ill-conditioned, so a plain linear blend is used
  // instead.
  if (dot > 0.9995f) {
    r = va * (1.0f - e) + vb * e;
  } else {
    const float theta = std::acos(std::clamp(dot, -1.0f, 1.0f));
    // perp is the unit part of b orthogonal to a, so a·cos + perp·sin follows the arc from a
    // toward b through the angle theta×e.
    const glm::vec4 perp = glm::normalize(vb - va * dot);
    r = va * std::cos(theta * e) + perp * std::sin(theta * e);
  }
  return Rotor3{r.x, {r.y, r.z, r.w}};
}

}  // namespace detail

std::vector<IVec3> LineBuild::get_block_coords(const Vec3& end, const Vec3& end_normal, std::uint64_t max_cells) const {
  // Each end is converted with its own normal, so each end is the voxel beside the face that was
  // hit there.
  return detail::walk(detail::voxel_of(position, normal), detail::voxel_of(end, end_normal), max_cells);
}

std::vector<IVec3> BeamBuild::get_block_coords(const Vec3& ray_origin, const Vec3& ray_direction,
                                               std::uint64_t max_cells) const {
  const IVec3 start = detail::voxel_of(position, normal);
  const Vec3 u1 = glm::normalize(normal);
  const Vec3 u2 = glm::normalize(ray_direction);
  const Vec3 cross = glm::cross(u1, u2);
  const float len2 = glm::dot(cross, cross);
  // s is the parameter along the beam axis of the point nearest the ray line: ((o − p) × u2)·(u1 ×
  // u2) / |u1 × u2|². For a parallel ray len2 is 0 and s is not finite; the check below returns
  // before closest is used.
  const float s = glm::dot(glm::cross(ray_origin - position, u2), cross) / len2;
  const Vec3 closest = position + u1 * s;
  // The reach test runs on the same value that voxel_of converts, so the walk's end voxel never
  // overflows.
  if (len2 == 0.0f || !in_reach(closest * base::types::kVoxelsPerUnit + normal * 0.5f)) return {start};
  return detail::walk(start, detail::voxel_of(closest, normal), max_cells);
}

std::vector<std::string> item_from_block_type(TerrainCell cell) {
  // Air and Color3 are worth nothing. Every other kind gives one entry per item key, and the
  // trailing return covers values outside the listed cases.
  switch (cell) {
    case TerrainCell::Air:
    case TerrainCell::Color3:
      return {};
    case TerrainCell::Concrete:
    case TerrainCell::ConcreteOrnament:
    case TerrainCell::ConcreteTiles:
      return {"concrete"};
    case TerrainCell::ConcreteBox:
      return {"concrete_box"};
    case TerrainCell::Color1:
      return {"yellow_box"};
    case TerrainCell::Color2:
      return {"red_box"};
    case TerrainCell::Metal:
      return std::vector<std::string>(6, "metal");
    case TerrainCell::Soil:
      return {"soil"};
    case TerrainCell::Walkway:
    case TerrainCell::BeamX:
    case TerrainCell::BeamY:
    case TerrainCell::BeamZ:
      return {"metal"};
    case TerrainCell::Gabion:
      return {"metal", "metal", "concrete"};
  }
  return {};
}

bool is_placeable(const base::Array3<TerrainCell>& cells, const IVec3& v) {
  const auto& shape = cells.shape();
  // Each axis must satisfy 0 < v < size − 1, so the outermost layer on every face is never built
  // on; with size 64, only 1 to 62 pass. The comparison is done in 64 bits.
  for (int a = 0; a < 3; ++a)
    if (v[a] <= 0 || static_cast<std::int64_t>(v[a]) >= static_cast<std::int64_t>(shape[std::size_t(a)]) - 1)
      return false;
  const TerrainCell* cell = cells.get(v);
  return cell == nullptr || *cell == TerrainCell::Air;
}

void place_cell(Game& game, const IVec3& v, TerrainCell cell) {
  // A voxel outside the grid is ignored. The cell is written first because the water update reads
  // the material grid; after that, the voxel is marked dirty.
  TerrainCell* at = game.terrain_data.material.get(v);
  if (at == nullptr) return;
  *at = cell;
  game.terrain_data.water2.update_terrain_single(game.terrain_data.material, v);
  game.update_registry.mark_dirty(v);
}

void spawn_place_particles(Game& game, const Vec3& start, const IVec3& v) {
  const Vec3 c = voxel_centre(v);
  const Vec3 d = c - start;
  // 120 particles plus 60 per whole unit of distance; a distance of 2.7 gives 2×60+120 = 240.
  const auto count = static_cast<std::size_t>(base::saturating_cast<std::int64_t>(glm::length(d))) * 60 + 120;
  auto& rng = base::random::thread_rng();
  render::NewParticles batch{"block_trail", {}};
  batch.particles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 j = base::utility::random_vector(0.16f);
    // t of at most 0.6 spreads the particles over the first 60% of the path toward the voxel
    // centre, each with a small random offset.
    const float t = base::utility::random_range(rng, 0.0f, 0.6f);
    const Vec3 position = start * (1.0f - t) + c * t + j;
    const float k = base::utility::random_range(rng, 2.5f, 4.0f);
    const Vec3 r = base::utility::random_vector(0.5f);
    // Velocity is the start-to-centre vector scaled 2.5 to 4 times plus a random part, so the
    // trail streams toward the block.
    batch.particles.push_back({position, d * k + r});
  }
  game.particles.push_back(std::move(batch));
}

void start_block_animation(Game& game, const Vec3& launch, const IVec3& v, TerrainCell cell) {
  const Vec3 a1 = base::utility::random_vector(1.0f);
  const Vec3 a2 = base::utility::random_vector(1.0f);
  // A zero draw has no direction: the cube then starts unturned.
  const bool turnable = glm::dot(a1, a1) > 0.0f && glm::dot(a2, a2) > 0.0f;
  const Rotor3 start_rotation = turnable ? detail::rotor_between(glm::normalize(a1), glm::normalize(a2)) : Rotor3{};

  material::Material m;
  m.pipeline = "forward";
  // Soil cubes use the "sand" texture set; every other kind uses "tiles".
  material::add_texture_set(m.textures, "t", cell == TerrainCell::Soil ? "sand" : "tiles");
  const material::MaterialId id = components::get_material_id(game.resources.materials, std::move(m));

  // The cube keeps the default end rotation and scales, so it grows from 0.02 to full size and
  // turns from the random start to the default orientation.
  ExpandingCube cube;
  cube.start_rotation = start_rotation;
  cube.start_position = launch;
  cube.end_position = voxel_centre(v);
  cube.material = cell;
  // The items are fixed at launch, so a cube that cannot be placed still drops what its block was
  // worth.
  cube.items = item_from_block_type(cell);
  cube.end_coords = v;
  // The mesh name uses the voxel's variation index. The Base transform starts as identity and is
  // overwritten by update_expanding every frame.
  game.world.spawn(
      components::MeshRender{
          id, {1.0f, 1.0f, 1.0f, 1.0f}, init_models::block_mesh_name(cell, detail::variation_index(v)), true},
      components::Base{"moving", glm::mat4(1.0f)}, std::move(cube));
  spawn_place_particles(game, launch, v);
}

void update_expanding(Game& game) {
  std::vector<std::pair<std::string, glm::mat4>> drops;
  game.world.each<components::Base, ExpandingCube>(
      [&](ecs::Entity e, components::Base& base, ExpandingCube& cube) {
        // The square root eases out: at progress 0.25 the cube is already half way, and at 0.64 it
        // is four fifths of the way.
        const float e_t = std::sqrt(cube.progress);
        const Vec3 position = cube.start_position * (1.0f - e_t) + cube.end_position * e_t;
        const Rotor3 rotation = detail::slerp(cube.start_rotation, cube.end_rotation, e_t);
        const float scale = cube.start_scale * (1.0f - e_t) + cube.end_scale * e_t;
        base.transform = glm::translate(glm::mat4(1.0f), position) * base::types::rotor_matrix(rotation) *
                         glm::scale(glm::mat4(1.0f), Vec3(scale));
        // Progress is stepped after the transform is built, so the first frame draws the cube at
        // the launch point with the start scale.
        cube.progress += 0.1f;
        if (cube.progress <= 1.0f) return;
        // Removal goes through despawn_queue instead of happening inside the walk.
        game.despawn_queue.push_back(e);
        // The cell may have been filled, or taken by an object, while the cube flew.
        if (is_placeable(game.terrain_data.material, cube.end_coords) &&
            !game.cache.building_occupancy.contains(cube.end_coords)) {
          place_cell(game, cube.end_coords, cube.material);
        } else {
          // Each drop takes the cube's last transform, including its rotation and scale.
          for (const std::string& item : cube.items) drops.emplace_back(item, base.transform);
        }
      });
  // Loose items are made after the walk: the store does not grow while it is walked.
  for (const auto& [kind, transform] : drops)
    if (game.items.contains(kind)) (void)create_with_transform(game, transform, kind);
}

}  // namespace game::items::block
