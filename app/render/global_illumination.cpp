/*
 * Keeps the voxel volumes for global illumination on the GPU and schedules the compute work that
 * fills them. GlobalIllumination holds terrain, albedo, occupancy and lighting volumes, six
 * half-size bounce volumes, a slice target and one uniform buffer that each dispatch rewrites
 * first. Its resize moves the volumes' contents when the map box changes. next_slice and
 * copy_slice_into_albedo bring the albedo volume up to date one layer per frame. light_column and
 * bounce_column run one column's lighting and bounce dispatches. GiUpdateManager keeps per-column
 * state and plans, each frame, one light step for the nearest unlit column and bounce rounds for a
 * budget of lit ones. resize_map keeps its columns in step with the volume size.
 */
#include "app/render/global_illumination.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "app/render/gpu_texture.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/utility.hpp"

namespace app::render::global_illumination {
namespace {

using compute_pipeline::BindResource;
using compute_pipeline::NamedResource;
using texture::Texture;
using texture::TextureFormat3d;

constexpr std::string_view kLogTarget = "main::render::global_illumination";

// A texture cannot have a zero extent, so each axis is raised to at least 1; (0, 3, -2) gives {1,
// 3, 1}.
std::array<std::uint32_t, 3> shape_of(glm::ivec3 size) {
  return {static_cast<std::uint32_t>(std::max(size.x, 1)), static_cast<std::uint32_t>(std::max(size.y, 1)),
          static_cast<std::uint32_t>(std::max(size.z, 1))};
}

Texture volume(const Renderer& renderer, glm::ivec3 size, TextureFormat3d format) {
  return Texture::create_3d(shape_of(size), format, false, renderer.gpu.queue, renderer.gpu.device);
}

// One x layer of the volume as a 2D target, z across and y down; a size of (64, 32, 48) gives a 48
// by 32 target.
Texture slice(const Renderer& renderer, glm::ivec3 size) {
  return Texture::create_target(renderer.gpu.device, static_cast<std::uint32_t>(std::max(size.z, 1)),
                                static_cast<std::uint32_t>(std::max(size.y, 1)), WGPUTextureFormat_RGBA8Unorm);
}

// Half the resolution plus one; (64, 32, 48) gives (33, 17, 25).
glm::ivec3 bounce_size(glm::ivec3 size) { return size / 2 + 1; }

// `cells` rounded up to whole workgroups of `side`, so that no layer at the top or edge is left
// out when a size is not a multiple of the workgroup; the shaders skip cells outside the volume.
std::uint32_t whole(std::int32_t cells, std::uint32_t side) {
  // With 100 cells and a side of 16, (100 + 15) / 16 * 16 gives 112; negative counts give 0.
  return (static_cast<std::uint32_t>(std::max(cells, 0)) + side - 1) / side * side;
}

// The extent of a volume as a size (x, y, z): depth, height, width.
glm::ivec3 extent_of(const Texture& t) {
  // The volumes run x along the texture's depth and z along its width, so the extent is read back
  // in reverse.
  const gpu::TextureDesc desc = gpu::texture_desc(t.texture);
  return {static_cast<int>(desc.size.depthOrArrayLayers), static_cast<int>(desc.size.height),
          static_cast<int>(desc.size.width)};
}

// The volume moved to `new_size` with its content at `shift`, or a new empty one when the old
// content does not fit there (a smaller garden box).
Texture moved(const Renderer& renderer, const Texture& old, glm::ivec3 new_size, glm::ivec3 shift,
              TextureFormat3d format) {
  const glm::ivec3 extent = extent_of(old);
  const glm::ivec3 target(std::max(new_size.x, 1), std::max(new_size.y, 1), std::max(new_size.z, 1));
  bool fits = true;
  // Every axis must place the old content wholly inside the new size. With an old extent of 10 and
  // a shift of 2, a target of 12 fits but 11 does not.
  for (int i = 0; i < 3; ++i) fits = fits && shift[i] >= 0 && shift[i] + extent[i] <= target[i];
  // When the old content does not fit, it is dropped and the volume starts empty.
  if (!fits) return volume(renderer, new_size, format);
  return old.resize(renderer.gpu.device, renderer.gpu.queue, shape_of(new_size), shift);
}

// A random unit direction drawn as `base::utility::random_vector` gives it.
glm::vec4 random_direction() {
  // Draws again until the vector is long enough to normalise without dividing by almost zero; w is
  // 0.
  for (;;) {
    const glm::vec3 v = base::utility::random_vector(1.0f);
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 1e-6f) return glm::vec4(v / length, 0.0f);
  }
}

compute_pipeline::ComputePipeline compute(const Renderer& renderer, const shader_builder::ShaderBuilder& builder,
                                          std::string name, std::array<std::uint32_t, 3> workgroup,
                                          bool camera_group) {
  // Any pipeline that fails to build ends the program. The second flag sets whether the pipeline
  // takes the camera bind group, which only voxel_lighting passes at dispatch.
  return compute_pipeline::create_or_fatal(pipeline_context(renderer), std::move(name), builder,
                                           {workgroup, camera_group}, "Failed to initialize GI");
}

}  // namespace

