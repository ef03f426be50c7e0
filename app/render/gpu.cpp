/*
 * Wraps the WebGPU C calls behind functions that take plain structs and return move-only owners
 * from gpu.hpp. Each asynchronous request (adapter, device, buffer mapping, queue completion)
 * passes a local answer struct through userdata1 to a captureless callback in AllowProcessEvents
 * mode, then blocks in wait_until, which pumps the instance's events on this thread until the
 * callback marks it done. Functions that list features or capabilities copy the library's arrays
 * into vectors and then free the library's members. Setup runs create_instance, a surface,
 * request_adapter and then request_device, which moves the instance into the Context that later
 * waits need.
 */
#include "app/render/gpu.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "app/render/gpu_internal.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"

namespace app::render::gpu {
namespace {

using detail::text_of;
using detail::view_of;
using detail::wait_until;

// The device's uncaptured-error handler: any validation error that no error scope caught.
void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void*, void*) {
  // The log line carries the library's text, so the fatal call that follows adds no message of its
  // own; any validation error that no error scope caught ends the program here.
  base::log::get("main::render").error("Dawn error: {}", text_of(message));
  base::fatal(base::kNoMessage);
}

// Other loss reasons are only logged and the program goes on; whatever uses the device next is
// left to meet the loss.
void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void*, void*) {
  // Destroyed and cancelled are the ordinary ends of a device that the program released.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
  base::log::get("main::render").error("GPU device lost: {}", text_of(message));
}

// The caller frees `supported` right after this copy, so the vector must own its elements; a count
// of zero gives an empty vector.
std::vector<WGPUFeatureName> copy_features(const WGPUSupportedFeatures& supported) {
  return std::vector<WGPUFeatureName>(supported.features, supported.features + supported.featureCount);
}

// WGPULimits{} leaves every field zero, which is a value and not the undefined marker. Setting
// each field, reserved ones included, makes the request match the defaults except where
// request_device overwrites a field.
WGPULimits undefined_limits() {
  WGPULimits limits{};
  // A limit left undefined asks for its default.
  limits.maxTextureDimension1D = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxTextureDimension2D = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxTextureDimension3D = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxTextureArrayLayers = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxBindGroups = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxBindGroupsPlusVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxBindingsPerBindGroup = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxDynamicUniformBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxDynamicStorageBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxSampledTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxSamplersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxStorageBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxStorageTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxUniformBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxUniformBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
  limits.maxStorageBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
  limits.minUniformBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
  limits.minStorageBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxBufferSize = WGPU_LIMIT_U64_UNDEFINED;
  limits.maxVertexAttributes = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxVertexBufferArrayStride = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxInterStageShaderVariables = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxColorAttachments = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxColorAttachmentBytesPerSample = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxComputeWorkgroupStorageSize = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxComputeInvocationsPerWorkgroup = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxComputeWorkgroupSizeX = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxComputeWorkgroupSizeY = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxComputeWorkgroupSizeZ = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxComputeWorkgroupsPerDimension = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxImmediateSize = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxStorageBuffersInVertexStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxStorageTexturesInVertexStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxStorageBuffersInFragmentStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.maxStorageTexturesInFragmentStage = WGPU_LIMIT_U32_UNDEFINED;
  limits.libraryReserved0 = WGPU_LIMIT_U32_UNDEFINED;
  limits.libraryReserved1 = WGPU_LIMIT_U32_UNDEFINED;
  limits.libraryReserved2 = WGPU_LIMIT_U32_UNDEFINED;
  limits.libraryReserved3 = WGPU_LIMIT_U32_UNDEFINED;
  return limits;
}

}  // namespace

// ---- Instance, adapter and device -------------------------------------------------------

Instance create_instance() {
  // An empty descriptor asks for an instance with no optional features.
  WGPUInstanceDescriptor desc{};
  Instance instance(wgpuCreateInstance(&desc));
  // With no instance no GPU work can follow, so this stops the program instead of returning an
  // error.
  if (!instance) base::fatal_unexpected("the WebGPU instance could not be created");
  return instance;
}

