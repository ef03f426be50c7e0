/*
 * Checks that the indirect draw path gives the same picture, byte for byte, as direct indexed
 * draws of the same meshes. The fixture compiles "flat", "glass" and two voxelize pipelines from
 * test shaders, builds camera bind groups over an identity camera, and renders into 16×16 targets
 * that read_texels copies back. Each picture test builds ResolvedGroups, lets
 * prepare_indirect_buffer (or its voxelize variant) build draw records and GPU buffers, and
 * records them with the matching draw function. It then draws the surviving objects directly in
 * the expected order, with instance i. A further test checks that the prepared buffers are reused
 * while they fit and grow when they do not.
 */
#include "app/render/indirect_draw.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include <glm/gtc/matrix_transform.hpp>

#include "app/test/shader_fixture.hpp"
#include "mesh/vertex.hpp"

namespace {

namespace wg = app::render::gpu;
using app::render::DrawBindings;
using app::render::MaterialBindGroups;
using app::render::PreparedIndirectBuffer;
using app::render::ResolvedGroup;
using app::render::ResolvedObject;
using app::render::mesh_manager::MeshHandle;
using app::render::mesh_manager::MeshManager;
using game::material::MaterialId;
using mesh::vertex::DefaultVertex;
using app::test::kCamera;
using app::test::kFlat;
using app::test::group;
using app::test::placed;
using app::test::shape;



// Side of every render target; both texture() and the read_texels calls use it, so each read-back
// is 16 × 16 × 4 = 1024 bytes.
constexpr std::uint32_t kSize = 16;

// The voxelize entry points of a test material: the colour pass's picture, blended, no depth.
constexpr std::string_view kVoxelizeEntries = R"(
@vertex fn vs_voxelize(v: VertexIn) -> VertexOut { return VertexOut(clip_of(v), v.color * tint * v.aux.x); }
@fragment fn fs_voxelize(in: VertexOut) -> @location(0) vec4<f32> { return in.color; }
)";

