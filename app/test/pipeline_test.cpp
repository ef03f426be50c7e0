/*
 * Checks that pipelines built from WGSL material shaders get exactly the variants their settings
 * ask for, that build failures come back as text, and that a PipelineMap keeps a working entry
 * when a re-registration or a reload fails. Each test starts from a fixture that registers a
 * camera include and three shaders: kForward with scene vertex and instance inputs plus colour and
 * depth entry points, kPulled with storage-buffer inputs and a voxelize pass, and kPreview with
 * colour entry points only. Tests overwrite those sources by name and call the builder again to
 * see the change. The last test renders with a built pipeline on the GPU and reads the pixels
 * back.
 */
#include "app/render/pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/test/shader_fixture.hpp"

namespace {

using app::render::pipeline::Pipeline;
using app::render::pipeline::PipelineMap;
using app::render::pipeline::PipelineSettings;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using app::test::kCamera;

// A material shader over the scene vertex and instance layouts, with all four entry points.
constexpr std::string_view kForward = R"(
#include "camera.wgsl"
@group(1) @binding(0) var albedo: texture_2d<f32>;
@group(1) @binding(1) var albedo_sampler: sampler;
@group(1) @binding(2) var<uniform> tint: vec4<f32>;

struct VertexIn {
  @location(0) position: vec3<f32>, @location(1) normal: vec3<f32>, @location(2) uv: vec2<f32>,
  @location(3) color: vec4<f32>, @location(4) extra: vec4<f32>, @location(5) tangent: vec4<f32>,
  @location(6) m0: vec4<f32>, @location(7) m1: vec4<f32>, @location(8) m2: vec4<f32>, @location(9) m3: vec4<f32>,
  @location(10) aux: vec4<f32>,
}
struct VertexOut { @builtin(position) clip: vec4<f32>, @location(0) uv: vec2<f32>, @location(1) color: vec4<f32> }

fn clip_of(v: VertexIn) -> vec4<f32> {
  return camera.view_proj * mat4x4<f32>(v.m0, v.m1, v.m2, v.m3) * vec4<f32>(v.position, 1.0);
}
@vertex fn vs_main(v: VertexIn) -> VertexOut {
  return VertexOut(clip_of(v), v.uv, v.color * v.aux + vec4<f32>(v.normal, 0.0) * v.extra.x + v.tangent * 0.0);
}
@fragment fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  return textureSample(albedo, albedo_sampler, in.uv) * tint * in.color;
}
@vertex fn vs_depth(v: VertexIn) -> @builtin(position) vec4<f32> { return clip_of(v); }
@fragment fn fs_depth() {}
)";

// A material that reads its vertices from its own storage buffers and has a voxelize pass.
constexpr std::string_view kPulled = R"(
#include "camera.wgsl"
@group(1) @binding(0) var<storage, read> positions: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> counters: array<atomic<u32>>;

@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return camera.view_proj * positions[i];
}
@fragment fn fs_main() -> @location(0) vec4<f32> { atomicAdd(&counters[0], 1u); return vec4<f32>(1.0); }
@vertex fn vs_depth(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> { return positions[i]; }
@fragment fn fs_depth() {}
@vertex fn vs_voxelize(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> { return positions[i]; }
@fragment fn fs_voxelize() -> @location(0) vec4<f32> { return vec4<f32>(0.5); }
)";

// Only the colour entry points, as transparent materials have.
constexpr std::string_view kPreview = R"(
#include "camera.wgsl"
@group(1) @binding(0) var<uniform> color: vec4<f32>;
@vertex fn vs_main(@location(0) position: vec3<f32>) -> @builtin(position) vec4<f32> {
  return camera.view_proj * vec4<f32>(position, 1.0);
}
@fragment fn fs_main() -> @location(0) vec4<f32> { return color; }
)";

// Sources are registered per test under short names that build and the map look up; shader and
// include replace a source registered under the same name.
class PipelineTest : public app::test::ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    include("camera.wgsl", kCamera);
    shader("forward", kForward);
    shader("pulled", kPulled);
    shader("preview", kPreview);
  }

  std::expected<Pipeline, std::string> build(PipelineSettings settings) {
    // Passes the settings by value; the result holds either the built pipelines or the error text.
    return Pipeline::create(context(), builder(), std::move(settings));
  }

  // The raw colour pipeline of an entry, to tell a rebuilt entry from a kept one.
  static WGPURenderPipeline raw(const PipelineMap& map, std::string_view name) {
    // Returns null for an absent entry; a kept entry shows the same handle before and after, a
    // rebuilt one a different handle.
    const Pipeline* entry = map.find(name);
    return entry ? entry->render_pipeline.get() : nullptr;
  }
};

