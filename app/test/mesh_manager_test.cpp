/*
 * Exercises the mesh manager, which packs the vertex bytes and index bytes of every uploaded mesh
 * into two shared GPU buffers through range allocators, and hands out counted handles whose ids
 * index its entries. A released handle only queues its id. Its ranges go back to the allocators
 * when released ids are drained, either by free_unused or at the start of the next upload. The
 * tests run on one headless device shared by the suite and check ranges, id reuse, level
 * filtering, buffer growth, the garden's share of the buffers, logged statistics and the fatal
 * out-of-room cases, partly by reading back or drawing from the GPU buffers.
 */
#include "app/render/mesh_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/test/gpu_fixture.hpp"
#include "base/test/log_capture.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::mesh_manager::ByteRange;
using app::render::mesh_manager::Capacities;
using app::render::mesh_manager::LodRange;
using app::render::mesh_manager::MeshHandle;
using app::render::mesh_manager::MeshManager;
using mesh::vertex::DefaultVertex;
using mesh::vertex::MenuVertex;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Small buffers.
constexpr Capacities kSmall{.vertex_bytes = 64 * 1024, .index_bytes = 16 * 1024};

// Vertex i sits at (tag, i, 0) and its first colour channel is i truncated to a byte, so different
// tags give different bytes in the read-back comparisons. Indices cycle through the vertices, and
// the bounds span plus and minus tag on x.
mesh::DefaultGeometry scene_mesh(std::size_t vertices, std::size_t indices, float tag = 0.0f) {
  mesh::DefaultGeometry g;
  for (std::size_t i = 0; i < vertices; ++i) {
    DefaultVertex v;
    v.position = {tag, static_cast<float>(i), 0.0f};
    v.color = mesh::vertex::rgba(static_cast<std::uint8_t>(i), 1, 2, 3);
    g.vertices.push_back(v);
  }
  for (std::size_t i = 0; i < indices; ++i) g.indices.push_back(static_cast<std::uint32_t>(i % vertices));
  g.bounds = base::types::Aabb3{{-tag, -1.0f, -1.0f}, {tag, 1.0f, 1.0f}};
  return g;
}

// Every vertex is the same and the indices run 0 to n-1. Menu vertices take 20 bytes each, as the
// 60-byte check for 3 of them shows.
mesh::MenuGeometry menu_mesh(std::size_t vertices) {
  mesh::MenuGeometry g;
  for (std::size_t i = 0; i < vertices; ++i) g.vertices.push_back({{0.5f, 0.5f}, 0xDEADBEEFu, {0.25f, 0.75f}});
  for (std::size_t i = 0; i < vertices; ++i) g.indices.push_back(static_cast<std::uint32_t>(i));
  return g;
}

using Level = std::pair<mesh::UploadableGeometry, float>;

// One level of a mesh with levels of detail.
Level level(std::vector<std::uint32_t> indices,
                                                 std::optional<std::vector<DefaultVertex>> vertices, float distance,
                                                 std::optional<base::types::Aabb3> bounds = std::nullopt) {
  // A level built with vertices left as nullopt gets no vertex range of its own, as the
  // levels-of-detail test expects.
  mesh::UploadableGeometry g;
  g.indices = std::move(indices);
  g.vertices = std::move(vertices);
  g.bounds = bounds;
  return {std::move(g), distance};
}

class MeshManagerTest : public base::test::LogCapture {
 protected:
  // A single headless device serves every test in the suite. Each test's manager_ is built from it
  // and destroyed before TearDownTestSuite deletes it.
  static void SetUpTestSuite() { setup_ = new app::render::DeviceSetup(app::test::headless_device()); }
  static void TearDownTestSuite() {
    delete setup_;
    setup_ = nullptr;
  }
  static const gpu::Context& gpu() { return setup_->gpu; }

  // Each test starts from a fresh manager with kSmall capacities: 64 KiB of vertices and 16 KiB of
  // indices.
  MeshManager manager_{gpu().device, kSmall};

 private:
  static app::render::DeviceSetup* setup_;
};
app::render::DeviceSetup* MeshManagerTest::setup_ = nullptr;

// 3 vertices of 56 bytes give 168 bytes, and 3 indices of 4 bytes give 12. A plain upload becomes
// one level whose max distance is 100000.
TEST_F(MeshManagerTest, FirstUploadTakesTheStartOfBothBuffers) {
  const mesh::DefaultGeometry g = scene_mesh(3, 3, 2.0f);
  const MeshHandle h = manager_.upload(g, gpu().queue);
  EXPECT_EQ(h.id(), 0u);
  EXPECT_THAT(manager_.entry(0).lods, ElementsAre(LodRange{ByteRange{0, 168}, ByteRange{0, 12}, 100000.0f}));
  EXPECT_EQ(manager_.entry(0).bounds, g.bounds);
}

