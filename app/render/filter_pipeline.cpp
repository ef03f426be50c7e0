/*
 * Builds and draws full-screen filters. `create` reads the shader, reflects group 1 and then group
 * 0 into two layouts and two name maps, binds group 0 once over the renderer's shared resources,
 * and joins both layouts into a pipeline layout before building the render pipeline.
 * `recreate_pipeline` reuses that pipeline layout and only swaps the pipeline. `draw` turns named
 * resources into group 1 through `bind_entries` and the per-filter `BindGroupCache`, then records
 * one pass into the caller's encoder.
 */
#include "app/render/filter_pipeline.hpp"

#include "app/render/gpu_pass.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/wgsl_reflection.hpp"
#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace app::render::filter_pipeline {
namespace {

constexpr std::string_view kLogTarget = "main::render::filter_pipeline";

// Every component here uses addition, so the result is source × `source` + target × `destination`.
WGPUBlendComponent component(WGPUBlendFactor source, WGPUBlendFactor destination) {
  return {WGPUBlendOperation_Add, source, destination};
}

// Fatal on failure, with the message "Reflecting NAME: ERROR".
wgsl_reflection::BindGroupReflection reflect(const std::string& source, const std::string& name,
                                             std::uint32_t group) {
  auto reflection = wgsl_reflection::bind_group_layout_from_source(source, false, group);
  if (!reflection) base::fatal("Reflecting " + name + ": " + reflection.error());
  return std::move(*reflection);
}

}  // namespace

// Returns the colour component first, then the alpha. Example for Alpha with a source alpha of
// 0.25: colour = 0.25 × src + 0.75 × dst, and alpha = src_a + 0.75 × dst_a.
WGPUBlendState blend_state(FilterBlend mode) {
  switch (mode) {
    case FilterBlend::Constant:
      return {component(WGPUBlendFactor_Constant, WGPUBlendFactor_OneMinusConstant),
              component(WGPUBlendFactor_Constant, WGPUBlendFactor_OneMinusConstant)};
    case FilterBlend::Additive:
      return {component(WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_One),
              component(WGPUBlendFactor_One, WGPUBlendFactor_Zero)};
    case FilterBlend::Alpha:
      return {component(WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha),
              component(WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha)};
    case FilterBlend::Replace:
      break;
  }
  // Replace breaks out of the switch to reach this line, and so does any value outside the enum.
  // Both get one/zero, which writes the source unchanged.
  return {component(WGPUBlendFactor_One, WGPUBlendFactor_Zero), component(WGPUBlendFactor_One, WGPUBlendFactor_Zero)};
}

gpu::RenderPipelineDesc fullscreen_pipeline_desc(std::string_view label, const gpu::PipelineLayout& layout,
                                                 const gpu::ShaderModule& module, const gpu::ColorTarget& target) {
  return {.label = label,
          .layout = &layout,
          .module = &module,
          .vertex_entry = "vs_main",
          .fragment_entry = "fs_main",
          .buffers = {},
          .targets = {&target, 1},
          .topology = WGPUPrimitiveTopology_TriangleList,
          .front_face = WGPUFrontFace_CCW,
          .cull_mode = WGPUCullMode_None,
          .depth = std::nullopt};
}

FilterPipeline FilterPipeline::create(const Renderer& renderer, std::string name,
                                      const shader_builder::ShaderBuilder& builder, FilterBlend blend,
                                      WGPUTextureFormat target_format) {
  const std::string path = shader_path(name);
  auto text = base::read_text_file(path);
  if (!text) base::fatal("Reading " + path + ": " + text.error());
  auto source = builder.resolve_includes(*text);
  if (!source) base::fatal(path + ": " + source.error());

  const gpu::Device& device = renderer.gpu.device;
  const std::string label = name + " bind group layout";
  FilterPipeline out;
  // Each reflection has a matching name map, and the maps must stay paired with their layouts,
  // because `bind_entries` and `common_bind_group` look up binding numbers in them.
  wgsl_reflection::BindGroupReflection own = reflect(*source, name, 1);
  out.bind_group_layout_ = gpu::create_bind_group_layout(device, label, own.entries);
  out.binding_names_ = std::move(own.names);
  wgsl_reflection::BindGroupReflection common = reflect(*source, name, 0);
  out.common_bind_group_layout_ = gpu::create_bind_group_layout(device, label, common.entries);
  out.common_binding_names_ = std::move(common.names);
  // Needs the group-0 layout and names that were set just above.
  out.common_bind_group = renderer.common_bind_group(out.common_binding_names_, out.common_bind_group_layout_);
  // The array position is the group index. `draw` binds the common group at 0 and the per-draw
  // group at 1, so swapping these two would mismatch both groups.
  const gpu::BindGroupLayout* layouts[] = {&out.common_bind_group_layout_, &out.bind_group_layout_};
  out.pipeline_layout_ = gpu::create_pipeline_layout(device, "Compute Pipeline Layout", layouts);
  // The shader is read a second time by name inside `create_pipeline`. `name` is moved into
  // `name_` only after this call, because both this call and `reflect` still use it.
  auto pipeline = create_pipeline(renderer, builder, name, target_format, blend, out.pipeline_layout_);
  // No blank follows the colon, which matches the message `create_pipeline` logs.
  if (!pipeline) base::fatal("Error creating pipeline " + name + ":" + pipeline.error());
  out.pipeline_ = std::move(*pipeline);
  out.name_ = std::move(name);
  out.blend_mode_ = blend;
  out.target_format_ = target_format;
  return out;
}

