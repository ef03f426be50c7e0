// app/render/particles.hpp
// GPU particles: the particle types read from data/particles, the CPU bookkeeping of a fixed
// pool of particle slots (which ranges are reserved and for how many more frame steps), and the
// particle renderer that writes spawned batches into its pool, runs the update compute pass
// once per frame step and draws the whole pool. The water particles (water_particles.hpp) use
// the same pool bookkeeping, type table, globals and bind group layout. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "app/render/compute_pipeline.hpp"
#include "app/render/gpu.hpp"
#include "app/render/gpu_pass.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/range_alloc.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture_store.hpp"
#include "base/random.hpp"
#include "base/reflect.hpp"
#include "game/render.hpp"

namespace app::render::particles {

// The folder of the particle type files, relative to the working directory.
inline constexpr std::string_view kTypeFolder = "data/particles";
// Slots of one particle pool, and the size of the GPU type table.
inline constexpr std::uint32_t kPoolSlots = 50'000;
inline constexpr std::size_t kMaxTypes = 20;
// Usage of a pool buffer: read by the shaders, written by the queue, and copied out by tests
// and debugging tools.
inline constexpr WGPUBufferUsage kPoolUsage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
// Threads of one update workgroup.
inline constexpr std::uint32_t kUpdateWorkgroup = 128;

namespace detail {
std::string_view finite(const float& value);  // refuses NaN and the infinities
}  // namespace detail

// One particle type: how the update pass moves its particles and how they look. The record is
// also one 48-byte entry of the GPU type table.
struct ParticleType {
  std::int32_t min_life = 0;  // one bound of the lifetime, in update steps
  std::int32_t max_life = 0;  // the other bound
  float gravity = 0.0f;
  float drag = 0.0f;
  float acc_noise = 0.0f;            // strength of the noise acceleration
  float acc_noise_scale = 0.0f;      // spatial scale of the noise
  float acc_noise_translate = 0.0f;  // drift of the noise over time
  float collision_bounce = 0.0f;
  float collision_friction = 0.0f;
  std::int32_t palette_index = 0;  // row of particle_palette.png
  std::int32_t sprite_index = 0;   // cell of particles.png
  float pad0 = 0.0f;

  static constexpr std::string_view record_name = "ParticleType";
  static constexpr auto fields() {
    using base::reflect::field;
    using base::reflect::field_checked;
    return std::tuple{field("min_life", &ParticleType::min_life),
                      field("max_life", &ParticleType::max_life),
                      field_checked("gravity", &ParticleType::gravity, detail::finite),
                      field_checked("drag", &ParticleType::drag, detail::finite),
                      field_checked("acc_noise", &ParticleType::acc_noise, detail::finite),
                      field_checked("acc_noise_scale", &ParticleType::acc_noise_scale, detail::finite),
                      field_checked("acc_noise_translate", &ParticleType::acc_noise_translate, detail::finite),
                      field_checked("collision_bounce", &ParticleType::collision_bounce, detail::finite),
                      field_checked("collision_friction", &ParticleType::collision_friction, detail::finite),
                      field("palette_index", &ParticleType::palette_index),
                      field("sprite_index", &ParticleType::sprite_index),
                      field_checked("pad0", &ParticleType::pad0, detail::finite)};
  }
};
static_assert(sizeof(ParticleType) == 48);

// One slot of a pool, as the shaders see it. A slot whose `life` has run out is empty.
struct Particle {
  glm::vec4 position{0.0f};  // w = 1
  glm::vec4 velocity{0.0f};  // w = 0
  std::int32_t life = 0;
  std::int32_t initial_life = 0;
  std::uint32_t type_index = 0;
  std::uint32_t pad = 0;
};
static_assert(sizeof(Particle) == 48);

// The update pass's uniform block.
struct Globals {
  glm::mat4 world_to_cell{1.0f};  // c = 6.25 * p - offset
  float frame_counter = 0.0f;
  std::array<float, 3> pad{};
};
static_assert(sizeof(Globals) == 80);

// The globals for the global illumination's grid `offset` (in cells) and the frame counter.
Globals make_globals(const glm::ivec3& offset, float frame_counter);

// The loaded types: the list index is the type number particles carry.
struct TypeTable {
  std::vector<ParticleType> types;
  std::unordered_map<std::string, std::uint32_t> type_indices;  // name → type number
};

// Reads one type record (optionally named "ParticleType"). The error is the reader's
// description with its line and column.
std::expected<ParticleType, std::string> parse_particle_type(std::string_view text);

// Reads every file under `folder` and its sub-folders, in the walk order of base::visit_dirs,
// and numbers the types in that order. A type's name is its file name without ".ron"; a later
// file of a name already taken takes the name over (both keep their numbers). A missing folder
// gives an empty table; a folder that cannot be listed ends the walk there. An unreadable
// file, a file that is no type record, a file name without ".ron" and more than kMaxTypes
// files fail with an error that names the file.
std::expected<TypeTable, std::string> load_particle_types(const std::filesystem::path& folder);

// A lifetime in update steps between the bounds: equal bounds give that value, otherwise a
// value from the smaller bound (included) to the larger (excluded), drawn from `rng`.
std::int32_t draw_lifetime(std::int32_t min_life, std::int32_t max_life, base::random::Rng& rng);

// The record of a particle spawned at `info` with lifetime `life` and type `type_index`.
Particle make_particle(const game::render::ParticleInfo& info, std::int32_t life, std::uint32_t type_index);

// One spawned batch: its slots and how many more frame steps they stay reserved.
struct ParticleBatch {
  range_alloc::Range<std::uint64_t> range;
  std::int32_t frames_left = 0;
};

// The slots of one pool on the CPU side: which ranges are reserved and for how long.
class SlotPool {
 public:
  SlotPool() : allocator_({0, kPoolSlots}) {}