// A mesh that lacks either vertices or indices gets an entry that keeps its bounds but no levels.
// It takes no bytes, so each allocator still holds its single whole free range.
TEST_F(MeshManagerTest, MeshWithoutVerticesOrIndicesHasNoLevels) {
  mesh::DefaultGeometry no_indices = scene_mesh(3, 0);
  mesh::DefaultGeometry no_vertices;
  no_vertices.indices = {0, 1, 2};
  const MeshHandle a = manager_.upload(no_indices, gpu().queue);
  const MeshHandle b = manager_.upload(no_vertices, gpu().queue);
  EXPECT_TRUE(manager_.entry(a.id()).lods.empty());
  EXPECT_TRUE(manager_.entry(b.id()).lods.empty());
  EXPECT_EQ(manager_.entry(a.id()).bounds, no_indices.bounds);
  EXPECT_EQ(manager_.vertex_allocator().free_ranges(), (std::vector<ByteRange>{{0, kSmall.vertex_bytes}}));
  EXPECT_EQ(manager_.index_allocator().free_ranges(), (std::vector<ByteRange>{{0, kSmall.index_bytes}}));
}

// Copies of a handle share one id, and the id is only released when the last copy goes. Even then
// the entry stays until a drain. The upload of again drains first, so it gets id 0 back along with
// mesh 0's old byte ranges at offset 0.
TEST_F(MeshManagerTest, UploadFreesReleasedMeshesFirstAndReusesTheirRanges) {
  std::optional<MeshHandle> first = manager_.upload(scene_mesh(3, 3), gpu().queue);
  std::optional<MeshHandle> copy = first;
  first.reset();
  const MeshHandle keep = manager_.upload(scene_mesh(2, 6), gpu().queue);
  EXPECT_EQ(keep.id(), 1u) << "a copy still holds mesh 0";
  copy.reset();
  EXPECT_TRUE(manager_.contains(0)) << "freed only when released ids are drained";

  const MeshHandle again = manager_.upload(scene_mesh(3, 3), gpu().queue);
  EXPECT_EQ(again.id(), 0u);
  EXPECT_EQ(manager_.entry(0).lods[0].vertex_range, (ByteRange{0, 168}));
  EXPECT_EQ(manager_.entry(0).lods[0].index_range, (ByteRange{0, 12}));
}

// Ids 2 and 5 are released in that order. The next uploads take 5 and then 2, so freed ids are
// handed out last in, first out.
TEST_F(MeshManagerTest, IdsComeBackInReverseOrderOfRelease) {
  std::vector<std::optional<MeshHandle>> handles;
  for (int i = 0; i < 6; ++i) handles.emplace_back(manager_.upload(scene_mesh(1, 3), gpu().queue));
  handles[2].reset();
  handles[5].reset();
  manager_.free_unused();
  const MeshHandle a = manager_.upload(scene_mesh(1, 3), gpu().queue);
  const MeshHandle b = manager_.upload(scene_mesh(1, 3), gpu().queue);
  EXPECT_EQ(a.id(), 5u);
  EXPECT_EQ(b.id(), 2u);
}

// Level 0 has indices only, so it keeps no vertex range and takes index bytes 0 to 12. Level 1
// takes 10 × 56 = 560 vertex bytes and 12 × 4 = 48 index bytes right after, at 12 to 60. Levels 2
// and 3 are dropped because they have no indices or no vertices. The entry takes its bounds from
// the first level.
TEST_F(MeshManagerTest, LevelsOfDetailKeepTheUsableLevelsInOrder) {
  const mesh::DefaultGeometry b = scene_mesh(10, 12);
  std::vector<Level> levels;
  levels.push_back(level({0, 1, 2}, std::nullopt, 50.0f, base::types::Aabb3{{1, 2, 3}, {4, 5, 6}}));
  levels.push_back(level(b.indices, b.vertices, 200.0f));
  levels.push_back(level({}, b.vertices, 1000.0f));
  levels.push_back(level({0}, std::vector<DefaultVertex>{}, 2000.0f));
  const MeshHandle h = manager_.upload_lod(levels, gpu().queue);
  const auto& entry = manager_.entry(h.id());
  ASSERT_EQ(entry.lods.size(), 2u);
  EXPECT_EQ(entry.lods[0], (LodRange{std::nullopt, ByteRange{0, 12}, 50.0f}));
  ASSERT_TRUE(entry.lods[1].vertex_range.has_value());
  EXPECT_EQ(entry.lods[1].vertex_range->length(), 560u);
  EXPECT_EQ(entry.lods[1].index_range, (ByteRange{12, 60}));
  EXPECT_EQ(entry.lods[1].max_distance, 200.0f);
  EXPECT_EQ(entry.bounds, levels[0].first.bounds);
}