GlobalIllumination GlobalIllumination::create(const Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  GlobalIllumination gi;
  // Sized for a DirectionBlock; next_slice's four integers also go into its first 16 bytes.
  gi.direction_buffer = gpu::create_buffer(
      renderer.gpu.device, {{}, sizeof(DirectionBlock), WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
  gi.occupancy = compute(renderer, builder, "occupancy", {64, 4, 1}, false);
  gi.voxel_lighting = compute(renderer, builder, "voxel_lighting", {64, 4, 1}, true);
  gi.gi_precompute = compute(renderer, builder, "gi_precompute", {32, 8, 1}, false);
  gi.copy_slice = compute(renderer, builder, "copy_slice", {16, 16, 1}, false);
  const glm::ivec3 one(1);
  // Each volume starts at 1x1x1 so that every binding exists before the first resize.
  gi.terrain_volume = volume(renderer, one, TextureFormat3d::Rgba8Unorm);
  gi.albedo_volume = volume(renderer, one, TextureFormat3d::Rgba8Unorm);
  gi.occupancy_volume = volume(renderer, one, TextureFormat3d::Rgba8Unorm);
  gi.lighting_volume = volume(renderer, one, TextureFormat3d::Rgba16Float);
  for (Texture& face : gi.gi_data) face = volume(renderer, one, TextureFormat3d::Rgba16Float);
  gi.slice_target = slice(renderer, one);
  return gi;
}

void GlobalIllumination::update_voxel_terrain(const Renderer& renderer, const base::Array3<std::uint32_t>& voxels) {
  const auto& shape = voxels.shape();
  base::log::get(kLogTarget).debug("full voxel update: size:({}, {}, {})", shape[0], shape[1], shape[2]);
  // The debug line above is still logged for an empty array.
  if (voxels.size() == 0) return;  // a texture cannot be empty; the old one stays
  // A new sRGB texture replaces the old one, with the voxels uploaded at creation.
  terrain_volume = Texture::create_3d({static_cast<std::uint32_t>(shape[0]), static_cast<std::uint32_t>(shape[1]),
                                       static_cast<std::uint32_t>(shape[2])},
                                      TextureFormat3d::Rgba8UnormSrgb, false, renderer.gpu.queue,
                                      renderer.gpu.device, texture::TextureData3d(voxels));
  // Bounds every later partial update.
  terrain_size = glm::ivec3(static_cast<int>(shape[0]), static_cast<int>(shape[1]), static_cast<int>(shape[2]));
}

void GlobalIllumination::partial_update_voxel_terrain(const Renderer& renderer,
                                                      const base::Array3<std::uint32_t>& voxels, glm::ivec3 start) {
  const auto& shape = voxels.shape();
  base::log::get(kLogTarget)
      .debug("partial voxel update: start:({}, {}, {}) size:({}, {}, {})", start.x, start.y, start.z, shape[0],
             shape[1], shape[2]);
  // Partial updates are dropped while terrain_size is zero.
  if (terrain_size == glm::ivec3(0)) return;
  // Clipped against both the last full update and the volume in place: a reset replaces the
  // volume without touching terrain_size.
  const glm::ivec3 limit = glm::min(terrain_size, extent_of(terrain_volume));
  glm::ivec3 extent;
  for (int i = 0; i < 3; ++i) {
    // A start past the limit drops the update; a start equal to it gives a zero extent, which
    // drops it below. With a limit of 64, a start of 60 and a shape of 10, the extent is 4.
    if (start[i] < 0 || start[i] > limit[i]) return;
    // The array size is clamped to the int range before the narrowing cast.
    extent[i] = std::min(static_cast<int>(std::min<std::size_t>(shape[i], std::numeric_limits<int>::max())),
                         limit[i] - start[i]);
    if (extent[i] <= 0) return;
  }
  // The leading part of the array, packed tightly: rows along z, images of extent.y rows.
  std::vector<std::uint32_t> part;
  const std::uint32_t* source = voxels.data().data();
  // An unclipped update uploads the array's storage directly; a clipped one repacks it.
  const bool whole = extent == glm::ivec3(static_cast<int>(shape[0]), static_cast<int>(shape[1]),
                                          static_cast<int>(shape[2]));
  if (!whole) {
    part.resize(static_cast<std::size_t>(extent.x) * extent.y * extent.z);
    std::size_t at = 0;
    // Copies the first extent.z values of each (x, y) row. With a shape of (8, 8, 8) and an extent
    // of (4, 8, 2), that is 32 rows of 2.
    for (int x = 0; x < extent.x; ++x)
      for (int y = 0; y < extent.y; ++y, at += extent.z)
        std::copy_n(&voxels(x, y, 0), extent.z, part.begin() + static_cast<std::ptrdiff_t>(at));
    source = part.data();
  }
  const std::size_t count = static_cast<std::size_t>(extent.x) * extent.y * extent.z;
  // One 32-bit texel per voxel, so each row is extent.z * 4 bytes. Origin and size are given in
  // texture order (z, y, x).
  gpu::write_texture_region(renderer.gpu.queue, terrain_volume.texture,
                            {static_cast<std::uint32_t>(start.z), static_cast<std::uint32_t>(start.y),
                             static_cast<std::uint32_t>(start.x)},
                            std::as_bytes(std::span(source, count)), static_cast<std::uint32_t>(extent.z) * 4,
                            static_cast<std::uint32_t>(extent.y),
                            {static_cast<std::uint32_t>(extent.z), static_cast<std::uint32_t>(extent.y),
                             static_cast<std::uint32_t>(extent.x)});
}

// Replaces the renderer's voxel and moss volumes and the terrain volume with empty ones;
// terrain_size is left as it was.
void GlobalIllumination::reset_voxels(Renderer& renderer, glm::ivec3 voxel_size) {
  renderer.voxel_volume = volume(renderer, voxel_size, TextureFormat3d::Rgba8Unorm);
  renderer.moss_volume = volume(renderer, voxel_size, TextureFormat3d::Rgba8Unorm);
  terrain_volume = volume(renderer, voxel_size, TextureFormat3d::Rgba8Unorm);
  const auto shape = shape_of(voxel_size);
  renderer.voxel_volume_size = {shape[0], shape[1], shape[2]};
}

// The GI volumes have twice the voxel resolution, so a min_voxel of (3, 0, -2) gives an offset of
// (6, 0, -4). An unchanged box returns false without touching anything.
bool GlobalIllumination::resize(const Renderer& renderer, glm::ivec3 min_voxel, glm::ivec3 voxel_size) {
  const glm::ivec3 new_offset = min_voxel * 2;
  const glm::ivec3 new_size = voxel_size * 2;
  if (new_offset == offset && new_size == size) return false;
  base::log::get(kLogTarget)
      .debug("Resize GI: offset:({}, {}, {}), size:({}, {}, {})", new_offset.x, new_offset.y, new_offset.z,
             new_size.x, new_size.y, new_size.z);
  // A cell keeps its world place. Moving the offset from 6 to 2 on x gives a shift of 4, so old
  // cell 0 lands at new cell 4.
  const glm::ivec3 shift = offset - new_offset;
  lighting_volume = moved(renderer, lighting_volume, new_size, shift, TextureFormat3d::Rgba16Float);
  occupancy_volume = moved(renderer, occupancy_volume, new_size, shift, TextureFormat3d::Rgba8Unorm);
  albedo_volume = moved(renderer, albedo_volume, new_size, shift, TextureFormat3d::Rgba8Unorm);
  for (Texture& face : gi_data)
    face = moved(renderer, face, bounce_size(new_size), shift / 2, TextureFormat3d::Rgba16Float);
  // The slice target is always recreated and not moved, since voxelize clears it before every
  // slice.
  slice_target = slice(renderer, new_size);
  offset = new_offset;
  size = new_size;
  // Keeps the layer inside the new x size; next_slice wraps against the albedo volume's own depth.
  if (slice_layer >= static_cast<std::uint32_t>(std::max(size.x, 1))) slice_layer = 0;
  return true;
}

void GlobalIllumination::write_directions(const Renderer& renderer, const DirectionBlock& block) const {
  gpu::write_buffer(renderer.gpu.queue, direction_buffer, 0, std::as_bytes(std::span(&block, 1)));
}

void GlobalIllumination::light_column(const Renderer& renderer, glm::ivec2 column) const {
  DirectionBlock block;
  // The column's absolute x and z in GI cells, each paired with the volume's offset on that axis.
  block.origin = glm::ivec4(offset.x + column.x, offset.x, offset.z + column.y, offset.z);
  // Rounded up to the workgroup's height of 4.
  const std::uint32_t height = whole(size.y, 4);

  // Fresh random directions before each dispatch; occupancy runs first, and voxel_lighting reads
  // its result.
  for (glm::vec4& d : block.directions) d = random_direction();
  write_directions(renderer, block);
  const NamedResource occupancy_resources[] = {
      {"t_occupancy", BindResource::texture_view(occupancy_volume.view)},
      {"t_color", BindResource::texture(albedo_volume)},
      {"u_direction", BindResource::uniform_buffer(direction_buffer)},
  };
  occupancy.dispatch(renderer.gpu, nullptr, occupancy_resources, kColumnSide, height, kColumnSide);

  for (glm::vec4& d : block.directions) d = random_direction();
  write_directions(renderer, block);
  // Bound through a one-mip 3D view of the lighting volume rather than the volume's own view.
  const gpu::TextureView voxels_view = gpu::create_view(
      lighting_volume.texture, {.format = WGPUTextureFormat_RGBA16Float, .dimension = WGPUTextureViewDimension_3D,
                                .base_mip_level = 0, .mip_level_count = 1});
  const NamedResource lighting_resources[] = {
      {"t_lighting", BindResource::texture_view(voxels_view)},
      {"t_albedo", BindResource::texture(albedo_volume)},
      {"s_albedo", BindResource::sampler(renderer.samplers.linear)},
      {"t_occupancy", BindResource::texture(occupancy_volume)},
      {"u_direction", BindResource::uniform_buffer(direction_buffer)},
  };
  voxel_lighting.dispatch(renderer.gpu, &renderer.camera_bind_group, lighting_resources, kColumnSide, height,
                          kColumnSide);
}

void GlobalIllumination::bounce_column(const Renderer& renderer, glm::ivec2 column, std::int32_t face) const {
  DirectionBlock block;
  const int axis = face / 2;
  const float sign = face % 2 == 0 ? 1.0f : -1.0f;
  base::random::Rng& rng = base::random::thread_rng();
  // For face 3 (axis y, sign -1), y is -1 while x and z are random in [-1, 1]. After normalising,
  // no other component is longer than the one along the face's axis.
  for (glm::vec4& d : block.directions) {
    glm::vec3 v;
    for (int i = 0; i < 3; ++i) v[i] = i == axis ? sign : base::utility::random_range(rng, -1.0f, 1.0f);
    d = glm::vec4(v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.0f);
  }
  // Halved because the bounce volumes have half the resolution.
  block.origin = glm::ivec4(column.x / 2, 0, column.y / 2, 0);
  write_directions(renderer, block);
  const Texture& target = gi_data[static_cast<std::size_t>(face)];
  const gpu::TextureView gi_data_view = gpu::create_view(
      target.texture, {.dimension = WGPUTextureViewDimension_3D, .base_mip_level = 0, .mip_level_count = 1});
  // face indexes gi_data directly, so it must lie in 0 to 5.
  const NamedResource resources[] = {
      {"t_bounce", BindResource::texture_view(gi_data_view)},
      {"t_lighting", BindResource::texture(lighting_volume)},
      {"t_occupancy", BindResource::texture(occupancy_volume)},
      {"u_direction", BindResource::uniform_buffer(direction_buffer)},
      {"scene", BindResource::uniform_buffer(renderer.scene_buffer)},
  };
  // Every layer of the bounce volume, the top one (size.y / 2) included.
  gi_precompute.dispatch(renderer.gpu, nullptr, resources, 32, whole(bounce_size(size).y, 8), 32);
}

std::uint32_t GlobalIllumination::next_slice(const Renderer& renderer) {
  // Cycles over the albedo volume's depth in x. Starting from 0, the first call gives 1, and a
  // depth of 1 always gives 0.
  const auto depth = static_cast<std::uint32_t>(std::max(extent_of(albedo_volume).x, 1));
  slice_layer = slice_layer + 1 >= depth ? 0 : slice_layer + 1;
  // Written as four int32 values (z, y and x offset, then the layer), which copy_slice binds as
  // offset_layer.
  const std::int32_t offset_layer[4] = {offset.z, offset.y, offset.x, static_cast<std::int32_t>(slice_layer)};
  gpu::write_buffer(renderer.gpu.queue, direction_buffer, 0, std::as_bytes(std::span(offset_layer)));
  return slice_layer;
}

void GlobalIllumination::copy_slice_into_albedo(const Renderer& renderer, const gpu::CommandEncoder& encoder) const {
  const NamedResource resources[] = {
      {"src", BindResource::texture(slice_target)},
      {"dst", BindResource::texture_view(albedo_volume.view)},
      {"moss", BindResource::texture(renderer.moss_volume)},
      {"terrain", BindResource::texture(terrain_volume)},
      {"offset_layer", BindResource::uniform_buffer(direction_buffer)},
  };
  // One invocation per slice texel: z across and y down, matching the slice target's width and
  // height.
  copy_slice.record(renderer.gpu.device, encoder, nullptr, resources, whole(size.z, 16), whole(size.y, 16), 1);
}

void GlobalIllumination::reload(const Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  const PipelineContext context = pipeline_context(renderer);
  // Only these two pipelines are rebuilt; occupancy and copy_slice keep the pipelines made at
  // create.
  voxel_lighting.recreate(context, builder);
  gi_precompute.recreate(context, builder);
}

std::array<const gpu::TextureView*, 6> GlobalIllumination::gi_views() const {
  std::array<const gpu::TextureView*, 6> out{};
  // Points into gi_data, so the pointers refer to whatever textures gi_data holds when they are
  // read.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = &gi_data[i].view;
  return out;
}

void GiUpdateManager::resize(glm::ivec3 size) {
  // Adds a column at each multiple of kColumnSide from 0 to size inclusive on x and z; a size.x of
  // twice kColumnSide gives three columns. try_emplace keeps the state of existing columns, and no
  // column is ever removed.
  for (std::int32_t i = 0; i <= size.x / kColumnSide; ++i)
    for (std::int32_t j = 0; j <= size.z / kColumnSide; ++j) chunks_.try_emplace(Key{kColumnSide * i, kColumnSide * j});
}

void GiUpdateManager::clear() {
  // Every column returns to its default state.
  for (auto& [key, state] : chunks_) state = ColumnState{};
}

void GiUpdateManager::day_update() {
  for (auto& [key, state] : chunks_) {
    // Each column loses kDayPassLoss passes, never going below 0, and becomes unlit so that it is
    // lit again.
    state.passes = std::max(state.passes - kDayPassLoss, 0);
    state.lit = false;
  }
}

// Squared distance in cells from a column at height 0, so the camera's height counts whole. A
// camera cell of (3, 4, 0) against column (0, 0) gives 9 + 16 + 0 = 25. Too large a value
// saturates rather than wrapping.
std::int32_t distance_key(glm::vec3 camera_cell, GiUpdateManager::Key column) {
  const float dx = camera_cell.x - static_cast<float>(column.first);
  const float dz = camera_cell.z - static_cast<float>(column.second);
  return base::saturating_cast<std::int32_t>(dx * dx + camera_cell.y * camera_cell.y + dz * dz);
}

// The number of columns that may take bounce rounds this frame.
std::uint32_t column_budget(float update_speed) { return base::saturating_cast<std::uint32_t>(update_speed); }

const std::vector<PlannedStep>& GiUpdateManager::plan(glm::vec3 camera_origin, float update_speed) {
  // The plan is rebuilt from scratch each call.
  steps_.clear();
  std::uint32_t budget = column_budget(update_speed);
  const glm::vec3 camera_cell = camera_origin * kCellsPerUnit;
  order_.clear();
  for (const auto& [key, state] : chunks_) order_.emplace_back(distance_key(camera_cell, key), key);
  // Ties go by the column key, so the order is the same on every run.
  std::sort(order_.begin(), order_.end());

  // At most one Light step per frame, for the nearest unlit column, which is marked lit at once.
  for (const auto& [distance, key] : order_) {
    ColumnState& state = chunks_.at(key);
    if (state.lit) continue;
    state.lit = true;
    steps_.push_back({PlannedStep::Kind::Light, {key.first, key.second}, 0});
    break;
  }
  // Up to budget lit columns with fewer than kMaxPasses passes each get kRoundsPerColumn bounce
  // steps, facing passes % 6. A column that reaches a multiple of kPassesPerLight is unlit again
  // and needs another light step before its next rounds.
  for (const auto& [distance, key] : order_) {
    if (budget == 0) break;
    ColumnState& state = chunks_.at(key);
    if (!state.lit || state.passes > kMaxPasses - 1) continue;
    --budget;
    for (std::int32_t round = 0; round < kRoundsPerColumn; ++round) {
      steps_.push_back({PlannedStep::Kind::Bounce, {key.first, key.second}, state.passes % 6});
      state.passes += 1;
      if (state.passes % kPassesPerLight == 0) state.lit = false;
    }
  }
  // The returned reference stays valid until the next call to plan.
  return steps_;
}

void GiUpdateManager::do_frame(const GlobalIllumination& gi, const Renderer& renderer, glm::vec3 camera_origin,
                               float update_speed) {
  PROFILE_SCOPE("GiUpdateManager::do_frame");
  // Steps run in plan order, so this frame's lighting comes before its bounces.
  for (const PlannedStep& step : plan(camera_origin, update_speed)) {
    if (step.kind == PlannedStep::Kind::Light)
      gi.light_column(renderer, step.column);
    else
      gi.bounce_column(renderer, step.column, step.face);
  }
}

bool resize_map(GlobalIllumination& gi, GiUpdateManager& updates, const Renderer& renderer, glm::ivec3 min_voxel,
                glm::ivec3 voxel_size) {
  // Both the volumes and the columns keep their state when the box is unchanged.
  if (!gi.resize(renderer, min_voxel, voxel_size)) return false;
  updates.resize(gi.size);
  // Every column is reset after a resize, so all are lit and bounced again in the moved or new
  // volumes.
  updates.clear();
  return true;
}

}  // namespace app::render::global_illumination