TEST_F(PipelineTest, FlagsChooseWhichPipelinesAreBuilt) {
  struct Case {
    PipelineSettings settings;
    bool shadow;
    bool voxelize;
  };
  // Every case without transparent gets a shadow pipeline, even the two-sided blended one that
  // sets no casts_shadow, while the transparent cases get none; only the pulled case with voxelize
  // gets a voxelize pipeline.
  const Case cases[] = {
      {{.shader = "forward", .casts_shadow = true}, true, false},
      {{.shader = "forward", .two_sided = true, .alpha_blend = true}, true, false},  // like water
      {{.shader = "preview", .transparent = true}, false, false},
      {{.shader = "preview", .transparent = true, .lines = true}, false, false},  // like debug
      {{.shader = "preview", .color_format = WGPUTextureFormat_RGBA8Unorm, .transparent = true, .separate_pass = true},
       false,
       false},
      {{.shader = "pulled", .two_sided = true, .casts_shadow = true, .no_vertex_buffers = true, .voxelize = true},
       true,
       true},
  };
  for (const Case& c : cases) {
    auto built = build(c.settings);
    ASSERT_TRUE(built.has_value()) << c.settings.shader << ": " << built.error();
    EXPECT_TRUE(built->render_pipeline);
    EXPECT_EQ(built->shadow_pipeline.has_value(), c.shadow) << c.settings.shader;
    EXPECT_EQ(built->voxelize_pipeline.has_value(), c.voxelize) << c.settings.shader;
    EXPECT_TRUE(built->bind_group_layout);
    EXPECT_EQ(built->settings.shader, c.settings.shader);
  }
  // bindings maps each group 1 variable name to its binding number: the albedo texture, its
  // sampler and the tint uniform.
  EXPECT_THAT(build({.shader = "forward"})->bindings,
              UnorderedElementsAre(Pair("albedo", 0u), Pair("albedo_sampler", 1u), Pair("tint", 2u)));
}