// Each block drops its handle at once, so after one drain every range of both levels and of the
// menu mesh has returned. Each allocator is left with its single whole free range, which means
// nothing leaked and every returned piece merged back.
TEST_F(MeshManagerTest, ReleasedLevelsGiveBackEveryRange) {
  const mesh::DefaultGeometry b = scene_mesh(10, 12);
  std::vector<Level> levels;
  levels.push_back(level({0, 1, 2}, std::nullopt, 50.0f));
  levels.push_back(level(b.indices, b.vertices, 200.0f));
  { const MeshHandle h = manager_.upload_lod(levels, gpu().queue); }
  { const MeshHandle h = manager_.upload(menu_mesh(7), gpu().queue); }
  manager_.free_unused();
  EXPECT_EQ(manager_.mesh_count(), 0u);
  EXPECT_EQ(manager_.vertex_allocator().free_ranges(), (std::vector<ByteRange>{{0, kSmall.vertex_bytes}}));
  EXPECT_EQ(manager_.index_allocator().free_ranges(), (std::vector<ByteRange>{{0, kSmall.index_bytes}}));
}

// Menu and scene meshes alternate. Every vertex range, menu ones included, starts on a multiple of
// 56 bytes, while the entry records the mesh's exact length. For example, a 1-vertex menu mesh at
// 0 ends at 20, and the next mesh starts at 56.
TEST_F(MeshManagerTest, SceneVerticesStartOnWholeSceneVerticesAfterMenuMeshes) {
  std::vector<MeshHandle> held;
  for (std::size_t n : {1, 3, 7, 11}) {
    held.push_back(manager_.upload(menu_mesh(n), gpu().queue));
    held.push_back(manager_.upload(scene_mesh(n, 3), gpu().queue));
  }
  for (const MeshHandle& h : held) {
    const ByteRange v = *manager_.entry(h.id()).lods[0].vertex_range;
    EXPECT_EQ(v.start % sizeof(DefaultVertex), 0u) << "mesh " << h.id();
  }
  // The menu mesh of 3 vertices keeps exactly its 60 bytes in its entry.
  EXPECT_EQ(manager_.entry(held[2].id()).lods[0].vertex_range->length(), 60u);
}

TEST_F(MeshManagerTest, UploadedBytesReachTheGpuBuffers) {
  // The menu mesh is kept alive, so the scene mesh does not sit at offset 0 and the read-back must
  // follow its recorded range.
  const MeshHandle menu = manager_.upload(menu_mesh(3), gpu().queue);
  const mesh::DefaultGeometry g = scene_mesh(4, 6, 7.0f);
  const MeshHandle h = manager_.upload(g, gpu().queue);
  const LodRange lod = manager_.entry(h.id()).lods[0];

  const auto vertices = gpu::read_buffer(gpu(), manager_.vertex_buffer(), lod.vertex_range->start,
                                         lod.vertex_range->length());
  ASSERT_EQ(vertices.size(), g.vertices.size() * sizeof(DefaultVertex));
  EXPECT_EQ(std::memcmp(vertices.data(), g.vertices.data(), vertices.size()), 0);

  const auto indices =
      gpu::read_buffer(gpu(), manager_.index_buffer(), lod.index_range.start, lod.index_range.length());
  ASSERT_EQ(indices.size(), g.indices.size() * 4);
  EXPECT_EQ(std::memcmp(indices.data(), g.indices.data(), indices.size()), 0);
}

