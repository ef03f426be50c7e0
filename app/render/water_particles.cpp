/*
 * Runs the water particle pool on the GPU. create() allocates the pool buffer and builds a bind
 * group and three pipelines against the shared particle renderer's layout and type buffer.
 * handle_frame_data() ages the pool, uploads new batches and records the update dispatch. draw()
 * and draw_shadow() issue the same pool draw with different pipelines and camera groups.
 * reload_shaders() leaves the bind group untouched; rebuild_bind_group() replaces it using the
 * same buffers.
 */
#include "app/render/water_particles.hpp"

#include <cmath>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"

namespace app::render::water_particles {
namespace {

constexpr std::string_view kLogTarget = "main::render::water_particles";
// Byte size of the pool buffer, one Particle per slot, with the product computed in 64 bits.
constexpr std::uint64_t kPoolBytes = std::uint64_t{particles::kPoolSlots} * sizeof(particles::Particle);

}  // namespace

// Each factor is its own float statement, so rounding follows exactly this order. Height 10 gives
// 22, 7.04, about 0.7184, 0.8476 and 50.85, returned as 50 steps; height 0 gives 0.
std::int32_t lifetime(std::uint32_t height) {
  float t = static_cast<float>(height);
  t *= 2.2f;
  t *= 0.32f;
  t /= 9.8f;
  t = std::sqrt(t);
  t *= 60.0f;
  return base::saturating_cast<std::int32_t>(t);
}

WGPUBlendState alpha_blend() {
  return {{WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
          {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One}};
}

// Uses the same pool pipeline builder as the draw pipeline, but binds the depth camera layout as
// group 0 and has no colour targets, so only depth is written.
gpu::RenderPipeline create_shadow_pipeline(const PipelineContext& context, const gpu::BindGroupLayout& layout,
                                           const shader_builder::ShaderBuilder& builder) {
  return particles::create_pool_pipeline(context, layout, builder,
                                         {.shader = "water_particle",
                                          .layout_label = "Particle Shadow Pipeline Layout",
                                          .label = "Particle Shadow Pipeline",
                                          .group0 = context.depth_camera_layout,
                                          .vertex_entry = "vs_depth",
                                          .fragment_entry = "fs_depth",
                                          .targets = {},
                                          .depth_write = true});
}

ParticleRenderer ParticleRenderer::create(const PipelineContext& context,
                                          const particles::ParticleRenderer& particles,
                                          const shader_builder::ShaderBuilder& builder,
                                          const particles::BindTextures& textures) {
  const gpu::Device& device = context.gpu.device;
  ParticleRenderer r;
  // The buffer must exist before the bind group below, which binds it together with the shared
  // type buffer.
  r.particle_buffer_ =
      gpu::create_buffer(device, {"water_particles", kPoolBytes, particles::kPoolUsage});
  r.bind_group_ = particles::create_bind_group(device, particles.bind_group_layout(), r.particle_buffer_,
                                               particles.type_buffer(), textures);
  r.render_pipeline_ =
      particles::create_pool_pipeline(context, particles.bind_group_layout(), builder, "water_particle", alpha_blend());
  r.shadow_pipeline_ = create_shadow_pipeline(context, particles.bind_group_layout(), builder);
  // The update shader is dispatched in workgroups of particles::kUpdateWorkgroup along x.
  auto update = compute_pipeline::ComputePipeline::create(context, "particle_update", builder,
                                                          {{particles::kUpdateWorkgroup, 1, 1}, false});
  if (!update) base::fatal(update.error());
  // r starts default-constructed, so the compute pipeline is placed into the optional once create
  // has succeeded.
  r.update_pipeline_.emplace(std::move(*update));
  return r;
}

void ParticleRenderer::handle_frame_data(const gpu::Context& gpu, const particles::ParticleRenderer& particles,
                                         std::span<const std::pair<std::uint32_t, game::render::NewParticles>> batches,
                                         const particles::UpdateInputs& inputs, const gpu::CommandEncoder* into) {
  // The pool is aged once per call, before any of this frame's batches are spawned.
  pool_.age();
  for (const auto& [height, batch] : batches) {
    const std::int32_t life = lifetime(height);
    const std::optional<std::uint32_t> number = particles.type_number(batch.particle_type);
    if (!number) {
      base::log::get(kLogTarget).error("Unknown particle type {}: the batch is dropped", batch.particle_type);
      continue;
    }
    // The type check comes first, so an empty batch of an unknown type is still logged.
    if (batch.particles.empty()) continue;
    // scratch_ is cleared rather than recreated, so its capacity carries over between batches and
    // frames.
    scratch_.clear();
    for (const game::render::ParticleInfo& info : batch.particles)
      scratch_.push_back(particles::make_particle(info, life, *number));
    // One upload per non-empty batch, with every particle in it given the same lifetime.
    particles::spawn_batch(gpu.queue, particle_buffer_, pool_, scratch_, life, kLogTarget);
  }
  // The update dispatch runs on every call, including when no batch arrived.
  particles::dispatch_update(gpu, into, *update_pipeline_, particle_buffer_, particles.type_buffer(),
                             particles.globals_buffer(), inputs);
}

void ParticleRenderer::draw(const gpu::RenderPass& pass, const gpu::BindGroup& camera_group) const {
  particles::draw_pool(pass, "water_particles", render_pipeline_, camera_group, bind_group_);
}

void ParticleRenderer::draw_shadow(const gpu::RenderPass& pass, const gpu::BindGroup& depth_camera_group) const {
  particles::draw_pool(pass, "water_particles", shadow_pipeline_, depth_camera_group, bind_group_);
}

void ParticleRenderer::reload_shaders(const PipelineContext& context, const particles::ParticleRenderer& particles,
                                      const shader_builder::ShaderBuilder& builder) {
  // The scope gathers validation errors from building both render pipelines and recreating the
  // update pipeline. The new render and shadow pipelines replace the old ones only when it reports
  // none.
  gpu::push_validation_scope(context.gpu.device);
  gpu::RenderPipeline render = particles::create_pool_pipeline(context, particles.bind_group_layout(), builder,
                                                               "water_particle", alpha_blend());
  gpu::RenderPipeline shadow = create_shadow_pipeline(context, particles.bind_group_layout(), builder);
  update_pipeline_->recreate(context, builder);
  if (auto error = gpu::pop_validation_scope(context.gpu)) {
    base::log::get(kLogTarget).error("Error recreating pipeline particle:{}", *error);
    return;
  }
  render_pipeline_ = std::move(render);
  shadow_pipeline_ = std::move(shadow);
}

void ParticleRenderer::rebuild_bind_group(const gpu::Device& device, const particles::ParticleRenderer& particles,
                                          const particles::BindTextures& textures) {
  // Rebuilt over the same pool buffer and the shared type buffer, with the layout and textures
  // taken as they are now.
  bind_group_ = particles::create_bind_group(device, particles.bind_group_layout(), particle_buffer_,
                                             particles.type_buffer(), textures);
}

}  // namespace app::render::water_particles
