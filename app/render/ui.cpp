/*
 * Builds and runs the interface pass. create and try_create both call build, which compiles the
 * "menu" shader in a validation scope and makes the three-binding layout, the pipeline and the
 * uniform buffer; both then load the kImages textures. Callers fill objects each frame. frame
 * uploads each object's geometry, makes any bind group still missing for its texture id, and
 * writes the surface size into the uniforms. It then records one pass that draws every object in
 * order, and clears objects. forget_texture keeps bind_groups from holding a group for a texture
 * that was removed or replaced.
 */
#include "app/render/ui.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "app/render/gpu_pass.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/renderer.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"
#include "mesh/primitives.hpp"
#include "mesh/vertex.hpp"

namespace app::render::ui {
namespace {

// Every binding in the layout below is visible to all three stages.
constexpr WGPUShaderStage kAllStages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;

// The interface vertex: position, colour, texture coordinate.
constexpr gpu::VertexAttribute kMenuAttributes[] = {
    {WGPUVertexFormat_Float32x2, offsetof(mesh::vertex::MenuVertex, position), 0},
    {WGPUVertexFormat_Unorm8x4, offsetof(mesh::vertex::MenuVertex, color), 1},
    {WGPUVertexFormat_Float32x2, offsetof(mesh::vertex::MenuVertex, uv), 2},
};

}  // namespace

// Display units are doubled into interface units: for example, x 10 and w 100 give a quad from 20
// to 220.
mesh::MenuGeometry image_geometry(float x, float y, float w, float h) {
  mesh::MenuGeometry g;
  mesh::add_rect(g, 2.0f * x, 2.0f * y, 2.0f * (x + w), 2.0f * (y + h), 0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu);
  return g;
}

UiRenderer UiRenderer::create(Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  auto source = read_shader_source(builder, kShaderName);
  if (!source) base::fatal_unexpected(source.error());
  // build always returns a renderer and reports any error beside it, so each caller decides what a
  // failure means.
  auto [ui, error] = build(renderer, *source);
  if (error) base::log::get("main::render::ui").error("Error creating terminal ui pipeline:{}", *error);
  // The ids are not kept here: the images stay in the texture store, where add_image later finds
  // them by name.
  if (auto images = load_images(renderer); !images)
    base::fatal(fmt::format("Failed to find background image: {}", images.error()));
  return std::move(ui);
}

std::expected<UiRenderer, std::string> UiRenderer::try_create(Renderer& renderer,
                                                              const shader_builder::ShaderBuilder& builder) {
  auto source = read_shader_source(builder, kShaderName);
  if (!source) return std::unexpected(std::move(source.error()));
  auto [ui, error] = build(renderer, *source);
  if (error) return std::unexpected(std::move(*error));
  if (auto images = load_images(renderer); !images) return std::unexpected(std::move(images.error()));
  return std::move(ui);
}

// Stops at the first image that fails; the images loaded before it stay in the store.
std::expected<void, std::string> UiRenderer::load_images(Renderer& renderer) {
  for (const std::string_view name : kImages)
    if (auto id = renderer.load_texture(name, true, game::material::NoMipmaps{}); !id)
      return std::unexpected(std::move(id.error()));
  return {};
}

std::pair<UiRenderer, std::optional<std::string>> UiRenderer::build(Renderer& renderer, std::string_view source) {
  const gpu::Device& device = renderer.gpu.device;
  UiRenderer ui;
  // Everything up to the pop is inside the scope, so a shader or layout error comes back as text.
  gpu::push_validation_scope(device);
  const gpu::ShaderModule module = shader_module(renderer.gpu, kShaderName, source);
  // Binding 0 is the uniforms, 1 the object's texture and 2 the sampler; bind_group() fills them
  // in this order.
  const gpu::LayoutEntry entries[] = {
      {0, kAllStages, gpu::UniformBufferBinding{}},
      {1, kAllStages, gpu::TextureBinding{}},
      {2, kAllStages, gpu::SamplerBinding{}},
  };
  ui.bind_group_layout = gpu::create_bind_group_layout(device, {}, entries);
  const gpu::BindGroupLayout* layouts[] = {&ui.bind_group_layout};
  const gpu::PipelineLayout layout = gpu::create_pipeline_layout(device, "Render Pipeline Layout", layouts);
  // One vertex buffer with the MenuVertex stride, read per vertex through kMenuAttributes at
  // locations 0 to 2.
  const gpu::VertexBufferLayout buffers[] = {
      {sizeof(mesh::vertex::MenuVertex), WGPUVertexStepMode_Vertex, kMenuAttributes}};
  const gpu::ColorTarget targets[] = {{renderer.config.format, kAlphaBlending, WGPUColorWriteMask_All}};
  gpu::RenderPipelineDesc desc;
  desc.label = kPipelineLabel;
  desc.layout = &layout;
  desc.module = &module;
  desc.vertex_entry = "vs_main";
  desc.fragment_entry = "fs_main";
  desc.buffers = buffers;
  desc.targets = targets;
  desc.front_face = WGPUFrontFace_CCW;
  // With no culling, quads are drawn whatever their winding.
  desc.cull_mode = WGPUCullMode_None;
  ui.pipeline = gpu::create_render_pipeline(device, desc);
  std::optional<std::string> error = gpu::pop_validation_scope(renderer.gpu);

  // Made after the scope is popped, so its errors are not part of the returned error.
  ui.uniforms = gpu::create_buffer(device, {kUniformsLabel, sizeof(TuiUniforms),
                                            WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
  return {std::move(ui), std::move(error)};
}

void UiRenderer::add_image(Renderer& renderer, float x, float y, float w, float h, std::string_view name) {
  // Found in the store after the first load: a reload that finds a broken file keeps the
  // texture loaded before.
  const auto id = renderer.load_texture(name, true, game::material::NoMipmaps{});
  if (!id) base::fatal(fmt::format("Failed to find background image: {}", id.error()));
  objects.push_back({image_geometry(x, y, w, h), *id});
}

// Erasing an id that has no group does nothing.
void UiRenderer::forget_texture(TextureId texture) { bind_groups.erase(texture); }

// A group is made on first use for each texture and kept. A texture id the store does not hold is
// fatal. The returned reference stays valid, because std::map nodes do not move when others are
// inserted.
const gpu::BindGroup& UiRenderer::bind_group(const Renderer& renderer, TextureId texture) {
  if (const auto found = bind_groups.find(texture); found != bind_groups.end()) return found->second;
  const texture::Texture* stored = renderer.textures.get(texture);
  if (!stored) base::fatal(fmt::format("interface object names texture {}, which the store does not hold", texture.value));
  const gpu::BindGroupEntry entries[] = {{0, &uniforms}, {1, &stored->view}, {2, &renderer.samplers.linear}};
  return bind_groups
      .emplace(texture, gpu::create_bind_group(renderer.gpu.device, kBindGroupLabel, bind_group_layout, entries))
      .first->second;
}

void UiRenderer::frame(Renderer& renderer, const gpu::TextureView& target, bool clear) {
  PROFILE_SCOPE("app::render::ui::UiRenderer::frame");
  mesh_manager::MeshManager& meshes = renderer.mesh_manager;
  // draws_ is cleared here and at the end of the frame, keeping its capacity.
  draws_.clear();
  for (const UiObject& object : objects) {
    mesh_manager::MeshHandle handle = meshes.upload(object.geometry, renderer.gpu.queue);
    // Called only to make the group now, so that bind_groups.at() inside the pass finds it.
    bind_group(renderer, object.texture);
    draws_.emplace_back(object.texture, std::move(handle));
  }

  // The configured surface size, for example 3840 x 2160; the last two floats fill out the 16
  // bytes.
  const TuiUniforms values{static_cast<float>(renderer.config.width), static_cast<float>(renderer.config.height),
                           0.0f, 0.0f};
  // Written before the encoder below is submitted, so this frame's draws see the new size.
  gpu::write_buffer(renderer.gpu.queue, uniforms, 0, std::as_bytes(std::span(&values, 1)));

  gpu::CommandEncoder encoder = gpu::create_command_encoder(renderer.gpu.device, "ui command encoder");
  {
    // With clear set the target starts black; otherwise its contents are loaded and the objects
    // blend over them.
    gpu::RenderPassEncoder pass_encoder = clear ? gpu::begin_clear_pass(encoder, target, {0.0, 0.0, 0.0, 1.0}, kPassLabel)
                                                : gpu::begin_load_pass(encoder, target, kPassLabel);
    const gpu::RenderPass pass(pass_encoder.get());
    pass.set_pipeline(pipeline);
    for (auto& [texture, handle] : draws_) {
      pass.set_bind_group(0, bind_groups.at(texture));
      const mesh_manager::MeshEntry& entry = meshes.entry(handle.id());
      // A mesh with no level, or with no vertex range, is skipped without drawing.
      if (!entry.lods.empty() && entry.lods[0].vertex_range) {
        const mesh_manager::LodRange& lod = entry.lods[0];
        // Binds only this mesh's byte slice of the shared vertex buffer.
        pass.set_vertex_buffer_range(0, meshes.vertex_buffer(), lod.vertex_range->start,
                                     lod.vertex_range->end - lod.vertex_range->start);
        pass.set_index_buffer_u32(meshes.index_buffer());
        // The byte ranges divided by 4 give the u32 index count and the first index: for example,
        // bytes 24 to 48 give 6 indices starting at index 6.
        pass.draw_indexed(static_cast<std::uint32_t>((lod.index_range.end - lod.index_range.start) / 4),
                          static_cast<std::uint32_t>(lod.index_range.start / 4));
      }
    }
    gpu::end_pass(std::move(pass_encoder));
  }
  gpu::submit(renderer.gpu.queue, std::move(encoder));
  // Released now: the mesh manager frees the ranges at its next collection, after this
  // frame's commands were queued.
  draws_.clear();
  // Objects last one frame: callers add text and images again before every frame.
  objects.clear();
}

}  // namespace app::render::ui
