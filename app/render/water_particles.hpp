// app/render/water_particles.hpp
// The second particle pool: falling water. Its particles' lifetime follows from the height
// they fall rather than from their type, they are drawn with alpha blending and colour and
// normal textures of their own, and they are drawn into every shadow cascade. The type table,
// the globals and the bind group layout are those of the particle renderer. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "app/render/particles.hpp"

namespace app::render::water_particles {

// The lifetime in update steps of water falling `height` voxels: 60 · sqrt(h · 2.2 · 0.32 / 9.8),
// in single precision, truncated, saturating at the i32 maximum.
std::int32_t lifetime(std::uint32_t height);

// The water particles' blend: ordinary alpha blending of the colour, alpha added.
WGPUBlendState alpha_blend();

class ParticleRenderer {
 public:
  // Its pool buffer, bind group, draw, shadow and update pipelines over the particle renderer's
  // layout and type table. A failing pipeline is fatal.
  static ParticleRenderer create(const PipelineContext& context, const particles::ParticleRenderer& particles,
                                 const shader_builder::ShaderBuilder& builder, const particles::BindTextures& textures);

  // One frame step, after the particle renderer's (whose globals it reads): ageing, the new
  // batches (each with its fall height), the update pass. A batch of an unknown type is logged
  // and skipped. The update pass is recorded into `into` when it is given, else submitted at
  // once.
  void handle_frame_data(const gpu::Context& gpu, const particles::ParticleRenderer& particles,
                         std::span<const std::pair<std::uint32_t, game::render::NewParticles>> batches,
                         const particles::UpdateInputs& inputs, const gpu::CommandEncoder* into = nullptr);

  void draw(const gpu::RenderPass& pass, const gpu::BindGroup& camera_group) const;
  // Into one shadow cascade's depth-only pass.
  void draw_shadow(const gpu::RenderPass& pass, const gpu::BindGroup& depth_camera_group) const;

  // Rebuilds the three pipelines; on a failure the old ones stay and the error is logged.
  void reload_shaders(const PipelineContext& context, const particles::ParticleRenderer& particles,
                      const shader_builder::ShaderBuilder& builder);

  void rebuild_bind_group(const gpu::Device& device, const particles::ParticleRenderer& particles,
                          const particles::BindTextures& textures);

  const gpu::Buffer& particle_buffer() const { return particle_buffer_; }
  const particles::SlotPool& pool() const { return pool_; }
  const gpu::RenderPipeline& render_pipeline() const { return render_pipeline_; }
  const gpu::RenderPipeline& shadow_pipeline() const { return shadow_pipeline_; }
  const gpu::BindGroup& bind_group() const { return bind_group_; }

 private:
  ParticleRenderer() = default;

  gpu::Buffer particle_buffer_;  // "water_particles"
  std::optional<compute_pipeline::ComputePipeline> update_pipeline_;
  particles::SlotPool pool_;
  gpu::BindGroup bind_group_;
  gpu::RenderPipeline render_pipeline_;
  gpu::RenderPipeline shadow_pipeline_;
  std::vector<particles::Particle> scratch_;
};

// The depth-only pipeline "Particle Shadow Pipeline": vs_depth and fs_depth of "water_particle",
// depth writes on, test greater-or-equal.
gpu::RenderPipeline create_shadow_pipeline(const PipelineContext& context, const gpu::BindGroupLayout& layout,
                                           const shader_builder::ShaderBuilder& builder);

}  // namespace app::render::water_particles
