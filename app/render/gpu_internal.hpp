// app/render/gpu_internal.hpp
// Helpers that the gpu module's source files share: string views in and out of the library and
// the wait for the library's answers. Only the gpu module's sources include this.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "app/render/gpu.hpp"
#include "base/fatal.hpp"

namespace app::render::gpu::detail {

inline WGPUStringView view_of(std::string_view text) { return {text.data(), text.size()}; }

// Begins a render pass over one colour target with no depth attachment; the caller ends and
// releases the returned pass. An empty label leaves the pass unlabelled.
inline WGPURenderPassEncoder begin_colour_pass(WGPUCommandEncoder encoder, WGPUTextureView target, WGPULoadOp load,
                                               WGPUColor clear = {}, std::string_view label = {}) {
  WGPURenderPassColorAttachment attachment{};
  attachment.view = target;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = load;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = clear;
  WGPURenderPassDescriptor desc{};
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &attachment;
  if (!label.empty()) desc.label = view_of(label);
  return wgpuCommandEncoderBeginRenderPass(encoder, &desc);
}

inline std::string text_of(WGPUStringView text) {
  if (!text.data) return {};
  if (text.length == WGPU_STRLEN) return std::string(text.data);
  return std::string(text.data, text.length);
}

// Processes the instance's events until `done` holds. The library answers requests through
// callbacks that run inside wgpuInstanceProcessEvents, on this thread. An answer that never
// comes is a broken GPU stack, which the program cannot go on from. The software driver on a
// loaded machine takes minutes for work it does in seconds alone (a wait passed 60 s with six
// programs drawing at once beside builds, at a load of 64), so only an answer that has not come
// within ten minutes counts as never.
template <typename Done>
void wait_until(const Instance& instance, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!done()) {
    wgpuInstanceProcessEvents(instance.get());
    if (done()) break;
    if (std::chrono::steady_clock::now() > deadline) base::fatal("the GPU did not answer within 10 minutes");
    std::this_thread::yield();
  }
}

}  // namespace app::render::gpu::detail