std::expected<Surface, std::string> create_xlib_surface(const Instance& instance, void* display,
                                                        std::uint64_t window) {
  // The Xlib source is linked through nextInChain; it is a local, so it lives as long as the
  // create call reads it.
  WGPUSurfaceSourceXlibWindow source{};
  source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  source.display = display;
  source.window = window;
  WGPUSurfaceDescriptor desc{};
  desc.nextInChain = &source.chain;
  Surface surface(wgpuInstanceCreateSurface(instance.get(), &desc));
  // A failure here is returned as text, so the caller chooses what to do, unlike the fatal failure
  // of create_instance.
  if (!surface) return std::unexpected(std::string("the surface could not be created for the X11 window"));
  return surface;
}

std::optional<Adapter> request_adapter(const Instance& instance, const Surface* compatible) {
  struct Answer {
    bool done = false;
    WGPUAdapter adapter = nullptr;
  } answer;
  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Core;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = WGPU_FALSE;
  options.backendType = WGPUBackendType_Vulkan;
  // A null `compatible` puts no surface constraint on the adapter.
  options.compatibleSurface = compatible ? compatible->get() : nullptr;
  WGPURequestAdapterCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  // The callback sets done whatever the status, so a failed request also ends the wait; the
  // adapter stays null and the function returns nullopt.
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* out, void*) {
    auto* a = static_cast<Answer*>(out);
    if (status == WGPURequestAdapterStatus_Success) a->adapter = adapter;
    a->done = true;
  };
  callback.userdata1 = &answer;
  wgpuInstanceRequestAdapter(instance.get(), &options, callback);
  wait_until(instance, [&] { return answer.done; });
  if (!answer.adapter) return std::nullopt;
  // The Adapter takes over the reference that the callback received and releases it when
  // destroyed.
  return Adapter(answer.adapter);
}

// When the info cannot be read, both fields come back as "unknown".
AdapterReport adapter_report(const Adapter& adapter) {
  WGPUAdapterInfo info{};
  if (wgpuAdapterGetInfo(adapter.get(), &info) != WGPUStatus_Success) return {"unknown", "unknown"};
  // The table is indexed by backendType's value and assumes the enum runs 0 to 8 in this order;
  // any value of 9 or more reads as "unknown".
  static constexpr std::array<std::string_view, 9> kBackends = {
      "Undefined", "Null", "WebGPU", "D3D11", "D3D12", "Metal", "Vulkan", "OpenGL", "OpenGLES"};
  // Both strings are copied into the report before the info's members are freed below, so the
  // report does not point into freed memory.
  AdapterReport report{text_of(info.device),
                       info.backendType < kBackends.size() ? std::string(kBackends[info.backendType]) : "unknown"};
  wgpuAdapterInfoFreeMembers(info);
  return report;
}

std::vector<WGPUFeatureName> adapter_features(const Adapter& adapter) {
  WGPUSupportedFeatures supported{};
  wgpuAdapterGetFeatures(adapter.get(), &supported);
  auto features = copy_features(supported);
  wgpuSupportedFeaturesFreeMembers(supported);
  return features;
}

// A result of 0 stands for a limits query that failed.
std::uint64_t adapter_max_buffer_size(const Adapter& adapter) {
  WGPULimits limits{};
  if (wgpuAdapterGetLimits(adapter.get(), &limits) != WGPUStatus_Success) return 0;
  return limits.maxBufferSize;
}

