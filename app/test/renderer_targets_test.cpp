// The renderer's window-size targets and its shared bind groups, on a real window's surface
// (run under Xvfb) with the software Vulkan driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/render/gpu_shader.hpp"
#include "app/render/gpu_texture.hpp"
#include "app/render/renderer.hpp"
#include "app/render/texture.hpp"
#include "app/render/wgsl_reflection.hpp"
#include "app/test/gpu_fixture.hpp"
#include "app/test/shader_fixture.hpp"
#include "app/test/temp_folder.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::Renderer;
using app::render::texture::Texture;
using app::render::texture::TextureFormat3d;
using app::render::texture::RgbaVoxel;

// The exact usage every window-size target must carry: copy source and destination, shader binding
// and render attachment. expect_targets_at compares with equality, so a target with one flag more
// or one flag fewer fails.
constexpr WGPUTextureUsage kTargetUsage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;

// One renderer for the suite: set-up opens a window and a 1 GiB-capable device.
class RendererTargetsTest : public ::testing::Test {
 protected:
  // Runs once before the suite. With no DISPLAY variable, or when the event loop cannot be
  // created, renderer_ stays null and SetUp skips every test instead of failing it. The renderer
  // asks for 1 MiB of vertex room and 1 MiB of index room (1 << 20 bytes each).
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    auto loop = app::window::EventLoop::create();
    if (!loop) return;
    // The loop is moved into a heap object that lives until TearDownTestSuite, so it stays alive
    // as long as the renderer built from it.
    loop_ = new app::window::EventLoop(std::move(*loop));
    renderer_ = new Renderer(Renderer::create(*loop_, {.vertex_bytes = 1 << 20, .index_bytes = 1 << 20}));
  }
  // The renderer is deleted before the loop it was created from. Both pointers go back to null, so
  // a later set-up starts clean and SetUp can tell whether set-up succeeded.
  static void TearDownTestSuite() {
    delete renderer_;
    delete loop_;
    renderer_ = nullptr;
    loop_ = nullptr;
  }
  // A null renderer means set-up found no display or no loop. Skipping here keeps every later r()
  // call from dereferencing null.
  void SetUp() override {
    if (renderer_ == nullptr) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  }
  // Valid only once SetUp has not skipped; every test reaches the shared renderer through this.
  static Renderer& r() { return *renderer_; }

  // A window-size texture of the renderer, with its name for failure messages and the format it
  // must have.
  struct Target {
    const char* name;
    const Texture* texture;
    WGPUTextureFormat format;
  };
  // The order matters. target_handles indexes into this array, and the resize test moves textures
  // out in the same order, so old[i] and target_handles()[i] refer to the same member.
  static std::array<Target, 5> targets() {
    return {{{"water_depth_texture", &r().water_depth_texture, WGPUTextureFormat_Depth32Float},
             {"depth_texture", &r().depth_texture, WGPUTextureFormat_Depth32Float},
             {"color_texture", &r().color_texture, WGPUTextureFormat_RGBA16Float},
             {"refraction_texture", &r().refraction_texture, WGPUTextureFormat_RGBA16Float},
             {"moss_color_texture", &r().moss_color_texture, WGPUTextureFormat_RGBA8Unorm}}};
  }
  // Raw handles, so comparing two snapshots shows whether a resize replaced any target or kept it.
  static std::array<WGPUTexture, 5> target_handles() {
    std::array<WGPUTexture, 5> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = targets()[i].texture->texture.get();
    return out;
  }
  // Checks the recorded window size, the surface configuration and all five targets against width
  // x height. Each target must be one layer, one mip, 2D, of its listed format and with
  // kTargetUsage. An ASSERT failure on a missing texture or view returns from this helper only;
  // the calling test goes on.
  static void expect_targets_at(std::uint32_t width, std::uint32_t height) {
    EXPECT_EQ(r().size, (app::window::Size{width, height}));
    EXPECT_EQ(r().config.width, width);
    EXPECT_EQ(r().config.height, height);
    for (const Target& t : targets()) {
      ASSERT_TRUE(t.texture->texture && t.texture->view) << t.name;
      const gpu::TextureDesc desc = gpu::texture_desc(t.texture->texture);
      EXPECT_EQ(desc.size.width, width) << t.name;
      EXPECT_EQ(desc.size.height, height) << t.name;
      EXPECT_EQ(desc.size.depthOrArrayLayers, 1u) << t.name;
      EXPECT_EQ(desc.mip_level_count, 1u) << t.name;
      EXPECT_EQ(desc.dimension, WGPUTextureDimension_2D) << t.name;
      EXPECT_EQ(desc.format, t.format) << t.name;
      EXPECT_EQ(desc.usage, kTargetUsage) << t.name;
    }
  }

  // A 16 x 1 picture drawn by a full-screen triangle of `wgsl` (entry points vs and fs) with
  // `group` at index 0 over `layout`: the red channel of each texel.
  static std::vector<std::uint8_t> draw_row(std::string_view wgsl, const gpu::BindGroupLayout& layout,
                                            const gpu::BindGroup& group) {
    const gpu::Device& device = r().gpu.device;
    const gpu::ShaderModule module = gpu::create_shader_module(device, "probe", wgsl);
    const gpu::BindGroupLayout* layouts[] = {&layout};
    const gpu::PipelineLayout pipeline_layout = gpu::create_pipeline_layout(device, "probe", layouts);
    // The colour target is RGBA8Unorm, so a fragment value v in [0, 1] reads back as about v *
    // 255. For example, 0.1 gives 26 and 0.25 gives 64.
    const gpu::ColorTarget target_format{WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_All};
    // No vertex buffers, no depth and no culling. The probes' vs builds a covering triangle from
    // vertex_index alone, so neither winding nor depth can drop a fragment.
    const gpu::RenderPipeline pipeline = gpu::create_render_pipeline(
        device, {.label = "probe", .layout = &pipeline_layout, .module = &module, .vertex_entry = "vs",
                 .fragment_entry = "fs", .buffers = {}, .targets = {&target_format, 1},
                 .topology = WGPUPrimitiveTopology_TriangleList, .front_face = WGPUFrontFace_CCW,
                 .cull_mode = WGPUCullMode_None, .depth = std::nullopt});
    // Sixteen texels in one row. A fragment at texel i has at.x = i + 0.5, and the probes'
    // u32(at.x) switch sends it to case i, so texel i reports binding i.
    const Texture target = Texture::create_target(device, 16, 1, WGPUTextureFormat_RGBA8Unorm);
    gpu::CommandEncoder encoder = gpu::create_command_encoder(device, "probe");
    gpu::record_fullscreen_draw(encoder, target.view, pipeline, group);
    gpu::submit(r().gpu.queue, std::move(encoder));
    // The read-back follows the submit, so it sees the finished draw.
    const std::vector<std::uint8_t> texels = app::test::read_texels(r().gpu, target.texture, 16, 1);
    std::vector<std::uint8_t> red;
    // Texels are four bytes each, RGBA. Taking every fourth byte from offset 0 gives one red value
    // per texel, 16 in all.
    for (std::size_t i = 0; i < texels.size(); i += 4) red.push_back(texels[i]);
    return red;
  }

  // Writes only the first four bytes at offset 0, which is the .x the probes read from their vec4
  // uniforms. The rest of the buffer keeps what it held.
  static void write_first_float(const gpu::Buffer& buffer, float value) {
    gpu::write_buffer(r().gpu.queue, buffer, 0, std::as_bytes(std::span(&value, 1)));
  }

  // Clears cascade layer `layer` of the shadow map to `depth`.
  static void clear_shadow_layer(std::uint32_t layer, float depth) {
    // A pass with only a depth attachment and no draws. The Clear load with Store writes `depth`
    // into that one array layer and leaves the other cascades untouched.
    gpu::CommandEncoder encoder = gpu::create_command_encoder(r().gpu.device, "clear shadow layer");
    WGPURenderPassDepthStencilAttachment attachment{};
    attachment.view = r().shadow_map_layers[layer].get();
    attachment.depthLoadOp = WGPULoadOp_Clear;
    attachment.depthStoreOp = WGPUStoreOp_Store;
    attachment.depthClearValue = depth;
    WGPURenderPassDescriptor desc{};
    desc.depthStencilAttachment = &attachment;
    // The pass is ended at once: the clear comes from the load op alone. The pass encoder is
    // released after End and before the encoder is submitted.
    const WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    gpu::submit(r().gpu.queue, std::move(encoder));
  }

  // A 1 x 1 x 1 RGBA8 volume whose one voxel has red `red` and full alpha. Sampled anywhere, it
  // gives back red / 255, so the probe's texel reads `red` again.
  static Texture volume_of(std::uint8_t red) {
    base::Array3<RgbaVoxel> voxels({1, 1, 1}, std::vector<RgbaVoxel>{{red, 0, 0, 255}});
    return Texture::create_3d({1, 1, 1}, TextureFormat3d::Rgba8Unorm, false, r().gpu.queue, r().gpu.device,
                              app::render::texture::TextureData3d(voxels));
  }
  // A 1 x 1 RGBA8 target filled by a queue write. Its row of one texel is 4 bytes.
  static Texture plane_of(std::uint8_t red) {
    Texture t = Texture::create_target(r().gpu.device, 1, 1, WGPUTextureFormat_RGBA8Unorm);
    const std::array<std::uint8_t, 4> texel{red, 0, 0, 255};
    gpu::write_texture(r().gpu.queue, t.texture, 0, std::as_bytes(std::span(texel)), 4, {1, 1, 1});
    return t;
  }

 private:
  // Suite-wide objects, created with new in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline app::window::EventLoop* loop_ = nullptr;
  static inline Renderer* renderer_ = nullptr;
};