std::expected<gpu::RenderPipeline, std::string> FilterPipeline::create_pipeline(
    const Renderer& renderer, const shader_builder::ShaderBuilder& builder, const std::string& name,
    WGPUTextureFormat target_format, FilterBlend blend, const gpu::PipelineLayout& layout) {
  auto source = read_shader_source(builder, name);
  if (!source) {
    base::log::get(kLogTarget).error("Error creating pipeline {}:{}", name, source.error());
    // This return comes before the validation scope is pushed, so no pop is owed on this path.
    return std::unexpected(std::move(source.error()));
  }
  // Errors from both the shader module and the pipeline go into this scope. Every path after the
  // push reaches the pop below.
  gpu::push_validation_scope(renderer.gpu.device);
  const gpu::ShaderModule module = shader_module(renderer.gpu, name, *source);
  const gpu::ColorTarget target{target_format, blend_state(blend), WGPUColorWriteMask_All};
  gpu::RenderPipeline pipeline =
      gpu::create_render_pipeline(renderer.gpu.device, fullscreen_pipeline_desc(name, layout, module, target));
  // On error, the half-built pipeline is dropped and only the text is returned.
  if (auto error = gpu::pop_validation_scope(renderer.gpu)) {
    base::log::get(kLogTarget).error("Error creating pipeline {}:{}", name, *error);
    return std::unexpected(std::move(*error));
  }
  return pipeline;
}

// Keeps the layout from `create`, so a shader whose bindings changed fails validation and the old
// pipeline stays. A failure is logged twice: once by `create_pipeline` and once here.
void FilterPipeline::recreate_pipeline(const Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  auto pipeline = create_pipeline(renderer, builder, name_, target_format_, blend_mode_, pipeline_layout_);
  if (!pipeline) {
    base::log::get(kLogTarget).error("Error loading shader {}:{}", name_, pipeline.error());
    return;
  }
  pipeline_ = std::move(*pipeline);
}

void FilterPipeline::rebuild_common_bind_group(const Renderer& renderer) {
  // The layout and names stay as reflected in `create`; only the group built over them is
  // replaced.
  common_bind_group = renderer.common_bind_group(common_binding_names_, common_bind_group_layout_);
}

void FilterPipeline::draw(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                          std::span<const compute_pipeline::NamedResource> resources,
                          const texture::Texture& target) const {
  // Used by `bind_entries`, which fills the stack array for up to ten entries and the vector
  // beyond that. The returned span points into whichever one it used.
  std::array<gpu::BindGroupEntry, 10> inline_entries;
  std::vector<gpu::BindGroupEntry> heap_entries;
  const auto entries = compute_pipeline::bind_entries(binding_names_, name_, resources, inline_entries, heap_entries);
  // For more than ten entries the group is built here. It must outlive the `set_bind_group` call
  // below, which is why it sits in this scope.
  gpu::BindGroup uncached;
  const gpu::BindGroup& group = bind_groups_.get(device, bind_group_layout_, entries, uncached);
  // Replace clears the target to opaque red before drawing. The other modes load it, so blending
  // sees the existing content.
  gpu::RenderPassEncoder pass_encoder =
      blend_mode_ == FilterBlend::Replace ? gpu::begin_clear_pass(encoder, target.view, {1.0, 0.0, 0.0, 1.0}, name_)
                                          : gpu::begin_load_pass(encoder, target.view, name_);
  const gpu::RenderPass pass(pass_encoder.get());
  // Only the Constant mode reads the blend constant, and the same value goes to all four channels.
  // Example: 0.3 gives 0.3 × src + 0.7 × dst.
  if (blend_mode_ == FilterBlend::Constant) {
    const double c = static_cast<double>(blend_constant);
    pass.set_blend_constant({c, c, c, c});
  }
  pass.set_pipeline(pipeline_);
  pass.set_bind_group(0, common_bind_group);
  pass.set_bind_group(1, group);
  // Three vertices and one instance: a single triangle that the vertex shader builds from the
  // vertex index.
  pass.draw(3, 1);
  gpu::end_pass(std::move(pass_encoder));
}

}  // namespace app::render::filter_pipeline
