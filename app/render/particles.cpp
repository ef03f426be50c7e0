/*
 * Runs particles on the GPU. Type files are read into a table that is mirrored into a GPU buffer,
 * and the CPU tracks which pool slots are reserved and for how long. Each frame step writes the
 * globals, ages the reserved batches, writes new batches into freshly reserved slot ranges, then
 * runs the update pass over the whole pool. Drawing covers every slot. Shader reloads rebuild the
 * pipelines inside a validation scope, and the type table is reloaded as part of each reload.
 */
#include "app/render/particles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/notation.hpp"

namespace app::render::particles {
namespace {

constexpr std::string_view kLogTarget = "main::render::particles";
// The slot count is widened to 64 bits before multiplying, giving 50,000 x 48 = 2,400,000 bytes.
constexpr std::uint64_t kPoolBytes = std::uint64_t{kPoolSlots} * sizeof(Particle);
// The table is 20 x 48 = 960 bytes. Loading stops at kMaxTypes files, so every loaded table fits.
constexpr std::uint64_t kTypeTableBytes = kMaxTypes * sizeof(ParticleType);

constexpr WGPUShaderStage kDrawStages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
// Bindings 2 to 4 use these stages; the buffers and the depth target are visible only to the draw
// stages.
constexpr WGPUShaderStage kAllStages = kDrawStages | WGPUShaderStage_Compute;

}  // namespace

// An empty view means the value is accepted. Any other text is the message the record reader
// reports.
std::string_view detail::finite(const float& value) {
  return std::isfinite(value) ? std::string_view{} : std::string_view{"the number must be finite"};
}

// mat4(6.25) puts 6.25 on the whole diagonal, including w. The last column is then replaced with
// (-offset, 1). For example, p = (1, 0, 0) with offset (2, 0, 0) gives cell x = 6.25 - 2 = 4.25.
Globals make_globals(const glm::ivec3& offset, float frame_counter) {
  Globals g;
  g.world_to_cell = glm::mat4(6.25f);
  g.world_to_cell[3] = glm::vec4(-glm::vec3(offset), 1.0f);
  g.frame_counter = frame_counter;
  return g;
}

std::expected<ParticleType, std::string> parse_particle_type(std::string_view text) {
  auto type = base::notation::read<ParticleType>(text);
  if (!type) return std::unexpected(type.error().to_string());
  return *type;
}

// The callback sets failure on its first error and ignores every later file. The returned error
// then names only the first bad file, and the table built so far is discarded.
std::expected<TypeTable, std::string> load_particle_types(const std::filesystem::path& folder) {
  TypeTable table;
  std::optional<std::string> failure;
  // A listing failure ends the walk and keeps what was read: the returned error is dropped.
  (void)base::visit_dirs(folder, [&](const std::filesystem::path& path) {
    if (failure) return;
    const std::string shown = path.generic_string();
    const std::string file_name = path.filename().string();
    // A file named only ".ron" is refused too, since it would give a type with an empty name.
    if (!file_name.ends_with(base::notation::kFileExtension) || file_name == base::notation::kFileExtension) {
      failure = "particle file " + shown + ": the name must end in " + std::string(base::notation::kFileExtension);
      return;
    }
    // The limit is checked before the file is read. With 20 types loaded, the 21st file fails
    // whatever it contains.
    if (table.types.size() == kMaxTypes) {
      failure = "particle file " + shown + ": more than " + std::to_string(kMaxTypes) +
                " particle types; the type table holds " + std::to_string(kMaxTypes);
      return;
    }
    auto text = base::read_text_file(path);
    if (!text) {
      failure = "particle file " + shown + ": " + text.error();
      return;
    }
    auto type = parse_particle_type(*text);
    if (!type) {
      failure = "particle file " + shown + ": " + type.error();
      return;
    }
    // For example, "spark.ron" gives the name "spark". insert_or_assign points a repeated name at
    // the newest number, while the older record stays in types.
    std::string name = file_name.substr(0, file_name.size() - base::notation::kFileExtension.size());
    table.type_indices.insert_or_assign(std::move(name), static_cast<std::uint32_t>(table.types.size()));
    table.types.push_back(*type);
  });
  if (failure) return std::unexpected(std::move(*failure));
  return table;
}

// Equal bounds return early, which also avoids taking a modulo by zero. The arithmetic runs in 64
// bits, so bounds of INT32_MIN and INT32_MAX give a span of 2^32 - 1 without overflowing. Bounds
// of 10 and 20, in either order, give 10 to 19.
std::int32_t draw_lifetime(std::int32_t min_life, std::int32_t max_life, base::random::Rng& rng) {
  if (min_life == max_life) return min_life;
  const std::int64_t low = std::min(min_life, max_life);
  const std::uint64_t span = static_cast<std::uint64_t>(std::int64_t{std::max(min_life, max_life)} - low);
  return static_cast<std::int32_t>(low + static_cast<std::int64_t>(rng.next_u64() % span));
}

// Both life and initial_life start at the drawn value; only life is the one that counts down to
// mark a slot as empty.
Particle make_particle(const game::render::ParticleInfo& info, std::int32_t life, std::uint32_t type_index) {
  return Particle{.position = glm::vec4(info.position, 1.0f),
                  .velocity = glm::vec4(info.velocity, 0.0f),
                  .life = life,
                  .initial_life = life,
                  .type_index = type_index,
                  .pad = 0};
}

// The counter is decremented before the test. A batch with frames_left 2 survives two calls, going
// to 1 and then 0, and is freed on the third when it reaches -1.
void SlotPool::age() {
  std::erase_if(batches_, [this](ParticleBatch& batch) {
    if (--batch.frames_left >= 0) return false;
    allocator_.free_range(batch.range);
    return true;
  });
}

// A batch is recorded only after the allocation succeeds, so a failed reserve leaves both the
// allocator and the list unchanged.
std::optional<range_alloc::Range<std::uint64_t>> SlotPool::reserve(std::uint64_t count, std::int32_t frames_left) {
  auto range = allocator_.allocate_range(count);
  if (!range) return std::nullopt;
  batches_.push_back({*range, frames_left});
  return *range;
}

TextureId load_texture_or_stop(texture_store::TextureStore& store, const texture_store::Gpu& gpu, std::string_view name,
                               const game::material::MipmapVariant& mipmap) {
  auto id = store.load_texture(gpu, name, true, mipmap);
  if (!id) base::fatal(id.error());
  return *id;
}

gpu::ShaderModule load_pool_shader(const gpu::Context& gpu, const shader_builder::ShaderBuilder& builder,
                                   std::string_view name) {
  auto source = read_shader_source(builder, name);
  if (!source) {
    // An empty module fails validation like a shader error, so that a reload inside an error
    // scope keeps the old pipelines and start-up stops at the device's error handler.
    base::log::get(kLogTarget).error("{}", source.error());
    source = std::string{};
  }
  return shader_module(gpu, name, *source);
}

gpu::BindGroupLayout create_bind_group_layout(const gpu::Device& device) {
  const gpu::LayoutEntry entries[] = {
      {0, kDrawStages, gpu::StorageBufferBinding{true}},
      {1, kDrawStages, gpu::StorageBufferBinding{true}},
      {2, kAllStages, gpu::TextureBinding{}},
      {3, kAllStages, gpu::TextureBinding{}},
      {4, kAllStages, gpu::SamplerBinding{}},
      {5, kDrawStages, gpu::TextureBinding{WGPUTextureSampleType_Depth, WGPUTextureViewDimension_2D}},
  };
  return gpu::create_bind_group_layout(device, "particle_bind_group_layout", entries);
}

// The entry order and bindings must match create_bind_group_layout. The group is built again
// whenever the bound textures are replaced.
gpu::BindGroup create_bind_group(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                                 const gpu::Buffer& particle_buffer, const gpu::Buffer& type_buffer,
                                 const BindTextures& textures) {
  const gpu::BindGroupEntry entries[] = {
      {0, &particle_buffer}, {1, &type_buffer},       {2, &textures.palette},
      {3, &textures.sprites}, {4, &textures.sampler}, {5, &textures.depth},
  };
  return gpu::create_bind_group(device, "particle_bind_group", layout, entries);
}

// For colour the blend is src x srcAlpha + dst. A source of (1, 0.5, 0) with alpha 0.5 over a
// destination of 0.2 gives (0.7, 0.45, 0.2). Alpha is simply added.
WGPUBlendState additive_blend() {
  return {{WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_One},
          {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One}};
}

gpu::RenderPipeline create_pool_pipeline(const PipelineContext& context, const gpu::BindGroupLayout& layout,
                                         const shader_builder::ShaderBuilder& builder, const PoolPipelineDesc& desc) {
  const gpu::ShaderModule module = load_pool_shader(context.gpu, builder, desc.shader);
  // group0 goes at index 0 and the particle layout at index 1, matching the set_bind_group calls
  // in draw_pool.
  const gpu::BindGroupLayout* layouts[] = {&desc.group0, &layout};
  const gpu::PipelineLayout pipeline_layout = gpu::create_pipeline_layout(context.gpu.device, desc.layout_label, layouts);
  return gpu::create_render_pipeline(
      context.gpu.device,
      {.label = desc.label,
       .layout = &pipeline_layout,
       .module = &module,
       .vertex_entry = desc.vertex_entry,
       .fragment_entry = desc.fragment_entry,
       .buffers = {},
       .targets = desc.targets,
       .topology = WGPUPrimitiveTopology_TriangleList,
       .front_face = WGPUFrontFace_CCW,
       .cull_mode = WGPUCullMode_None,
       .depth = gpu::DepthState{WGPUTextureFormat_Depth32Float, desc.depth_write, WGPUCompareFunction_GreaterEqual}});
}

gpu::RenderPipeline create_pool_pipeline(const PipelineContext& context, const gpu::BindGroupLayout& layout,
                                         const shader_builder::ShaderBuilder& builder, std::string_view shader,
                                         const WGPUBlendState& blend) {
  // depth_write is false, so particles are tested against the scene's depth but do not hide one
  // another.
  const gpu::ColorTarget targets[] = {{WGPUTextureFormat_RGBA16Float, blend, WGPUColorWriteMask_All}};
  return create_pool_pipeline(context, layout, builder,
                              {.shader = shader,
                               .layout_label = "Particle Render Pipeline Layout",
                               .label = "Particle Render Pipeline",
                               .group0 = context.camera_layout,
                               .vertex_entry = "vs_main",
                               .fragment_entry = "fs_main",
                               .targets = targets,
                               .depth_write = false});
}

// The dispatch count is 50,000 + 128 = 50,128 invocations, which becomes 391 workgroups covering
// 50,048 threads. Plain 50,000 would give 390 workgroups, leaving 80 slots that are never updated.
void dispatch_update(const gpu::Context& gpu, const gpu::CommandEncoder* into,
                     const compute_pipeline::ComputePipeline& update, const gpu::Buffer& particles,
                     const gpu::Buffer& types, const gpu::Buffer& globals, const UpdateInputs& inputs) {
  using compute_pipeline::BindResource;
  const compute_pipeline::NamedResource resources[] = {
      {"particles", BindResource::buffer(particles)},
      {"particle_types", BindResource::buffer(types)},
      {"globals", BindResource::uniform_buffer(globals)},
      {"voxels", BindResource::texture_view(inputs.voxels)},
      {"noise", BindResource::texture_view(inputs.noise)},
      {"noise_sampler", BindResource::sampler(inputs.noise_sampler)},
  };
  // One workgroup more than the slots need: the dispatch drops the remainder of the division.
  const std::uint32_t groups = kPoolSlots + kUpdateWorkgroup;
  // When an encoder is given, the pass is recorded into it and the caller submits it; otherwise
  // the pass is submitted at once.
  if (into != nullptr)
    update.record(gpu.device, *into, nullptr, resources, groups, 1, 1);
  else
    update.dispatch(gpu, nullptr, resources, groups, 1, 1);
}

void draw_pool(const gpu::RenderPass& pass, std::string_view debug_group, const gpu::RenderPipeline& pipeline,
               const gpu::BindGroup& camera_group, const gpu::BindGroup& particle_group) {
  pass.push_debug_group(debug_group);
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, camera_group);
  pass.set_bind_group(1, particle_group);
  // Each slot is drawn as six vertices, with the slot count passed as the instance count. Slots
  // are drawn whether or not their life has run out.
  pass.draw(6, kPoolSlots);
  pass.pop_debug_group();
}

