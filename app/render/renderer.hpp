// app/render/renderer.hpp
// The one GPU renderer: the window, the WebGPU device, queue and surface, the shared samplers,
// the scene passes' uniform buffers and bind group layouts, and the mesh manager. Renderer::create
// builds it once at start-up; afterwards the render thread record owns it. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/mesh_manager.hpp"
#include "app/render/mipmap.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/samplers.hpp"
#include "app/render/scene_settings.hpp"
#include "app/render/texture_store.hpp"
#include "app/window.hpp"

namespace app::render {

// The size of the largest GPU buffer the renderer asks for: the mesh manager's shared buffers
// (1,000,000,000 and 400,000,000 bytes) exceed the default limit of 256 MiB.
inline constexpr std::uint64_t kMaxBufferSize = 1ull << 30;

// The uniform buffers of the scene passes.
inline constexpr std::uint64_t kCameraBufferSize = 800;  // the pass uniforms of the pass being drawn
inline constexpr std::uint64_t kShadowBufferSize = 288;  // the shadow cascade block
inline constexpr std::uint64_t kSceneBufferSize = 800;   // the scene settings in its first 176 bytes

// The optional device features and so the paths the renderer takes. Where the device lacks a
// feature, the fallback draws the same picture.
struct DeviceFeatures {
  std::vector<WGPUFeatureName> offered;   // everything the adapter offered
  bool multi_draw_indirect = false;       // else: a loop of single indexed indirect draws
  bool timestamps_inside_passes = false;  // else: no timestamps inside passes
  bool spirv_shaders = false;             // else: the mipmap shaders are WGSL (the library has no SPIR-V pass-through)
  bool format_features = false;           // float32-filterable and r8-unorm-storage both granted

  // One line per fallback in force, for the log.
  std::vector<std::string> fallbacks() const;
};

// What the device request asks for on an adapter that offers `offered`: the features
// timestamp-query, indirect-first-instance and rg11b10ufloat-renderable always (a device
// without them fails), the library's multi-draw indirect and timestamps inside passes and the
// extra texture format features where offered; the default limits with maxBufferSize 2^30.
gpu::DeviceRequest device_request(std::span<const WGPUFeatureName> offered);
DeviceFeatures device_features(std::span<const WGPUFeatureName> offered, std::span<const WGPUFeatureName> granted);

// Requests the renderer's device on `adapter`, logging the features offered and the
// fallbacks in force. A failed request is fatal.
struct DeviceSetup {
  gpu::Context gpu;
  DeviceFeatures features;
};
DeviceSetup create_device(gpu::Instance instance, const gpu::Adapter& adapter);

// The surface format: the first of Rgba8UnormSrgb and Bgra8UnormSrgb in the surface's list.
std::optional<WGPUTextureFormat> choose_surface_format(std::span<const WGPUTextureFormat> formats);

// The surface configuration of set-up: render attachment, `format` (also the only view
// format), the given size, present mode Fifo, alpha mode left to the implementation.
gpu::SurfaceConfig surface_config(WGPUTextureFormat format, window::Size size);

struct Renderer {
  // Set-up, in its order: window, instance, surface, adapter, adapter report, device with its
  // error handler, surface configuration, uniform buffers, samplers, bind group layouts, the
  // mip generator, the mesh manager (with smaller buffers in tests) and the scene settings.
  // Every failure is fatal.
  static Renderer create(window::EventLoop& loop, const mesh_manager::Capacities& mesh_capacities = {});

  // The texture of a file under data/textures with these settings, loaded on the first
  // request and shared afterwards (texture_store::TextureStore::load_texture).
  std::expected<TextureId, std::string> load_texture(std::string_view name, bool srgb,
                                                     const game::material::MipmapVariant& mipmap);
  // The texture loaded under a file name, whatever its settings; fatal for a name never loaded.
  const texture::Texture& get_texture_by_name(std::string_view name) const;
  // Queues the scene settings into the first 176 bytes of the "Scene Buffer"; done before the
  // passes of every frame.
  void upload_scene_settings() const;

  // Members are released in reverse order: the surface before the window it presents to.
  std::shared_ptr<window::Window> window;
  gpu::Context gpu;  // the instance (kept for event processing), the device and the queue
  DeviceFeatures features;
  gpu::Surface surface;
  gpu::SurfaceConfig config;  // the configuration last applied to `surface`
  window::Size size;          // the current surface size; 1920 x 1080 until the first resize
  gpu::Buffer camera_buffer;  // "Camera Buffer"
  gpu::Buffer shadow_buffer;  // "Shadow Buffer"
  gpu::Buffer scene_buffer;   // "Scene Buffer"
  samplers::Samplers samplers;
  gpu::BindGroupLayout depth_camera_bind_group_layout;  // bindings 0, 1: uniform buffers
  gpu::BindGroupLayout camera_bind_group_layout;        // the fifteen entries of the camera group
  pipeline::PipelineMap pipelines;                      // the material pipelines by name
  float frame_counter = 0.0f;
  std::array<std::uint32_t, 3> voxel_volume_size{};
  uniforms::SceneSettings scene_settings;    // read once at set-up
  mipmap::MipmapGenerator mipmap_generator;  // for RGBA8Unorm and RGBA8UnormSrgb
  texture_store::TextureStore textures;      // after the generator, so it goes first
  // Last, so it goes first: its entries, then its handle terminal, then its buffers.
  mesh_manager::MeshManager mesh_manager;
};

}  // namespace app::render