  // One frame step: every batch loses one step; a batch below zero gives its range back.
  // The others keep their order.
  void age();

  // Reserves `count` (at least 1) consecutive slots for `frames_left` more steps; none when no
  // free range is large enough, and then nothing changes.
  std::optional<range_alloc::Range<std::uint64_t>> reserve(std::uint64_t count, std::int32_t frames_left);

  const std::vector<ParticleBatch>& batches() const { return batches_; }
  const range_alloc::RangeAllocator<std::uint64_t>& allocator() const { return allocator_; }

 private:
  range_alloc::RangeAllocator<std::uint64_t> allocator_;
  std::vector<ParticleBatch> batches_;
};

// What the particle bind group binds besides the pool and the type table. Not owned.
struct BindTextures {
  const gpu::TextureView& palette;  // binding 2
  const gpu::TextureView& sprites;  // binding 3
  const gpu::Sampler& sampler;      // binding 4: linear, clamped
  const gpu::TextureView& depth;    // binding 5: the water-depth target
};

// What the update pass reads besides the pool, the types and the globals. Not owned.
struct UpdateInputs {
  const gpu::TextureView& voxels;       // the albedo volume
  const gpu::TextureView& noise;        // the particle noise volume
  const gpu::Sampler& noise_sampler;    // repeating, linear
};

// The id of a file under the store's folder, loaded as sRGB; a failure is fatal. Take the
// views (store.get(id)->view) once all loads are done: a load may move the store's textures.
TextureId load_texture_or_stop(texture_store::TextureStore& store, const texture_store::Gpu& gpu, std::string_view name,
                               const game::material::MipmapVariant& mipmap);

// The shader data/shaders/NAME.wgsl with its includes. An unreadable file or unknown include is
// logged and gives an empty module, which fails validation like a broken shader.
gpu::ShaderModule load_pool_shader(const gpu::Context& gpu, const shader_builder::ShaderBuilder& builder,
                                   std::string_view name);

// The six-entry layout shared by both particle pools.
gpu::BindGroupLayout create_bind_group_layout(const gpu::Device& device);
gpu::BindGroup create_bind_group(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                                 const gpu::Buffer& particle_buffer, const gpu::Buffer& type_buffer,
                                 const BindTextures& textures);

// The draw pipeline of a pool: shader `shader`, entries vs_main and fs_main into one RGBA16F
// target with `blend`, depth test greater-or-equal without writes, no culling.
gpu::RenderPipeline create_pool_pipeline(const PipelineContext& context, const gpu::BindGroupLayout& layout,
                                         const shader_builder::ShaderBuilder& builder, std::string_view shader,
                                         const WGPUBlendState& blend);

// A pool pipeline without vertex buffers: triangle list, no culling, depth test
// greater-or-equal, `group0` and the particle layout as groups 0 and 1.
struct PoolPipelineDesc {
  std::string_view shader;
  std::string_view layout_label;
  std::string_view label;
  const gpu::BindGroupLayout& group0;
  std::string_view vertex_entry;
  std::string_view fragment_entry;
  std::span<const gpu::ColorTarget> targets;
  bool depth_write = false;
};
gpu::RenderPipeline create_pool_pipeline(const PipelineContext& context, const gpu::BindGroupLayout& layout,
                                         const shader_builder::ShaderBuilder& builder, const PoolPipelineDesc& desc);

// The particle pipeline's blend: colour added, weighted by its alpha.
WGPUBlendState additive_blend();

// The update pass over a whole pool: recorded into `into` when it is given (the caller submits
// it), else submitted at once.
void dispatch_update(const gpu::Context& gpu, const gpu::CommandEncoder* into,
                     const compute_pipeline::ComputePipeline& update, const gpu::Buffer& particles,
                     const gpu::Buffer& types, const gpu::Buffer& globals, const UpdateInputs& inputs);

// Six vertices for each slot of a pool, with `pipeline` and the two groups, in a debug group.
void draw_pool(const gpu::RenderPass& pass, std::string_view debug_group, const gpu::RenderPipeline& pipeline,
               const gpu::BindGroup& camera_group, const gpu::BindGroup& particle_group);

// Writes the records of one batch into a reserved range, or logs "Too many particles!"
// (error, target `log_target`) and drops the batch. Returns whether it was spawned.
bool spawn_batch(const gpu::Queue& queue, const gpu::Buffer& pool_buffer, SlotPool& pool,
                 std::span<const Particle> records, std::int32_t frames_left, std::string_view log_target);

class ParticleRenderer {
 public:
  // Buffers, layout, bind group, draw and update pipelines, then the type table from
  // `type_folder`. A failing pipeline or a bad type file is fatal.
  static ParticleRenderer create(const PipelineContext& context, const shader_builder::ShaderBuilder& builder,
                                 const BindTextures& textures,
                                 std::filesystem::path type_folder = std::filesystem::path(kTypeFolder));