// Expected truncation: 8193 x 1000 under 8192 scales the height to 1000 * 8192 / 8193 = 999.88,
// kept as 999. For 9000 x 1200, 1200 * 8192 / 9000 = 1092.27 becomes 1092. A 100000 x 3 sliver
// gives 0.25 rows but keeps 1. Sizes at 2^32 - 1 must not overflow the product.
TEST(TargetSize, IsTheWindowsOwnUpToTheLimitAndElseScaledDownInItsShape) {
  using app::window::Size;
  struct Case {
    Size window;
    std::uint32_t limit;
    Size expected;
  };
  const Case cases[] = {
      {{1920, 1080}, 8192, {1920, 1080}},
      {{8192, 8192}, 8192, {8192, 8192}},        // at the limit: kept
      {{8193, 1000}, 8192, {8192, 999}},         // one past it
      {{9000, 1200}, 8192, {8192, 1092}},        // wider: the width is the limit
      {{1200, 9000}, 8192, {1092, 8192}},        // taller: the height is
      {{20000, 20000}, 16384, {16384, 16384}},   // square
      {{100000, 3}, 8192, {8192, 1}},            // a sliver keeps one row
      {{4294967295u, 4294967295u}, 8192, {8192, 8192}},  // no overflow
      {{4294967295u, 2}, 8192, {8192, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::render::target_size(c.window, c.limit), c.expected)
        << c.window.width << " x " << c.window.height << " under " << c.limit;
}

// The renderer starts at 1920 x 1080. Its shadow map is a four-layer Depth32Float array, and the
// layer views exist up to index 3.
TEST_F(RendererTargetsTest, ResizeRecreatesTheTargetsAtTheNewSizeAndIgnoresZero) {
  expect_targets_at(1920, 1080);
  EXPECT_TRUE(r().shadow_map.view && r().shadow_map_layers[3]);
  const gpu::TextureDesc shadow = gpu::texture_desc(r().shadow_map.texture);
  EXPECT_EQ(shadow.size.depthOrArrayLayers, 4u);
  EXPECT_EQ(shadow.format, WGPUTextureFormat_Depth32Float);

  // A minimised window: nothing changes.
  const auto before = target_handles();
  // Any zero side is ignored: the handles compare equal to the snapshot, and the size and
  // configuration stay at 1920 x 1080.
  for (const auto& [w, h] : {std::pair{0u, 600u}, std::pair{800u, 0u}, std::pair{0u, 0u}}) {
    r().resize(w, h);
    EXPECT_EQ(target_handles(), before) << w << " x " << h;
    expect_targets_at(1920, 1080);
  }

  // Two sizes and then the same size again: each resize makes new targets and drops the
  // materials' bind groups, which refer to the old ones.
  for (const auto& [w, h] : {std::pair{1280u, 720u}, std::pair{640u, 480u}, std::pair{640u, 480u}}) {
    // A dummy entry under a material id. If the map is empty after the resize, the resize cleared
    // it.
    r().texture_bind_groups.emplace(game::material::MaterialId{7}, gpu::BindGroup{});
    // The old textures stay alive here, so a new one cannot reuse an old handle's address.
    std::vector<Texture> old;
    // Listed in targets()'s order, so old[i] is compared with target_handles()[i] below.
    for (Texture* t : {&r().water_depth_texture, &r().depth_texture, &r().color_texture, &r().refraction_texture,
                       &r().moss_color_texture}) {
      old.push_back(std::move(*t));
    }
    // The third pass repeats 640 x 480, and the checks still need new handles and an empty map, so
    // a resize to the same size also rebuilds the targets.
    r().resize(w, h);
    expect_targets_at(w, h);
    for (std::size_t i = 0; i < old.size(); ++i) EXPECT_NE(target_handles()[i], old[i].texture.get());
    EXPECT_TRUE(r().texture_bind_groups.empty());

    // The surface hands out textures of the new size.
    gpu::SurfaceFrame frame = gpu::current_surface_texture(r().surface);
    // Only a Timeout status is retried, at most ten times. Any other status that is not ok fails
    // at once.
    for (int retry = 0; retry < 10 && frame.status == WGPUSurfaceGetCurrentTextureStatus_Timeout; ++retry)
      frame = gpu::current_surface_texture(r().surface);
    ASSERT_TRUE(frame.ok()) << "status " << frame.status;
    const gpu::TextureDesc surface = gpu::texture_desc(frame.texture);
    EXPECT_EQ(surface.size.width, w);
    EXPECT_EQ(surface.size.height, h);
    gpu::CommandEncoder encoder = gpu::create_command_encoder(r().gpu.device, "clear");
    // The acquired texture is cleared and presented, which finishes the frame before the next pass
    // of the loop resizes again.
    gpu::record_clear_pass(encoder, gpu::create_view(frame.texture), {0, 0, 0, 1});
    gpu::submit(r().gpu.queue, std::move(encoder));
    gpu::present(r().surface);
  }
  // Later tests share this renderer and the suite expects its start size, so it is put back.
  r().resize(1920, 1080);
}

// Texel x of the row shows what binding x of the camera group holds (red channel).
constexpr std::string_view kCameraProbe = R"(
@group(0) @binding(0) var<uniform> camera: vec4<f32>;
@group(0) @binding(1) var<uniform> shadow: vec4<f32>;
@group(0) @binding(2) var<uniform> scene: vec4<f32>;
@group(0) @binding(3) var t_shadow: texture_depth_2d_array;
@group(0) @binding(4) var s_shadow: sampler_comparison;
@group(0) @binding(5) var voxels: texture_3d<f32>;
@group(0) @binding(6) var s_linear: sampler;
@group(0) @binding(7) var gi0: texture_3d<f32>;
@group(0) @binding(8) var gi1: texture_3d<f32>;
@group(0) @binding(9) var gi2: texture_3d<f32>;
@group(0) @binding(10) var gi3: texture_3d<f32>;
@group(0) @binding(11) var gi4: texture_3d<f32>;
@group(0) @binding(12) var gi5: texture_3d<f32>;
@group(0) @binding(13) var scattering: texture_2d<f32>;
@group(0) @binding(14) var refraction: texture_2d<f32>;

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(p * 2.0 - 1.0, 0.0, 1.0);
}
fn volume(t: texture_3d<f32>) -> f32 { return textureSampleLevel(t, s_linear, vec3<f32>(0.5), 0.0).r; }
fn plane(t: texture_2d<f32>) -> f32 { return textureSampleLevel(t, s_linear, vec2<f32>(0.5), 0.0).r; }
@fragment fn fs(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
  var v = 0.0;
  switch u32(at.x) {
    case 0u: { v = camera.x; }
    case 1u: { v = shadow.x; }
    case 2u: { v = scene.x; }
    case 3u: { v = textureLoad(t_shadow, vec2<i32>(0, 0), 2, 0); }
    // One for a GreaterEqual comparison sampler: the reference 0.3 passes, 0.2 does not.
    case 4u: { v = textureSampleCompareLevel(t_shadow, s_shadow, vec2<f32>(0.5), 2, 0.3) -
                   textureSampleCompareLevel(t_shadow, s_shadow, vec2<f32>(0.5), 2, 0.2); }
    case 5u: { v = volume(voxels); }
    case 6u: { v = volume(gi0); }
    case 7u: { v = volume(gi1); }
    case 8u: { v = volume(gi2); }
    case 9u: { v = volume(gi3); }
    case 10u: { v = volume(gi4); }
    case 11u: { v = volume(gi5); }
    case 12u: { v = plane(scattering); }
    case 13u: { v = plane(refraction); }
    default: {}
  }
  return vec4<f32>(v, 0.0, 0.0, 1.0);
}
)";