TEST_F(PipelineTest, BuildFailuresAreReturnedWithTheirText) {
  struct Case {
    const char* what;
    std::string_view source;
    std::string_view error;
  };
  // The first text lacks its closing semicolon; kPreview fails as an opaque material because it
  // has no depth entry points; the last binds group 0 slot 7, which the camera layout does not
  // declare, so the error quotes the 7.
  const Case cases[] = {
      {"parse error", "#include \"camera.wgsl\"\n@group(1) @binding(0) var<uniform> c: vec4<f32>\n",
       "expected `;`, found end of file"},
      {"missing entry point", kPreview, "vs_depth"},  // an opaque material needs the depth entry points
      {"group 0 binding the camera layout lacks",
       "@group(0) @binding(7) var<uniform> c: vec4<f32>;\n@vertex fn vs_main() -> @builtin(position) vec4<f32> "
       "{ return c; }\n@fragment fn fs_main() -> @location(0) vec4<f32> { return c; }\n",
       "7"},
  };
  for (const Case& c : cases) {
    shader("broken", c.source);
    auto built = build({.shader = "broken"});
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_THAT(built.error(), HasSubstr(c.error)) << c.what;
  }
  // A shader name with no registered source fails with the path the loader tried,
  // data/shaders/<name>.wgsl.
  auto missing = build({.shader = "nowhere"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("file data/shaders/nowhere.wgsl: "));
}

TEST_F(PipelineTest, FailedRegistrationKeepsTheOldEntry) {
  PipelineMap map;
  // create_pipeline returns nothing the test checks; the outcome is read back through find and the
  // log.
  map.create_pipeline(context(), "forward", builder(), {.shader = "forward", .casts_shadow = true});
  const WGPURenderPipeline first = raw(map, "forward");
  ASSERT_NE(first, nullptr);

  shader("forward", "fn broken(");
  // The broken source fails, so the entry keeps both its old pipeline handle and its old settings,
  // which still have casts_shadow.
  map.create_pipeline(context(), "forward", builder(), {.shader = "forward"});
  EXPECT_EQ(raw(map, "forward"), first);
  EXPECT_TRUE(map.find("forward")->settings.casts_shadow);
  EXPECT_TRUE(logged("[ERROR] Error creating pipeline forward:file data/shaders/forward.wgsl: error: ")) << text();

  // A failure under a new name adds no entry.
  map.create_pipeline(context(), "unknown", builder(), {.shader = "unknown"});
  EXPECT_EQ(map.find("unknown"), nullptr);
  EXPECT_EQ(map.size(), 1u);

  shader("forward", kForward);
  // A successful call replaces the whole entry, even with another shader; the transparent preview
  // settings bring no shadow pipeline.
  map.create_pipeline(context(), "forward", builder(), {.shader = "preview", .transparent = true});
  EXPECT_NE(raw(map, "forward"), first);
  EXPECT_FALSE(map.find("forward")->shadow_pipeline.has_value());
}

TEST_F(PipelineTest, ReloadRebuildsEveryEntryAndKeepsTheOneThatBreaks) {
  PipelineMap map;
  map.create_pipeline(context(), "forward", builder(), {.shader = "forward", .casts_shadow = true});
  map.create_pipeline(context(), "preview", builder(), {.shader = "preview", .transparent = true});
  map.create_pipeline(context(), "debug", builder(), {.shader = "preview", .transparent = true, .lines = true});
  const WGPURenderPipeline forward = raw(map, "forward");
  const WGPURenderPipeline preview = raw(map, "preview");

  // The preview shader now names an include that does not exist. (The library hands out the
  // same object for an identical pipeline, so the forward shader changes too.)
  shader("preview", "#include \"gone.wgsl\"\n");
  // The appended comment changes the forward source, so its rebuilt pipeline must get a new
  // handle.
  shader("forward", std::string(kForward) + "\n// edited\n");
  // Each entry is rebuilt from its stored settings: forward succeeds, while preview and debug both
  // use the preview shader and fail on its missing include, keeping their old pipelines.
  map.reload_pipelines(context(), builder());
  EXPECT_NE(raw(map, "forward"), forward);
  EXPECT_EQ(raw(map, "preview"), preview);
  EXPECT_TRUE(logged("[INFO] Recreating forward"));
  // The info line is logged before the rebuild is tried, so debug is announced even though it then
  // fails.
  EXPECT_TRUE(logged("[INFO] Recreating debug"));
  EXPECT_TRUE(logged("[ERROR] Error creating pipeline preview:file data/shaders/preview.wgsl: no entry found for key"));
  EXPECT_TRUE(logged("[ERROR] Error creating pipeline debug:"));
  // Failed rebuilds remove no entry.
  EXPECT_EQ(map.size(), 3u);

  // A fixed shader and a changed include take effect with the next builder.
  shader("preview", kPreview);
  include("camera.wgsl", std::string(kCamera) + "\n// edited\n");
  map.reload_pipelines(context(), builder());
  EXPECT_NE(raw(map, "preview"), preview);
  const std::vector<std::string> records = lines();
  // The two errors counted over the whole log are the preview and debug failures of the first
  // reload, so the second reload must log none.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& l) { return l.find("[ERROR]") != std::string::npos; }),
            2);
}

// Draws with an entry's shadow pipeline (depth only) and then its colour pipeline into a 4 × 4
// target, as the frame does: the colour pass draws exactly where the depth pass left depth.
using app::test::kFlat;