bool spawn_batch(const gpu::Queue& queue, const gpu::Buffer& pool_buffer, SlotPool& pool,
                 std::span<const Particle> records, std::int32_t frames_left, std::string_view log_target) {
  // An empty batch reserves nothing, since reserve needs at least one slot, and it still counts as
  // spawned.
  if (records.empty()) return true;
  const auto range = pool.reserve(records.size(), frames_left);
  if (!range) {
    base::log::get(log_target).error("Too many particles!");
    return false;
  }
  // Slot n starts at byte n x 48, so a range starting at slot 1,000 is written from byte 48,000.
  gpu::write_buffer(queue, pool_buffer, range->start * sizeof(Particle), std::as_bytes(records));
  return true;
}

ParticleRenderer ParticleRenderer::create(const PipelineContext& context,
                                          const shader_builder::ShaderBuilder& builder, const BindTextures& textures,
                                          std::filesystem::path type_folder) {
  const gpu::Device& device = context.gpu.device;
  ParticleRenderer r;
  // Only a pointer to the context's GPU is kept, and update_particle_types uses it. That GPU
  // context must therefore outlive the renderer.
  r.gpu_ = &context.gpu;
  r.type_folder_ = std::move(type_folder);
  r.particle_buffer_ =
      gpu::create_buffer(device, {"particles", kPoolBytes, kPoolUsage});
  r.type_buffer_ = gpu::create_buffer(device,
                                      {"particle_types", kTypeTableBytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst});
  r.globals_buffer_ =
      gpu::create_buffer(device, {"globals", sizeof(Globals), WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
  r.bind_group_layout_ = create_bind_group_layout(device);
  r.bind_group_ = create_bind_group(device, r.bind_group_layout_, r.particle_buffer_, r.type_buffer_, textures);
  r.render_pipeline_ = create_pool_pipeline(context, r.bind_group_layout_, builder, "particle", additive_blend());
  auto update = compute_pipeline::ComputePipeline::create(context, "particle_update", builder,
                                                          {{kUpdateWorkgroup, 1, 1}, false});
  if (!update) base::fatal(update.error());
  r.update_pipeline_.emplace(std::move(*update));
  // The type table is loaded last because its write needs gpu_ and type_buffer_, both set above.
  if (auto loaded = r.update_particle_types(); !loaded) base::fatal(loaded.error());
  return r;
}

std::expected<void, std::string> ParticleRenderer::update_particle_types() {
  auto table = load_particle_types(type_folder_);
  if (!table) return std::unexpected(std::move(table.error()));
  // The table is replaced only after a successful load. Just the loaded types are written, n x 48
  // bytes from offset 0.
  table_ = std::move(*table);
  gpu::write_buffer(gpu_->queue, type_buffer_, 0, std::as_bytes(std::span(table_.types)));
  return {};
}

std::optional<std::uint32_t> ParticleRenderer::type_number(std::string_view name) const {
  const auto it = table_.type_indices.find(std::string(name));
  if (it == table_.type_indices.end()) return std::nullopt;
  return it->second;
}

void ParticleRenderer::handle_frame_data(const gpu::Context& gpu,
                                         std::span<const game::render::NewParticles> batches,
                                         const glm::ivec3& gi_offset, float frame_counter,
                                         const UpdateInputs& inputs, const gpu::CommandEncoder* into) {
  const Globals globals = make_globals(gi_offset, frame_counter);
  gpu::write_buffer(gpu.queue, globals_buffer_, 0, std::as_bytes(std::span(&globals, 1)));
  // Ageing runs before new batches are reserved, so ranges freed in this step can be reused by
  // this step's batches.
  pool_.age();
  base::random::Rng& rng = base::random::thread_rng();
  for (const game::render::NewParticles& batch : batches) {
    // The type is looked up before the empty check, so even an empty batch of an unknown type is
    // logged.
    const std::optional<std::uint32_t> number = type_number(batch.particle_type);
    if (!number) {
      base::log::get(kLogTarget).error("Unknown particle type {}: the batch is dropped", batch.particle_type);
      continue;
    }
    if (batch.particles.empty()) continue;
    const ParticleType& type = table_.types[*number];
    scratch_.clear();
    std::int32_t longest = 0;
    for (const game::render::ParticleInfo& info : batch.particles) {
      const std::int32_t life = draw_lifetime(type.min_life, type.max_life, rng);
      // The first particle sets longest directly. The batch keeps its slots for as long as its
      // longest-lived particle.
      longest = scratch_.empty() ? life : std::max(longest, life);
      scratch_.push_back(make_particle(info, life, *number));
    }
    // The result is ignored because a failed batch has already been logged by spawn_batch and is
    // simply dropped.
    spawn_batch(gpu.queue, particle_buffer_, pool_, scratch_, longest, kLogTarget);
  }
  // The update pass runs every step, even when no batch was spawned, so existing particles keep
  // moving and ageing.
  dispatch_update(gpu, into, *update_pipeline_, particle_buffer_, type_buffer_, globals_buffer_, inputs);
}

void ParticleRenderer::draw(const gpu::RenderPass& pass, const gpu::BindGroup& camera_group) const {
  draw_pool(pass, "particles", render_pipeline_, camera_group, bind_group_);
}

void ParticleRenderer::reload_shaders(const PipelineContext& context, const shader_builder::ShaderBuilder& builder) {
  // The scope collects errors from both rebuilds. The new draw pipeline replaces the old one only
  // if the scope reports no error.
  gpu::push_validation_scope(context.gpu.device);
  gpu::RenderPipeline rebuilt =
      create_pool_pipeline(context, bind_group_layout_, builder, "particle", additive_blend());
  update_pipeline_->recreate(context, builder);
  if (auto error = gpu::pop_validation_scope(context.gpu))
    base::log::get(kLogTarget).error("Error recreating pipeline particle:{}", *error);
  else
    render_pipeline_ = std::move(rebuilt);
  // The type table is reloaded whether or not the pipelines were rebuilt successfully.
  if (auto loaded = update_particle_types(); !loaded)
    base::log::get(kLogTarget).error("{}; the particle types stay as they were", loaded.error());
}

void ParticleRenderer::rebuild_bind_group(const gpu::Device& device, const BindTextures& textures) {
  // The layout and both buffers are reused; only the textures passed in are new.
  bind_group_ = create_bind_group(device, bind_group_layout_, particle_buffer_, type_buffer_, textures);
}

}  // namespace app::render::particles
