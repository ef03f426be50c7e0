// app/render/pipeline.hpp
// Shader loading and the material pipelines: each material names a pipeline entry built from a
// WGSL shader under data/shaders, with its colour pipeline, optional depth-only (shadow)
// pipeline and optional voxelize pipeline, and the material bind group layout (group 1) read
// from the shader. The renderer owns the map of entries; the shader-reload key rebuilds them
// all, keeping an entry whose rebuild fails. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/shader_builder.hpp"

namespace app::render {

struct Renderer;

// The folder of the shaders, relative to the working directory.
inline constexpr std::string_view kShaderFolder = "data/shaders";

// Blending over the target: colour source × source alpha + destination × (1 − source alpha),
// alpha source + destination × (1 − source alpha).
inline constexpr WGPUBlendState kAlphaBlending = {
    {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
    {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha},
};

// "data/shaders/" + name + ".wgsl".
std::string shader_path(std::string_view name);

// The text of the shader `name` with its includes expanded; the error names the file.
std::expected<std::string, std::string> read_shader_source(const shader_builder::ShaderBuilder& builder,
                                                           std::string_view name);

// The module of the shader `name` from its expanded text, labelled with its file, so that the
// device's messages about it (a WGSL error, say) name the file.
gpu::ShaderModule shader_module(const gpu::Context& gpu, std::string_view name, std::string_view source);

// A shader module with the derived layout of one of its bind groups.
struct ShaderReflection {
  gpu::ShaderModule module;
  std::unordered_map<std::string, std::uint32_t> bindings;  // variable name → binding number
  gpu::BindGroupLayout bind_group_layout;                   // labelled with the shader name
};

// Loads a shader and derives the layout of bind group `group`, visible to the compute stage
// alone when `compute`. Every failure is returned: the unreadable file or unknown include or
// the parse or reflection error (each with the file named), or the validation error of the
// module or layout, in which case neither is kept.
std::expected<ShaderReflection, std::string> load_shader_reflection(const gpu::Context& gpu,
                                                                    const shader_builder::ShaderBuilder& builder,
                                                                    std::string_view name, bool compute,
                                                                    std::uint8_t group);

// The renderer's objects that pipelines are built against.
struct PipelineContext {
  const gpu::Context& gpu;
  const gpu::BindGroupLayout& camera_layout;        // group 0 of colour, voxelize and compute pipelines
  const gpu::BindGroupLayout& depth_camera_layout;  // group 0 of shadow pipelines
};
PipelineContext pipeline_context(const Renderer& renderer);

namespace pipeline {

// The description of one material pipeline.
struct PipelineSettings {
  std::string shader;  // file name under data/shaders without ".wgsl"
  WGPUTextureFormat color_format = WGPUTextureFormat_RGBA16Float;
  bool two_sided = false;          // no face culling
  bool transparent = false;        // alpha blending, depth test GreaterEqual, no shadow pipeline
  bool lines = false;              // line list instead of triangle list (colour pipeline only)
  bool casts_shadow = false;       // drawn into the shadow maps
  bool alpha_blend = false;        // alpha blending alone
  bool no_vertex_buffers = false;  // the shader reads its vertices from its own storage buffers
  bool separate_pass = false;      // drawn from a list of its own, never into the shadow maps
  bool voxelize = false;           // a voxelize pipeline is built
};

// One entry of the pipeline map.
struct Pipeline {
  // Builds the pipelines of one material inside a validation error scope. The error is the
  // shader loader's or the GPU library's text; nothing built is kept on failure.
  static std::expected<Pipeline, std::string> create(const PipelineContext& context,
                                                     const shader_builder::ShaderBuilder& builder,
                                                     PipelineSettings settings);

  PipelineSettings settings;                                // kept to rebuild the entry
  gpu::RenderPipeline render_pipeline;                      // "Render Pipeline"
  std::unordered_map<std::string, std::uint32_t> bindings;  // group 1: variable name → binding
  gpu::BindGroupLayout bind_group_layout;                   // group 1
  std::optional<gpu::RenderPipeline> shadow_pipeline;       // "Shadow Render Pipeline", unless transparent
  std::optional<gpu::RenderPipeline> voxelize_pipeline;     // "Voxelize Pipeline", when voxelize
};

// The renderer's pipelines by material pipeline name.
class PipelineMap {
 public:
  // Builds from a copy of `settings` and registers the entry under `name`, replacing an older
  // one. A failure is logged ("Error creating pipeline NAME:ERROR", target main::render) and
  // leaves the map as it was.
  void create_pipeline(const PipelineContext& context, std::string_view name,
                       const shader_builder::ShaderBuilder& builder, const PipelineSettings& settings);

  // Rebuilds every entry from its stored settings ("Recreating NAME" each); an entry whose
  // rebuild fails is logged as above and stays in use.
  void reload_pipelines(const PipelineContext& context, const shader_builder::ShaderBuilder& builder);

  const Pipeline* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Pipeline> entries_;
};

}  // namespace pipeline

// The same on the renderer's own map and objects.
void create_pipeline(Renderer& renderer, std::string_view name, const shader_builder::ShaderBuilder& builder,
                     const pipeline::PipelineSettings& settings);
void reload_pipelines(Renderer& renderer, const shader_builder::ShaderBuilder& builder);

}  // namespace app::render