// The size a buffer grows to: the allocation's end plus a quarter, in whole steps, never past
// the capacity.
TEST(GrownBufferBytesTest, EndPlusAQuarterInWholeStepsUpToTheCapacity) {
  // Traced case: end 34,063,176 plus a quarter (8,515,794) is 42,578,970. That is 10.15 steps of 4
  // MiB, so it rounds up to 11 steps, or 44 MiB. With step 1, 100 plus 25 gives 125, which rounds
  // up to the word boundary at 128. 998 plus 249 passes the capacity of 999, which itself rounds
  // up to 1,000.
  constexpr std::uint64_t kMiB = 1u << 20;
  struct Case {
    std::uint64_t end, capacity, step, grown;
    const char* why;
  };
  const Case cases[] = {
      {34'063'176, 1'000'000'000, 4 * kMiB, 44 * kMiB, "a new world's vertices: 42.6 MB, up to 44 MiB"},
      {8'397'072, 400'000'000, 4 * kMiB, 12 * kMiB, "its indices: 10.5 MB, up to 12 MiB"},
      {32 * kMiB, 1'000'000'000, 4 * kMiB, 40 * kMiB, "a quarter on a whole step is a whole step"},
      {900'000'000, 1'000'000'000, 4 * kMiB, 1'000'000'000, "a quarter past the capacity stops there"},
      {1'000'000'000, 1'000'000'000, 4 * kMiB, 1'000'000'000, "an end at the capacity takes it all"},
      {100, 1'000, 1, 128, "single bytes: the end plus a quarter, rounded to words"},
      {7, 1'000, 1, 8, "a quarter of a few bytes rounds down, the size up to a word"},
      {1, 1'000, 1, 4, "never less than a word"},
      {10, 1'000, 64, 64, "a step longer than the end"},
      {998, 999, 1, 1'000, "a capacity that is not whole words is rounded up to one"},
  };
  for (const Case& c : cases) {
    const std::uint64_t grown = app::render::mesh_manager::grown_buffer_bytes(c.end, c.capacity, c.step);
    EXPECT_EQ(grown, c.grown) << c.why;
    // Whatever the case, the grown size must hold the allocation's end and be a whole number of
    // 4-byte words.
    EXPECT_GE(grown, c.end) << c.why;
    EXPECT_EQ(grown % 4, 0u) << c.why;
  }
}

// Buffers that start at a few words grow as meshes arrive (to the allocation's end plus a
// quarter, in whole steps, never past the capacity), and every mesh uploaded before a growth
// keeps its bytes in the larger buffers.
TEST_F(MeshManagerTest, BuffersGrowAndKeepTheMeshesUploadedBefore) {
  // The buffers start at one vertex (56 bytes) and three indices (12 bytes) and grow in 8-byte
  // steps. The allocators already cover the full capacities, so offsets stay valid across growth.
  MeshManager manager(gpu().device, {.vertex_bytes = 56 * 64, .index_bytes = 4 * 100, .start_vertex_bytes = 56,
                                     .start_index_bytes = 12, .growth_step_bytes = 8});
  EXPECT_EQ(manager.vertex_buffer_bytes(), 56u);
  EXPECT_EQ(manager.index_buffer_bytes(), 12u);
  EXPECT_EQ(manager.vertex_allocator().initial_range().end, 56u * 64) << "the allocator covers the capacity";

  struct Step {
    std::size_t vertices, indices;
    std::uint64_t vertex_buffer, index_buffer;  // the sizes after the upload
  };
  // For example, in step 4 the vertex end is 1400; plus 350 gives 1750, which rounds to 1752. The
  // index end is 340; plus 85 gives 425, which stops at the capacity of 400.
  const Step steps[] = {
      {1, 3, 56, 12},        // fits the start sizes
      {1, 3, 144, 32},       // ends 112 and 24: plus a quarter, in steps of 8
      {1, 3, 216, 48},       // ends 168 and 36
      {2, 6, 352, 80},       // ends 280 and 60
      {20, 70, 1752, 400},   // ends 1400 and 340: the index buffer stops at its capacity
      {1, 3, 1752, 400},     // fits
  };
  std::vector<mesh::DefaultGeometry> uploaded;
  std::vector<MeshHandle> held;
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    uploaded.push_back(scene_mesh(steps[s].vertices, steps[s].indices, static_cast<float>(s + 1)));
    held.push_back(manager.upload(uploaded.back(), gpu().queue));
    EXPECT_EQ(manager.vertex_buffer_bytes(), steps[s].vertex_buffer) << "step " << s;
    EXPECT_EQ(manager.index_buffer_bytes(), steps[s].index_buffer) << "step " << s;
  }
  // After every growth, each earlier mesh still reads back its own bytes at its recorded offsets,
  // so growing copies the old contents into the new buffers.
  for (std::size_t m = 0; m < held.size(); ++m) {
    const LodRange lod = manager.entry(held[m].id()).lods[0];
    const auto vertices = gpu::read_buffer(gpu(), manager.vertex_buffer(), lod.vertex_range->start,
                                           lod.vertex_range->length());
    ASSERT_EQ(vertices.size(), uploaded[m].vertices.size() * sizeof(DefaultVertex)) << "mesh " << m;
    EXPECT_EQ(std::memcmp(vertices.data(), uploaded[m].vertices.data(), vertices.size()), 0) << "mesh " << m;
    const auto indices =
        gpu::read_buffer(gpu(), manager.index_buffer(), lod.index_range.start, lod.index_range.length());
    ASSERT_EQ(indices.size(), uploaded[m].indices.size() * 4) << "mesh " << m;
    EXPECT_EQ(std::memcmp(indices.data(), uploaded[m].indices.data(), indices.size()), 0) << "mesh " << m;
  }
}

// Draws the first level of `id` into a 4 x 4 target the way scene drawing addresses a mesh in
// the shared buffers (first index = index start / 4, base vertex = vertex start / 56) and
// returns the target's pixels as RGBA bytes.
std::vector<std::uint8_t> draw_scene_mesh(const gpu::Context& gpu, const MeshManager& manager, std::size_t id) {
  // The shader passes each position straight to clip space and outputs the vertex colour.
  // Attribute locations 0 and 3 read position and colour from DefaultVertex with a 56-byte stride.
  constexpr std::string_view kShader = R"(
struct Out { @builtin(position) position: vec4f, @location(0) color: vec4f };
@vertex fn vs(@location(0) position: vec3f, @location(3) color: vec4f) -> Out {
  return Out(vec4f(position, 1.0), color);
}
@fragment fn fs(v: Out) -> @location(0) vec4f { return v.color; }
)";
  const WGPUDevice device = gpu.device.get();
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {kShader.data(), kShader.size()};
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &wgsl.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &module_desc);

  const WGPUVertexAttribute attributes[] = {
      {nullptr, WGPUVertexFormat_Float32x3, offsetof(DefaultVertex, position), 0},
      {nullptr, WGPUVertexFormat_Unorm8x4, offsetof(DefaultVertex, color), 3},
  };
  WGPUVertexBufferLayout layout{};
  layout.stepMode = WGPUVertexStepMode_Vertex;
  layout.arrayStride = sizeof(DefaultVertex);
  layout.attributeCount = 2;
  layout.attributes = attributes;
  WGPUColorTargetState target{};
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = {"fs", 2};
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor pipeline_desc{};
  pipeline_desc.vertex.module = module;
  pipeline_desc.vertex.entryPoint = {"vs", 2};
  pipeline_desc.vertex.bufferCount = 1;
  pipeline_desc.vertex.buffers = &layout;
  pipeline_desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline_desc.primitive.cullMode = WGPUCullMode_None;
  pipeline_desc.multisample.count = 1;
  pipeline_desc.multisample.mask = 0xFFFFFFFF;
  pipeline_desc.fragment = &fragment;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &pipeline_desc);

  WGPUTextureDescriptor texture_desc{};
  texture_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture_desc.dimension = WGPUTextureDimension_2D;
  texture_desc.size = {4, 4, 1};
  texture_desc.format = WGPUTextureFormat_RGBA8Unorm;
  texture_desc.mipLevelCount = 1;
  texture_desc.sampleCount = 1;
  // The target is 4 × 4 in RGBA8 and can be copied from, so it can be read back. It is cleared to
  // opaque black before drawing.
  const gpu::Texture texture(wgpuDeviceCreateTexture(device, &texture_desc));
  const gpu::TextureView view = gpu::create_view(texture);

  const LodRange lod = manager.entry(id).lods[0];
  gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu.device, "draw");
  WGPURenderPassColorAttachment attachment{};
  attachment.view = view.get();
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0, 0, 0, 1};
  WGPURenderPassDescriptor pass_desc{};
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, manager.vertex_buffer().get(), 0, WGPU_WHOLE_SIZE);
  wgpuRenderPassEncoderSetIndexBuffer(pass, manager.index_buffer().get(), WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
  // Index count is the byte length divided by 4, and first index is the start divided by 4. Base
  // vertex is start divided by 56, which is only exact because vertex ranges start on whole scene
  // vertices.
  wgpuRenderPassEncoderDrawIndexed(pass, static_cast<std::uint32_t>(lod.index_range.length() / 4), 1,
                                   static_cast<std::uint32_t>(lod.index_range.start / 4),
                                   static_cast<std::int32_t>(lod.vertex_range->start / sizeof(DefaultVertex)), 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  gpu::submit(gpu.queue, std::move(encoder));
  std::vector<std::uint8_t> rgba = app::test::read_texels(gpu, texture, 4, 4);
  // The pipeline and module are raw handles released here. The texture, view and encoder are
  // wrappers that release themselves.
  wgpuRenderPipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
  return rgba;
}

TEST_F(MeshManagerTest, SceneMeshUploadedAfterAMenuMeshDrawsItsOwnVertices) {
  // 3 menu vertices are 60 bytes: a scene mesh packed right behind them would start at byte
  // 60, and base vertex 60 / 56 = 1 would read the menu mesh's bytes.
  const MeshHandle menu = manager_.upload(menu_mesh(3), gpu().queue);
  // The triangle (-1,-1), (3,-1), (-1,3) covers the whole clip square, so every one of the 16
  // pixels is red only if the draw reads this mesh's vertices.
  mesh::DefaultGeometry triangle;
  for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}}) {
    DefaultVertex v;
    v.position = {x, y, 0.5f};
    v.color = mesh::vertex::rgba(255, 0, 0, 255);
    triangle.vertices.push_back(v);
  }
  triangle.indices = {0, 1, 2};
  const MeshHandle scene = manager_.upload(triangle, gpu().queue);

  const std::vector<std::uint8_t> pixels = draw_scene_mesh(gpu(), manager_, scene.id());
  for (std::size_t p = 0; p < 16; ++p) {
    EXPECT_EQ(pixels[p * 4 + 0], 255) << "pixel " << p;
    EXPECT_EQ(pixels[p * 4 + 1], 0) << "pixel " << p;
    EXPECT_EQ(pixels[p * 4 + 2], 0) << "pixel " << p;
  }
}

