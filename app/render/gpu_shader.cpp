/*
 * Builds shader modules, pipeline layouts, pipelines and bind groups by translating the header's
 * plain structs into WebGPU descriptors. Every array a descriptor points to is a local array or
 * vector that outlives the create call. Validation errors can be captured by bracketing creation
 * between push_validation_scope and pop_validation_scope. The pop blocks, processing instance
 * events, until its callback has reported. record_compute_pass begins, fills, ends and releases a
 * whole compute pass in one call.
 */
#include "app/render/gpu_shader.hpp"

#include <array>
#include <vector>

#include "app/render/gpu_internal.hpp"

namespace app::render::gpu {

using detail::text_of;
using detail::view_of;

ShaderModule create_shader_module(const Device& device, std::string_view label, std::string_view wgsl) {
  WGPUShaderSourceWGSL source{};
  // The WGSL source reaches the descriptor through nextInChain, and sType tells WebGPU which
  // chained struct it is.
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  source.code = view_of(wgsl);
  WGPUShaderModuleDescriptor desc{};
  desc.nextInChain = &source.chain;
  desc.label = view_of(label);
  return ShaderModule(wgpuDeviceCreateShaderModule(device.get(), &desc));
}

void push_validation_scope(const Device& device) { wgpuDevicePushErrorScope(device.get(), WGPUErrorFilter_Validation); }

std::optional<std::string> pop_validation_scope(const Context& gpu) {
  // `answer` lives on this stack frame and the callback writes into it through userdata1, so this
  // function must not return before the callback has run.
  struct Answer {
    bool done = false;
    std::optional<std::string> error;
  } answer;
  WGPUPopErrorScopeCallbackInfo callback{};
  // In this mode the callback fires only while the instance processes events, which is why the
  // wait below runs on gpu.instance.
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* out, void*) {
    auto* a = static_cast<Answer*>(out);
    // A failed pop, such as one with no scope open, yields a prefixed message. Any error type
    // other than NoError yields the bare message. Otherwise `error` stays empty.
    if (status != WGPUPopErrorScopeStatus_Success)
      a->error = "the error scope could not be closed: " + text_of(message);
    else if (type != WGPUErrorType_NoError)
      a->error = text_of(message);
    a->done = true;
  };
  callback.userdata1 = &answer;
  wgpuDevicePopErrorScope(gpu.device.get(), callback);
  // Loops until the callback has set `done`.
  detail::wait_until(gpu.instance, [&] { return answer.done; });
  return answer.error;
}

PipelineLayout create_pipeline_layout(const Device& device, std::string_view label,
                                      std::span<const BindGroupLayout* const> layouts) {
  // WebGPU's default limit is four bind groups; the check below keeps the copy from running past
  // this array.
  std::array<WGPUBindGroupLayout, 4> raw{};
  base::check(layouts.size() <= raw.size(), "a pipeline layout has at most four bind groups");
  for (std::size_t i = 0; i < layouts.size(); ++i) raw[i] = layouts[i]->get();
  WGPUPipelineLayoutDescriptor desc{};
  desc.label = view_of(label);
  desc.bindGroupLayoutCount = layouts.size();
  desc.bindGroupLayouts = raw.data();
  // No immediate data is used.
  desc.immediateSize = 0;
  return PipelineLayout(wgpuDeviceCreatePipelineLayout(device.get(), &desc));
}

ComputePipeline create_compute_pipeline(const Device& device, std::string_view label, const PipelineLayout& layout,
                                        const ShaderModule& module, std::string_view entry_point) {
  WGPUComputePipelineDescriptor desc{};
  desc.label = view_of(label);
  desc.layout = layout.get();
  desc.compute.module = module.get();
  desc.compute.entryPoint = view_of(entry_point);
  return ComputePipeline(wgpuDeviceCreateComputePipeline(device.get(), &desc));
}