std::string feature_name(WGPUFeatureName feature) {
  // Standard features are looked up by value: index 3 gives "timestamp-query". Index 0 is never
  // returned, because of the feature > 0 test below.
  static constexpr std::array<std::string_view, 19> kStandard = {
      "",
      "depth-clip-control",
      "depth32float-stencil8",
      "timestamp-query",
      "texture-compression-bc",
      "texture-compression-bc-sliced-3d",
      "texture-compression-etc2",
      "texture-compression-astc",
      "texture-compression-astc-sliced-3d",
      "indirect-first-instance",
      "shader-f16",
      "rg11b10ufloat-renderable",
      "bgra8unorm-storage",
      "float32-filterable",
      "float32-blendable",
      "clip-distances",
      "dual-source-blending",
      "subgroups",
      "core-features-and-limits",
  };
  // Features 1 to 18 come from the table; any other value falls through to the switch.
  if (feature > 0 && static_cast<std::size_t>(feature) < kStandard.size()) return std::string(kStandard[feature]);
  switch (feature) {
    case WGPUFeatureName_DawnInternalUsages: return "dawn-internal-usages";
    case WGPUFeatureName_DawnMultiPlanarFormats: return "dawn-multi-planar-formats";
    case WGPUFeatureName_DawnNative: return "dawn-native";
    case WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses:
      return "chromium-experimental-timestamp-query-inside-passes";
    case WGPUFeatureName_ImplicitDeviceSynchronization: return "implicit-device-synchronization";
    case WGPUFeatureName_TransientAttachments: return "transient-attachments";
    case WGPUFeatureName_PixelLocalStorageNonCoherent: return "pixel-local-storage-non-coherent";
    case WGPUFeatureName_BufferMapExtendedUsages: return "buffer-map-extended-usages";
    case WGPUFeatureName_AdapterPropertiesD3d: return "adapter-properties-d3d";
    case WGPUFeatureName_AdapterPropertiesVk: return "adapter-properties-vk";
    case WGPUFeatureName_R8UnormStorage: return "r8-unorm-storage";
    case WGPUFeatureName_DawnFormatCapabilities: return "dawn-format-capabilities";
    case WGPUFeatureName_SharedTextureMemoryDmaBuf: return "shared-texture-memory-dma-buf";
    case WGPUFeatureName_ShaderModuleCompilationOptions: return "shader-module-compilation-options";
    case WGPUFeatureName_MultiDrawIndirect: return "multi-draw-indirect";
    case WGPUFeatureName_DawnTexelCopyBufferRowAlignment: return "dawn-texel-copy-buffer-row-alignment";
    // Unknown values print in hex; feature 0, rejected above and not in the switch, prints as
    // "0x0".
    default: return fmt::format("{:#x}", static_cast<std::uint32_t>(feature));
  }
}

// The instance is taken by value and moved into the Context, because every later wait on this
// device processes that instance's events.
std::expected<Context, std::string> request_device(Instance instance, const Adapter& adapter,
                                                   const DeviceRequest& request) {
  struct Answer {
    bool done = false;
    WGPUDevice device = nullptr;
    std::string error;
  } answer;
  // Only maxBufferSize differs from the defaults; every other limit stays undefined.
  WGPULimits limits = undefined_limits();
  limits.maxBufferSize = request.max_buffer_size;
  WGPUDeviceDescriptor desc{};
  // The feature array is borrowed from `request`, which outlives the call.
  desc.requiredFeatureCount = request.features.size();
  desc.requiredFeatures = request.features.data();
  desc.requiredLimits = &limits;
  // AllowProcessEvents means the lost callback runs inside wgpuInstanceProcessEvents, on this
  // thread, like the other answers.
  desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
  desc.deviceLostCallbackInfo.callback = on_device_lost;
  desc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  WGPURequestDeviceCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  // On failure the library's message is kept, so the caller sees why the request failed.
  callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* out,
                         void*) {
    auto* a = static_cast<Answer*>(out);
    if (status == WGPURequestDeviceStatus_Success)
      a->device = device;
    else
      a->error = text_of(message);
    a->done = true;
  };
  callback.userdata1 = &answer;
  wgpuAdapterRequestDevice(adapter.get(), &desc, callback);
  wait_until(instance, [&] { return answer.done; });
  // An empty library message is replaced with a generic one, so the error text is never empty.
  if (!answer.device) return std::unexpected(answer.error.empty() ? "the device request failed" : answer.error);
  // The queue is fetched after the Context holds the device, since it needs the device handle; the
  // empty Queue() is overwritten next. Members are released in reverse order: queue, device,
  // instance.
  Context gpu{std::move(instance), Device(answer.device), Queue()};
  gpu.queue = Queue(wgpuDeviceGetQueue(gpu.device.get()));
  return gpu;
}

// This reports the features the device actually got, which can be checked against those requested.
std::vector<WGPUFeatureName> device_features(const Device& device) {
  WGPUSupportedFeatures supported{};
  wgpuDeviceGetFeatures(device.get(), &supported);
  auto features = copy_features(supported);
  wgpuSupportedFeaturesFreeMembers(supported);
  return features;
}

// ---- Surface ----------------------------------------------------------------------------

SurfaceCapabilities surface_capabilities(const Surface& surface, const Adapter& adapter) {
  WGPUSurfaceCapabilities caps{};
  SurfaceCapabilities out;
  // On failure every vector comes back empty and usages is 0.
  if (wgpuSurfaceGetCapabilities(surface.get(), adapter.get(), &caps) != WGPUStatus_Success) return out;
  out.formats.assign(caps.formats, caps.formats + caps.formatCount);
  out.present_modes.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
  out.alpha_modes.assign(caps.alphaModes, caps.alphaModes + caps.alphaModeCount);
  out.usages = caps.usages;
  // The arrays are copied before this free, so `out` holds no pointers into the library's memory.
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  return out;
}