// A new manager logs statistics for the index buffer first (largest empty 2 MB), then the vertex
// buffer (3 MB). Neither has an Alloc line because nothing is allocated.
TEST_F(MeshManagerTest, StatisticsOfANewManager) {
  MeshManager manager(gpu().device, {.vertex_bytes = 3'000'000, .index_bytes = 2'000'000});
  manager.print_stats();
  EXPECT_THAT(lines(), ElementsAre(EndsWith("Vertex buffer:0"), EndsWith("Index buffer:0"),
                                   EndsWith("Largest empty:2MB"), EndsWith("Largest alloc:0MB"), EndsWith("Used:0%"),
                                   EndsWith("Largest empty:3MB"), EndsWith("Largest alloc:0MB"),
                                   EndsWith("Used:0%")));
}

TEST_F(MeshManagerTest, StatisticsShowEachAllocatedRun) {
  MeshManager manager(gpu().device, {.vertex_bytes = 3'000'000, .index_bytes = 2'000'000});
  // 1,000,002 bytes of indices in two meshes, 1,120,000 bytes of vertices.
  const MeshHandle a = manager.upload(scene_mesh(10'000, 125'000), gpu().queue);
  // The two meshes are adjacent, so each buffer shows one Alloc run. Vertices take 20,000 × 56 =
  // 1,120,000 of 3,000,000 bytes, which is shown as 37%. Megabyte figures are rounded down: the
  // nearly 1 MB left in the index buffer shows as 0MB.
  const MeshHandle b = manager.upload(scene_mesh(10'000, 125'001), gpu().queue);
  manager.print_stats();
  EXPECT_THAT(lines(), ElementsAre(EndsWith("Vertex buffer:1"), EndsWith("Index buffer:1"),
                                   EndsWith("Alloc:1MB"), EndsWith("Largest empty:0MB"), EndsWith("Largest alloc:1MB"),
                                   EndsWith("Used:50%"), EndsWith("Alloc:1MB"), EndsWith("Largest empty:1MB"),
                                   EndsWith("Largest alloc:1MB"), EndsWith("Used:37%")));
}

