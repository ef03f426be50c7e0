// app/render/gpu.hpp
// The one module that calls the WebGPU library. Every other module holds GPU objects through
// the move-only owners below and describes what it wants in plain structs; the calls, the
// waiting for the library's answers and the device's error handler live in gpu.cpp.
// Main thread only, like everything that draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/render/webgpu.h"

namespace app::render::gpu {

namespace detail {
// Owns one reference to a WebGPU object and releases it on destruction.
template <typename T, void (*Release)(T)>
class Object {
 public:
  Object() = default;
  explicit Object(T raw) : raw_(raw) {}
  Object(Object&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Object& operator=(Object&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() { reset(); }

  // The raw object, still owned here.
  T get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  void reset() {
    if (raw_) Release(raw_);
    raw_ = nullptr;
  }

 private:
  T raw_ = nullptr;
};
}  // namespace detail

using Instance = detail::Object<WGPUInstance, wgpuInstanceRelease>;
using Surface = detail::Object<WGPUSurface, wgpuSurfaceRelease>;
using Adapter = detail::Object<WGPUAdapter, wgpuAdapterRelease>;
using Device = detail::Object<WGPUDevice, wgpuDeviceRelease>;
using Queue = detail::Object<WGPUQueue, wgpuQueueRelease>;
using Buffer = detail::Object<WGPUBuffer, wgpuBufferRelease>;
using Texture = detail::Object<WGPUTexture, wgpuTextureRelease>;
using TextureView = detail::Object<WGPUTextureView, wgpuTextureViewRelease>;
using Sampler = detail::Object<WGPUSampler, wgpuSamplerRelease>;
using BindGroupLayout = detail::Object<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using BindGroup = detail::Object<WGPUBindGroup, wgpuBindGroupRelease>;
using CommandEncoder = detail::Object<WGPUCommandEncoder, wgpuCommandEncoderRelease>;

// ---- Instance, adapter and device -------------------------------------------------------

// The device with its queue, and the instance whose event processing delivers the device's
// answers (buffer mapping, error scopes). Released in reverse: queue, device, instance.
struct Context {
  Instance instance;
  Device device;
  Queue queue;
};

// A new instance. Back ends are chosen per adapter request (request_adapter asks for Vulkan).
Instance create_instance();

// A presentation surface for an X11 window.
std::expected<Surface, std::string> create_xlib_surface(const Instance& instance, void* display,
                                                        std::uint64_t window);

// A Vulkan adapter with high-performance preference, able to present to `compatible` when one
// is given; none when the machine has no Vulkan-capable GPU (or software driver).
std::optional<Adapter> request_adapter(const Instance& instance, const Surface* compatible);

// What the adapter report shows.
struct AdapterReport {
  std::string name;     // the device's name, for example "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string backend;  // the back end's name, for example "Vulkan"
};
AdapterReport adapter_report(const Adapter& adapter);

std::vector<WGPUFeatureName> adapter_features(const Adapter& adapter);
std::uint64_t adapter_max_buffer_size(const Adapter& adapter);

// The name of a feature as WebGPU spells it ("timestamp-query"), or its number in hex.
std::string feature_name(WGPUFeatureName feature);

struct DeviceRequest {
  std::vector<WGPUFeatureName> features;  // all required
  std::uint64_t max_buffer_size = 0;      // the default limits but this one
};

// Requests the device and its queue. The device's uncaptured-error handler is part of the
// request, so it is in place from the device's first moment: it logs the error (target
// "main::render") and stops the program. The error is the library's text.
std::expected<Context, std::string> request_device(Instance instance, const Adapter& adapter,
                                                   const DeviceRequest& request);

std::vector<WGPUFeatureName> device_features(const Device& device);

// ---- Surface ----------------------------------------------------------------------------

struct SurfaceCapabilities {
  std::vector<WGPUTextureFormat> formats;  // in the surface's order of preference
  std::vector<WGPUPresentMode> present_modes;
  std::vector<WGPUCompositeAlphaMode> alpha_modes;
  WGPUTextureUsage usages = 0;
};
SurfaceCapabilities surface_capabilities(const Surface& surface, const Adapter& adapter);

struct SurfaceConfig {
  WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
  WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Auto;
  std::vector<WGPUTextureFormat> view_formats;
};
void configure_surface(const Surface& surface, const Device& device, const SurfaceConfig& config);

// The texture to draw the next frame into, when the status is one of the two successes.
struct SurfaceFrame {
  WGPUSurfaceGetCurrentTextureStatus status{};
  Texture texture;
  bool ok() const;
};
SurfaceFrame current_surface_texture(const Surface& surface);
// Shows the frame drawn into the current surface texture. The library reports a failure
// through the device's error handler, not here.
void present(const Surface& surface);

// ---- Resources --------------------------------------------------------------------------

struct BufferDesc {
  std::string_view label;
  std::uint64_t size = 0;
  WGPUBufferUsage usage = 0;
};
Buffer create_buffer(const Device& device, const BufferDesc& desc);

// Queues a write of `bytes` into `buffer` at `offset`; ordered after all work submitted so far.
void write_buffer(const Queue& queue, const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> bytes);

// Copies `size` bytes from `offset` of `source` (which needs COPY_SRC usage) and waits for
// them. Both numbers are multiples of 4.
std::vector<std::byte> read_buffer(const Context& gpu, const Buffer& source, std::uint64_t offset,
                                   std::uint64_t size);

// The whole-texture view.
TextureView create_view(const Texture& texture);

struct SamplerDesc {
  WGPUAddressMode address_mode = WGPUAddressMode_ClampToEdge;  // for u, v and w
  WGPUFilterMode mag_filter = WGPUFilterMode_Linear;
  WGPUFilterMode min_filter = WGPUFilterMode_Linear;
  WGPUMipmapFilterMode mipmap_filter = WGPUMipmapFilterMode_Linear;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  WGPUCompareFunction compare = WGPUCompareFunction_Undefined;  // Undefined: not a comparison sampler
  std::uint16_t max_anisotropy = 1;
};
Sampler create_sampler(const Device& device, const SamplerDesc& desc);

// One entry of a bind group layout.
struct UniformBufferBinding {};
struct TextureBinding {
  WGPUTextureSampleType sample_type = WGPUTextureSampleType_Float;
  WGPUTextureViewDimension dimension = WGPUTextureViewDimension_2D;
  bool multisampled = false;
};
struct SamplerBinding {
  WGPUSamplerBindingType type = WGPUSamplerBindingType_Filtering;
};
struct StorageBufferBinding {
  bool read_only = false;
};
struct StorageTextureBinding {
  WGPUStorageTextureAccess access = WGPUStorageTextureAccess_WriteOnly;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureViewDimension dimension = WGPUTextureViewDimension_2D;
};
struct LayoutEntry {
  std::uint32_t binding = 0;
  WGPUShaderStage visibility = WGPUShaderStage_None;
  std::variant<UniformBufferBinding, TextureBinding, SamplerBinding, StorageBufferBinding, StorageTextureBinding>
      kind;
};
BindGroupLayout create_bind_group_layout(const Device& device, std::string_view label,
                                         std::span<const LayoutEntry> entries);

// ---- Commands ---------------------------------------------------------------------------

CommandEncoder create_command_encoder(const Device& device, std::string_view label);
// Records a render pass that clears `target` to `color` and draws nothing.
void record_clear_pass(const CommandEncoder& encoder, const TextureView& target, const WGPUColor& color);
// Finishes the encoder's commands and submits them to the queue.
void submit(const Queue& queue, CommandEncoder encoder);

// Submits the queue's pending buffer writes and waits until the GPU has done all work submitted,
// so that the library can free the staging copies of those writes.
void finish_queue(const Context& context);

}  // namespace app::render::gpu
