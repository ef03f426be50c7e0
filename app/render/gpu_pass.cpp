/*
 * Records commands into WebGPU render passes. RenderPass borrows a raw pass encoder and forwards
 * each call with fixed defaults for the offsets, instance counts and base vertices it does not
 * expose. The begin_* functions return an owning RenderPassEncoder, and end_pass consumes it. The
 * expected order is to begin a pass, record through a RenderPass built from its get(), then hand
 * the owner to end_pass; after that, no RenderPass over that encoder should be used.
 */
#include "app/render/gpu_pass.hpp"

#include "app/render/gpu_internal.hpp"

namespace app::render::gpu {

void RenderPass::set_pipeline(const RenderPipeline& pipeline) const {
  wgpuRenderPassEncoderSetPipeline(pass_, pipeline.get());
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group) const {
  // Zero dynamic offsets are passed, so only groups whose layout has no dynamic-offset bindings
  // can be bound this way.
  wgpuRenderPassEncoderSetBindGroup(pass_, index, group.get(), 0, nullptr);
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer) const {
  // Offset 0 with WGPU_WHOLE_SIZE binds from the buffer's start to its end.
  wgpuRenderPassEncoderSetVertexBuffer(pass_, slot, buffer.get(), 0, WGPU_WHOLE_SIZE);
}

void RenderPass::set_vertex_buffer_range(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset,
                                         std::uint64_t size) const {
  wgpuRenderPassEncoderSetVertexBuffer(pass_, slot, buffer.get(), offset, size);
}

void RenderPass::draw_indexed(std::uint32_t count, std::uint32_t first_index) const {
  // Instance count 1, base vertex 0 and first instance 0; for example, draw_indexed(6, 12) reads
  // indices 12 to 17 of the bound index buffer.
  wgpuRenderPassEncoderDrawIndexed(pass_, count, 1, first_index, 0, 0);
}

void RenderPass::set_index_buffer_u32(const Buffer& buffer) const {
  wgpuRenderPassEncoderSetIndexBuffer(pass_, buffer.get(), WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
}

void RenderPass::draw_indexed_indirect(const Buffer& indirect, std::uint64_t offset) const {
  // The record holds five u32 values: index count, instance count, first index, base vertex and
  // first instance. WebGPU requires `offset` to be a multiple of 4.
  wgpuRenderPassEncoderDrawIndexedIndirect(pass_, indirect.get(), offset);
}

void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count) const {
  // First vertex and first instance are both 0.
  wgpuRenderPassEncoderDraw(pass_, vertex_count, instance_count, 0, 0);
}

void RenderPass::set_blend_constant(const WGPUColor& color) const {
  wgpuRenderPassEncoderSetBlendConstant(pass_, &color);
}

void RenderPass::push_debug_group(std::string_view name) const {
  wgpuRenderPassEncoderPushDebugGroup(pass_, detail::view_of(name));
}

void RenderPass::pop_debug_group() const { wgpuRenderPassEncoderPopDebugGroup(pass_); }

RenderPassEncoder begin_load_pass(const CommandEncoder& encoder, const TextureView& target, std::string_view label) {
  // The empty clear colour is ignored because the load op is Load.
  return RenderPassEncoder(detail::begin_colour_pass(encoder.get(), target.get(), WGPULoadOp_Load, {}, label));
}

RenderPassEncoder begin_clear_pass(const CommandEncoder& encoder, const TextureView& target, const WGPUColor& clear,
                                   std::string_view label) {
  return RenderPassEncoder(detail::begin_colour_pass(encoder.get(), target.get(), WGPULoadOp_Clear, clear, label));
}

RenderPassEncoder begin_scene_pass(const CommandEncoder& encoder, std::string_view label, const PassColor* color,
                                   const PassDepth* depth) {
  // The attachments and descriptor live on this stack frame, which is enough because
  // BeginRenderPass reads them during the call.
  WGPURenderPassColorAttachment colour_attachment{};
  WGPURenderPassDepthStencilAttachment depth_attachment{};
  WGPURenderPassDescriptor desc{};
  desc.label = detail::view_of(label);
  // A null `color` leaves the colour attachment count at 0, giving a depth-only pass.
  if (color != nullptr) {
    colour_attachment.view = color->view->get();
    // An undefined depth slice is what WebGPU expects for views that are not 3-D.
    colour_attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    colour_attachment.loadOp = color->clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    colour_attachment.storeOp = WGPUStoreOp_Store;
    colour_attachment.clearValue = color->clear_value;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &colour_attachment;
  }
  // The stencil load and store ops stay zero-initialised (undefined), so the pass never touches
  // stencil.
  if (depth != nullptr) {
    depth_attachment.view = depth->view->get();
    depth_attachment.depthLoadOp = depth->clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    depth_attachment.depthStoreOp = WGPUStoreOp_Store;
    depth_attachment.depthClearValue = depth->clear_value;
    desc.depthStencilAttachment = &depth_attachment;
  }
  return RenderPassEncoder(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
}

// The owner is taken by value, so the encoder passed in is destroyed when this returns, right
// after End.
void end_pass(RenderPassEncoder pass) { wgpuRenderPassEncoderEnd(pass.get()); }

}  // namespace app::render::gpu
