/*
 * Loads WGSL shaders with their includes expanded, reflects one bind group's layout from the
 * source, and builds each material's render pipelines into a map keyed by name. Data flows from
 * read_shader_source to load_shader_reflection, which creates the module and layout inside one
 * validation scope. Pipeline::create adds the pipeline layouts and pipelines inside a second
 * scope. PipelineMap stores the results and can rebuild them all from their kept settings. The
 * renderer-level functions build a fresh PipelineContext from the renderer on every call.
 */
#include "app/render/pipeline.hpp"

#include <array>
#include <utility>
#include <vector>

#include "app/render/renderer.hpp"
#include "app/render/wgsl_reflection.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace app::render {
namespace {

// Slot 0: the 56-byte scene vertex; slot 1: the 80-byte instance record.
constexpr gpu::VertexAttribute kVertexAttributes[] = {
    {WGPUVertexFormat_Float32x3, 0, 0}, {WGPUVertexFormat_Float32x3, 12, 1}, {WGPUVertexFormat_Float32x2, 24, 2},
    {WGPUVertexFormat_Unorm8x4, 32, 3}, {WGPUVertexFormat_Unorm8x4, 36, 4},  {WGPUVertexFormat_Float32x4, 40, 5},
};
// Five Float32x4 attributes at 16-byte steps fill the 80-byte instance stride (5 × 16 = 80). Their
// locations 6–10 continue after the vertex attributes' 0–5, so the two slots never share a
// location. The vertex slot's last attribute starts at 40 and is 16 bytes long, so it ends at the
// 56-byte stride.
constexpr gpu::VertexAttribute kInstanceAttributes[] = {
    {WGPUVertexFormat_Float32x4, 0, 6},  {WGPUVertexFormat_Float32x4, 16, 7},  {WGPUVertexFormat_Float32x4, 32, 8},
    {WGPUVertexFormat_Float32x4, 48, 9}, {WGPUVertexFormat_Float32x4, 64, 10},
};
// Slot 0 advances per vertex and slot 1 per instance; the order here is the buffer slot order at
// draw time.
constexpr std::array<gpu::VertexBufferLayout, 2> kVertexBuffers = {{
    {56, WGPUVertexStepMode_Vertex, kVertexAttributes},
    {80, WGPUVertexStepMode_Instance, kInstanceAttributes},
}};

}  // namespace

std::string shader_path(std::string_view name) {
  // For example, the name "sky" gives "data/shaders/sky.wgsl".
  return std::string(kShaderFolder) + "/" + std::string(name) + ".wgsl";
}

std::expected<std::string, std::string> read_shader_source(const shader_builder::ShaderBuilder& builder,
                                                           std::string_view name) {
  const std::string path = shader_path(name);
  auto text = base::read_text_file(path);
  // Both failure paths prefix the path, so a read error and an include error both name the file.
  if (!text) return std::unexpected("file " + path + ": " + text.error());
  auto expanded = builder.resolve_includes(*text);
  if (!expanded) return std::unexpected("file " + path + ": " + expanded.error());
  return std::move(*expanded);
}

gpu::ShaderModule shader_module(const gpu::Context& gpu, std::string_view name, std::string_view source) {
  return gpu::create_shader_module(gpu.device, shader_path(name), source);
}

std::expected<ShaderReflection, std::string> load_shader_reflection(const gpu::Context& gpu,
                                                                    const shader_builder::ShaderBuilder& builder,
                                                                    std::string_view name, bool compute,
                                                                    std::uint8_t group) {
  auto source = read_shader_source(builder, name);
  if (!source) return std::unexpected(std::move(source.error()));
  auto reflection = wgsl_reflection::bind_group_layout_from_source(*source, compute, group);
  // The reflection error gets the same file prefix; errors from read_shader_source already carry
  // it and pass through unchanged.
  if (!reflection) return std::unexpected("file " + shader_path(name) + ": " + reflection.error());

  // One scope covers both the module and the layout creation, so a validation error in either
  // comes back as the error. The partly built `out` is then dropped.
  gpu::push_validation_scope(gpu.device);
  ShaderReflection out{shader_module(gpu, name, *source), std::move(reflection->names),
                       gpu::create_bind_group_layout(gpu.device, name, reflection->entries)};
  if (auto error = gpu::pop_validation_scope(gpu)) return std::unexpected(std::move(*error));
  return out;
}

PipelineContext pipeline_context(const Renderer& renderer) {
  return {renderer.gpu, renderer.camera_bind_group_layout, renderer.depth_camera_bind_group_layout};
}

