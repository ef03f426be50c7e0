// game/system/chunked_update.hpp
// The record of what changed in the cell grid since derived data (terrain meshes above all) was
// last rebuilt: a list of dirty voxel boxes, and one flag byte per 16 x 16 column chunk with one
// bit per consumer. Owned by the game state; marked and drained on the game thread only.
// Also the frame's chunk update system, which drains the record: it re-meshes the terrain layers
// in the dirty boxes, wakes resting bodies there, sends the boxes' new colours to the renderer's
// lighting volume and uploads the merged mesh of every flagged chunk of every layer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "base/terrain_cell.hpp"
#include "game/ecs.hpp"
#include "game/objects/terrain_layer.hpp"
#include "game/render.hpp"

namespace game::system::chunked_update {

// Edge of a chunk along x and z, in voxels.
inline constexpr int kChunkSize = 16;
// All six consumer bits of a chunk byte.
inline constexpr std::uint8_t kAllConsumers = 0x3f;
// The consumer bit of the terrain chunk meshes.
inline constexpr int kTerrainMeshBit = 0;

// Checks that a world of `size` voxels can be built: positive sizes, x and z multiples of
// kChunkSize. Code that builds worlds from outside input (saves, conversions, test scripts)
// refuses other sizes with this error before anything else sees them.
std::expected<void, std::string> check_world_size(glm::ivec3 size);

// A box of voxels from `min` to `max - 1` on each axis.
struct VoxelBox {
  glm::ivec3 min;
  glm::ivec3 max;
  bool operator==(const VoxelBox&) const = default;
};

class UpdateRegistry {
 public:
  // A registry for a world of `size` voxels whose x and z are multiples of kChunkSize (callers
  // refuse other sizes before building a world). Every chunk starts flagged for every consumer
  // and the whole world is the one dirty box, so the first drain rebuilds everything.
  explicit UpdateRegistry(glm::ivec3 size);

  // Marks voxel `p` and its 26 neighbours dirty and flags the chunks they touch. Positions
  // outside the world only clip the chunk range; the box is appended regardless, its corners
  // held at the bounds of int where `p - 1` or `p + 2` would pass them.
  void mark_dirty(glm::ivec3 p);

  // Flags every chunk for every consumer; appends no box.
  void update_all();

  // Takes the whole box list, in marking order, leaving it empty.
  std::vector<VoxelBox> take_dirty() { return std::exchange(dirty_, {}); }

  // Clears consumer bit `bit` in every chunk that has it, calling f(cx, cz) for each such chunk,
  // x outermost and z innermost.
  template <typename F>
  void drain_chunks(int bit, F&& f) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    for (int cx = 0; cx < chunks_x_; ++cx)
      for (int cz = 0; cz < chunks_z_; ++cz) {
        std::uint8_t& flags = chunks_[static_cast<std::size_t>(cx) * chunks_z_ + cz];
        if (flags & mask) {
          flags = static_cast<std::uint8_t>(flags & ~mask);
          f(cx, cz);
        }
      }
  }

  const std::vector<VoxelBox>& dirty() const { return dirty_; }
  std::uint8_t chunk(int cx, int cz) const { return chunks_[static_cast<std::size_t>(cx) * chunks_z_ + cz]; }
  int chunks_x() const { return chunks_x_; }
  int chunks_z() const { return chunks_z_; }

 private:
  std::vector<VoxelBox> dirty_;
  std::vector<std::uint8_t> chunks_;  // [cx][cz], z fastest
  int chunks_x_ = 0;
  int chunks_z_ = 0;
};

// The colour a cell gives the renderer's lighting volume: packed RGBA, red in the lowest byte.
// Air is white and fully transparent; walkways and beams are partly transparent.
std::uint32_t gi_albedo(base::terrain_cell::TerrainCell cell);

// The frame's chunk update. For each dirty box in marking order (boxes empty on an axis are
// skipped; boxes reaching outside the grid are clipped to it): every layer recalculates its voxel
// meshes in the box, bodies resting within a voxel of it (two above) wake, and the box's colours
// go to the renderer as a PartialVoxelUpdate (dropped if the render side is gone). Then for every
// chunk flagged with kTerrainMeshBit, in scan order, and every layer in order: the merged mesh
// becomes the chunk entity's PickableTriMesh (when the entity is alive) and is uploaded for the
// entity. A failed mesh upload is fatal.
void update(UpdateRegistry& registry, objects::Terrain& layers, const base::Array3<base::terrain_cell::TerrainCell>& cells,
            ecs::EntityStore& entities, const render::RenderSender& render_tx);

}  // namespace game::system::chunked_update
