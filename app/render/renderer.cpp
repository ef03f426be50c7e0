/*
 * Builds and runs the renderer's GPU side: it decides which device features to request and which
 * fallbacks follow, picks the surface format and size, and assembles every Renderer member in a
 * fixed order in Renderer::create. create_device goes through device_request and then
 * device_features, which reads back what the device actually granted. The camera bind group is
 * built by camera_group, first over placeholder views and later by update_camera_bind_group over
 * the render thread's views; its binding numbers must match create_camera_layout. resize rebuilds
 * the window-size targets at target_size and drops the material groups, and the remaining members
 * forward to the texture store, indirect-draw and common-bind-group functions with the renderer's
 * own device, buffers and bindings.
 */
#include "app/render/renderer.hpp"

#include <algorithm>

#include "app/render/gpu_texture.hpp"
#include "app/render/setup.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"

namespace app::render {
namespace {

// Requested whether or not the adapter offers them; if the request fails, create_device treats it
// as fatal.
constexpr WGPUFeatureName kRequiredFeatures[] = {
    WGPUFeatureName_TimestampQuery,
    WGPUFeatureName_IndirectFirstInstance,
    WGPUFeatureName_RG11B10UfloatRenderable,
};
// The texture format features beyond the WebGPU defaults that this library names.
constexpr WGPUFeatureName kFormatFeatures[] = {
    WGPUFeatureName_Float32Filterable,
    WGPUFeatureName_R8UnormStorage,
};

// A linear search, which is enough for the short feature lists involved.
bool contains(std::span<const WGPUFeatureName> features, WGPUFeatureName feature) {
  return std::find(features.begin(), features.end(), feature) != features.end();
}

// Comma-separated names for the log; an empty span gives an empty string.
std::string joined_names(std::span<const WGPUFeatureName> features) {
  std::string out;
  for (WGPUFeatureName f : features) {
    if (!out.empty()) out += ", ";
    out += gpu::feature_name(f);
  }
  return out;
}

// Every layout entry below is visible to all three stages, so any pass kind may bind these groups.
constexpr WGPUShaderStage kAllStages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;

// Binding 0 is the camera buffer and 1 the scene buffer; depth_entries in Renderer::create must
// keep the same numbering.
gpu::BindGroupLayout create_depth_camera_layout(const gpu::Device& device) {
  const gpu::LayoutEntry entries[] = {
      {0, kAllStages, gpu::UniformBufferBinding{}},
      {1, kAllStages, gpu::UniformBufferBinding{}},
  };
  return gpu::create_bind_group_layout(device, "depth_camera_bind_group_layout", entries);
}

// Fifteen entries that camera_group fills by number: 0 to 2 uniform buffers, 3 the shadow map
// array, 4 its comparison sampler, 5 the voxel volume, 6 the linear sampler, 7 to 12 the 3-D
// volumes and 13, 14 the 2-D fog results.
gpu::BindGroupLayout create_camera_layout(const gpu::Device& device) {
  const gpu::TextureBinding volume{WGPUTextureSampleType_Float, WGPUTextureViewDimension_3D};
  const gpu::TextureBinding plane{WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D};
  std::vector<gpu::LayoutEntry> entries = {
      {0, kAllStages, gpu::UniformBufferBinding{}},
      {1, kAllStages, gpu::UniformBufferBinding{}},
      {2, kAllStages, gpu::UniformBufferBinding{}},
      {3, kAllStages, gpu::TextureBinding{WGPUTextureSampleType_Depth, WGPUTextureViewDimension_2DArray}},
      {4, kAllStages, gpu::SamplerBinding{WGPUSamplerBindingType_Comparison}},
      {5, kAllStages, volume},
      {6, kAllStages, gpu::SamplerBinding{WGPUSamplerBindingType_Filtering}},
  };
  // Bindings 7 through 12 inclusive: six entries, one per slot of
  // CameraGroupSources::illumination.
  for (std::uint32_t binding = 7; binding <= 12; ++binding) entries.push_back({binding, kAllStages, volume});
  entries.push_back({13, kAllStages, plane});
  entries.push_back({14, kAllStages, plane});
  return gpu::create_bind_group_layout(device, "camera_bind_group_layout", entries);
}

// A render target of `size`; resize calls this again for each window-size target.
texture::Texture window_target(const gpu::Device& device, window::Size size, WGPUTextureFormat format) {
  return texture::Texture::create_target(device, size.width, size.height, format);
}

// The camera group over the renderer's buffers, shadow map and samplers with `voxels` at
// binding 5 and `sources` at 7 to 14.
gpu::BindGroup camera_group(const Renderer& r, std::string_view label, const gpu::TextureView& voxels,
                            const CameraGroupSources& sources) {
  // All eight source views must be non-null before any entry is built; a missing one is fatal
  // rather than an empty binding.
  base::check(sources.scattering && sources.refraction &&
                  std::all_of(sources.illumination.begin(), sources.illumination.end(),
                              [](const gpu::TextureView* view) { return view != nullptr; }),
              "the camera bind group needs every volume and fog result");
  // The braces set only entries 0 to 6; entries 7 to 14 start defaulted and are all overwritten
  // below.
  std::array<gpu::BindGroupEntry, 15> entries{{
      {0, &r.camera_buffer},
      {1, &r.shadow_buffer},
      {2, &r.scene_buffer},
      {3, &r.shadow_map.view},
      {4, &r.samplers.shadow},
      {5, &voxels},
      {6, &r.samplers.linear},
  }};
  // Illumination slot i goes to binding 7 + i, so slot 0 lands at 7 and slot 5 at 12.
  for (std::uint32_t i = 0; i < sources.illumination.size(); ++i) entries[7 + i] = {7 + i, sources.illumination[i]};
  entries[13] = {13, sources.scattering};
  entries[14] = {14, sources.refraction};
  // Built against the renderer's camera layout, so the entry order above must match
  // create_camera_layout.
  return gpu::create_bind_group(r.gpu.device, label, r.camera_bind_group_layout, entries);
}

// CopyDst is what lets gpu::write_buffer fill these buffers, as upload_scene_settings does.
gpu::Buffer create_uniform_buffer(const gpu::Device& device, std::string_view label, std::uint64_t size) {
  return gpu::create_buffer(device, {label, size, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
}

}  // namespace

// One message per flag that is false; device_features sets spirv_shaders to false, so the SPIR-V
// line appears for every result it builds.
std::vector<std::string> DeviceFeatures::fallbacks() const {
  std::vector<std::string> out;
  if (!multi_draw_indirect) out.emplace_back("no multi-draw indirect: a loop of single indexed indirect draws");
  if (!timestamps_inside_passes) out.emplace_back("no timestamps inside passes: timestamps at pass boundaries only");
  if (!spirv_shaders) out.emplace_back("no SPIR-V pass-through: WGSL mipmap shaders");
  if (!format_features) out.emplace_back("no extra texture format features: WebGPU's default format capabilities");
  return out;
}

// The required features come first, then each of the four optional ones in this order, but only if
// the adapter offers it.
gpu::DeviceRequest device_request(std::span<const WGPUFeatureName> offered) {
  gpu::DeviceRequest request;
  request.features.assign(std::begin(kRequiredFeatures), std::end(kRequiredFeatures));
  for (WGPUFeatureName optional : {WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses,
                                   WGPUFeatureName_MultiDrawIndirect, kFormatFeatures[0], kFormatFeatures[1]})
    if (contains(offered, optional)) request.features.push_back(optional);
  // Raised above the default limit so the mesh manager's large shared buffers can be created.
  request.max_buffer_size = kMaxBufferSize;
  return request;
}

// Flags come from `granted`, not from what was requested, so a feature that was offered but
// refused counts as absent; `offered` is kept whole for reporting.
DeviceFeatures device_features(std::span<const WGPUFeatureName> offered, std::span<const WGPUFeatureName> granted) {
  DeviceFeatures features;
  features.offered.assign(offered.begin(), offered.end());
  features.multi_draw_indirect = contains(granted, WGPUFeatureName_MultiDrawIndirect);
  features.timestamps_inside_passes = contains(granted, WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses);
  features.spirv_shaders = false;
  // True only when both format features were granted; a device holding just one of them gets the
  // default path.
  features.format_features = std::all_of(std::begin(kFormatFeatures), std::end(kFormatFeatures),
                                         [&](WGPUFeatureName f) { return contains(granted, f); });
  return features;
}

// The instance moves into the device request; the granted features are queried back from the new
// device.
DeviceSetup create_device(gpu::Instance instance, const gpu::Adapter& adapter) {
  const std::vector<WGPUFeatureName> offered = gpu::adapter_features(adapter);
  auto gpu = gpu::request_device(std::move(instance), adapter, device_request(offered));
  if (!gpu) base::fatal_unexpected(gpu.error());
  DeviceFeatures features = device_features(offered, gpu::device_features(gpu->device));

  auto& log = base::log::get("main::render");
  // Logged before the fallbacks, so the log shows what the adapter offered next to what the
  // renderer does without.
  log.info("GPU features offered: {}; max buffer size {}", joined_names(offered),
           gpu::adapter_max_buffer_size(adapter));
  for (const std::string& fallback : features.fallbacks()) log.info("GPU fallback: {}", fallback);
  return {std::move(*gpu), std::move(features)};
}

// Returns the first match in the surface's own order, e.g. [Bgra8UnormSrgb, Rgba8UnormSrgb] gives
// Bgra8UnormSrgb; with neither present it returns none.
std::optional<WGPUTextureFormat> choose_surface_format(std::span<const WGPUTextureFormat> formats) {
  for (WGPUTextureFormat f : formats)
    if (f == WGPUTextureFormat_RGBA8UnormSrgb || f == WGPUTextureFormat_BGRA8UnormSrgb) return f;
  return std::nullopt;
}

gpu::SurfaceConfig surface_config(WGPUTextureFormat format, window::Size size) {
  gpu::SurfaceConfig config;
  // Render attachment only: the surface is drawn into and presented, never sampled or copied.
  config.usage = WGPUTextureUsage_RenderAttachment;
  config.format = format;
  config.width = size.width;
  config.height = size.height;
  // Fifo presentation waits for vertical blank.
  config.present_mode = WGPUPresentMode_Fifo;
  config.alpha_mode = WGPUCompositeAlphaMode_Auto;
  // The chosen format is also the only view format allowed on the surface textures.
  config.view_formats = {format};
  return config;
}

// Example: a 10000 x 5000 window with max_side 8192 has longer side 10000 and becomes 8192 x 4096,
// since 5000 * 8192 / 10000 = 4096.
window::Size target_size(window::Size window, std::uint32_t max_side) {
  if (window.width <= max_side && window.height <= max_side) return window;
  const std::uint64_t longer = std::max(window.width, window.height);
  const auto scaled = [&](std::uint32_t side) {
    // The product is taken in 64 bits because side times max_side can exceed 32 bits. The division
    // truncates, so a 20000 x 1 window would give 0 for its short side; the max lifts that to 1.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{side} * max_side / longer, 1));
  };
  return {scaled(window.width), scaled(window.height)};
}

Renderer Renderer::create(window::EventLoop& loop, const mesh_manager::Capacities& mesh_capacities) {
  // 1. Window.
  auto window = window::Window::create(loop, window::kTitle, {window::kWidth, window::kHeight});
  // A failed window creation is fatal.
  if (!window) base::fatal_unexpected(window.error());

  // 2. Instance. The context keeps it: the device's answers (buffer mapping, error scopes)
  // arrive through its event processing.
  gpu::Instance instance = gpu::create_instance();

  // 3. Surface.
  const window::X11Handles native = (*window)->x11_handles();
  // The surface is created from the window's X11 display and window handles.
  auto surface = gpu::create_xlib_surface(instance, native.display, native.window);
  if (!surface) base::fatal_unexpected(surface.error());

  // 4. Adapter.
  std::optional<gpu::Adapter> adapter = gpu::request_adapter(instance, &*surface);
  // The adapter is requested for this surface, so it can present to it.
  if (!adapter) base::fatal("No Vulkan compatible GPU found!");

  // 5. Adapter report.
  auto& log = base::log::get("main::render");
  // The adapter report is built only when info logging is enabled.
  if (log.should_log(spdlog::level::info)) {
    const gpu::AdapterReport report = gpu::adapter_report(*adapter);
    log.info("GPU:{} Backend:{}", report.name, report.backend);
  }

  // 6. and 7. Device and queue, with the uncaptured-error handler in place from the start.
  DeviceSetup device = create_device(std::move(instance), *adapter);
  // Refers into device.gpu, which moves into the renderer below; after that, code goes through
  // renderer.gpu.device instead.
  const gpu::Device& gpu_device = device.gpu.device;

  // 8. Surface configuration, at the logical size of step 1 whatever the real window size.
  const gpu::SurfaceCapabilities caps = gpu::surface_capabilities(*surface, *adapter);
  const std::optional<WGPUTextureFormat> format = choose_surface_format(caps.formats);
  // A surface without either sRGB format is fatal.
  if (!format) base::fatal("Didn't find supported present mode");
  // The fixed start-up size, not a size queried from the window; resize replaces it later.
  const window::Size size{window::kWidth, window::kHeight};
  // Stored so that resize can clamp later window sizes to the device's limit.
  const std::uint32_t max_texture_side = gpu::max_texture_side_2d(gpu_device);
  gpu::SurfaceConfig config = surface_config(*format, size);
  gpu::configure_surface(*surface, gpu_device, config);

  // 9. The colour targets.
  texture::Texture color_texture = window_target(gpu_device, size, kColorFormat);
  // Moss colour has its own 8-bit target beside the Rgba16Float scene colour.
  texture::Texture moss_color_texture = window_target(gpu_device, size, kMossColorFormat);

  // 10. Uniform buffers.
  gpu::Buffer camera_buffer = create_uniform_buffer(gpu_device, "Camera Buffer", kCameraBufferSize);
  // Sizes come from the header constants; each pass's uniforms are written into these at draw
  // time.
  gpu::Buffer shadow_buffer = create_uniform_buffer(gpu_device, "Shadow Buffer", kShadowBufferSize);
  gpu::Buffer scene_buffer = create_uniform_buffer(gpu_device, "Scene Buffer", kSceneBufferSize);

  // 11. Samplers.
  samplers::Samplers samplers = samplers::create_samplers(gpu_device);

  // 12. Bind group layouts.
  gpu::BindGroupLayout depth_camera_layout = create_depth_camera_layout(gpu_device);
  gpu::BindGroupLayout camera_layout = create_camera_layout(gpu_device);

  // 13. The shadow map, seen whole and one cascade layer at a time.
  texture::Texture shadow_map;
  // One depth texture with one layer per cascade: kShadowCascades layers of kShadowMapSide
  // squared.
  shadow_map.texture = gpu::create_texture(
      gpu_device, {.size = {kShadowMapSide, kShadowMapSide, kShadowCascades},
                   .format = kDepthFormat,
                   .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment});
  // The array view over every layer, depth aspect only; it is what camera binding 3 samples.
  shadow_map.view = gpu::create_view(shadow_map.texture, {.format = kDepthFormat,
                                                          .dimension = WGPUTextureViewDimension_2DArray,
                                                          .array_layer_count = kShadowCascades,
                                                          .aspect = WGPUTextureAspect_DepthOnly});
  std::array<gpu::TextureView, kShadowCascades> shadow_map_layers;
  // One single-layer 2-D view per cascade, so each cascade can be rendered on its own.
  for (std::uint32_t layer = 0; layer < kShadowCascades; ++layer)
    shadow_map_layers[layer] = gpu::create_view(shadow_map.texture, {.format = kDepthFormat,
                                                                     .dimension = WGPUTextureViewDimension_2D,
                                                                     .base_array_layer = layer,
                                                                     .array_layer_count = 1,
                                                                     .aspect = WGPUTextureAspect_DepthOnly});

  // 14. Placeholders for the render thread's volumes and fog results until it replaces the
  // camera group; the group keeps them alive.
  const gpu::Texture plane_placeholder = gpu::create_texture(
      gpu_device, {.format = WGPUTextureFormat_RG11B10Ufloat,
                   .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment});
  // Stands for both fog results (bindings 13 and 14) until real ones are supplied.
  const gpu::TextureView plane_view = gpu::create_view(plane_placeholder);
  const gpu::Queue& queue = device.gpu.queue;
  // A 1 x 1 x 1 Rgba16Float volume that fills all six illumination bindings for now.
  const texture::Texture volume_placeholder =
      texture::Texture::create_3d({1, 1, 1}, texture::TextureFormat3d::Rgba16Float, false, queue, gpu_device);

  // The GPU mip generator for the colour formats of loaded textures.
  mipmap::MipmapGenerator mipmap_generator(gpu_device, mipmap::kTextureFormats);

  // 16. The mesh manager with its two shared buffers.
  mesh_manager::MeshManager meshes(gpu_device, mesh_capacities);

  // 17. The depth targets and the refraction copy.
  texture::Texture water_depth_texture = window_target(gpu_device, size, kDepthFormat);
  // Both depth targets and the refraction copy use the fixed start-up size.
  texture::Texture depth_texture = window_target(gpu_device, size, kDepthFormat);
  texture::Texture refraction_texture = window_target(gpu_device, size, kColorFormat);

  // 18. The voxel volume, sized by the render thread once a world exists.
  texture::Texture voxel_volume =
      texture::Texture::create_3d({1, 1, 1}, texture::TextureFormat3d::Rgba8Unorm, false, queue, gpu_device);
  // Like the voxel volume, the moss volume starts at 1 x 1 x 1.
  texture::Texture moss_volume =
      texture::Texture::create_3d({1, 1, 1}, texture::TextureFormat3d::Rgba8Unorm, false, queue, gpu_device);

  // 25. The scene settings, read once; there are no defaults to fall back on.
  auto scene_settings = uniforms::read_scene_settings(uniforms::kSceneFile);
  // Scene settings that fail to read or parse are fatal.
  if (!scene_settings) base::fatal_unexpected(scene_settings.error());

  // Designated initialisers must follow Renderer's declaration order; members left as {} are
  // filled by the setup calls below. frame_counter, voxel_volume_size and submissions keep their
  // default member initialisers.
  Renderer renderer{
      .window = std::move(*window),
      .gpu = std::move(device.gpu),
      .features = std::move(device.features),
      .surface = std::move(*surface),
      .config = std::move(config),
      .size = size,
      .max_texture_side = max_texture_side,
      .camera_buffer = std::move(camera_buffer),
      .shadow_buffer = std::move(shadow_buffer),
      .scene_buffer = std::move(scene_buffer),
      .samplers = std::move(samplers),
      .depth_camera_bind_group_layout = std::move(depth_camera_layout),
      .camera_bind_group_layout = std::move(camera_layout),
      .water_depth_texture = std::move(water_depth_texture),
      .depth_texture = std::move(depth_texture),
      .color_texture = std::move(color_texture),
      .refraction_texture = std::move(refraction_texture),
      .moss_color_texture = std::move(moss_color_texture),
      .shadow_map = std::move(shadow_map),
      .shadow_map_layers = std::move(shadow_map_layers),
      .voxel_volume = std::move(voxel_volume),
      .moss_volume = std::move(moss_volume),
      .particle_noise_volume = {},
      .noise_volume = {},
      .sea_height_texture = {},
      .skybox_texture = {},
      .fallback_texture = {},
      .plants = {},
      .camera_bind_group = {},
      .depth_camera_bind_group = {},
      .texture_bind_groups = {},
      .pipelines = {},
      .scene_settings = *scene_settings,
      .mipmap_generator = std::move(mipmap_generator),
      .textures = texture_store::TextureStore(),
      .mesh_manager = std::move(meshes),
  };

  // 15. The camera group over the placeholders, and the depth camera group.
  CameraGroupSources placeholders{.scattering = &plane_view, .refraction = &plane_view};
  // All six illumination slots point at the same placeholder volume, and both fog slots at the
  // same plane view.
  placeholders.illumination.fill(&volume_placeholder.view);
  // Binding 5 also gets the placeholder volume here rather than renderer.voxel_volume;
  // update_camera_bind_group is the one that binds the real volume.
  renderer.camera_bind_group = camera_group(renderer, "init_camera_bind_group", volume_placeholder.view, placeholders);
  // Camera buffer at 0 and scene buffer at 1, matching create_depth_camera_layout.
  const gpu::BindGroupEntry depth_entries[] = {{0, &renderer.camera_buffer}, {1, &renderer.scene_buffer}};
  renderer.depth_camera_bind_group = gpu::create_bind_group(renderer.gpu.device, "depth_camera_bind_group",
                                                            renderer.depth_camera_bind_group_layout, depth_entries);

  // 18. to 24. The moss volume, the noise volumes, the sea-height and sky textures.
  setup::create_fixed_textures(renderer);
  // 27. The material pipelines with a shader builder of their own, then the default textures.
  setup::create_materials(renderer, shader_builder::ShaderBuilder::create());
  // Fixed textures come before the materials, which may bind them.
  return renderer;
}

std::expected<TextureId, std::string> Renderer::load_texture(std::string_view name, bool srgb,
                                                             const game::material::MipmapVariant& mipmap) {
  // The store receives the device, queue and mip generator as its loading context.
  return textures.load_texture({gpu.device, gpu.queue, mipmap_generator}, name, srgb, mipmap);
}

const texture::Texture& Renderer::get_texture_by_name(std::string_view name) const {
  return textures.get_texture_by_name(name);
}

void Renderer::resize(std::uint32_t width, std::uint32_t height) {
  // A zero side leaves size, surface and targets exactly as they were.
  if (width == 0 || height == 0) return;
  // The new size is clamped to the device's texture limit, e.g. 10000 x 5000 becomes 8192 x 4096
  // at 8192.
  size = target_size({width, height}, max_texture_side);
  // Logged only when clamping changed the size.
  if (size.width != width || size.height != height)
    base::log::get("main::render")
        .info("The window's {} x {} pixels exceed the GPU's {} on a side: drawing at {} x {}", width, height,
              max_texture_side, size.width, size.height);
  config.width = size.width;
  config.height = size.height;
  // The surface is reconfigured at the new size before the five window-size targets are recreated.
  gpu::configure_surface(surface, gpu.device, config);
  water_depth_texture = window_target(gpu.device, size, kDepthFormat);
  depth_texture = window_target(gpu.device, size, kDepthFormat);
  color_texture = window_target(gpu.device, size, kColorFormat);
  refraction_texture = window_target(gpu.device, size, kColorFormat);
  moss_color_texture = window_target(gpu.device, size, kMossColorFormat);
  // The material groups refer to the old targets, so they are dropped; the camera group is left
  // for the caller to rebuild.
  texture_bind_groups.clear();
}

void Renderer::update_camera_bind_group(const CameraGroupSources& sources) {
  PROFILE_SCOPE("update_camera_bind_group");
  // Always binds the current voxel_volume at binding 5, so call this again whenever the voxel
  // volume is replaced.
  camera_bind_group = camera_group(*this, "camera_bind_group", voxel_volume.view, sources);
}

// Maps the common names to the renderer's scene, shadow and camera buffers, the shadow map view
// and the shadow sampler.
CommonResources Renderer::common_resources() const {
  return {.scene = scene_buffer,
          .shadow = shadow_buffer,
          .shadow_map = shadow_map.view,
          .shadow_sampler = samplers.shadow,
          .pass_vars = camera_buffer};
}

// The resources come from common_resources() and are bound by the names in `bindings`.
gpu::BindGroup Renderer::common_bind_group(const BindingNames& bindings, const gpu::BindGroupLayout& layout) const {
  return render::common_bind_group(gpu.device, common_resources(), bindings, layout);
}

DrawBindings Renderer::draw_bindings() const {
  // Bundles the state the indirect-draw functions need to bind pipelines, meshes and groups 0 and
  // 1.
  return {pipelines, mesh_manager, camera_bind_group, depth_camera_bind_group, texture_bind_groups};
}

void Renderer::prepare_indirect_buffer(const glm::vec3& eye, const base::camera::Camera& camera,
                                       std::span<const ResolvedGroup> groups, float distance_offset,
                                       PreparedIndirectBuffer& out) const {
  // Uses the whole GPU context together with the mesh manager to fill `out` for these groups.
  render::prepare_indirect_buffer(gpu, mesh_manager, eye, camera, groups, distance_offset, out);
}

void Renderer::draw_prepared_indirect(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                                      const PreparedIndirectBuffer& prepared, bool depth_only) const {
  // Depth-only draws use the depth bind groups through draw_bindings().
  render::draw_prepared_indirect(pass, groups, prepared, draw_bindings(), depth_only);
}

void Renderer::prepare_indirect_buffer_voxelize(std::span<const ResolvedGroup> groups,
                                                PreparedIndirectBuffer& out) const {
  PROFILE_SCOPE("prepare_indirect_buffer_voxelize");
  // The voxelize variant takes no eye or camera.
  render::prepare_indirect_buffer_voxelize(gpu, mesh_manager, groups, out);
}

void Renderer::draw_prepared_indirect_voxelize(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                                               const PreparedIndirectBuffer& prepared) const {
  // Draws what prepare_indirect_buffer_voxelize filled, with the same group list.
  render::draw_prepared_indirect_voxelize(pass, groups, prepared, draw_bindings());
}

void Renderer::submit(std::string_view label, gpu::CommandEncoder encoder) const {
  // The label is recorded before the submit; a null recorder records nothing.
  if (submissions != nullptr) submissions->emplace_back(label);
  gpu::submit(gpu.queue, std::move(encoder));
}

void Renderer::upload_scene_settings() const {
  // Written at offset 0, so the settings fill the start of the scene buffer.
  gpu::write_buffer(gpu.queue, scene_buffer, 0, uniforms::bytes_of(scene_settings));
}

}  // namespace app::render