// context(), builder(), gpu() and the camera layouts used below are inherited from ShaderTest.
class IndirectDrawTest : public app::test::ShaderTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so that the context and builder exist before any shader or
    // pipeline is registered.
    ShaderTest::SetUp();
    include("camera.wgsl", kCamera);
    shader("flat", kFlat);
    // "flat" casts shadows, which gives it the shadow_pipeline the direct depth-only draws use.
    // "glass" is transparent, so it is blended and left out of the depth-only pass.
    pipelines_.create_pipeline(context(), "flat", builder(),
                               {.shader = "flat", .color_format = WGPUTextureFormat_RGBA8Unorm, .casts_shadow = true});
    pipelines_.create_pipeline(context(), "glass", builder(),
                               {.shader = "flat", .color_format = WGPUTextureFormat_RGBA8Unorm, .transparent = true});
    // The voxel shader is "flat" plus the voxelize entry points. vox_a and vox_b are identical
    // pipelines under two names, so the tests can order groups by pipeline.
    shader("voxel", std::string(kFlat) + std::string(kVoxelizeEntries));
    for (const char* name : {"vox_a", "vox_b"})
      pipelines_.create_pipeline(context(), name, builder(),
                                 {.shader = "voxel", .color_format = WGPUTextureFormat_RGBA8Unorm, .voxelize = true});
    // An ASSERT failure in SetUp stops the test before its body runs.
    ASSERT_NE(pipelines_.find("flat"), nullptr);
    ASSERT_NE(pipelines_.find("glass"), nullptr);
    ASSERT_NE(pipelines_.find("vox_b"), nullptr);
    ASSERT_TRUE(pipelines_.find("vox_b")->voxelize_pipeline.has_value());
  }

  // The values are written through the queue, so the write is ordered before any later submission
  // that reads the buffer.
  static wg::Buffer uniform(std::span<const float> values) {
    wg::Buffer b = wg::create_buffer(gpu().device, {"uniform", values.size_bytes(),
                                                    WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
    wg::write_buffer(gpu().queue, b, 0, std::as_bytes(values));
    return b;
  }

  // One mip level and one sample at kSize × kSize; the caller picks the format and usage.
  wg::Texture texture(WGPUTextureFormat format, WGPUTextureUsage usage) const {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {kSize, kSize, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return wg::Texture(wgpuDeviceCreateTexture(gpu().device.get(), &desc));
  }

  // Records a depth-only pass and then a colour pass into fresh targets, each drawn by `draw`
  // (given the pass and whether it is depth-only), and returns the colour texels.
  template <class Draw>
  std::vector<std::uint8_t> render(const Draw& draw) const {
    // CopySrc is needed on the colour target for read_texels. The depth target is never read back,
    // so it is only an attachment.
    const wg::Texture color =
        texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    const wg::Texture depth = texture(WGPUTextureFormat_Depth32Float, WGPUTextureUsage_RenderAttachment);
    const wg::TextureView color_view = wg::create_view(color);
    const wg::TextureView depth_view = wg::create_view(depth);
    app::test::draw_depth_then_color(gpu(), color_view, depth_view, draw);
    return app::test::read_texels(gpu(), color, kSize, kSize);
  }

  // One colour pass without depth into a fresh target, drawn by `draw`; the colour texels.
  template <class Draw>
  std::vector<std::uint8_t> render_voxelize(const Draw& draw) const {
    const wg::Texture color =
        texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    const wg::TextureView color_view = wg::create_view(color);
    wg::CommandEncoder encoder = wg::create_command_encoder(gpu().device, "voxelize test");
    const wg::RenderPassEncoder pass = app::test::begin_pass(encoder, &color_view, nullptr, false);
    // The voxelize draws get only the pass; there is no depth-only variant.
    draw(wg::RenderPass(pass.get()));
    wgpuRenderPassEncoderEnd(pass.get());
    // Submitting before read_texels orders the read-back copy after the draws.
    wg::submit(gpu().queue, std::move(encoder));
    return app::test::read_texels(gpu(), color, kSize, kSize);
  }

  // Three shapes and the id of a freed mesh in a small mesh manager.
  struct Shapes {
    // A 64 KiB vertex pool and a 16 KiB index pool, plenty for the four small shapes.
    MeshManager meshes{gpu().device, {.vertex_bytes = 64 * 1024, .index_bytes = 16 * 1024}};
    MeshHandle red_square = meshes.upload(shape(true, mesh::vertex::rgba(255, 0, 0, 255)), gpu().queue);
    MeshHandle green_half = meshes.upload(shape(false, mesh::vertex::rgba(0, 255, 0, 255)), gpu().queue);
    MeshHandle blue_square = meshes.upload(shape(true, mesh::vertex::rgba(0, 0, 255, 255)), gpu().queue);
    // Members are initialised in declaration order, so `meshes` exists and the three uploads are
    // done before this runs.
    app::render::mesh_manager::GeometryId vanished = freed_mesh(meshes);

    // The only handle is dropped and free_unused reclaims the mesh, so the returned id names no
    // mesh any more; objects that refer to it exercise the skip path.
    static app::render::mesh_manager::GeometryId freed_mesh(MeshManager& meshes) {
      std::optional<MeshHandle> mesh = meshes.upload(shape(true, 0xFFFFFFFFu), gpu().queue);
      const auto id = mesh->id();
      mesh.reset();
      meshes.free_unused();
      return id;
    }
  };

  app::render::pipeline::PipelineMap pipelines_;
  // Both camera groups over one identity camera.
  const std::array<float, 20> identity_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // The 20 floats are a 4×4 identity matrix followed by four zeros, and both camera bindings read
  // this one buffer.
  const wg::Buffer camera_buffer_ = uniform(identity_);
  const wg::BindGroupEntry camera_entries_[2] = {{0, &camera_buffer_}, {1, &camera_buffer_}};
  // camera_ serves the colour pass and depth_camera_ the depth-only pass: same entries, different
  // layouts. Both depend on identity_ and camera_buffer_ being declared above them.
  const wg::BindGroup camera_ = wg::create_bind_group(gpu().device, "camera", camera_layout_, camera_entries_);
  const wg::BindGroup depth_camera_ =
      wg::create_bind_group(gpu().device, "depth", depth_camera_layout_, camera_entries_);
};

TEST_F(IndirectDrawTest, IndirectFrameMatchesTheSameMeshesDrawnDirectly) {
  Shapes shapes;
  auto& [meshes, red_square, green_half, blue_square, vanished_id] = shapes;
  // Precondition: the freed id must really be gone, or the skip path would go untested.
  ASSERT_FALSE(meshes.contains(vanished_id));

  const std::array<float, 4> white{1, 1, 1, 1};
  const wg::Buffer tint_buffer = uniform(white);
  const wg::BindGroupEntry tint_entries[] = {{0, &tint_buffer}};
  MaterialBindGroups materials;
  // Material 1 uses flat's layout and material 2 glass's. Material 3 gets no bind group, which is
  // what keeps group 3 off the picture.
  materials.emplace(MaterialId{1},
                    wg::create_bind_group(gpu().device, "m1", pipelines_.find("flat")->bind_group_layout, tint_entries));
  materials.emplace(MaterialId{2},
                    wg::create_bind_group(gpu().device, "m2", pipelines_.find("glass")->bind_group_layout, tint_entries));

  // The transparent group comes first in the list but is drawn last, over the opaque ones.
  std::vector<ResolvedGroup> groups{
      group("glass", 2, {placed(blue_square, {-0.5f, -0.5f, 0.1f}, 0.5f)}),
      group("flat", 1,
            {placed(red_square, {-1, -1, 0}, 1.0f), ResolvedObject{.instance = {}, .mesh = vanished_id},
             placed(red_square, {5, 0, 0}, 1.0f), placed(green_half, {0, -1, 0}, 1.0f)}),
      group("flat", 3, {placed(red_square, {0, 0, 0}, 1.0f)}),  // no material bind group: not drawn
  };
  const base::camera::Camera pass_camera{};  // identity: culls outside -1..1 on every axis
  PreparedIndirectBuffer prepared;
  // Of the six objects, the vanished mesh and the square at x = 5 (outside the identity camera's
  // -1..1) leave no record, so four remain.
  app::render::prepare_indirect_buffer(gpu(), meshes, glm::vec3(0, 0, 5), pass_camera, groups, 0.0f, prepared);
  ASSERT_EQ(prepared.records.draws.size(), 4u);  // blue, red, green, and the group without bind group

  const DrawBindings bindings{pipelines_, meshes, camera_, depth_camera_, materials};
  const std::vector<std::uint8_t> indirect = render([&](const wg::RenderPass& pass, bool depth_only) {
    app::render::draw_prepared_indirect(pass, groups, prepared, bindings, depth_only);
  });

  // The same objects, drawn one by one with direct indexed draws.
  const std::array<ResolvedObject, 3> objects{placed(red_square, {-1, -1, 0}, 1.0f),
                                              placed(green_half, {0, -1, 0}, 1.0f),
                                              placed(blue_square, {-0.5f, -0.5f, 0.1f}, 0.5f)};
  wg::Buffer instances = wg::create_buffer(gpu().device, {"direct instances", sizeof(objects),
                                                          WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst});
  std::array<ResolvedObject::Instance, 3> instance_records{objects[0].instance, objects[1].instance,
                                                           objects[2].instance};
  wg::write_buffer(gpu().queue, instances, 0, std::as_bytes(std::span(instance_records)));
  const std::vector<std::uint8_t> direct = render([&](const wg::RenderPass& pass, bool depth_only) {
    pass.set_vertex_buffer(0, meshes.vertex_buffer());
    pass.set_vertex_buffer(1, instances);
    pass.set_index_buffer_u32(meshes.index_buffer());
    for (std::uint32_t i = 0; i < objects.size(); ++i) {
      const bool transparent = i == 2;
      // The transparent object is left out of the depth-only pass, as in the indirect path.
      if (depth_only && transparent) continue;
      const auto* pipeline = pipelines_.find(transparent ? "glass" : "flat");
      // The depth-only pass uses flat's shadow pipeline and the depth camera group.
      pass.set_pipeline(depth_only ? *pipeline->shadow_pipeline : pipeline->render_pipeline);
      pass.set_bind_group(0, depth_only ? depth_camera_ : camera_);
      pass.set_bind_group(1, materials.at(MaterialId{transparent ? 2u : 1u}));
      const auto& level = meshes.entry(objects[i].mesh).lods.front();
      // The index pool holds 4-byte indices and vertices take 56 bytes each, so byte ranges are
      // divided by these sizes; for example an index range starting at byte 24 gives first index
      // 6. firstInstance i picks record i of `instances`.
      wgpuRenderPassEncoderDrawIndexed(pass.get(), static_cast<std::uint32_t>(level.index_range.length() / 4), 1,
                                       static_cast<std::uint32_t>(level.index_range.start / 4),
                                       static_cast<std::int32_t>(level.vertex_range->start / 56), i);
    }
  });

  EXPECT_EQ(indirect, direct);
  // And the picture is what the scene holds: red lower left, blended blue over it, green
  // lower right, nothing in the upper right where the group without bind group would draw.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &indirect[(y * kSize + x) * 4]; };
  EXPECT_EQ(pixel(1, 14)[0], 255);                   // red, bottom row (rows run top to bottom)
  EXPECT_GT(pixel(9, 14)[1], 200);                   // green
  EXPECT_GT(pixel(5, 10)[2], 0);                     // blue blended over red
  EXPECT_GT(pixel(5, 10)[0], 0);
  // All four channels sum to 0, so the texel stayed at the clear colour: the material-less group
  // drew nothing there.
  EXPECT_EQ(pixel(13, 2)[0] + pixel(13, 2)[1] + pixel(13, 2)[2] + pixel(13, 2)[3], 0);
}

TEST_F(IndirectDrawTest, PreparedBuffersGrowAndAreReused) {
  MeshManager meshes(gpu().device, {.vertex_bytes = 64 * 1024, .index_bytes = 16 * 1024});
  const MeshHandle square = meshes.upload(shape(true, 0xFF0000FFu), gpu().queue);
  PreparedIndirectBuffer prepared;
  const base::camera::Camera camera{};
  // An empty group list still creates both buffers, which gives the identity check below a buffer
  // to compare against.
  app::render::prepare_indirect_buffer(gpu(), meshes, glm::vec3(0), camera, {}, 0.0f, prepared);
  ASSERT_TRUE(prepared.indirect_buffer && prepared.instance_buffer);  // empty lists still get buffers
  const WGPUBuffer first = prepared.indirect_buffer.get();

  std::vector<ResolvedGroup> groups{group("flat", 1, {})};
  for (int i = 0; i < 5; ++i) groups[0].objects.push_back(placed(square, {-0.5f, -0.5f, 0.0f}, 1.0f));
  app::render::prepare_indirect_buffer(gpu(), meshes, glm::vec3(0), camera, groups, 0.0f, prepared);
  // 5 draws × 20 bytes per indirect record = 100 bytes, within the first buffer, so it is reused.
  EXPECT_EQ(prepared.indirect_buffer.get(), first);  // 100 bytes fit
  for (int i = 0; i < 200; ++i) groups[0].objects.push_back(placed(square, {-0.5f, -0.5f, 0.0f}, 1.0f));
  app::render::prepare_indirect_buffer(gpu(), meshes, glm::vec3(0), camera, groups, 0.0f, prepared);
  EXPECT_EQ(prepared.records.draws.size(), 205u);
  // 205 draws need at least 205 × 20 = 4100 indirect bytes and 205 × 80 = 16400 instance bytes.
  // The next check ties the recorded capacity to the real buffer size.
  EXPECT_GE(prepared.indirect_capacity, 205u * 20u);
  EXPECT_GE(prepared.instance_capacity, 205u * 80u);
  EXPECT_EQ(wgpuBufferGetSize(prepared.indirect_buffer.get()), prepared.indirect_capacity);
}

TEST_F(IndirectDrawTest, VoxelizeFrameMatchesTheSameMeshesDrawnDirectly) {
  Shapes shapes;
  auto& [meshes, red_square, green_half, blue_square, vanished_id] = shapes;

  const std::array<float, 4> white{1, 1, 1, 1};
  const wg::Buffer tint_buffer = uniform(white);
  const wg::BindGroupEntry tint_entries[] = {{0, &tint_buffer}};
  MaterialBindGroups materials;
  // All three materials use vox_a's layout with the same white tint; the groups differ only in
  // pipeline and order.
  for (std::uint64_t id : {1u, 2u, 3u})
    materials.emplace(MaterialId{id}, wg::create_bind_group(gpu().device, "m", pipelines_.find("vox_a")->bind_group_layout,
                                                            tint_entries));

  // Half-transparent objects blend, so the picture shows the drawing order: vox_b's groups
  // (first to appear) before vox_a's, each in list order. Nothing is culled, not even what lies
  // far outside the pass camera; the vanished mesh is skipped.
  std::vector<ResolvedGroup> groups{
      group("vox_b", 2, {placed(blue_square, {-0.5f, -0.5f, 0.0f}, 0.5f)}),
      group("vox_a", 1,
            {placed(red_square, {-1, -1, 0}, 0.5f), ResolvedObject{.instance = {}, .mesh = vanished_id},
             placed(red_square, {50, 0, 0}, 1.0f)}),
      group("vox_b", 3, {placed(green_half, {-1, -1, 0}, 0.5f)}),
  };
  PreparedIndirectBuffer prepared;
  // The voxelize preparation takes no camera and culls nothing, so the square at x = 50 still gets
  // a record and only the vanished mesh is dropped, leaving 4.
  app::render::prepare_indirect_buffer_voxelize(gpu(), meshes, groups, prepared);
  ASSERT_EQ(prepared.records.draws.size(), 4u);

  // Voxelizing runs a single pass, so camera_ fills both camera slots.
  const DrawBindings bindings{pipelines_, meshes, camera_, camera_, materials};
  const std::vector<std::uint8_t> indirect = render_voxelize([&](const wg::RenderPass& pass) {
    app::render::draw_prepared_indirect_voxelize(pass, groups, prepared, bindings);
  });

  struct Direct {
    const char* pipeline;
    std::uint64_t material;
    ResolvedObject object;
  };
  // The expected order puts vox_b's groups first (material 2, then 3) and vox_a after them, each
  // in list order, including the square at x = 50.
  const std::array<Direct, 4> order{{{"vox_b", 2, placed(blue_square, {-0.5f, -0.5f, 0.0f}, 0.5f)},
                                     {"vox_b", 3, placed(green_half, {-1, -1, 0}, 0.5f)},
                                     {"vox_a", 1, placed(red_square, {-1, -1, 0}, 0.5f)},
                                     {"vox_a", 1, placed(red_square, {50, 0, 0}, 1.0f)}}};
  std::array<ResolvedObject::Instance, 4> instance_records{};
  for (std::size_t i = 0; i < order.size(); ++i) instance_records[i] = order[i].object.instance;
  wg::Buffer instances = wg::create_buffer(gpu().device, {"direct instances", sizeof(instance_records),
                                                          WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst});
  wg::write_buffer(gpu().queue, instances, 0, std::as_bytes(std::span(instance_records)));
  const std::vector<std::uint8_t> direct = render_voxelize([&](const wg::RenderPass& pass) {
    pass.set_vertex_buffer(0, meshes.vertex_buffer());
    pass.set_vertex_buffer(1, instances);
    pass.set_index_buffer_u32(meshes.index_buffer());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      pass.set_pipeline(*pipelines_.find(order[i].pipeline)->voxelize_pipeline);
      pass.set_bind_group(0, camera_);
      pass.set_bind_group(1, materials.at(MaterialId{order[i].material}));
      const auto& level = meshes.entry(order[i].object.mesh).lods.front();
      wgpuRenderPassEncoderDrawIndexed(pass.get(), static_cast<std::uint32_t>(level.index_range.length() / 4), 1,
                                       static_cast<std::uint32_t>(level.index_range.start / 4),
                                       static_cast<std::int32_t>(level.vertex_range->start / 56), i);
    }
  });

  EXPECT_EQ(indirect, direct);
  // Red was blended last over green and blue in the lower left quarter.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &indirect[(y * kSize + x) * 4]; };
  // Red at 0.5 alpha was blended last, so red is strong in the lower left while some of the green
  // beneath it still shows.
  EXPECT_GT(pixel(1, 14)[0], 40);
  EXPECT_GT(pixel(1, 14)[1], 0);
  // The upper right quarter was never drawn and keeps the clear colour.
  EXPECT_EQ(pixel(13, 2)[0] + pixel(13, 2)[1] + pixel(13, 2)[2] + pixel(13, 2)[3], 0);
}

}  // namespace