  // Loads the type table again and writes it into the GPU table. On failure the error is
  // returned and the table stays as it was.
  std::expected<void, std::string> update_particle_types();

  // One frame step: the globals, ageing, the new batches, the update pass. A batch of an
  // unknown type is logged and skipped. The update pass is recorded into `into` when it is
  // given, else submitted at once; the globals and new batches are queue writes, so they reach
  // the GPU before whatever submission carries the pass.
  void handle_frame_data(const gpu::Context& gpu, std::span<const game::render::NewParticles> batches,
                         const glm::ivec3& gi_offset, float frame_counter, const UpdateInputs& inputs,
                         const gpu::CommandEncoder* into = nullptr);

  void draw(const gpu::RenderPass& pass, const gpu::BindGroup& camera_group) const;

  // Rebuilds both pipelines; on a failure the old ones stay and the error is logged. The type
  // table is read again in both cases (a bad file is logged and the old table kept).
  void reload_shaders(const PipelineContext& context, const shader_builder::ShaderBuilder& builder);

  // After the water-depth target or the volumes were made again.
  void rebuild_bind_group(const gpu::Device& device, const BindTextures& textures);

  // The type number of a name, if a loaded type has it.
  std::optional<std::uint32_t> type_number(std::string_view name) const;

  const gpu::Buffer& particle_buffer() const { return particle_buffer_; }
  const gpu::Buffer& type_buffer() const { return type_buffer_; }
  const gpu::Buffer& globals_buffer() const { return globals_buffer_; }
  const gpu::BindGroupLayout& bind_group_layout() const { return bind_group_layout_; }
  const std::vector<ParticleType>& types() const { return table_.types; }
  const SlotPool& pool() const { return pool_; }
  const gpu::RenderPipeline& render_pipeline() const { return render_pipeline_; }
  const gpu::BindGroup& bind_group() const { return bind_group_; }

 private:
  ParticleRenderer() = default;

  const gpu::Context* gpu_ = nullptr;
  std::filesystem::path type_folder_;
  gpu::Buffer particle_buffer_;  // "particles"
  gpu::Buffer type_buffer_;      // "particle_types"
  gpu::Buffer globals_buffer_;   // "globals"
  TypeTable table_;
  std::optional<compute_pipeline::ComputePipeline> update_pipeline_;
  SlotPool pool_;
  gpu::BindGroup bind_group_;
  gpu::BindGroupLayout bind_group_layout_;
  gpu::RenderPipeline render_pipeline_;
  std::vector<Particle> scratch_;  // records of the batch being spawned, kept between steps
};

}  // namespace app::render::particles
