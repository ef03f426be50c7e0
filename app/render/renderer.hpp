// app/render/renderer.hpp
// The one GPU renderer: the window, the WebGPU device, queue and surface, the shared samplers,
// the scene passes' uniform buffers and bind group layouts, and the mesh manager. Renderer::create
// builds it once at start-up; afterwards the render thread record owns it. Main thread only.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/render/common_bind_group.hpp"
#include "app/render/gpu.hpp"
#include "app/render/indirect_draw.hpp"
#include "app/render/mesh_manager.hpp"
#include "app/render/mipmap.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/samplers.hpp"
#include "app/render/scene_settings.hpp"
#include "app/render/texture.hpp"
#include "app/render/texture_store.hpp"
#include "app/window.hpp"

namespace app::render {

// The size of the largest GPU buffer the renderer asks for: the mesh manager's shared buffers
// (the terrain's and program's room of 1,000,000,000 and 400,000,000 bytes, and the garden's
// room on top) exceed the default limit of 256 MiB.
inline constexpr std::uint64_t kMaxBufferSize = 1ull << 30;
static_assert(mesh_manager::Capacities{}.vertex_bytes <= kMaxBufferSize &&
              mesh_manager::Capacities{}.index_bytes <= kMaxBufferSize);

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

// The size of the surface and the window-size targets for a window of `window` pixels: the
// window's own while both sides fit in `max_side` (the device's limit on a texture's side);
// otherwise scaled down, keeping the window's shape, until the longer side is `max_side` (the
// shorter one at least 1). The surface's picture is then stretched over the window.
window::Size target_size(window::Size window, std::uint32_t max_side);

// The formats of the window-size targets.
inline constexpr WGPUTextureFormat kDepthFormat = WGPUTextureFormat_Depth32Float;
inline constexpr WGPUTextureFormat kColorFormat = WGPUTextureFormat_RGBA16Float;
inline constexpr WGPUTextureFormat kMossColorFormat = WGPUTextureFormat_RGBA8Unorm;

// The shadow map: one square Depth32Float layer per shadow cascade.
inline constexpr std::uint32_t kShadowMapSide = 2048;
inline constexpr std::uint32_t kShadowCascades = 4;

// The render thread's volumes and targets that the camera bind group shows besides the
// renderer's own resources. Not owned.
struct CameraGroupSources {
  std::array<const gpu::TextureView*, 6> illumination{};  // the six global-illumination volumes, in order
  const gpu::TextureView* scattering = nullptr;           // the fog's scattering result
  const gpu::TextureView* refraction = nullptr;           // the fog's refraction result
};

// One species' plant buffers, bound by the plant materials: the stem records ("Stem buffer"),
// the leaf records ("Leaf buffer") and the leaf-model vertices. A size of zero means the list
// was empty and the buffer must not be bound.
struct PlantBuffers {
  gpu::Buffer stems;
  gpu::Buffer leaves;
  gpu::Buffer leaf_mesh;
  std::uint64_t stems_size = 0;
  std::uint64_t leaves_size = 0;
  std::uint64_t leaf_mesh_size = 0;
};

// Receives the label of every command buffer a frame submits, in submission order; tests use
// it to check the order of a frame's passes.
using SubmissionRecorder = std::vector<std::string>;

struct Renderer {
  // Set-up, in its order: window, instance, surface, adapter, adapter report, device with its
  // error handler, surface configuration, uniform buffers, samplers, bind group layouts, the
  // mip generator, the mesh manager (with smaller buffers in tests), the fixed volumes and
  // textures, the scene settings, then the material pipelines and the default textures (see
  // setup.hpp). Every failure but a material's or a default texture's is fatal.
  static Renderer create(window::EventLoop& loop, const mesh_manager::Capacities& mesh_capacities = {});

  // The texture of a file under data/textures with these settings, loaded on the first
  // request and shared afterwards (texture_store::TextureStore::load_texture).
  std::expected<TextureId, std::string> load_texture(std::string_view name, bool srgb,
                                                     const game::material::MipmapVariant& mipmap);
  // The texture loaded under a file name, whatever its settings; fatal for a name never loaded.
  const texture::Texture& get_texture_by_name(std::string_view name) const;

  // Follows a new window size: a zero width or height is ignored (a minimised window);
  // otherwise `size` and `config` take its target_size() under the device's limit (logged when
  // smaller than the window), the surface is configured again, the five window-size targets are
  // recreated at it and the materials' bind groups, which refer to the old targets, are dropped
  // for the render thread to build again. The camera bind group and the fog's targets are the
  // caller's to rebuild afterwards.
  void resize(std::uint32_t width, std::uint32_t height);