// Buffers of 100 indices and 100 scene vertices, of which the garden's meshes may take 40 each.
constexpr Capacities kGardenRoom{.vertex_bytes = 56 * 100, .index_bytes = 4 * 100, .garden_vertex_bytes = 56 * 40,
                                 .garden_index_bytes = 4 * 40};
// Meshes uploaded into the garden's room count against the garden limits in kGardenRoom as well as
// against the whole buffers.
constexpr auto kGarden = game::render::MeshRoom::Garden;

std::vector<std::uint32_t> indices(std::size_t n) { return std::vector<std::uint32_t>(n, 0); }
std::vector<DefaultVertex> vertices(std::size_t n) { return std::vector<DefaultVertex>(n); }

// A garden level that finds no room is left out and the mesh keeps the levels that fit, whatever
// took the room: the garden's own meshes, or the program's, which may use the whole buffer.
TEST_F(MeshManagerTest, GardenLevelsThatFindNoRoomAreLeftOutAndTheRestDrawn) {
  // Each case uploads into a fresh manager, so earlier cases leave nothing behind.
  struct Case {
    const char* name;
    std::size_t program_indices;  // a program mesh uploaded first (with one vertex)
    std::size_t garden_indices;   // a garden mesh uploaded first, indices only
    std::vector<Level> levels;    // then this garden mesh
    std::vector<float> drawn;     // the distances of its levels that are drawn
  };
  // Levels are tried one by one, and a level that does not fit is skipped while later ones are
  // still tried. In the last case the program holds 70 of the 100 index slots. 31 indices do not
  // fit, then 12 and 18 fill the remaining 30 exactly.
  const Case cases[] = {
      {"fits whole", 0, 0, [] {
         std::vector<Level> l;
         l.push_back(level(indices(30), std::nullopt, 5.0f));
         l.push_back(level(indices(9), vertices(40), 50.0f));
         return l;
       }(), {5.0f, 50.0f}},
      {"indices past the garden's room", 0, 0, [] {
         std::vector<Level> l;
         l.push_back(level(indices(41), std::nullopt, 5.0f));
         l.push_back(level(indices(40), std::nullopt, 50.0f));
         return l;
       }(), {50.0f}},
      {"vertices past the garden's room", 0, 0, [] {
         std::vector<Level> l;
         l.push_back(level(indices(3), vertices(41), 5.0f));
         l.push_back(level(indices(3), vertices(40), 50.0f));
         return l;
       }(), {50.0f}},
      {"the garden's other meshes hold its room", 0, 25, [] {
         std::vector<Level> l;
         l.push_back(level(indices(16), std::nullopt, 5.0f));
         l.push_back(level(indices(15), std::nullopt, 50.0f));
         return l;
       }(), {50.0f}},
      {"the program's meshes hold the buffer", 70, 0, [] {
         std::vector<Level> l;
         l.push_back(level(indices(31), std::nullopt, 5.0f));
         l.push_back(level(indices(12), vertices(3), 50.0f));
         l.push_back(level(indices(18), std::nullopt, 90.0f));
         return l;
       }(), {50.0f, 90.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshManager manager(gpu().device, kGardenRoom);
    std::optional<MeshHandle> program, garden;
    if (c.program_indices > 0) program = manager.upload(scene_mesh(1, c.program_indices), gpu().queue);
    if (c.garden_indices > 0) {
      const Level first[] = {level(indices(c.garden_indices), std::nullopt, 1.0f)};
      garden = manager.upload_lod(first, gpu().queue, kGarden);
    }
    const std::uint64_t garden_before = manager.garden_index_bytes();
    const MeshHandle h = manager.upload_lod(c.levels, gpu().queue, kGarden);
    std::vector<float> drawn;
    std::uint64_t index_bytes = 0;
    for (const LodRange& lod : manager.entry(h.id()).lods) {
      drawn.push_back(lod.max_distance);
      index_bytes += lod.index_range.length();
    }
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(manager.entry(h.id()).levels_left_out, c.levels.size() - c.drawn.size());
    // The garden's index count grows by exactly the index bytes of the levels that were drawn, and
    // never passes its limit.
    EXPECT_EQ(manager.garden_index_bytes(), garden_before + index_bytes);
    EXPECT_LE(manager.garden_index_bytes(), kGardenRoom.garden_index_bytes);
    EXPECT_LE(manager.garden_vertex_bytes(), kGardenRoom.garden_vertex_bytes);
  }
}

TEST_F(MeshManagerTest, TheGardensRoomIsReportedOnceShortAndOnceWholeAgain) {
  MeshManager manager(gpu().device, kGardenRoom);
  // 41 indices are 164 bytes, 4 more than the garden's 160.
  const Level too_big[] = {level(indices(41), std::nullopt, 5.0f)};
  const Level fits[] = {level(indices(40), std::nullopt, 5.0f)};
  std::optional<MeshHandle> a = manager.upload_lod(too_big, gpu().queue, kGarden);
  std::optional<MeshHandle> b = manager.upload_lod(too_big, gpu().queue, kGarden);
  // Two left-out levels yield only one log line: a shortage is reported when it begins, not once
  // per level.
  EXPECT_EQ(manager.garden_levels_left_out(), 2u);
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("a level of detail of 164 index bytes and 0 vertex bytes is not drawn")));
  manager.free_unused();
  a.reset();
  manager.free_unused();
  EXPECT_EQ(lines().size(), 1u) << "mesh b still lacks a level";

  // The garden's room is taken whole, then given back with the mesh that held it.
  std::optional<MeshHandle> full = manager.upload_lod(fits, gpu().queue, kGarden);
  // 40 indices take the garden's whole 160 bytes.
  EXPECT_EQ(manager.garden_index_bytes(), 160u);
  b.reset();
  manager.free_unused();
  // Once the last mesh missing a level is drained, recovery is logged with the running count of
  // left-out levels.
  EXPECT_THAT(lines().back(), HasSubstr("Every garden mesh is drawn whole again; 2 levels of detail"));
  full.reset();
  manager.free_unused();
  EXPECT_EQ(manager.garden_index_bytes(), 0u);
  EXPECT_EQ(manager.index_allocator().free_ranges(), (std::vector<ByteRange>{{0, kGardenRoom.index_bytes}}));

  // A new shortage logs again. The left-out count keeps growing from 2 to 3 instead of starting
  // over after recovery.
  const MeshHandle c = manager.upload_lod(too_big, gpu().queue, kGarden);
  EXPECT_EQ(lines().size(), 3u) << "a new shortage is reported again";
  EXPECT_EQ(manager.garden_levels_left_out(), 3u);
}

