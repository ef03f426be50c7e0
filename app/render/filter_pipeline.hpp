// app/render/filter_pipeline.hpp
// A full-screen filter: one WGSL file with "vs_main" and "fs_main" drawn as a single triangle
// into one colour target. Its two bind groups are read from the source: group 0 names the
// renderer's shared resources and is bound once (rebuilt after a window resize), group 1 takes
// resources by name at each draw. Draws record into the caller's encoder. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "app/render/common_bind_group.hpp"
#include "app/render/compute_pipeline.hpp"
#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture.hpp"

namespace app::render::filter_pipeline {

// How a filter's output meets the target's content.
enum class FilterBlend : std::uint32_t {
  Constant = 0,  // colour and alpha: constant, one minus constant; the target is kept
  Additive = 1,  // colour: source alpha, one; alpha: one, zero; the target is kept
  Alpha = 2,     // colour: source alpha, one minus source alpha; alpha: one, one minus source alpha; kept
  Replace = 3,   // one, zero; the target is cleared to opaque red first
};

WGPUBlendState blend_state(FilterBlend mode);

// A full-screen pipeline: "vs_main" without vertex buffers makes one triangle from the vertex
// index, "fs_main" draws into one `target`; no culling, no depth. `target` must outlive the
// description.
gpu::RenderPipelineDesc fullscreen_pipeline_desc(std::string_view label, const gpu::PipelineLayout& layout,
                                                 const gpu::ShaderModule& module, const gpu::ColorTarget& target);

class FilterPipeline {
 public:
  // Reads data/shaders/NAME.wgsl, derives both groups, binds group 0 to the renderer's shared
  // resources and builds the pipeline. Every failure is fatal.
  static FilterPipeline create(const Renderer& renderer, std::string name,
                               const shader_builder::ShaderBuilder& builder, FilterBlend blend,
                               WGPUTextureFormat target_format);

  // The render pipeline of the shader over `layout`, built inside a validation scope; an error
  // (an unreadable file or unknown include, naming the file, or the device's validation error)
  // is logged ("Error creating pipeline NAME:ERROR") and returned.
  static std::expected<gpu::RenderPipeline, std::string> create_pipeline(const Renderer& renderer,
                                                                         const shader_builder::ShaderBuilder& builder,
                                                                         const std::string& name,
                                                                         WGPUTextureFormat target_format,
                                                                         FilterBlend blend,
                                                                         const gpu::PipelineLayout& layout);

  // Shader reload: the pipeline built again from the file, or the old one kept (logged as
  // "Error loading shader NAME:ERROR"). The bindings stay as they were.
  void recreate_pipeline(const Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // Group 0 again over the renderer's current shared resources (after a window resize).
  void rebuild_common_bind_group(const Renderer& renderer);

  // Records one pass labelled with the filter's name into `encoder`: group 1 from `resources`
  // (a name the shader does not declare is fatal), then one triangle into `target`. Not
  // submitted.
  void draw(const gpu::Device& device, const gpu::CommandEncoder& encoder,
            std::span<const compute_pipeline::NamedResource> resources, const texture::Texture& target) const;

  const std::string& name() const { return name_; }
  const gpu::RenderPipeline& pipeline() const { return pipeline_; }
  FilterBlend blend_mode() const { return blend_mode_; }
  const BindingNames& binding_names() const { return binding_names_; }
  const BindingNames& common_binding_names() const { return common_binding_names_; }

  float blend_constant = 0.0f;  // the Constant mode's factor; no filter uses that mode yet
  gpu::BindGroup common_bind_group;  // group 0

 private:
  std::string name_;
  FilterBlend blend_mode_ = FilterBlend::Replace;
  WGPUTextureFormat target_format_ = WGPUTextureFormat_Undefined;
  gpu::RenderPipeline pipeline_;
  gpu::BindGroupLayout bind_group_layout_;         // group 1, "NAME bind group layout"
  gpu::BindGroupLayout common_bind_group_layout_;  // group 0, the same label
  BindingNames common_binding_names_;
  BindingNames binding_names_;
  gpu::PipelineLayout pipeline_layout_;  // "Compute Pipeline Layout"
  mutable compute_pipeline::BindGroupCache bind_groups_;  // of group 1
};

}  // namespace app::render::filter_pipeline