// Allows one step either way for the float-to-unorm rounding. Only the first expected.size()
// texels are checked; the rest of the row is ignored.
void expect_near_row(const std::vector<std::uint8_t>& row, const std::vector<int>& expected) {
  ASSERT_GE(row.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(row[i], expected[i], 1) << "texel " << i;
}

TEST_F(RendererTargetsTest, CameraGroupShowsTheCurrentVolumesAndFogResults) {
  // Expected start row: camera 0.1 gives 26, shadow 0.2 gives 51, and scene 0.3 gives 76.5, so 77.
  // Layer 2 cleared to 0.25 gives 64. The comparison texel is 1 - 0 = 1, so 255, because 0.3
  // passes against depth 0.25 and 0.2 does not.
  write_first_float(r().camera_buffer, 0.1f);
  write_first_float(r().shadow_buffer, 0.2f);
  write_first_float(r().scene_buffer, 0.3f);
  clear_shadow_layer(2, 0.25f);

  // Set-up's group: the render thread's resources are empty placeholders.
  expect_near_row(draw_row(kCameraProbe, r().camera_bind_group_layout, r().camera_bind_group),
                  {26, 51, 77, 64, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  // The render thread's volumes, a voxel volume of the world's size and the fog's results.
  r().voxel_volume = volume_of(50);
  std::vector<Texture> illumination;
  // Illumination volumes read 100, 110, 120, 130, 140 and 150, so texels 6 to 11 tell gi0 to gi5
  // apart and also show their order.
  for (std::uint8_t i = 0; i < 6; ++i) illumination.push_back(volume_of(static_cast<std::uint8_t>(100 + 10 * i)));
  const Texture scattering = plane_of(200);
  const Texture refraction = plane_of(210);
  // The sources hold pointers to views of these local textures, so the textures must outlive every
  // draw below that uses the new group.
  app::render::CameraGroupSources sources{.scattering = &scattering.view, .refraction = &refraction.view};
  for (std::size_t i = 0; i < 6; ++i) sources.illumination[i] = &illumination[i].view;
  // The raw handle is kept to prove that the update installs a different group instead of changing
  // the placeholder one in place.
  const WGPUBindGroup placeholder_group = r().camera_bind_group.get();
  r().update_camera_bind_group(sources);
  EXPECT_NE(r().camera_bind_group.get(), placeholder_group);
  expect_near_row(draw_row(kCameraProbe, r().camera_bind_group_layout, r().camera_bind_group),
                  {26, 51, 77, 64, 255, 50, 100, 110, 120, 130, 140, 150, 200, 210});

  // The voxel volume is read when the group is built: a new one shows after the next update.
  r().voxel_volume = volume_of(60);
  // The sources are unchanged. Texel 5 moving from 50 to 60 shows that the update reads
  // voxel_volume again each time it builds the group.
  r().update_camera_bind_group(sources);
  EXPECT_NEAR(draw_row(kCameraProbe, r().camera_bind_group_layout, r().camera_bind_group)[5], 60, 1);
}

// In the depth camera group, the camera buffer is binding 0 and the scene buffer is binding 1.
// Texel 0 has at.x = 0.5 < 1 and shows camera 0.4, which is 102. Texel 1 shows scene 0.6, which is
// 153.
TEST_F(RendererTargetsTest, DepthCameraGroupHoldsTheCameraAndSceneBuffers) {
  write_first_float(r().camera_buffer, 0.4f);
  write_first_float(r().scene_buffer, 0.6f);
  constexpr std::string_view kProbe = R"(
@group(0) @binding(0) var<uniform> camera: vec4<f32>;
@group(0) @binding(1) var<uniform> scene: vec4<f32>;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(p * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
  return vec4<f32>(select(scene.x, camera.x, at.x < 1.0), 0.0, 0.0, 1.0);
}
)";
  expect_near_row(draw_row(kProbe, r().depth_camera_bind_group_layout, r().depth_camera_bind_group), {102, 153});
}

TEST_F(RendererTargetsTest, CommonGroupBindsTheNamesItsShaderDeclares) {
  write_first_float(r().camera_buffer, 0.5f);
  write_first_float(r().shadow_buffer, 0.7f);
  clear_shadow_layer(2, 0.75f);
  constexpr std::string_view kProbe = R"(
@group(0) @binding(0) var<uniform> pass_vars: vec4<f32>;
@group(0) @binding(3) var t_shadow: texture_depth_2d_array;
@group(0) @binding(5) var<uniform> shadow: vec4<f32>;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(p * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
  var v = 0.0;
  switch u32(at.x) {
    case 0u: { v = pass_vars.x; }
    case 1u: { v = textureLoad(t_shadow, vec2<i32>(0, 0), 2, 0); }
    case 2u: { v = shadow.x; }
    default: {}
  }
  return vec4<f32>(v, 0.0, 0.0, 1.0);
}
)";
  // The layout is reflected from the probe's own source. The probe puts its names at bindings 0, 3
  // and 5, not the camera group's numbers.
  auto reflected = app::render::wgsl_reflection::bind_group_layout_from_source(kProbe, false, 0);
  ASSERT_TRUE(reflected.has_value()) << reflected.error();
  const gpu::BindGroupLayout layout = gpu::create_bind_group_layout(r().gpu.device, "common", reflected->entries);
  // The group is filled by declared name, not by index. The camera buffer 0.5 shows as pass_vars
  // (127.5, so 128), layer 2's depth 0.75 gives 191, and the shadow buffer 0.7 at binding 5 gives
  // 178.5, so 179.
  const gpu::BindGroup group = r().common_bind_group(reflected->names, layout);
  expect_near_row(draw_row(kProbe, layout, group), {128, 191, 179});

  // A shader whose common group names nothing gets an empty group over its empty layout.
  const gpu::BindGroupLayout empty_layout = gpu::create_bind_group_layout(r().gpu.device, "none", {});
  // An empty name list still yields a group handle that is not null.
  EXPECT_TRUE(r().common_bind_group({}, empty_layout));
}

TEST_F(RendererTargetsTest, DrawsIndirectListsWithItsOwnGroupsUntilAResizeDropsTheMaterials) {
  // A material pipeline built against the renderer's layouts, from shader files of the test.
  {
    const app::test::TempFolder folder;
    folder.write(std::string(app::render::shader_builder::kIncludeFolder) + "/camera.wgsl", app::test::kCamera);
    folder.write(app::render::shader_path("flat"), app::test::kFlat);
    const std::filesystem::path previous = std::filesystem::current_path();
    // from_folder takes the include folder as a relative path, so the process works inside the
    // temporary folder while the builder reads the shader files and the pipeline is made.
    std::filesystem::current_path(folder.path());
    const auto builder =
        app::render::shader_builder::ShaderBuilder::from_folder(app::render::shader_builder::kIncludeFolder);
    if (builder)
      app::render::create_pipeline(
          r(), "flat", *builder, {.shader = "flat", .color_format = WGPUTextureFormat_RGBA8Unorm, .casts_shadow = true});
    // The previous folder is restored before the ASSERT, so a failed builder cannot leave the
    // process inside a folder that TempFolder removes when the block ends.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(builder.has_value());
  }
  const app::render::pipeline::Pipeline* flat = r().pipelines.find("flat");
  ASSERT_NE(flat, nullptr);

  constexpr std::uint32_t kSide = 16;
  // The depth target must match the 16 x 16 colour target that frame() creates, because both are
  // attached to the same passes.
  r().resize(kSide, kSide);  // the depth target at the size of the test's colour target
  // A 4 x 4 identity followed by four zero floats, written from offset 0 of the camera buffer.
  const std::array<float, 20> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  gpu::write_buffer(r().gpu.queue, r().camera_buffer, 0, std::as_bytes(std::span(identity)));
  const std::array<float, 4> white{1, 1, 1, 1};
  // A 16-byte uniform for binding 0 of flat's material layout, filled with white.
  const gpu::Buffer tint = gpu::create_buffer(r().gpu.device, {"tint", sizeof(white),
                                                               WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
  gpu::write_buffer(r().gpu.queue, tint, 0, std::as_bytes(std::span(white)));
  const gpu::BindGroupEntry tint_entry[] = {{0, &tint}};
  // Builds material 1's group over flat's own layout. insert_or_assign replaces any group already
  // under that id, so calling it again after a resize restores the draw.
  const auto material_group = [&] {
    r().texture_bind_groups.insert_or_assign(
        game::material::MaterialId{1}, gpu::create_bind_group(r().gpu.device, "m1", flat->bind_group_layout, tint_entry));
  };

  const app::render::mesh_manager::MeshHandle square =
      r().mesh_manager.upload(app::test::shape(true, mesh::vertex::rgba(255, 0, 0, 255)), r().gpu.queue);
  const std::vector<app::render::ResolvedGroup> groups{
      app::test::group("flat", 1, {app::test::placed(square, {-1, -1, 0}, 1.0f)})};
  app::render::PreparedIndirectBuffer prepared;
  // The prepared list must hold exactly one draw record for the one placed square; otherwise the
  // checks below would be measuring something else.
  r().prepare_indirect_buffer(glm::vec3(0, 0, 5), base::camera::Camera{}, groups, 0.0f, prepared);
  ASSERT_EQ(prepared.records.draws.size(), 1u);

  // Each call draws into a new colour target, using the renderer's depth target and the same
  // prepared records for the depth-only pass and then the colour pass. It returns all 16 x 16 x 4
  // bytes.
  const auto frame = [&] {
    const Texture color = Texture::create_target(r().gpu.device, kSide, kSide, WGPUTextureFormat_RGBA8Unorm);
    app::test::draw_depth_then_color(r().gpu, color.view, r().depth_texture.view,
                                     [&](const gpu::RenderPass& pass, bool depth_only) {
                                       r().draw_prepared_indirect(pass, groups, prepared, depth_only);
                                     });
    return app::test::read_texels(r().gpu, color.texture, kSide, kSide);
  };
  // The red byte of texel (x, y). For (2, 13) this is (13 * 16 + 2) * 4 = 840.
  const auto red_at = [&](const std::vector<std::uint8_t>& texels, std::uint32_t x, std::uint32_t y) {
    return texels[(y * kSide + x) * 4];
  };

  // The depth pass (depth camera group) leaves the depth that the colour pass (camera group)
  // must match exactly, so the square shows only if both groups hold the same camera.
  material_group();
  const std::vector<std::uint8_t> drawn = frame();
  // Texel (2, 13) lies inside the drawn square and shows full red; texel (13, 2) lies outside it
  // and keeps the clear.
  EXPECT_EQ(red_at(drawn, 2, 13), 255);
  EXPECT_EQ(red_at(drawn, 13, 2), 0);

  // A resize drops the material's group: the list draws nothing until it is built again.
  r().resize(kSide, kSide);
  EXPECT_EQ(red_at(frame(), 2, 13), 0);
  material_group();
  // After the group is rebuilt, every byte matches the first frame.
  EXPECT_EQ(frame(), drawn);
  // The test's material group is cleared and the suite's start size restored for the tests that
  // share this renderer.
  r().texture_bind_groups.clear();
  r().resize(1920, 1080);
}

}  // namespace
