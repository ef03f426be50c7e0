// game/items/block/block.hpp
// Block lines, beams and the block animation behind them: the first point of a pending line or
// beam (components on the player entity while the use button is held), the voxels a line or beam
// covers, what a block is worth in items, the particle trail of a placement, and the cube that
// flies from the player to its cell and becomes a terrain cell on arrival (ten frames).
// Used on the game thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/reflect.hpp"
#include "base/terrain_cell.hpp"
#include "base/transform.hpp"
#include "base/types.hpp"

namespace game {
class Game;
}

namespace game::items::block {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Rotor3;
using base::types::Vec3;

// The first point of a pending block line: the hit position and normal of the face pressed
// first. Not saved: a line being dragged is dropped by a save and load.
struct LineBuild {
  Vec3 position{0.0f};
  Vec3 normal{0.0f};

  // The voxels from the first point's voxel to the voxel of (end, end_normal), in order, at most
  // `max_cells` (at least one is always returned).
  std::vector<IVec3> get_block_coords(const Vec3& end, const Vec3& end_normal, std::uint64_t max_cells) const;
};

// The first point of a pending beam and its cell kind (BeamX, BeamY or BeamZ). Not saved.
struct BeamBuild {
  Vec3 position{0.0f};
  Vec3 normal{0.0f};  // the beam runs along it
  TerrainCell cell = TerrainCell::BeamY;

  // The voxels from the beam's start voxel out to the point of the beam line closest to the
  // camera ray (origin, direction of any length), at most `max_cells`. A ray parallel to the
  // beam, or one whose closest point lies beyond the voxel range, gives the start voxel alone.
  std::vector<IVec3> get_block_coords(const Vec3& ray_origin, const Vec3& ray_direction, std::uint64_t max_cells) const;
};

// A block in flight from the player to its cell. Saved, so blocks in flight resume after a load.
struct ExpandingCube {
  Rotor3 start_rotation;
  Rotor3 end_rotation;
  Vec3 start_position{0.0f};
  Vec3 end_position{0.0f};
  float start_scale = 0.02f;
  float end_scale = 1.0f;
  TerrainCell material = TerrainCell::Air;  // written into the cell on arrival
  std::vector<std::string> items;           // dropped instead when the cell cannot take it
  float progress = 0.0f;                    // +0.1 per frame; arrives once past 1
  IVec3 end_coords{0};

  bool operator==(const ExpandingCube&) const = default;
  static constexpr std::string_view record_name = "ExpandingCube";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("start_rotation", &ExpandingCube::start_rotation),
                      field("end_rotation", &ExpandingCube::end_rotation),
                      field("start_position", &ExpandingCube::start_position),
                      field("end_position", &ExpandingCube::end_position),
                      field("start_scale", &ExpandingCube::start_scale),
                      field("end_scale", &ExpandingCube::end_scale),
                      field("material", &ExpandingCube::material),
                      field("items", &ExpandingCube::items),
                      field("progress", &ExpandingCube::progress),
                      field("end_coords", &ExpandingCube::end_coords)};
  }
};

// The centre of voxel v in world units: v × 0.32 + 0.16 per axis.
inline Vec3 voxel_centre(const IVec3& v) { return Vec3(v) * base::types::kVoxelSize + base::types::kVoxelSize * 0.5f; }

// The item keys a block of `cell` is worth, one entry per item (a metal block: six "metal").
std::vector<std::string> item_from_block_type(TerrainCell cell);

// Whether the player may put a block or beam into voxel v: its cell is air (outside the grid
// reads as air) and v lies strictly inside the grid's outer layer.
bool is_placeable(const base::Array3<TerrainCell>& cells, const IVec3& v);

// Writes `cell` into voxel v (inside the grid) and tells the water and the chunk meshing.
void place_cell(Game& game, const IVec3& v, TerrainCell cell);

// Appends a "block_trail" particle batch from `start` to the centre of voxel v to the game's
// particles: 120 particles plus 60 per whole world unit of distance.
void spawn_place_particles(Game& game, const Vec3& start, const IVec3& v);

// Launches a cube of `cell` from `launch` to voxel v, with its trail of particles.
void start_block_animation(Game& game, const Vec3& launch, const IVec3& v, TerrainCell cell);

// The frame's block animation: moves, turns and grows every cube; a cube past its end writes its
// cell (when the cell is still placeable and no placed object occupies it) or drops its items as
// loose items where it stopped, and is queued for removal.
void update_expanding(Game& game);

namespace detail {

// The voxel half a voxel out from a face: trunc(p × 3.125 + n × 0.5) per axis.
IVec3 voxel_of(const Vec3& p, const Vec3& n);
// The walk from s to e, one voxel per step along the longest axis, at most max_cells voxels.
std::vector<IVec3> walk(const IVec3& s, const IVec3& e, std::uint64_t max_cells);
// The texture variation (0 to 3) of the block model drawn for voxel v.
int variation_index(const IVec3& v);
// The rotor of the rotation that turns unit vector a onto unit vector b.
Rotor3 rotor_between(const Vec3& a, const Vec3& b);
// The spherical interpolation of two rotors at e (0 gives a, 1 gives b).
Rotor3 slerp(const Rotor3& a, Rotor3 b, float e);

}  // namespace detail

}  // namespace game::items::block