  // Replaces `camera_bind_group` ("camera_bind_group") by one over the uniform buffers, the
  // shadow map, the current voxel volume and `sources`, so that passes binding it afterwards
  // see the current volumes. Every source must be given.
  void update_camera_bind_group(const CameraGroupSources& sources);

  // The shared resources by the names a filter shader's common group gives them.
  CommonResources common_resources() const;
  // The bind group over `layout` with the resource of each name of `bindings` at its binding
  // number; a name outside the common table is fatal.
  gpu::BindGroup common_bind_group(const BindingNames& bindings, const gpu::BindGroupLayout& layout) const;

  // Indirect drawing over the renderer's meshes, pipelines, camera groups and material groups.
  DrawBindings draw_bindings() const;
  void prepare_indirect_buffer(const glm::vec3& eye, const base::camera::Camera& camera,
                               std::span<const ResolvedGroup> groups, float distance_offset,
                               PreparedIndirectBuffer& out) const;
  void draw_prepared_indirect(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                              const PreparedIndirectBuffer& prepared, bool depth_only) const;
  void prepare_indirect_buffer_voxelize(std::span<const ResolvedGroup> groups, PreparedIndirectBuffer& out) const;
  void draw_prepared_indirect_voxelize(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                                       const PreparedIndirectBuffer& prepared) const;
  // Queues the scene settings into the first 176 bytes of the "Scene Buffer"; done before the
  // passes of every frame.
  void upload_scene_settings() const;
  // Finishes and submits one of the frame's command buffers, telling `submissions` its label.
  void submit(std::string_view label, gpu::CommandEncoder encoder) const;

  // Members are released in reverse order: the surface before the window it presents to.
  std::shared_ptr<window::Window> window;
  gpu::Context gpu;  // the instance (kept for event processing), the device and the queue
  DeviceFeatures features;
  gpu::Surface surface;
  gpu::SurfaceConfig config;  // the configuration last applied to `surface`
  window::Size size;          // the current surface size; 1920 x 1080 until the first resize
  std::uint32_t max_texture_side = 8192;  // the device's limit on a 2-D texture's side
  gpu::Buffer camera_buffer;  // "Camera Buffer"
  gpu::Buffer shadow_buffer;  // "Shadow Buffer"
  gpu::Buffer scene_buffer;   // "Scene Buffer"
  samplers::Samplers samplers;
  gpu::BindGroupLayout depth_camera_bind_group_layout;  // bindings 0, 1: uniform buffers
  gpu::BindGroupLayout camera_bind_group_layout;        // the fifteen entries of the camera group
  // The window-size targets, all at `size`, recreated by every resize.
  texture::Texture water_depth_texture;  // Depth32Float: the depth texture plus the water surface
  texture::Texture depth_texture;        // Depth32Float: the depth pre-pass
  texture::Texture color_texture;        // Rgba16Float: the scene colour
  texture::Texture refraction_texture;   // Rgba16Float: the scene colour after the opaque pass
  texture::Texture moss_color_texture;   // Rgba8Unorm: the moss pass
  texture::Texture shadow_map;           // kShadowCascades layers; the view covers them all
  std::array<gpu::TextureView, kShadowCascades> shadow_map_layers;  // one layer each
  texture::Texture voxel_volume;         // the moisture volume: Rgba8Unorm; 1 x 1 x 1 until a world reset sizes it
  texture::Texture moss_volume;          // Rgba8Unorm, one texel per voxel; 1 x 1 x 1 until a world reset sizes it
  texture::Texture particle_noise_volume;  // 32^3 fixed hash noise, read by the particle update
  texture::Texture noise_volume;           // 32^3 random noise: "t_noise"
  texture::Texture sea_height_texture;     // 10 x 10, never written, reads as zero: "t_sea_height"
  texture::Texture skybox_texture;         // cube of 1024^2 with 11 levels, never written: "t_skybox"
  texture::Texture fallback_texture;       // 1 x 1 grey, bound for a texture that cannot be loaded
  std::map<std::uint64_t, PlantBuffers> plants;  // by species index
  SubmissionRecorder* submissions = nullptr;     // when set, every frame submission's label
  gpu::BindGroup camera_bind_group;        // group 0 of colour, voxelize and camera compute passes
  gpu::BindGroup depth_camera_bind_group;  // group 0 of depth-only passes: camera and scene buffers
  MaterialBindGroups texture_bind_groups;  // each material's group 1; emptied by a resize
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