// A garden mesh that replaces one whose handle is gone takes its room even before the frame's
// drain; the program's meshes keep their room beside a full garden.
TEST_F(MeshManagerTest, AReplacedGardenMeshGivesItsRoomToItsReplacement) {
  MeshManager manager(gpu().device, kGardenRoom);
  const Level most[] = {level(indices(30), vertices(30), 5.0f)};
  std::optional<MeshHandle> old = manager.upload_lod(most, gpu().queue, kGarden);
  old.reset();
  // The old mesh is released but not drained. Its 30 indices plus the replacement's 30 would pass
  // the garden's 40. The replacement still gets its level because the upload drains released ids
  // first.
  const MeshHandle replacement = manager.upload_lod(most, gpu().queue, kGarden);
  EXPECT_EQ(manager.entry(replacement.id()).lods.size(), 1u);
  EXPECT_EQ(manager.garden_levels_left_out(), 0u);
  EXPECT_EQ(manager.garden_index_bytes(), 120u);
  EXPECT_EQ(manager.garden_vertex_bytes(), 56u * 30);
  // The garden holds 30 of the 100 slots of each buffer, so a 70-slot program mesh fills the rest
  // exactly.
  const MeshHandle program = manager.upload(scene_mesh(70, 70), gpu().queue);
  EXPECT_EQ(manager.entry(program.id()).lods.size(), 1u);
}