namespace pipeline {

std::expected<Pipeline, std::string> Pipeline::create(const PipelineContext& context,
                                                      const shader_builder::ShaderBuilder& builder,
                                                      PipelineSettings settings) {
  // Group 1 is reflected for the render stages (compute false); group 0 comes from the context's
  // camera layouts.
  auto shader = load_shader_reflection(context.gpu, builder, settings.shader, false, 1);
  if (!shader) return std::unexpected(std::move(shader.error()));
  const gpu::Device& device = context.gpu.device;

  gpu::push_validation_scope(device);
  // The colour and voxelize pipelines use the camera layout as group 0. The shadow pipeline uses
  // the depth camera layout there. Both share the material layout as group 1.
  const gpu::BindGroupLayout* render_groups[] = {&context.camera_layout, &shader->bind_group_layout};
  const gpu::BindGroupLayout* depth_groups[] = {&context.depth_camera_layout, &shader->bind_group_layout};
  const gpu::PipelineLayout render_layout =
      gpu::create_pipeline_layout(device, "Render Pipeline Layout", render_groups);
  const gpu::PipelineLayout depth_layout =
      gpu::create_pipeline_layout(device, "Depth Render Pipeline Layout", depth_groups);

  const std::span<const gpu::VertexBufferLayout> buffers =
      settings.no_vertex_buffers ? std::span<const gpu::VertexBufferLayout>() : kVertexBuffers;
  // Either flag turns on blending. Only transparent also changes the depth test and drops the
  // shadow pipeline.
  const bool blends = settings.transparent || settings.alpha_blend;
  const gpu::ColorTarget color_target{settings.color_format,
                                      blends ? std::optional<WGPUBlendState>(kAlphaBlending) : std::nullopt};
  const WGPUPrimitiveTopology topology =
      settings.lines ? WGPUPrimitiveTopology_LineList : WGPUPrimitiveTopology_TriangleList;
  const WGPUCullMode cull = settings.two_sided ? WGPUCullMode_None : WGPUCullMode_Back;

  Pipeline out;
  // Depth writes are off for the colour pass. Opaque materials use Equal, so only fragments whose
  // depth matches the value already stored pass; transparent ones use GreaterEqual.
  out.render_pipeline = gpu::create_render_pipeline(
      device,
      {.label = "Render Pipeline",
       .layout = &render_layout,
       .module = &shader->module,
       .vertex_entry = "vs_main",
       .fragment_entry = "fs_main",
       .buffers = buffers,
       .targets = {&color_target, 1},
       .topology = topology,
       .cull_mode = cull,
       .depth = gpu::DepthState{WGPUTextureFormat_Depth32Float, false,
                                settings.transparent ? WGPUCompareFunction_GreaterEqual : WGPUCompareFunction_Equal}});
  // The voxelize pipeline blends into an RGBA8Unorm target with no culling and no depth state,
  // whatever the material's own colour format.
  if (settings.voxelize) {
    const gpu::ColorTarget voxel_target{WGPUTextureFormat_RGBA8Unorm, kAlphaBlending};
    out.voxelize_pipeline = gpu::create_render_pipeline(device, {.label = "Voxelize Pipeline",
                                                                 .layout = &render_layout,
                                                                 .module = &shader->module,
                                                                 .vertex_entry = "vs_voxelize",
                                                                 .fragment_entry = "fs_voxelize",
                                                                 .buffers = buffers,
                                                                 .targets = {&voxel_target, 1},
                                                                 .topology = topology,
                                                                 .cull_mode = WGPUCullMode_None,
                                                                 .depth = std::nullopt});
  }
  // Shadow pipelines use triangle lists even when `lines` is set. They write depth and compare
  // Greater, with no colour targets.
  if (!settings.transparent) {
    out.shadow_pipeline = gpu::create_render_pipeline(
        device, {.label = "Shadow Render Pipeline",
                 .layout = &depth_layout,
                 .module = &shader->module,
                 .vertex_entry = "vs_depth",
                 .fragment_entry = "fs_depth",
                 .buffers = buffers,
                 .targets = {},
                 .topology = WGPUPrimitiveTopology_TriangleList,
                 .cull_mode = cull,
                 .depth = gpu::DepthState{WGPUTextureFormat_Depth32Float, true, WGPUCompareFunction_Greater}});
  }
  // A single pop checks both layouts and every pipeline built above; on error, all of them are
  // discarded with `out`.
  if (auto error = gpu::pop_validation_scope(context.gpu)) return std::unexpected(std::move(*error));

  // Settings are moved only here, after every read of them above.
  out.settings = std::move(settings);
  out.bindings = std::move(shader->bindings);
  out.bind_group_layout = std::move(shader->bind_group_layout);
  return out;
}

void PipelineMap::create_pipeline(const PipelineContext& context, std::string_view name,
                                  const shader_builder::ShaderBuilder& builder, const PipelineSettings& settings) {
  // Pipeline::create takes its settings by value, so this call copies them and the caller's object
  // stays untouched.
  auto built = Pipeline::create(context, builder, settings);
  if (!built) {
    base::log::get("main::render").error("Error creating pipeline {}:{}", name, built.error());
    return;
  }
  // An existing entry with the same name is replaced; a failed build above leaves the map
  // unchanged.
  entries_.insert_or_assign(std::string(name), std::move(*built));
}

void PipelineMap::reload_pipelines(const PipelineContext& context, const shader_builder::ShaderBuilder& builder) {
  auto& log = base::log::get("main::render");
  // The loop only replaces values and never adds or removes keys, so the names gathered here stay
  // valid throughout.
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  for (const std::string& name : names) {
    log.info("Recreating {}", name);
    Pipeline& entry = entries_.at(name);
    // entry.settings is copied into the by-value parameter before the assignment below overwrites
    // the entry.
    auto built = Pipeline::create(context, builder, entry.settings);
    if (!built) {
      log.error("Error creating pipeline {}:{}", name, built.error());
      continue;  // the old entry stays in use
    }
    // Move-assignment releases the old entry's GPU objects and keeps the new settings for the next
    // reload.
    entry = std::move(*built);
  }
}

const Pipeline* PipelineMap::find(std::string_view name) const {
  // The returned pointer aims at the map's element, so a later create or reload under the same
  // name changes what it sees. Null means no entry by that name.
  const auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace pipeline

void create_pipeline(Renderer& renderer, std::string_view name, const shader_builder::ShaderBuilder& builder,
                     const pipeline::PipelineSettings& settings) {
  // The context only borrows the renderer's members, so it is rebuilt here rather than stored.
  renderer.pipelines.create_pipeline(pipeline_context(renderer), name, builder, settings);
}

void reload_pipelines(Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  renderer.pipelines.reload_pipelines(pipeline_context(renderer), builder);
}

}  // namespace app::render
