// app/render/global_illumination.hpp
// Bounced light from the voxel world. GlobalIllumination holds the GPU volumes that cover the
// garden's box at two cells per voxel and axis (terrain colours, albedo, occupancy, direct
// lighting and six volumes of precomputed bounce light, one per face direction), the compute
// pipelines that fill them and the 528-byte direction block that each dispatch reads.
// GiUpdateManager spreads the work over frames, column by column (64 x 64 cells over the full
// height), nearest to the camera first. Both are owned by the render-thread record and used
// only on the main thread.
//
// Volume layout: like every renderer volume, a size (x, y, z) is a texture of width z, height
// y and depth x, and a cell (x, y, z) is the texel (z, y, x).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "app/render/compute_pipeline.hpp"
#include "app/render/gpu.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture.hpp"
#include "base/array3.hpp"

namespace app::render::global_illumination {

inline constexpr float kCellsPerUnit = 6.25f;  // two cells per voxel, a voxel being 0.32 units
inline constexpr std::int32_t kColumnSide = 64;
inline constexpr std::int32_t kMaxPasses = 768;      // 128 bounce passes per face
inline constexpr std::int32_t kPassesPerLight = 24;  // bounce passes between two lighting steps
inline constexpr std::int32_t kRoundsPerColumn = 4;  // bounce passes of a column per frame
inline constexpr std::int32_t kDayPassLoss = 120;

// The uniform block of every dispatch ("u_direction"): 32 unit directions with w = 0, then the
// column's origin. The lighting step's origin is (offset.x + column x, offset.x, offset.z +
// column z, offset.z) in cells: the column's corner in the world, with the volume's offset in
// y and w so that the shaders find the corner inside the volume; the bounce step's is the
// column's corner in bounce cells (column x / 2, 0, column z / 2, 0).
struct DirectionBlock {
  std::array<glm::vec4, 32> directions{};
  glm::ivec4 origin{0};
};
static_assert(sizeof(DirectionBlock) == 528);

class GlobalIllumination {
 public:
  // Creates the direction buffer, the pipelines "occupancy", "voxel_lighting", "gi_precompute"
  // and "copy_slice" (fatal: "Failed to initialize GI" and the error), and every volume at
  // 1 x 1 x 1 with zero placement.
  static GlobalIllumination create(const Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // FullVoxelUpdate: a new terrain volume (Rgba8UnormSrgb) of the array's shape filled with its
  // packed colours; terrain_size takes the shape. The caller then rebuilds the camera group,
  // empties the material bind-group cache and rebuilds the particle group.
  void update_voxel_terrain(const Renderer& renderer, const base::Array3<std::uint32_t>& voxels);
  // PartialVoxelUpdate: writes the leading part of `voxels` that fits into the terrain volume at
  // `start`. Ignored before the first full update or with a start outside; clipped at the edge
  // of both terrain_size and the volume in place, so it never writes outside it.
  void partial_update_voxel_terrain(const Renderer& renderer, const base::Array3<std::uint32_t>& voxels,
                                    glm::ivec3 start);
  // ResetVoxels: new empty Rgba8Unorm volumes of `voxel_size` voxels for the renderer's moisture and
  // moss volumes and for the terrain volume; the renderer's map size takes `voxel_size`. The caller
  // releases the world's meshes and rebuilds the camera group.
  void reset_voxels(Renderer& renderer, glm::ivec3 voxel_size);
  // ResizeMap, volume side: moves the volumes to the garden box of `min_voxel` and `voxel_size`
  // (cells = twice the voxels). Returns false, doing nothing, when the box is unchanged.
  // Volumes whose old content fits at the shift are copied over; otherwise (a smaller world)
  // they start again empty. See resize_map for the whole command.
  bool resize(const Renderer& renderer, glm::ivec3 min_voxel, glm::ivec3 voxel_size);

  // Writes `block` into the direction buffer.
  void write_directions(const Renderer& renderer, const DirectionBlock& block) const;

  // One lighting step of the column at `column` (cells relative to the offset): "occupancy"
  // then "voxel_lighting", each with 32 fresh random directions, over 64 x height x 64 cells
  // (the height rounded up to whole workgroups).
  void light_column(const Renderer& renderer, glm::ivec2 column) const;
  // One bounce round of face `face` for the column: "gi_precompute" over 32 x 32 bounce cells
  // and every layer of the bounce volume.
  void bounce_column(const Renderer& renderer, glm::ivec2 column, std::int32_t face) const;

  // The frame's albedo slice, in two halves around the frame drawing's voxelization into
  // slice_target: next_slice moves slice_layer on by one (back to 0 at the albedo volume's
  // depth) and writes (offset.z, offset.y, offset.x, layer) into the first 16 bytes of the
  // direction buffer; copy_slice_into_albedo then records "copy_slice" over size.z x size.y x 1
  // (rounded up to whole workgroups) into `encoder`, after the voxelization it copies, into
  // that layer of the albedo volume.
  std::uint32_t next_slice(const Renderer& renderer);
  void copy_slice_into_albedo(const Renderer& renderer, const gpu::CommandEncoder& encoder) const;

  // Shader reload: "voxel_lighting" and "gi_precompute" rebuilt from their files, each kept as
  // it was when that fails.
  void reload(const Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // The six bounce volumes' views in face order, for the camera group.
  std::array<const gpu::TextureView*, 6> gi_views() const;

  texture::Texture terrain_volume;
  texture::Texture albedo_volume;     // "t_color", "t_albedo"
  // "t_occupancy": solid cells in red; Rgba8Unorm, as the library allows no storage writes to R8Unorm
  texture::Texture occupancy_volume;
  texture::Texture lighting_volume;   // "t_lighting", "t_voxel", Rgba16Float
  texture::Texture slice_target;      // 2-D, width size.z, height size.y: the frame voxelizes one slice into it
  compute_pipeline::ComputePipeline voxel_lighting;  // with the camera group
  compute_pipeline::ComputePipeline occupancy;
  compute_pipeline::ComputePipeline copy_slice;  // dispatched by the frame drawing
  gpu::Buffer direction_buffer;                  // 528 bytes: "u_direction", "offset_layer"
  std::array<texture::Texture, 6> gi_data;       // bounce light per face: +x, -x, +y, -y, +z, -z
  compute_pipeline::ComputePipeline gi_precompute;
  glm::ivec3 terrain_size{0};  // voxels, from the last full update
  glm::ivec3 offset{0};        // cells
  glm::ivec3 size{0};          // cells
  std::uint32_t slice_layer = 0;
};

// The progress of one column.
struct ColumnState {
  std::int32_t passes = 0;  // bounce passes done, 0 to 768
  bool lit = false;         // occupancy and direct lighting are current
  bool operator==(const ColumnState&) const = default;
};

// One dispatch the frame's plan asks for.
struct PlannedStep {
  enum class Kind : std::uint8_t { Light, Bounce };
  Kind kind = Kind::Light;
  glm::ivec2 column{0};  // the column key (x, z)
  std::int32_t face = 0;  // Bounce only
  bool operator==(const PlannedStep&) const = default;
};

class GiUpdateManager {
 public:
  using Key = std::pair<std::int32_t, std::int32_t>;  // a column's corner (x, z) in cells

  // Adds the columns of a volume of `size` cells that are missing: corners 64 i, 64 j for i up
  // to size.x / 64 and j up to size.z / 64, both included.
  void resize(glm::ivec3 size);
  // Every column back to no passes, not lit.
  void clear();
  // A new day: every column loses 120 passes (not below 0) and waits for a lighting step.
  void day_update();

  // The frame's work, in dispatch order, with the column states moved on as if it had run: at
  // most one lighting step (the nearest column not lit), then four bounce rounds for each of the
  // nearest lit columns below 768 passes while the budget lasts. The budget is
  // column_budget(update_speed); no column is served twice in a frame, so a budget above the
  // column count serves each once. The result lives until the next call.
  const std::vector<PlannedStep>& plan(glm::vec3 camera_origin, float update_speed);

  // Plans the frame and runs its dispatches.
  void do_frame(const GlobalIllumination& gi, const Renderer& renderer, glm::vec3 camera_origin,
                float update_speed);

  const std::map<Key, ColumnState>& chunks() const { return chunks_; }
  std::map<Key, ColumnState>& chunks() { return chunks_; }

 private:
  std::map<Key, ColumnState> chunks_;
  // Scratch of plan(), kept so that frames allocate nothing once warm.
  std::vector<std::pair<std::int32_t, Key>> order_;
  std::vector<PlannedStep> steps_;
};

// The whole ResizeMap command: the volumes' resize and, when the box changed, the columns
// of the new size added and every column restarted. Returns whether the box changed; then the
// caller rebuilds the camera group, empties the material bind-group cache and rebuilds the
// particle and water-particle groups.
bool resize_map(GlobalIllumination& gi, GiUpdateManager& updates, const Renderer& renderer, glm::ivec3 min_voxel,
                glm::ivec3 voxel_size);

// The distance key of a column: the squared cell distance from `camera_cell` with the camera's
// height in it, truncated to i32 (saturating; NaN gives 0).
std::int32_t distance_key(glm::vec3 camera_cell, GiUpdateManager::Key column);

// The per-frame column budget from the settings value: truncated toward zero, negative and NaN
// give 0, values past the integer range saturate.
std::uint32_t column_budget(float update_speed);

}  // namespace app::render::global_illumination
