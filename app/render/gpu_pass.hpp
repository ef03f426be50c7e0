// app/render/gpu_pass.hpp
// Recording into an open render pass: pipelines, bind groups, vertex and index buffers, indexed
// indirect draws and debug groups. Part of the gpu module, main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"

namespace app::render::gpu {

using RenderPassEncoder = detail::Object<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;

// A borrowed open render pass; the caller begins and ends it.
class RenderPass {
 public:
  explicit RenderPass(WGPURenderPassEncoder pass) : pass_(pass) {}
  WGPURenderPassEncoder get() const { return pass_; }

  void set_pipeline(const RenderPipeline& pipeline) const;
  // No dynamic offsets.
  void set_bind_group(std::uint32_t index, const BindGroup& group) const;
  // The whole buffer.
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer) const;
  // `size` bytes of the buffer from `offset`.
  void set_vertex_buffer_range(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset,
                               std::uint64_t size) const;
  // The whole buffer, 32-bit indices.
  void set_index_buffer_u32(const Buffer& buffer) const;
  // One indexed indirect draw from the 20-byte record at `offset`.
  void draw_indexed_indirect(const Buffer& indirect, std::uint64_t offset) const;
  // Vertices [0, vertex_count) of instances [0, instance_count), without buffers.
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count) const;
  // `count` indices from `first_index`, one instance, base vertex 0.
  void draw_indexed(std::uint32_t count, std::uint32_t first_index) const;
  // The constant colour of the Constant blend factors.
  void set_blend_constant(const WGPUColor& color) const;
  void push_debug_group(std::string_view name) const;
  void pop_debug_group() const;

 private:
  WGPURenderPassEncoder pass_;
};

// Begins the render pass `label` over one colour target that keeps the target's contents,
// without depth; end_pass ends it.
RenderPassEncoder begin_load_pass(const CommandEncoder& encoder, const TextureView& target, std::string_view label);
// The same over a target cleared to `clear` first.
RenderPassEncoder begin_clear_pass(const CommandEncoder& encoder, const TextureView& target, const WGPUColor& clear,
                                   std::string_view label);
void end_pass(RenderPassEncoder pass);

// The colour attachment of a scene pass: cleared to `clear_value` when `clear`, else loaded.
struct PassColor {
  const TextureView* view = nullptr;
  bool clear = false;
  WGPUColor clear_value{};
};
// The depth attachment of a scene pass: cleared to `clear_value` when `clear`, else loaded.
struct PassDepth {
  const TextureView* view = nullptr;
  bool clear = false;
  float clear_value = 0.0f;
};
// Begins the render pass `label` with at most one colour and one depth attachment, both stored,
// no stencil, no timestamps, no occlusion queries.
RenderPassEncoder begin_scene_pass(const CommandEncoder& encoder, std::string_view label, const PassColor* color,
                                   const PassDepth* depth);

}  // namespace app::render::gpu
