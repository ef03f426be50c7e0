// app/render/gpu_shader.hpp
// The gpu module's shader side: WGSL shader modules, validation error scopes, pipeline layouts,
// render and compute pipelines, bind groups and compute passes. Callers describe pipelines in
// the plain structs below; the WebGPU calls stay in gpu_shader.cpp. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/render/gpu.hpp"

namespace app::render::gpu {

using ShaderModule = detail::Object<WGPUShaderModule, wgpuShaderModuleRelease>;
using PipelineLayout = detail::Object<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using RenderPipeline = detail::Object<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using ComputePipeline = detail::Object<WGPUComputePipeline, wgpuComputePipelineRelease>;

// A WGSL shader module. Errors in the source are validation errors of the device: inside an
// error scope they land there, outside one they reach the device's uncaptured-error handler.
ShaderModule create_shader_module(const Device& device, std::string_view label, std::string_view wgsl);

// Opens a scope that catches validation errors of everything created until it is closed.
void push_validation_scope(const Device& device);
// Closes the innermost scope and waits for its result: the error's text, or nothing.
std::optional<std::string> pop_validation_scope(const Context& gpu);

PipelineLayout create_pipeline_layout(const Device& device, std::string_view label,
                                      std::span<const BindGroupLayout* const> layouts);

// A compute pipeline with the default compilation options (no overridable constants).
ComputePipeline create_compute_pipeline(const Device& device, std::string_view label, const PipelineLayout& layout,
                                        const ShaderModule& module, std::string_view entry_point);

struct VertexAttribute {
  WGPUVertexFormat format = WGPUVertexFormat_Float32x4;
  std::uint64_t offset = 0;
  std::uint32_t location = 0;
};
struct VertexBufferLayout {
  std::uint64_t stride = 0;
  WGPUVertexStepMode step_mode = WGPUVertexStepMode_Vertex;
  std::span<const VertexAttribute> attributes;
};
struct ColorTarget {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  std::optional<WGPUBlendState> blend;  // none: the output replaces the target
  WGPUColorWriteMask write_mask = WGPUColorWriteMask_All;
};
struct DepthState {
  WGPUTextureFormat format = WGPUTextureFormat_Depth32Float;
  bool write = false;
  WGPUCompareFunction compare = WGPUCompareFunction_Always;
};
// One render pipeline: single-sampled with all samples on, no stencil and no depth bias.
struct RenderPipelineDesc {
  std::string_view label;
  const PipelineLayout* layout = nullptr;
  const ShaderModule* module = nullptr;
  std::string_view vertex_entry;
  std::string_view fragment_entry;  // no fragment stage when empty
  std::span<const VertexBufferLayout> buffers;
  std::span<const ColorTarget> targets;
  WGPUPrimitiveTopology topology = WGPUPrimitiveTopology_TriangleList;
  WGPUFrontFace front_face = WGPUFrontFace_CCW;
  WGPUCullMode cull_mode = WGPUCullMode_None;
  std::optional<DepthState> depth;
};
RenderPipeline create_render_pipeline(const Device& device, const RenderPipelineDesc& desc);

// One resource of a bind group: a whole buffer, a texture view or a sampler, none owned here.
struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::variant<const Buffer*, const TextureView*, const Sampler*> resource;
};
BindGroup create_bind_group(const Device& device, std::string_view label, const BindGroupLayout& layout,
                            std::span<const BindGroupEntry> entries);

// Records one compute pass labelled `label` into `encoder` that runs `pipeline` over `groups`
// (bound at their index, without dynamic offsets) with `x` × `y` × `z` workgroups.
void record_compute_pass(const CommandEncoder& encoder, std::string_view label, const ComputePipeline& pipeline,
                         std::span<const BindGroup* const> groups, std::uint32_t x, std::uint32_t y, std::uint32_t z);

}  // namespace app::render::gpu