void configure_surface(const Surface& surface, const Device& device, const SurfaceConfig& config) {
  WGPUSurfaceConfiguration desc{};
  desc.device = device.get();
  desc.format = config.format;
  desc.usage = config.usage;
  desc.width = config.width;
  desc.height = config.height;
  desc.viewFormatCount = config.view_formats.size();
  // The view-format array is borrowed from `config` only for the configure call.
  desc.viewFormats = config.view_formats.data();
  desc.alphaMode = config.alpha_mode;
  desc.presentMode = config.present_mode;
  wgpuSurfaceConfigure(surface.get(), &desc);
}

bool SurfaceFrame::ok() const {
  // Both a non-null texture and one of the two success statuses are needed; any other status, or a
  // null texture, gives false.
  return texture && (status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
                     status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal);
}

SurfaceFrame current_surface_texture(const Surface& surface) {
  WGPUSurfaceTexture frame{};
  wgpuSurfaceGetCurrentTexture(surface.get(), &frame);
  // The Texture owns whatever came back, even a null texture on failure; its reset skips null, so
  // nothing is released twice.
  return {frame.status, Texture(frame.texture)};
}

void present(const Surface& surface) { wgpuSurfacePresent(surface.get()); }

// ---- Resources --------------------------------------------------------------------------

Buffer create_buffer(const Device& device, const BufferDesc& desc) {
  // Buffers are never mapped at creation; data goes in through write_buffer.
  WGPUBufferDescriptor d{};
  d.label = view_of(desc.label);
  d.usage = desc.usage;
  d.size = desc.size;
  d.mappedAtCreation = WGPU_FALSE;
  return Buffer(wgpuDeviceCreateBuffer(device.get(), &d));
}

void write_buffer(const Queue& queue, const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> bytes) {
  // An empty span returns before any library call, so a zero-length write never reaches the queue.
  if (bytes.empty()) return;
  wgpuQueueWriteBuffer(queue.get(), buffer.get(), offset, bytes.data(), bytes.size());
}

std::vector<std::byte> read_buffer(const Context& gpu, const Buffer& source, std::uint64_t offset,
                                   std::uint64_t size) {
  // The data passes through a staging buffer, because WebGPU allows MapRead only together with
  // CopyDst, so `source` itself cannot be mapped.
  const Buffer staging =
      create_buffer(gpu.device, {"read_buffer staging", size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst});
  CommandEncoder encoder = create_command_encoder(gpu.device, "read_buffer");
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), source.get(), offset, staging.get(), 0, size);
  // The copy is submitted before the map request; the map completes only after the queued copy, so
  // the bytes read are the copied ones.
  submit(gpu.queue, std::move(encoder));

  struct Answer {
    bool done = false;
    bool mapped = false;
  } answer;
  WGPUBufferMapCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* out, void*) {
    auto* a = static_cast<Answer*>(out);
    a->mapped = status == WGPUMapAsyncStatus_Success;
    a->done = true;
  };
  callback.userdata1 = &answer;
  wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, size, callback);
  // The callback sets done on failure too, so a failed map ends the wait and is caught by the
  // check below, which stops the program.
  wait_until(gpu.instance, [&] { return answer.done; });
  base::check(answer.mapped, "read_buffer: the staging buffer could not be mapped");

  std::vector<std::byte> bytes(size);
  // The mapped range is valid only until the unmap, so the bytes are copied out first; the staging
  // buffer is released when the function returns.
  std::memcpy(bytes.data(), wgpuBufferGetConstMappedRange(staging.get(), 0, size), size);
  wgpuBufferUnmap(staging.get());
  return bytes;
}

// A null descriptor asks for the default view, which covers all mip levels and layers of the
// texture.
TextureView create_view(const Texture& texture) { return TextureView(wgpuTextureCreateView(texture.get(), nullptr)); }