using MeshManagerDeathTest = MeshManagerTest;

TEST_F(MeshManagerDeathTest, UploadThatFitsNoFreeRangeIsFatal) {
  // The threadsafe style runs the death statement in a freshly started child. The GPU work then
  // does not depend on the parent's device state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Meshes a, b and c each take 12 index bytes: 0 to 12, 12 to 24 and 24 to 36. Releasing b frees
  // 12 to 24, and 36 to 40 is the tail. That makes 16 free bytes, the size of the 4-index request,
  // but in two pieces. The upload drains b and then fails fatally.
  EXPECT_DEATH(
      {
        MeshManager manager(gpu().device, {.vertex_bytes = 56 * 10, .index_bytes = 4 * 10});
        const MeshHandle a = manager.upload(scene_mesh(1, 3), gpu().queue);
        std::optional<MeshHandle> b = manager.upload(scene_mesh(1, 3), gpu().queue);
        const MeshHandle c = manager.upload(scene_mesh(1, 3), gpu().queue);
        b.reset();
        // 4 index slots are free, in pieces of 3 and 1.
        manager.upload(scene_mesh(1, 4), gpu().queue);
      },
      HasSubstr("unexpected error: RangeAllocationError { fragmented_free_length: 16 }"));
}

TEST_F(MeshManagerDeathTest, FullLevelUploadReportsAndStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A stderr sink is added so the logged failure reaches the stream EXPECT_DEATH matches against.
  // The single level needs 11 × 4 = 44 index bytes, more than the 40-byte index buffer holds.
  EXPECT_DEATH(
      {
        base::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        MeshManager manager(gpu().device, {.vertex_bytes = 56 * 10, .index_bytes = 4 * 10});
        const Level levels[] = {level(std::vector<std::uint32_t>(11), {}, 10.0f)};
        manager.upload_lod(levels, gpu().queue);
      },
      HasSubstr("Cannot allocate 44 bytes!"));
}

}  // namespace