RenderPipeline create_render_pipeline(const Device& device, const RenderPipelineDesc& d) {
  // All attributes of every buffer are flattened into one vector before any pointer into it is
  // taken, so later push_backs cannot move the memory the layouts point at.
  std::vector<WGPUVertexAttribute> attributes;
  for (const VertexBufferLayout& b : d.buffers)
    for (const VertexAttribute& a : b.attributes) attributes.push_back({nullptr, a.format, a.offset, a.location});
  std::vector<WGPUVertexBufferLayout> buffers;
  std::size_t first = 0;
  for (const VertexBufferLayout& b : d.buffers) {
    // `first` is the running start of this buffer's attributes; buffers with 2 and 3 attributes
    // get attributes+0 and attributes+2.
    buffers.push_back({nullptr, b.step_mode, b.stride, b.attributes.size(), attributes.data() + first});
    first += b.attributes.size();
  }
  std::vector<WGPUColorTargetState> targets;
  for (const ColorTarget& t : d.targets)
    targets.push_back({nullptr, t.format, t.blend ? &*t.blend : nullptr, t.write_mask});

  WGPURenderPipelineDescriptor desc{};
  desc.label = view_of(d.label);
  desc.layout = d.layout->get();
  desc.vertex.module = d.module->get();
  desc.vertex.entryPoint = view_of(d.vertex_entry);
  desc.vertex.bufferCount = buffers.size();
  desc.vertex.buffers = buffers.data();
  desc.primitive.topology = d.topology;
  desc.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  desc.primitive.frontFace = d.front_face;
  desc.primitive.cullMode = d.cull_mode;
  desc.primitive.unclippedDepth = WGPU_FALSE;

  WGPUDepthStencilState depth{};
  // Without d.depth, depthStencil stays null and the pipeline can only be used in passes without a
  // depth attachment.
  if (d.depth) {
    // Always-compare with Keep everywhere and both masks 0 means stencil is never read or written.
    const WGPUStencilFaceState keep{WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                                    WGPUStencilOperation_Keep};
    depth.format = d.depth->format;
    depth.depthWriteEnabled = d.depth->write ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthCompare = d.depth->compare;
    depth.stencilFront = keep;
    depth.stencilBack = keep;
    depth.stencilReadMask = 0;
    depth.stencilWriteMask = 0;
    desc.depthStencil = &depth;
  }
  desc.multisample.count = 1;
  // A mask of all ones enables every sample.
  desc.multisample.mask = ~0u;
  desc.multisample.alphaToCoverageEnabled = WGPU_FALSE;

  WGPUFragmentState fragment{};
  // An empty fragment_entry leaves desc.fragment null, giving a vertex-only pipeline in which
  // d.targets goes unused.
  if (!d.fragment_entry.empty()) {
    fragment.module = d.module->get();
    fragment.entryPoint = view_of(d.fragment_entry);
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    desc.fragment = &fragment;
  }
  return RenderPipeline(wgpuDeviceCreateRenderPipeline(device.get(), &desc));
}

BindGroup create_bind_group(const Device& device, std::string_view label, const BindGroupLayout& layout,
                            std::span<const BindGroupEntry> entries) {
  // Most bind groups are small: up to ten entries need no heap allocation.
  std::array<WGPUBindGroupEntry, 10> inline_raw{};
  std::vector<WGPUBindGroupEntry> heap_raw;
  // `raw` starts as a view over the inline array and switches to the heap vector when there are
  // more than ten entries; 12 entries resize heap_raw to 12.
  std::span<WGPUBindGroupEntry> raw(inline_raw.data(), entries.size());
  if (entries.size() > inline_raw.size()) {
    heap_raw.resize(entries.size());
    raw = heap_raw;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    WGPUBindGroupEntry& e = raw[i];
    e.binding = entries[i].binding;
    // Each entry fills exactly one of buffer, textureView or sampler. The other fields stay zero,
    // because both arrays are value-initialised.
    if (const Buffer* const* buffer = std::get_if<const Buffer*>(&entries[i].resource)) {
      e.buffer = (*buffer)->get();
      e.offset = 0;
      e.size = WGPU_WHOLE_SIZE;
    } else if (const TextureView* const* view = std::get_if<const TextureView*>(&entries[i].resource)) {
      e.textureView = (*view)->get();
    } else {
      e.sampler = std::get<const Sampler*>(entries[i].resource)->get();
    }
  }
  WGPUBindGroupDescriptor desc{};
  desc.label = view_of(label);
  desc.layout = layout.get();
  // raw.size() equals entries.size() in both branches.
  desc.entryCount = raw.size();
  desc.entries = raw.data();
  return BindGroup(wgpuDeviceCreateBindGroup(device.get(), &desc));
}

void record_compute_pass(const CommandEncoder& encoder, std::string_view label, const ComputePipeline& pipeline,
                         std::span<const BindGroup* const> groups, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  WGPUComputePassDescriptor desc{};
  desc.label = view_of(label);
  desc.timestampWrites = nullptr;
  // A raw encoder, not an owning wrapper, so it is ended and released by hand below.
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder.get(), &desc);
  wgpuComputePassEncoderSetPipeline(pass, pipeline.get());
  for (std::size_t i = 0; i < groups.size(); ++i)
    wgpuComputePassEncoderSetBindGroup(pass, static_cast<std::uint32_t>(i), groups[i]->get(), 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass, x, y, z);
  wgpuComputePassEncoderEnd(pass);
  // Releasing after End drops only this handle; the recorded commands remain in `encoder`.
  wgpuComputePassEncoderRelease(pass);
}

}  // namespace app::render::gpu