Sampler create_sampler(const Device& device, const SamplerDesc& desc) {
  WGPUSamplerDescriptor d{};
  // One address mode from the desc is used for all three axes.
  d.addressModeU = desc.address_mode;
  d.addressModeV = desc.address_mode;
  d.addressModeW = desc.address_mode;
  d.magFilter = desc.mag_filter;
  d.minFilter = desc.min_filter;
  d.mipmapFilter = desc.mipmap_filter;
  d.lodMinClamp = desc.lod_min_clamp;
  d.lodMaxClamp = desc.lod_max_clamp;
  d.compare = desc.compare;
  d.maxAnisotropy = desc.max_anisotropy;
  return Sampler(wgpuDeviceCreateSampler(device.get(), &d));
}

BindGroupLayout create_bind_group_layout(const Device& device, std::string_view label,
                                         std::span<const LayoutEntry> entries) {
  // Value-initialised entries leave the members for the other binding kinds at zero, so each entry
  // fills only the member for the kind it holds.
  std::vector<WGPUBindGroupLayoutEntry> raw(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    WGPUBindGroupLayoutEntry& e = raw[i];
    e.binding = entries[i].binding;
    e.visibility = entries[i].visibility;
    e.bindingArraySize = 0;  // the library reads this field as padding
    // UniformBufferBinding has no fields, so only its presence is tested; it is always a
    // non-dynamic uniform buffer with no minimum size.
    if (std::holds_alternative<UniformBufferBinding>(entries[i].kind)) {
      e.buffer.type = WGPUBufferBindingType_Uniform;
      e.buffer.hasDynamicOffset = WGPU_FALSE;
      e.buffer.minBindingSize = 0;
    } else if (const auto* t = std::get_if<TextureBinding>(&entries[i].kind)) {
      e.texture.sampleType = t->sample_type;
      e.texture.viewDimension = t->dimension;
      e.texture.multisampled = t->multisampled ? WGPU_TRUE : WGPU_FALSE;
    } else if (const auto* b = std::get_if<StorageBufferBinding>(&entries[i].kind)) {
      e.buffer.type = b->read_only ? WGPUBufferBindingType_ReadOnlyStorage : WGPUBufferBindingType_Storage;
      e.buffer.hasDynamicOffset = WGPU_FALSE;
      e.buffer.minBindingSize = 0;
    } else if (const auto* st = std::get_if<StorageTextureBinding>(&entries[i].kind)) {
      e.storageTexture.access = st->access;
      e.storageTexture.format = st->format;
      e.storageTexture.viewDimension = st->dimension;
    } else {
      // The four other alternatives are tested above, so the variant holds SamplerBinding here and
      // std::get cannot throw.
      e.sampler.type = std::get<SamplerBinding>(entries[i].kind).type;
    }
  }
  WGPUBindGroupLayoutDescriptor desc{};
  desc.label = view_of(label);
  desc.entryCount = raw.size();
  desc.entries = raw.data();
  // `raw` stays alive through this call, which reads the entries.
  return BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device.get(), &desc));
}

// ---- Commands ---------------------------------------------------------------------------

CommandEncoder create_command_encoder(const Device& device, std::string_view label) {
  WGPUCommandEncoderDescriptor desc{};
  desc.label = view_of(label);
  return CommandEncoder(wgpuDeviceCreateCommandEncoder(device.get(), &desc));
}

void record_clear_pass(const CommandEncoder& encoder, const TextureView& target, const WGPUColor& color) {
  // The clear load op with a store op writes `color` into the target even though the pass records
  // no draws.
  WGPURenderPassEncoder pass = detail::begin_colour_pass(encoder.get(), target.get(), WGPULoadOp_Clear, color);
  // The pass is ended and released at once; the clear is kept in the encoder until submit.
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

void finish_queue(const Context& context) {
  // An empty submission sends the pending buffer writes; the answer comes once all work is done.
  wgpuQueueSubmit(context.queue.get(), 0, nullptr);
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  // The status is ignored, so done is set however the work ended; the wait only guarantees that an
  // answer came.
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
    *static_cast<bool*>(userdata1) = true;
  };
  info.userdata1 = &done;
  (void)wgpuQueueOnSubmittedWorkDone(context.queue.get(), info);
  wait_until(context.instance, [&] { return done; });
}

// The encoder is taken by value, so it is released when submit returns and the caller's owner is
// left empty.
void submit(const Queue& queue, CommandEncoder encoder) {
  WGPUCommandBufferDescriptor desc{};
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder.get(), &desc);
  wgpuQueueSubmit(queue.get(), 1, &commands);
  // Releasing the command buffer right after submitting drops only this function's reference to
  // it.
  wgpuCommandBufferRelease(commands);
}

}  // namespace app::render::gpu