TEST_F(PipelineTest, DrawsSceneVerticesAndInstancesWithTheReversedDepthConventions) {
  namespace wg = app::render::gpu;
  // casts_shadow is set, so shadow_pipeline holds the depth-only pipeline drawn first below.
  shader("flat", kFlat);
  auto built = build({.shader = "flat", .color_format = WGPUTextureFormat_RGBA8Unorm, .casts_shadow = true});
  ASSERT_TRUE(built.has_value()) << built.error();
  const wg::Device& device = gpu().device;

  // Two counter-clockwise triangles over the left half of the view at depth 0.5, red, in the
  // 56-byte vertex layout.
  std::array<std::byte, 6 * 56> vertices{};
  // Only position, 12 bytes at offset 0, and colour, 4 unorm bytes at offset 32, are filled; the
  // rest of each 56-byte vertex stays zero.
  const float corners[6][3] = {{-1, -1, 0.5f}, {0, -1, 0.5f}, {0, 1, 0.5f},
                               {-1, -1, 0.5f}, {0, 1, 0.5f},  {-1, 1, 0.5f}};
  for (int i = 0; i < 6; ++i) {
    std::memcpy(&vertices[i * 56], corners[i], 12);
    const std::uint8_t red[4] = {255, 0, 0, 255};
    std::memcpy(&vertices[i * 56 + 32], red, 4);
  }
  // One instance: moved right by one (the right half), colour scaled by aux.x = 0.5.
  const float instance[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0.5f, 0, 0, 0};
  // An identity view-projection, so clip space equals the instance-moved positions; the trailing
  // four floats are zero.
  const float camera[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  const float tint[4] = {1, 1, 1, 1};
  const auto buffer = [&](std::string_view label, std::span<const std::byte> bytes, WGPUBufferUsage usage) {
    wg::Buffer b = wg::create_buffer(device, {label, bytes.size(), usage | WGPUBufferUsage_CopyDst});
    wg::write_buffer(gpu().queue, b, 0, bytes);
    return b;
  };
  const wg::Buffer vertex_buffer = buffer("vertices", vertices, WGPUBufferUsage_Vertex);
  const wg::Buffer instance_buffer = buffer("instances", std::as_bytes(std::span(instance)), WGPUBufferUsage_Vertex);
  const wg::Buffer camera_buffer = buffer("camera", std::as_bytes(std::span(camera)), WGPUBufferUsage_Uniform);
  const wg::Buffer tint_buffer = buffer("tint", std::as_bytes(std::span(tint)), WGPUBufferUsage_Uniform);

  // The same camera buffer backs bindings 0 and 1 for both the colour and the depth camera
  // layouts.
  const wg::BindGroupEntry camera_entries[] = {{0, &camera_buffer}, {1, &camera_buffer}};
  const wg::BindGroup camera_group = wg::create_bind_group(device, "camera", camera_layout_, camera_entries);
  const wg::BindGroup depth_group = wg::create_bind_group(device, "depth", depth_camera_layout_, camera_entries);
  // The material group uses the binding number the built pipeline reports for tint.
  const wg::BindGroupEntry material_entries[] = {{built->bindings.at("tint"), &tint_buffer}};
  const wg::BindGroup material = wg::create_bind_group(device, "material", built->bind_group_layout, material_entries);

  const auto texture = [&](WGPUTextureFormat format, WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {4, 4, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return wg::Texture(wgpuDeviceCreateTexture(device.get(), &desc));
  };
  const wg::Texture color =
      texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  const wg::Texture depth = texture(WGPUTextureFormat_Depth32Float, WGPUTextureUsage_RenderAttachment);
  const wg::TextureView color_view = wg::create_view(color);
  const wg::TextureView depth_view = wg::create_view(depth);

  wg::CommandEncoder encoder = wg::create_command_encoder(device, "draw");
  const auto pass = [&](const wg::RenderPipeline& pipeline, const wg::BindGroup& group0, bool clear) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = color_view.get();
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0, 0, 0, 0};
    WGPURenderPassDepthStencilAttachment depth_attachment{};
    depth_attachment.view = depth_view.get();
    // Only the depth pass clears depth; the colour pass loads what the depth pass stored and tests
    // against it.
    depth_attachment.depthLoadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    depth_attachment.depthStoreOp = WGPUStoreOp_Store;
    depth_attachment.depthClearValue = 0.0f;  // reversed depth: far is 0
    WGPURenderPassDescriptor desc{};
    // The depth pass has no colour attachment, and the colour pass clears colour to transparent
    // black, so uncovered texels read 0.
    desc.colorAttachmentCount = clear ? 0 : 1;
    desc.colorAttachments = clear ? nullptr : &attachment;
    desc.depthStencilAttachment = &depth_attachment;
    WGPURenderPassEncoder p = wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc);
    wgpuRenderPassEncoderSetPipeline(p, pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(p, 0, group0.get(), 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(p, 1, material.get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(p, 0, vertex_buffer.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetVertexBuffer(p, 1, instance_buffer.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(p, 6, 1, 0, 0);
    wgpuRenderPassEncoderEnd(p);
    wgpuRenderPassEncoderRelease(p);
  };
  // The shadow pipeline must write depth before the colour pipeline draws; with the depth cleared
  // to far, the right half would otherwise stay black.
  pass(*built->shadow_pipeline, depth_group, true);
  pass(built->render_pipeline, camera_group, false);

  wg::submit(gpu().queue, std::move(encoder));
  const std::vector<std::uint8_t> texels = app::test::read_texels(gpu(), color, 4, 4);

  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // read_texels gives rows of 4 texels × 4 bytes, so each row starts 16 bytes after the
      // previous one.
      const std::uint8_t* px = &texels[static_cast<std::size_t>(row * 16 + column * 4)];
      // The left-half quad moved right by one clip unit covers clip x 0 to 1, which is texel
      // columns 2 and 3 of the 4-wide target.
      const bool covered = column >= 2;
      // Red is 255 × 0.5 = 127.5, accepted as 128 within one; alpha is scaled the same way, and
      // green must stay 0.
      EXPECT_NEAR(px[0], covered ? 128 : 0, 1) << row << "," << column;
      EXPECT_EQ(px[1], 0) << row << "," << column;
      EXPECT_NEAR(px[3], covered ? 128 : 0, 1) << row << "," << column;
    }
  }
}

}  // namespace
