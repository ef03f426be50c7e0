// Proves the installed GPU stack works here: the WebGPU library loads, finds an adapter (Mesa's
// software Vulkan driver on machines without a GPU), creates a device and runs a WGSL compute
// shader whose results are read back.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "app/render/webgpu.h"

namespace {

// Wraps a string_view as WebGPU's pointer-and-length string without copying, so the viewed text
// must outlive the call that uses it; every caller here passes a literal or the constexpr shader
// text.
WGPUStringView sv(std::string_view s) { return {s.data(), s.size()}; }

// Processes the instance's events until `done` holds or 60 s have passed: a loaded machine
// running the software driver may take long, so the wait is bounded by time, not by polls.
template <typename Done>
void wait_for(WGPUInstance instance, Done done) {
  // steady_clock is used so that a change of the wall clock can neither cut the 60 s bound short
  // nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // At the deadline the loop simply stops; callers find out because the handle they wait for is
  // still null or the flag still false, and they assert on it next.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // The callbacks below are registered with AllowProcessEvents, so they run only inside this
    // call; without it `done` would never become true.
    wgpuInstanceProcessEvents(instance);
    std::this_thread::yield();
  }
}

// Objects are created in the order the API needs them (instance, adapter, device, shader,
// pipeline, buffers, bind group, commands) and are released at the end in roughly the reverse
// order.
TEST(GpuSmoke, ComputeShaderDoublesNumbers) {
  WGPUInstanceDescriptor instance_desc{};
  WGPUInstance instance = wgpuCreateInstance(&instance_desc);
  ASSERT_NE(instance, nullptr);

  WGPUAdapter adapter = nullptr;
  bool adapter_done = false;
  WGPURequestAdapterOptions options{};
  options.backendType = WGPUBackendType_Vulkan;
  WGPURequestAdapterCallbackInfo adapter_cb{};
  adapter_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  // A captureless lambda converts to the plain function pointer the API takes. userdata1 receives
  // the adapter and userdata2 the done flag. The flag is set on every status, so a failed request
  // ends the wait at once with the adapter still null.
  adapter_cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* u1, void* u2) {
    if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(u1) = a;
    *static_cast<bool*>(u2) = true;
  };
  adapter_cb.userdata1 = &adapter;
  adapter_cb.userdata2 = &adapter_done;
  wgpuInstanceRequestAdapter(instance, &options, adapter_cb);
  wait_for(instance, [&] { return adapter_done; });
  ASSERT_NE(adapter, nullptr) << "no Vulkan adapter";

  WGPUAdapterInfo info{};
  ASSERT_EQ(wgpuAdapterGetInfo(adapter, &info), WGPUStatus_Success);
  // %.*s is used because WGPUStringView carries a length and its data need not end in a null byte.
  std::printf("adapter: %.*s (%.*s)\n", static_cast<int>(info.device.length), info.device.data,
              static_cast<int>(info.description.length), info.description.data);
  // The info strings belong to the library and are freed here, after the printf that reads them.
  wgpuAdapterInfoFreeMembers(info);

  WGPUDevice device = nullptr;
  bool device_done = false;
  WGPUDeviceDescriptor device_desc{};
  WGPURequestDeviceCallbackInfo device_cb{};
  device_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  device_cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1, void* u2) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
    *static_cast<bool*>(u2) = true;
  };
  device_cb.userdata1 = &device;
  device_cb.userdata2 = &device_done;
  wgpuAdapterRequestDevice(adapter, &device_desc, device_cb);
  wait_for(instance, [&] { return device_done; });
  ASSERT_NE(device, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(device);

  // Each invocation rewrites one element as 2x + 1, for example 10 becomes 21.
  constexpr std::string_view kShader = R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  data[id.x] = data[id.x] * 2u + 1u;
}
)";
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = sv(kShader);
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &wgsl.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &module_desc);
  ASSERT_NE(module, nullptr);

  WGPUComputePipelineDescriptor pipeline_desc{};
  pipeline_desc.compute.module = module;
  pipeline_desc.compute.entryPoint = sv("main");
  WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(device, &pipeline_desc);
  ASSERT_NE(pipeline, nullptr);

  constexpr std::array<std::uint32_t, 8> kInput{0, 1, 2, 3, 10, 20, 30, 40};
  constexpr std::uint64_t kBytes = sizeof(kInput);
  WGPUBufferDescriptor storage_desc{};
  // Storage needs CopyDst for the queue write and CopySrc for the copy out. The result is read
  // through a second buffer because MapRead may be combined only with CopyDst.
  storage_desc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
  storage_desc.size = kBytes;
  WGPUBuffer storage = wgpuDeviceCreateBuffer(device, &storage_desc);
  WGPUBufferDescriptor readback_desc{};
  readback_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  readback_desc.size = kBytes;
  WGPUBuffer readback = wgpuDeviceCreateBuffer(device, &readback_desc);
  // The queue write is ordered before the command buffer submitted later, so the shader sees
  // kInput.
  wgpuQueueWriteBuffer(queue, storage, 0, kInput.data(), kBytes);

  WGPUBindGroupEntry entry{};
  entry.binding = 0;
  entry.buffer = storage;
  entry.size = kBytes;
  WGPUBindGroupDescriptor bind_desc{};
  // The pipeline was created without an explicit layout, so group 0's layout comes from the
  // shader. This returns a new reference, which is released at the end.
  bind_desc.layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
  bind_desc.entryCount = 1;
  bind_desc.entries = &entry;
  WGPUBindGroup bind_group = wgpuDeviceCreateBindGroup(device, &bind_desc);

  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, bind_group, 0, nullptr);
  // Two workgroups of 4 give 8 invocations, one per element of kInput; with fewer, the last
  // elements would stay as written and their expectations would fail.
  wgpuComputePassEncoderDispatchWorkgroups(pass, 2, 1, 1);
  wgpuComputePassEncoderEnd(pass);
  // The copy is recorded after the compute pass ends, in the same command buffer, so it reads the
  // shader's results.
  wgpuCommandEncoderCopyBufferToBuffer(encoder, storage, 0, readback, 0, kBytes);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);

  bool mapped = false;
  WGPUBufferMapCallbackInfo map_cb{};
  map_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  // The flag becomes true only on success; after a failed mapping it stays false, the wait runs to
  // its deadline and ASSERT_TRUE fails.
  map_cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
    *static_cast<bool*>(u1) = status == WGPUMapAsyncStatus_Success;
  };
  map_cb.userdata1 = &mapped;
  wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, kBytes, map_cb);
  wait_for(instance, [&] { return mapped; });
  ASSERT_TRUE(mapped);
  std::array<std::uint32_t, 8> output{};
  // The mapped range is valid only until Unmap, so the values are copied out first.
  std::memcpy(output.data(), wgpuBufferGetConstMappedRange(readback, 0, kBytes), kBytes);
  wgpuBufferUnmap(readback);
  // Each element must be 2x + 1 of its input, for example 40 gives 81; `<< i` names the element
  // that differs.
  for (std::size_t i = 0; i < kInput.size(); ++i) EXPECT_EQ(output[i], kInput[i] * 2 + 1) << i;

  wgpuCommandBufferRelease(commands);
  wgpuComputePassEncoderRelease(pass);
  wgpuCommandEncoderRelease(encoder);
  wgpuBindGroupRelease(bind_group);
  wgpuBindGroupLayoutRelease(bind_desc.layout);
  wgpuBufferRelease(readback);
  wgpuBufferRelease(storage);
  wgpuComputePipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
  wgpuQueueRelease(queue);
  wgpuDeviceRelease(device);
  wgpuAdapterRelease(adapter);
  wgpuInstanceRelease(instance);
}

}  // namespace
