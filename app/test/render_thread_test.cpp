// The render-thread record on lavapipe under Xvfb: the renderer's set-up, the intake of every
// render command, a frame's submission order, bad names from the game, a resize between frames,
// a window larger than the GPU takes, the saved fullscreen flag at start, a small scene against
// its reference image, the menu drawn alone, the aimed highlight and the profiler scopes of the
// intake and the frame.
#include "app/render/thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/render/gpu_texture.hpp"
#include "app/render/setup.hpp"
#include "app/test/gpu_fixture.hpp"
#include "app/test/png_writer.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"
#include "base/terrain_cell.hpp"
#include "base/test/profiler_report.hpp"
#include "game/ui/hud.hpp"
#include "mesh/primitives.hpp"
#include "mesh/terrain/cubes.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::Renderer;
using app::render::thread::RenderThread;
using game::render::MeshTarget;
using game::render::RenderCommand;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kReference = "app/test/data/render_thread_scene.png";
constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

mesh::DefaultGeometry box(glm::vec3 centre, glm::vec3 half) {
  mesh::DefaultGeometry g;
  mesh::add_cuboid(g, centre, half, {0.0f, 0.0f, 1.0f, 1.0f});
  mesh::update_bounds(g);
  return g;
}

game::material::Material material(std::string pipeline, std::vector<std::string> textures = {},
                                  std::vector<game::material::BufferSlot> buffers = {}) {
  game::material::Material m;
  m.pipeline = std::move(pipeline);
  for (std::string& slot : textures)
    m.textures.push_back({slot, {"missing/" + slot + ".png", false, game::material::AutoGenerate{}}});
  m.buffers = std::move(buffers);
  return m;
}

game::render::SceneObject object(MeshTarget mesh, glm::mat4 transform = glm::mat4(1.0f)) {
  return {std::move(mesh), transform, {1.0f, 1.0f, 1.0f, 1.0f}};
}

class RenderThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    auto loop = app::window::EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = new app::window::EventLoop(std::move(*loop));
    auto [sender, receiver] = base::channel<RenderCommand>();
    sender_ = new game::render::RenderSender(std::move(sender));
    // Global illumination is slow on the software driver: no bounce rounds unless a test asks.
    app::settings::Settings settings;
    settings.gi_update_speed = 0.0f;
    // Small buffers, with a garden's room of 8 MB of indices.
    thread_ = new RenderThread(Renderer::create(*loop_, {.vertex_bytes = 64u << 20,
                                                         .index_bytes = 32u << 20,
                                                         .garden_vertex_bytes = 16u << 20,
                                                         .garden_index_bytes = 8u << 20}),
                               std::move(receiver), settings);
  }
  static void TearDownTestSuite() {
    delete thread_;
    delete sender_;
    delete loop_;
    thread_ = nullptr;
  }
  void SetUp() override {
    if (!thread_) GTEST_SKIP() << "needs an X display: run under xvfb-run";
    send(RenderCommand::ResetVoxels{{8, 8, 8}});
    send(RenderCommand::FrameData{});
    t().handle_commands();
    r().submissions = nullptr;
    auto& logger = base::log::get("main::render::thread");
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    logger.sinks().push_back(sink_);
  }
  void TearDown() override {
    if (!thread_) return;
    auto& sinks = base::log::get("main::render::thread").sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  static RenderThread& t() { return *thread_; }
  static Renderer& r() { return thread_->renderer(); }
  static void send(RenderCommand::Value value) { game::render::send(*sender_, RenderCommand{std::move(value)}); }
  std::string logged() const { return log_.str(); }

  // Frame data carrying `s` and nothing else.
  static RenderCommand::FrameData frame_data(std::optional<game::render::State> s) {
    RenderCommand::FrameData data;
    data.state = std::move(s);
    return data;
  }

  // A state of the given groups seen from a camera above the scene, looking down the -z axis.
  static game::render::State state(std::vector<game::render::Group> groups) {
    game::render::State s;
    s.groups = std::move(groups);
    s.camera.origin = {0.0f, 1.4f, 3.2f};
    s.camera.pitch = 0.35f;
    s.camera.fov = 60.0f;
    s.water_level = 0.0f;
    s.frame = 1.0f;
    return s;
  }

  // The kept state drawn and tonemapped into a w x h target of the window's format, as a frame
  // does, from a known exposure adapted to the scene for half a second of frames: RGBA texels.
  static std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    t().update_bind_groups();
    t().render_scene();
    gpu::TextureDesc desc{.size = {w, h, 1},
                          .format = r().config.format,
                          .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                          .label = "test picture"};
    const gpu::Texture target = gpu::create_texture(r().gpu.device, desc);
    const float exposure = 0.0f;
    gpu::write_buffer(r().gpu.queue, t().tonemap().exposure_buffer(), 0, std::as_bytes(std::span(&exposure, 1)));
    for (int frame = 0; frame < 30; ++frame) t().tonemap().measure(r());
    t().tonemap_into(gpu::create_view(target));
    std::vector<std::uint8_t> texels = app::test::read_texels(r().gpu, target, w, h);
    if (desc.format == WGPUTextureFormat_BGRA8Unorm || desc.format == WGPUTextureFormat_BGRA8UnormSrgb)
      for (std::size_t i = 0; i < texels.size(); i += 4) std::swap(texels[i], texels[i + 2]);
    return texels;
  }

  // The mean colour of the middle of a w x h picture (its middle third in height and fifth in
  // width), where the tests below place the box they look at.
  static glm::dvec3 middle_mean(const std::vector<std::uint8_t>& texels, std::uint32_t w, std::uint32_t h) {
    glm::dvec3 sum(0.0);
    double count = 0.0;
    for (std::uint32_t y = h / 3; y < 2 * h / 3; ++y)
      for (std::uint32_t x = 2 * w / 5; x < 3 * w / 5; ++x, ++count) {
        const std::uint8_t* p = &texels[(static_cast<std::size_t>(y) * w + x) * 4];
        sum += glm::dvec3(p[0], p[1], p[2]);
      }
    return sum / count;
  }

  static inline app::window::EventLoop* loop_ = nullptr;
  static inline game::render::RenderSender* sender_ = nullptr;
  static inline RenderThread* thread_ = nullptr;
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(RenderThreadTest, SetUpBuildsEveryMaterialPipelineAndTheFixedTextures) {
  for (const auto& m : app::render::setup::material_pipelines())
    EXPECT_NE(r().pipelines.find(m.name), nullptr) << m.name << " failed to build";
  EXPECT_EQ(r().pipelines.size(), 15u);
  const app::render::pipeline::Pipeline* leaf = r().pipelines.find("leaf_new");
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->voxelize_pipeline.has_value());
  EXPECT_FALSE(r().pipelines.find("moss")->shadow_pipeline.has_value());
  EXPECT_TRUE(r().pipelines.find("water")->shadow_pipeline.has_value());
  EXPECT_TRUE(r().skybox_texture.view);
  EXPECT_TRUE(r().noise_volume.view);
  EXPECT_TRUE(r().fallback_texture.view);
}

TEST_F(RenderThreadTest, FrameDataKeepsTheStateUntilFrameDataWithoutOne) {
  EXPECT_FALSE(t().state().has_value());
  send(frame_data(state({})));
  send(RenderCommand::Nop{});
  t().handle_commands();
  ASSERT_TRUE(t().state().has_value());
  EXPECT_FLOAT_EQ(t().state()->camera.fov, 60.0f);
  send(RenderCommand::FrameData{});
  t().handle_commands();
  EXPECT_FALSE(t().state().has_value());
}

TEST_F(RenderThreadTest, EntityMeshesAreReplacedAndReleasedWithTheirSlot) {
  const std::size_t before = r().mesh_manager.mesh_count();
  const game::ecs::Entity first(1, 7);
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_entity(first)});
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {2, 2, 2}), MeshTarget::by_entity(first)});
  t().handle_commands();
  r().mesh_manager.free_unused();
  EXPECT_EQ(t().entity_meshes().size(), 1u);
  EXPECT_EQ(r().mesh_manager.mesh_count(), before + 1) << "the first upload's mesh is freed";

  // The entity in slot 7 despawned and a new one took the slot: the old mesh goes.
  const game::ecs::Entity successor(2, 7);
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_entity(successor)});
  t().handle_commands();
  r().mesh_manager.free_unused();
  EXPECT_EQ(t().entity_meshes().size(), 1u);
  EXPECT_TRUE(t().entity_meshes().contains(successor));
  EXPECT_EQ(r().mesh_manager.mesh_count(), before + 1);
}

// A new world's meshes come in one burst: an intake of many megabytes finishes the queue and
// trims the heap as it goes, and every mesh of the burst still reaches the GPU buffers intact.
TEST_F(RenderThreadTest, ABurstOfUploadsReachesTheBuffersWhole) {
  std::vector<std::pair<game::ecs::Entity, mesh::DefaultGeometry>> sent;
  for (std::uint32_t k = 0; k < 7; ++k) {
    mesh::DefaultGeometry g;
    g.vertices.resize(50'000);  // 2.8 MB of vertices each, 20 MB in all
    for (std::size_t i = 0; i < g.vertices.size(); ++i)
      g.vertices[i].position = {static_cast<float>(k), static_cast<float>(i), 1.0f};
    g.indices.resize(30'000);
    for (std::size_t i = 0; i < g.indices.size(); ++i) g.indices[i] = static_cast<std::uint32_t>((i * 7 + k) % 50'000);
    const game::ecs::Entity e(1, 100 + k);
    sent.emplace_back(e, g);
    send(RenderCommand::UploadMesh{std::move(g), MeshTarget::by_entity(e)});
  }
  const std::uint64_t before = r().mesh_manager.queued_bytes();
  t().handle_commands();
  EXPECT_GT(r().mesh_manager.queued_bytes() - before, 2 * (8u << 20)) << "the burst passes the finishing point twice";
  for (const auto& [e, g] : sent) {
    SCOPED_TRACE(testing::Message() << "mesh of slot " << e.index());
    ASSERT_TRUE(t().entity_meshes().contains(e));
    const auto& lod = r().mesh_manager.entry(t().entity_meshes().at(e).id()).lods.at(0);
    const auto vertices =
        app::render::gpu::read_buffer(r().gpu, r().mesh_manager.vertex_buffer(), lod.vertex_range->start,
                                      lod.vertex_range->length());
    ASSERT_EQ(vertices.size(), g.vertices.size() * sizeof(g.vertices[0]));
    EXPECT_EQ(std::memcmp(vertices.data(), g.vertices.data(), vertices.size()), 0);
    const auto indices = app::render::gpu::read_buffer(r().gpu, r().mesh_manager.index_buffer(),
                                                       lod.index_range.start, lod.index_range.length());
    ASSERT_EQ(indices.size(), g.indices.size() * 4);
    EXPECT_EQ(std::memcmp(indices.data(), g.indices.data(), indices.size()), 0);
  }
  for (const auto& [e, g] : sent) send(RenderCommand::ReleaseMesh{MeshTarget::by_entity(e)});
  t().handle_commands();
  r().mesh_manager.free_unused();
}

TEST_F(RenderThreadTest, NamedMeshesModelsAndLevelsOfDetailRegisterUntilTheWorldIsReset) {
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  mesh::DefaultGeometry levels_source = box({0, 0, 0}, {1, 1, 1});
  std::vector<std::pair<mesh::UploadableGeometry, float>> levels;
  levels.emplace_back(mesh::make_uploadable(box({0, 0, 0}, {1, 1, 1})), 10.0f);
  levels.emplace_back(mesh::make_uploadable(box({0, 0, 0}, {0.5f, 0.5f, 0.5f})), 9999.0f);
  send(RenderCommand::UploadLodMesh{levels, MeshTarget::by_name("lod")});
  // Level-of-detail uploads may replace a name.
  send(RenderCommand::UploadLodMesh{levels, MeshTarget::by_name("lod")});
  send(RenderCommand::UploadLodMesh{std::move(levels), MeshTarget::by_entity(game::ecs::Entity(1, 3))});
  send(RenderCommand::LoadGltfModel{"beams"});
  t().handle_commands();
  EXPECT_TRUE(t().mesh_store().find("test_cube").has_value());
  EXPECT_TRUE(t().mesh_store().find("lod").has_value());
  EXPECT_EQ(r().mesh_manager.entry(t().mesh_store().find("lod")->id()).lods.size(), 2u);
  EXPECT_GT(t().mesh_store().size(), 3u) << "the model's meshes are registered as beams/<mesh>";
  EXPECT_EQ(t().entity_meshes().size(), 1u);

  // A new world empties both tables, so the same model loads again.
  send(RenderCommand::ResizeMap{{0, 0, 0}, {16, 8, 16}});
  send(RenderCommand::ResetVoxels{{16, 8, 16}});
  t().handle_commands();
  EXPECT_EQ(t().mesh_store().size(), 0u);
  EXPECT_TRUE(t().entity_meshes().empty());
  EXPECT_EQ(r().voxel_volume_size, (std::array<std::uint32_t, 3>{16, 8, 16}));
  send(RenderCommand::LoadGltfModel{"beams"});
  t().handle_commands();
  EXPECT_GT(t().mesh_store().size(), 0u);
}

// A garden whose meshes outgrow their room loses levels of detail, never the program: the frames
// go on, the program's meshes keep their room, and the next day's meshes take the room of the
// ones they replace.
TEST_F(RenderThreadTest, GardenMeshesPastTheirRoomAreLeftUndrawnAndTheFramesGoOn) {
  auto& meshes = r().mesh_manager;
  const std::uint64_t left_out_before = meshes.garden_levels_left_out();
  // Three chunks of stems, each a fine level of 3 MB of indices and a coarse one of 12 bytes.
  const auto send_garden_day = [] {
    for (std::uint32_t k = 0; k < 3; ++k) {
      std::vector<std::pair<mesh::UploadableGeometry, float>> levels(2);
      levels[0].first.indices.assign(750'000, 0);
      levels[0].first.bounds = base::types::Aabb3{{-1, -1, -1}, {1, 1, 1}};
      levels[0].second = 25.0f;
      levels[1].first.indices = {0, 0, 0};
      levels[1].second = 9999.0f;
      send(RenderCommand::UploadLodMesh{std::move(levels), MeshTarget::by_entity(game::ecs::Entity(1, 300 + k)),
                                        game::render::MeshRoom::Garden});
    }
  };
  const auto lods_of = [&](std::uint32_t k) {
    return meshes.entry(t().entity_meshes().at(game::ecs::Entity(1, 300 + k)).id()).lods.size();
  };
  std::vector<game::render::SceneObject> objects = {object(MeshTarget::by_name("test_cube"))};
  for (std::uint32_t k = 0; k < 3; ++k) objects.push_back(object(MeshTarget::by_entity(game::ecs::Entity(1, 300 + k))));
  // Textures of its own, so that the missing ones are not the ones other tests find logged.
  game::material::Material forward = material("forward", {"t_basecolor", "t_normal", "t_aux"});
  for (auto& slot : forward.textures) slot.texture.path = "missing/garden_" + slot.name + ".png";
  const game::render::Group group{forward, objects, 9};

  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  for (int day = 0; day < 2; ++day) {
    SCOPED_TRACE(testing::Message() << "day " << day);
    send_garden_day();
    send(frame_data(state({group})));
    t().frame(5, {});
    t().frame(5, {});
    EXPECT_EQ(lods_of(0), 2u);
    EXPECT_EQ(lods_of(1), 2u);
    EXPECT_EQ(lods_of(2), 1u) << "the third chunk's fine level finds no room; its coarse level draws";
    EXPECT_EQ(meshes.garden_levels_left_out(), left_out_before + 1 + day);
    EXPECT_LE(meshes.garden_index_bytes(), 8u << 20);
  }
  // The program's meshes keep their room beside the full garden.
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_entity(game::ecs::Entity(1, 310))});
  t().handle_commands();
  EXPECT_TRUE(t().entity_meshes().contains(game::ecs::Entity(1, 310)));
  send(RenderCommand::ReleaseMesh{MeshTarget::by_entity(game::ecs::Entity(1, 310))});
  for (std::uint32_t k = 0; k < 3; ++k)
    send(RenderCommand::ReleaseMesh{MeshTarget::by_entity(game::ecs::Entity(1, 300 + k))});
  send(frame_data(state({})));
  t().handle_commands();
  meshes.free_unused();
  EXPECT_EQ(meshes.garden_index_bytes(), 0u);
}

TEST_F(RenderThreadTest, PlantUploadsVoxelUpdatesAndReloadsEmptyTheMaterialCache) {
  const auto fill = [] { r().texture_bind_groups.emplace(game::material::MaterialId{99}, gpu::BindGroup()); };
  struct Case {
    const char* what;
    RenderCommand::Value command;
  };
  mesh::plant_mesh::GpuPlantData plant;
  plant.species = 4;
  plant.stems.resize(2);
  base::Array3<std::uint32_t> voxels({4, 2, 3}, std::vector<std::uint32_t>(24, 0xFF00FF00u));
  std::vector<Case> cases;
  cases.push_back({"plant", RenderCommand::UploadPlant{plant}});
  cases.push_back({"full voxels", RenderCommand::FullVoxelUpdate{voxels}});
  cases.push_back({"resize map", RenderCommand::ResizeMap{{1, 2, 3}, {4, 5, 6}}});
  for (Case& c : cases) {
    fill();
    send(std::move(c.command));
    t().handle_commands();
    EXPECT_TRUE(r().texture_bind_groups.empty()) << c.what;
  }
  ASSERT_TRUE(r().plants.contains(4));
  EXPECT_EQ(r().plants.at(4).stems_size, 32u);
  EXPECT_EQ(r().plants.at(4).leaves_size, 0u);
  EXPECT_EQ(t().gi().terrain_size, glm::ivec3(4, 2, 3));
}

// The moisture, moss and voxel records reach the volumes they belong to. A voxel (x, y, z) of
// an 8 x 8 x 8 world is the texel z + 8 y + 64 x of its volume.
TEST_F(RenderThreadTest, MoistureMossAndPartialVoxelUpdatesReachTheirVolumes) {
  const auto texel = [](const gpu::Texture& volume, int x, int y, int z) {
    const std::vector<std::byte> raw = gpu::read_texture(r().gpu, volume, 0, 4);
    const std::size_t at = 4 * static_cast<std::size_t>(z + 8 * y + 64 * x);
    std::uint32_t v = 0;
    std::memcpy(&v, raw.data() + at, 4);
    return v;
  };
  base::Array3<std::uint32_t> terrain({8, 8, 8}, std::vector<std::uint32_t>(512, 0));
  send(RenderCommand::FullVoxelUpdate{terrain});
  base::Array3<std::uint32_t> patch({1, 1, 2}, std::vector<std::uint32_t>(2, 0xFF332211u));
  send(RenderCommand::PartialVoxelUpdate{patch, {2, 3, 4}});
  RenderCommand::FrameData data;
  data.moisture_updates.push_back({1, 2, 3, 255});  // x, y, z, amount
  send(std::move(data));
  game::render::MossUpdate moss{};  // x, y, z as i32, then the four species' densities
  const std::int32_t at[3] = {5, 6, 7};
  std::memcpy(moss.data(), at, sizeof(at));
  moss[12] = 200;
  send(RenderCommand::UpdateMoss{{moss}});
  t().handle_commands();

  EXPECT_EQ(texel(t().gi().terrain_volume.texture, 2, 3, 4), 0xFF332211u);
  EXPECT_EQ(texel(t().gi().terrain_volume.texture, 2, 3, 5), 0xFF332211u);
  EXPECT_EQ(texel(t().gi().terrain_volume.texture, 2, 3, 6), 0u) << "only the patch is written";
  EXPECT_EQ(texel(r().voxel_volume.texture, 1, 2, 3) & 0xFFu, 255u) << "moisture in red";
  EXPECT_EQ(texel(r().voxel_volume.texture, 3, 2, 1), 0u);
  EXPECT_EQ(texel(r().moss_volume.texture, 5, 6, 7) & 0xFFu, 200u) << "the first species in red";
}

// Global illumination works on the columns of the map around the kept camera: each frame the
// nearest column waiting for light gets its lighting step, whatever the settings' speed, and the
// speed (truncated) is how many lit columns take bounce rounds, none below 1. A new day sends
// every column back for fresh light.
TEST_F(RenderThreadTest, GlobalIlluminationLightsAColumnEachFrameAndBouncesAtTheSettingsSpeed) {
  using app::render::global_illumination::ColumnState;
  using Chunks = std::map<std::pair<std::int32_t, std::int32_t>, ColumnState>;
  // Two columns, (0, 0) and (64, 0), four cells high: the dispatches stay small.
  send(RenderCommand::ResizeMap{{0, 0, 0}, {40, 2, 8}});
  send(frame_data(state({})));
  t().handle_commands();
  ASSERT_EQ(t().gi_updates().chunks().size(), 2u);

  struct Frame {
    int lit;      // columns that got their lighting step
    int bounced;  // columns that took four bounce rounds
    bool operator==(const Frame&) const = default;
  };
  struct Case {
    float speed;
    std::vector<Frame> frames;
  };
  const Case cases[] = {
      {-1.0f, {{1, 0}, {1, 0}, {0, 0}}},
      {0.0f, {{1, 0}, {1, 0}, {0, 0}}},
      {0.5f, {{1, 0}, {1, 0}, {0, 0}}},
      {1.0f, {{1, 1}, {1, 1}, {0, 1}}},
      // Only a lit column bounces, so the second column joins in the second frame.
      {2.9f, {{1, 1}, {1, 2}, {0, 2}}},
  };
  app::settings::Settings settings = t().settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    // A day: every column drops its passes (fewer than 120 here) and waits for light.
    send(RenderCommand::UpdateMoisture{{}, {}});
    t().handle_commands();
    for (const auto& [key, column] : t().gi_updates().chunks()) ASSERT_EQ(column, ColumnState{}) << key.first;

    settings.gi_update_speed = c.speed;
    t().update_settings(settings);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Chunks before = t().gi_updates().chunks();
      t().update_global_illumination();
      Frame frame{0, 0};
      for (const auto& [key, column] : t().gi_updates().chunks()) {
        const ColumnState& was = before.at(key);
        if (!was.lit && column.lit) ++frame.lit;
        if (column.passes == was.passes + 4) ++frame.bounced;
        EXPECT_TRUE(column.passes == was.passes || column.passes == was.passes + 4) << key.first;
      }
      frames.push_back(frame);
    }
    EXPECT_EQ(frames, c.frames);
  }
  settings.gi_update_speed = 0.0f;
  t().update_settings(settings);
}

TEST_F(RenderThreadTest, ReloadingATextureReloadsEveryEntryOfThatFile) {
  const auto a = r().load_texture("crosshair.png", true, game::material::NoMipmaps{});
  const auto b = r().load_texture("crosshair.png", false, game::material::AutoGenerate{});
  ASSERT_TRUE(a && b);
  const void* texture_a = r().textures.get(*a)->texture.get();
  const void* texture_b = r().textures.get(*b)->texture.get();
  r().texture_bind_groups.emplace(game::material::MaterialId{1}, gpu::BindGroup());
  const std::uint64_t reads = r().textures.files_read();
  send(RenderCommand::ReloadTexture{"crosshair.png"});
  send(RenderCommand::ReloadTexture{"never_loaded.png"});
  t().handle_commands();
  EXPECT_EQ(r().textures.files_read(), reads + 1) << "the file is read once for both its keys";
  // Each key keeps its id, which now holds a texture made afresh.
  EXPECT_EQ(r().textures.find({"crosshair.png", true, game::material::NoMipmaps{}}), *a);
  EXPECT_EQ(r().textures.find({"crosshair.png", false, game::material::AutoGenerate{}}), *b);
  EXPECT_NE(r().textures.get(*a)->texture.get(), texture_a);
  EXPECT_NE(r().textures.get(*b)->texture.get(), texture_b);
  EXPECT_TRUE(r().texture_bind_groups.empty());
}

// Materials naming one file with different settings (a leaf texture at many alpha references,
// in both colour spaces): the frame's bind groups read and decode the file once, and each key
// gets a texture of its own.
TEST_F(RenderThreadTest, MaterialsSharingATextureFileReadItOnce) {
  constexpr const char* kLeaf = "leaf_oek/leaf_oek_top_albedo_damage.png";
  constexpr std::uint64_t kGroups = 12;
  std::vector<game::render::Group> groups;
  for (std::uint64_t k = 0; k < kGroups; ++k) {
    const game::material::PreserveCoverage coverage{static_cast<std::uint32_t>(8 * k)};
    game::material::Material m;
    m.pipeline = "forward";
    m.textures = {{"t_basecolor", {kLeaf, true, coverage}},
                  {"t_normal", {kLeaf, false, coverage}},
                  {"t_aux", {kLeaf, false, game::material::AutoGenerate{}}}};
    groups.push_back({std::move(m), {}, 100 + k});
  }
  const std::uint64_t reads = r().textures.files_read();
  send(frame_data(state(groups)));
  t().handle_commands();
  t().update_bind_groups();
  EXPECT_EQ(r().textures.files_read(), reads + 1);
  std::set<app::render::TextureId> ids;
  for (const game::render::Group& group : groups) {
    EXPECT_TRUE(r().texture_bind_groups.contains(game::material::MaterialId{group.material_id}));
    for (const game::material::TextureSlot& slot : group.material.textures) {
      const auto id = r().textures.find(slot.texture);
      ASSERT_TRUE(id.has_value()) << slot.name;
      ids.insert(*id);
    }
  }
  EXPECT_EQ(ids.size(), 2 * kGroups + 1);
  // A change of the file remakes every key's texture from one read.
  send(RenderCommand::ReloadTexture{kLeaf});
  t().handle_commands();
  EXPECT_EQ(r().textures.files_read(), reads + 2);
}

TEST_F(RenderThreadTest, AFrameSubmitsItsPassesInOrder) {
  std::vector<std::string> submissions;
  r().submissions = &submissions;
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  send(frame_data(state({{material("forward", {"t_basecolor", "t_normal", "t_aux"}),
                       {object(MeshTarget::by_name("test_cube"))},
                       1}})));
  t().frame(5, {});
  r().submissions = nullptr;
  EXPECT_THAT(submissions, ElementsAre("Particle update encoder", "Voxelize encoder", "Shadow map Encoder",
                                       "Shadow map Encoder", "Shadow map Encoder", "Shadow map Encoder",
                                       "Render Encoder", "tonemap encoder"));
  EXPECT_TRUE(r().texture_bind_groups.contains(game::material::MaterialId{1}));
  EXPECT_THAT(logged(), HasSubstr("missing/t_basecolor.png")) << "a missing texture is logged";
}

// The main menu with no game: only what the menu shows is drawn (its background and text, in
// the interface pass, which is not one of the recorded submissions); no scene, no particles, no
// exposure measurement and no tonemap, which cost the software driver several cores per frame.
TEST_F(RenderThreadTest, WithoutAGameAFrameDrawsOnlyTheMenu) {
  std::vector<std::string> submissions;
  r().submissions = &submissions;  // SetUp left no scene
  game::tui::RenderableCharacters menu_text;
  menu_text.characters.push_back({1, 1, 0xFFFFFFFFu, 'N'});
  for (int frame = 0; frame < 3; ++frame) t().frame(0, menu_text);
  r().submissions = nullptr;
  EXPECT_FALSE(t().state().has_value());
  EXPECT_THAT(submissions, ElementsAre());
}

TEST_F(RenderThreadTest, UnknownNamesFromTheGameAreLoggedOnceAndSkipped) {
  send(frame_data(state({{material("no_such_pipeline"), {object(MeshTarget::by_name("test_cube"))}, 1},
                      {material("forward", {"t_basecolor", "t_normal", "t_aux"}),
                       {object(MeshTarget::by_name("no_such_mesh")), object(MeshTarget::by_entity({5, 5}))},
                       2},
                      {material("forward", {"t_basecolor"}), {}, 3},
                      {material("stem_new", {"t_stem_basecolor", "t_bark_basecolor"},
                                {{"b_stem_data", game::material::StemData{77}}}),
                       {},
                       4}})));
  t().frame(5, {});
  t().frame(5, {});
  const std::string text = logged();
  EXPECT_THAT(text, HasSubstr("pipeline no_such_pipeline not found"));
  EXPECT_THAT(text, HasSubstr("Mesh no_such_mesh not found"));
  EXPECT_THAT(text, HasSubstr("Binding t_normal has no texture defined"));
  EXPECT_EQ(text.find("no_such_mesh"), text.rfind("no_such_mesh")) << "logged once";
  EXPECT_TRUE(r().texture_bind_groups.contains(game::material::MaterialId{2}));
  EXPECT_FALSE(r().texture_bind_groups.contains(game::material::MaterialId{3}));
  // A species whose buffers have not arrived waits without holding back the groups after it.
  EXPECT_FALSE(r().texture_bind_groups.contains(game::material::MaterialId{4}));
}

TEST_F(RenderThreadTest, ResizeBetweenFramesRecreatesTheTargets) {
  send(frame_data(state({})));
  t().frame(5, {});
  t().resize(400, 300);
  t().frame(5, {});
  EXPECT_EQ(r().size.width, 400u);
  EXPECT_EQ(gpu::texture_desc(r().color_texture.texture).size.width, 400u);
  EXPECT_EQ(gpu::texture_desc(r().depth_texture.texture).size.height, 300u);
  t().resize(0, 300);
  EXPECT_EQ(r().size.width, 400u) << "a minimised window is ignored";
  t().resize(1920, 1080);
}

// With recording on, every step of the intake and of the frame is timed inside the step that runs
// it: the voxel updates (the partial one too) within the intake's "update_gi_data", each level of
// a level-of-detail upload in a scope of its own, the voxelize passes within the scene's.
TEST_F(RenderThreadTest, WithRecordingOnEveryStepIsTimedInsideTheStepThatRunsIt) {
  struct Recording {
    Recording() {
      base::profiler::clear();
      base::profiler::set_enabled(true);
    }
    ~Recording() { base::profiler::set_enabled(false); }
  };
  const game::ecs::Entity single(1, 7);
  std::vector<std::pair<mesh::UploadableGeometry, float>> levels;
  levels.emplace_back(mesh::make_uploadable(box({0, 0, 0}, {1, 1, 1})), 10.0f);
  levels.emplace_back(mesh::UploadableGeometry{}, 20.0f);  // no indices: left out, timed all the same
  levels.emplace_back(mesh::make_uploadable(box({0, 0, 0}, {0.5f, 0.5f, 0.5f})), 9999.0f);
  {
    const Recording recording;
    send(RenderCommand::ResetVoxels{{8, 8, 8}});
    send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_entity(single)});
    send(RenderCommand::UploadLodMesh{std::move(levels), MeshTarget::by_entity(game::ecs::Entity(1, 8))});
    send(RenderCommand::FullVoxelUpdate{base::Array3<std::uint32_t>({8, 8, 8}, std::vector<std::uint32_t>(512, 0))});
    send(RenderCommand::PartialVoxelUpdate{base::Array3<std::uint32_t>({1, 1, 2}, std::vector<std::uint32_t>(2, 7)),
                                           {2, 3, 4}});
    send(frame_data(state({{material("forward", {"t_basecolor", "t_normal", "t_aux"}), {object(MeshTarget::by_entity(single))}, 1}})));
    t().frame(5, {});
  }
  const auto threads = base::test::parse_report(base::profiler::report());
  base::profiler::clear();
  ASSERT_TRUE(threads.contains("main"));
  const auto& scopes = threads.at("main");
  std::map<std::pair<std::string, std::string>, int> seen;  // (scope, the scope around it) -> times
  for (std::size_t i = 0; i < scopes.size(); ++i) ++seen[std::pair(scopes[i].name, base::test::enclosing(scopes, i))];
  const auto times = [&](const char* scope, const char* within) { return seen[std::pair(scope, within)]; };

  const struct {
    const char* scope;
    const char* within;
    int times;
  } expected[] = {
      {"RenderThread::frame", "", 1},
      {"RenderThread::handle_commands", "RenderThread::frame", 1},
      {"resize_map", "RenderThread::handle_commands", 1},
      {"update_camera_bind_group", "resize_map", 1},
      {"mesh_upload_single", "RenderThread::handle_commands", 1},
      {"upload", "mesh_upload_single", 1},
      {"mesh_upload_lod", "RenderThread::handle_commands", 1},
      {"upload_lod", "mesh_upload_lod", 1},
      {"upload", "upload_lod", 3},
      {"update_gi_data", "RenderThread::handle_commands", 2},
      {"update_camera_bind_group", "update_gi_data", 1},
      {"frame_data", "RenderThread::handle_commands", 1},
      {"render_frame", "RenderThread::frame", 1},
      {"prepare_indirect_buffer_voxelize", "render_frame", 1},
      {"draw_prepared_indirect_voxelize", "render_frame", 1},
      {"update_shadow_map", "render_frame", 1},
  };
  for (const auto& e : expected) EXPECT_EQ(times(e.scope, e.within), e.times) << e.scope << " within " << e.within;
  // Every upload (the interface's text meshes' too) drains the released meshes first; the volumes
  // are made anew for a new world and for a full voxel update.
  EXPECT_GT(times("free_unused", "upload"), 0);
  EXPECT_GT(times("new_3d", "resize_map"), 0);
  EXPECT_GT(times("new_3d", "update_gi_data"), 0);
}

// A window wider or taller than the GPU takes a texture (a wall of screens): the surface and
// every target sized from the window stay inside the device's limit, shaped like the window,
// and the frame, with the scene, the fog and the interface text, is drawn.
TEST_F(RenderThreadTest, AWindowLargerThanTheGpuAllowsIsDrawnAtTheLimit) {
  const std::uint32_t limit = r().max_texture_side;
  ASSERT_EQ(limit, gpu::max_texture_side_2d(r().gpu.device));
  const std::pair<app::window::Size, app::window::Size> cases[] = {
      {{limit + 808, 1200}, {limit, 1200 * limit / (limit + 808)}},
      {{1000, 2 * limit}, {500, limit}},
  };
  for (const auto& [window, drawn] : cases) {
    SCOPED_TRACE(testing::Message() << window.width << " x " << window.height);
    t().resize(window.width, window.height);
    EXPECT_EQ(r().size, drawn);
    EXPECT_EQ(r().config.width, drawn.width);
    EXPECT_EQ(r().config.height, drawn.height);
    const auto side_of = [](const app::render::texture::Texture& target) {
      const gpu::TextureDesc desc = gpu::texture_desc(target.texture);
      return app::window::Size{desc.size.width, desc.size.height};
    };
    for (const auto* target : {&r().water_depth_texture, &r().depth_texture, &r().color_texture,
                               &r().refraction_texture, &r().moss_color_texture})
      EXPECT_EQ(side_of(*target), drawn);
    const app::window::Size half{drawn.width / 2, drawn.height / 2}, quarter{drawn.width / 4, drawn.height / 4};
    EXPECT_EQ(side_of(t().fog().scattering_data.scattering_texture), half);
    EXPECT_EQ(side_of(t().fog().scattering_data.blur_texture), half);
    EXPECT_EQ(side_of(t().fog().refraction_scattering_data.scattering_texture), quarter);
    EXPECT_EQ(side_of(t().fog().refraction_scattering_data.blur_texture), quarter);
    EXPECT_NE(r().textures.get(t().menu_text().texture), nullptr);
    EXPECT_NE(r().textures.get(t().game_text().texture), nullptr);

    std::vector<std::string> submissions;
    r().submissions = &submissions;
    send(frame_data(state({})));
    game::tui::RenderableCharacters menu_text;
    menu_text.characters.push_back({1, 1, 0xFFFFFFFFu, 'N'});
    t().frame(5, menu_text);
    r().submissions = nullptr;
    EXPECT_THAT(submissions, ::testing::Contains("tonemap encoder"));
  }
  EXPECT_THAT(logged(), ::testing::Not(HasSubstr("Failed to get next frame")));
  t().resize(1920, 1080);
  EXPECT_EQ(r().size, (app::window::Size{1920, 1080}));
}

// A small garden: sky, a soil floor, a block, a stem with two leaves from fixed records, a
// water surface and moss, with fog and tonemapping.
TEST_F(RenderThreadTest, ASmallSceneMatchesTheReferenceImage) {
  t().resize(kWidth, kHeight);
  // The same picture whatever ran before: empty light volumes (a smaller map starts afresh) and
  // the water's waves at frame 0.
  send(RenderCommand::ResizeMap{{0, 0, 0}, {1, 1, 1}});
  r().frame_counter = 0.0f;
  const game::ecs::Entity floor(1, 1), block(1, 2), water(1, 3), stems(1, 4), leaves(1, 5), moss(1, 6);
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  send(RenderCommand::UploadMesh{box({0, -0.1f, 0}, {2.0f, 0.1f, 2.0f}), MeshTarget::by_entity(floor)});
  send(RenderCommand::UploadMesh{box({0.7f, 0.25f, -0.6f}, {0.25f, 0.25f, 0.25f}), MeshTarget::by_entity(block)});
  send(RenderCommand::UploadMesh{box({-0.9f, 0.02f, 0.6f}, {0.6f, 0.02f, 0.6f}), MeshTarget::by_entity(water)});
  send(RenderCommand::UploadMesh{box({0.9f, 0.01f, 0.9f}, {0.4f, 0.02f, 0.4f}), MeshTarget::by_entity(moss)});

  // Two stem records (the base and the tip of a stalk) and two leaves near the tip.
  const auto q = [](float v) { return static_cast<std::uint16_t>((v + 100.0f) / 200.0f * 65535.0f); };
  const auto a = [](float v) { return static_cast<std::uint8_t>((v + 1.0f) * 0.5f * 255.0f); };
  mesh::plant_mesh::GpuPlantData plant;
  plant.species = 1;
  for (float y : {0.0f, 0.8f}) {
    mesh::plant_mesh::GpuStem s;
    s.tip = {q(-0.3f), q(y), q(-0.2f)};
    s.radius_distance = static_cast<std::uint16_t>((static_cast<std::uint32_t>(std::sqrt(0.03f) * 255.0f) + 1) * 256);
    s.x_axis = {a(1.0f), a(0.0f), a(0.0f)};
    s.y_axis = {a(0.0f), a(0.0f), a(1.0f)};
    plant.stems.push_back(s);
  }
  for (float side : {-1.0f, 1.0f}) {
    mesh::plant_mesh::GpuLeaf l;
    l.position = {q(-0.3f + 0.05f * side), q(0.7f), q(-0.2f)};
    l.x_axis = {a(side), a(0.0f), a(0.0f)};
    l.normal = {a(0.0f), a(1.0f), a(0.0f)};
    plant.leaves.push_back(l);
  }
  for (glm::vec2 p : {glm::vec2(0, -0.08f), glm::vec2(0, 0.08f), glm::vec2(0.35f, 0)}) {
    mesh::plant_mesh::GpuLeafVertex v;
    v.position = {p.x, 0.0f, p.y};
    v.normal = {0.0f, 1.0f, 0.0f};
    v.uv = {p.x * 2.0f + 0.1f, p.y * 5.0f + 0.5f};  // varying: anisotropic sampling needs derivatives
    plant.leaf_vertices.push_back(v);
  }
  send(RenderCommand::UploadPlant{plant});
  std::vector<std::uint32_t> stem_indices;
  mesh::plant_mesh::write_indices(1, 0, 8, 8, stem_indices);
  std::vector<std::pair<mesh::UploadableGeometry, float>> stem_levels;
  stem_levels.push_back({{stem_indices, std::nullopt, base::types::Aabb3{{-1, -1, -1}, {1, 1, 1}}}, 9999.0f});
  send(RenderCommand::UploadLodMesh{std::move(stem_levels), MeshTarget::by_entity(stems)});
  std::vector<std::pair<mesh::UploadableGeometry, float>> leaf_levels;
  leaf_levels.push_back(
      {{{0u, 1u, 2u, 256u, 257u, 258u}, std::nullopt, base::types::Aabb3{{-1, -1, -1}, {1, 1, 1}}}, 9999.0f});
  send(RenderCommand::UploadLodMesh{std::move(leaf_levels), MeshTarget::by_entity(leaves)});

  game::material::Material water_material;
  water_material.pipeline = "water";
  water_material.textures.push_back({"t_normal", {"missing/waves_normal.png", false, game::material::AutoGenerate{}}});
  send(frame_data(state({
          {material("sky"), {object(MeshTarget::by_name("test_cube"))}, 10},
          {material("soil", {"t_basecolor", "t_normal", "t_aux", "tiles_basecolor", "tiles_aux"}),
           {object(MeshTarget::by_entity(floor))},
           11},
          {material("forward", {"t_basecolor", "t_normal", "t_aux"}), {object(MeshTarget::by_entity(block))}, 12},
          {material("stem_new", {"t_stem_basecolor", "t_bark_basecolor"},
                    {{"b_stem_data", game::material::StemData{1}}}),
           {object(MeshTarget::by_entity(stems))},
           13},
          {material("leaf_new", {"t_top_albedo_damage", "t_bottom_albedo_translucency"},
                    {{"b_leaf_data", game::material::LeafData{1}}, {"b_local_mesh", game::material::LeafMesh{1}}}),
           {object(MeshTarget::by_entity(leaves))},
           14},
          {material("moss", {}), {object(MeshTarget::by_entity(moss))}, 15},
          {water_material, {object(MeshTarget::by_entity(water))}, 16},
      })));
  t().handle_commands();
  t().update_bind_groups();
  EXPECT_EQ(r().texture_bind_groups.size(), 7u) << "every group, missing textures stood in for";
  t().render_scene();

  // Tonemapped into a target of the window's format as a frame does, from a known exposure
  // adapted to the scene for half a second of frames.
  const WGPUTextureFormat format = r().config.format;
  gpu::TextureDesc desc{.size = {kWidth, kHeight, 1},
                        .format = format,
                        .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                        .label = "scene test target"};
  const gpu::Texture target = gpu::create_texture(r().gpu.device, desc);
  const float exposure = 0.0f;
  gpu::write_buffer(r().gpu.queue, t().tonemap().exposure_buffer(), 0, std::as_bytes(std::span(&exposure, 1)));
  for (int frame = 0; frame < 30; ++frame) t().tonemap().measure(r());
  t().tonemap_into(gpu::create_view(target));
  std::vector<std::uint8_t> actual = app::test::read_texels(r().gpu, target, kWidth, kHeight);
  if (format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb)
    for (std::size_t i = 0; i < actual.size(); i += 4) std::swap(actual[i], actual[i + 2]);
  t().resize(1920, 1080);

  if (std::getenv("GARDEN_UPDATE_REFERENCES")) {
    const auto png = app::test::encode_png(kWidth, kHeight, app::test::PngColour::Rgba, 8, actual);
    std::ofstream(kReference, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                      static_cast<std::streamsize>(png.size()));
  }
  std::ifstream file(kReference, std::ios::binary);
  ASSERT_TRUE(file) << kReference << " is missing (GARDEN_UPDATE_REFERENCES=1 writes it)";
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  app::render::image::Image expected;
  std::string error;
  ASSERT_TRUE(app::render::image::decode_png(bytes, 4096, expected, error)) << error;
  ASSERT_EQ(expected.width, kWidth);
  ASSERT_EQ(expected.height, kHeight);
  // The software rasteriser may differ a little at edges: a few pixels may be further off.
  std::size_t off = 0;
  for (std::size_t i = 0; i < actual.size(); i += 4) {
    int diff = 0;
    for (std::size_t c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(actual[i + c]) - int(expected.pixels[i + c])));
    off += diff > 10;
  }
  EXPECT_LE(off, actual.size() / 4 / 100) << "pixels off by more than 10";

  // What the picture must hold whatever the reference: sky at the top, no clear colour left.
  const std::uint8_t* sky = &actual[(4 * kWidth + kWidth / 2) * 4];
  EXPECT_GT(sky[2], sky[0]) << "blue sky at the top";
  std::size_t green_clear = 0;
  for (std::size_t i = 0; i < actual.size(); i += 4)
    green_clear += actual[i] < 5 && actual[i + 1] > 250 && actual[i + 2] < 5;
  EXPECT_EQ(green_clear, 0u) << "the clear colour shows through";
}


// The highlight of what the player aims at, drawn as the game sends it: the aimed block's outline
// (its own mesh, in the "preview" material) and the shipped cursor model over an object. Each must
// show, and must let what it marks show through: the textured block keeps its detail under it.
TEST_F(RenderThreadTest, TheHighlightOfABlockAndOfAnObjectIsVisibleAndSeeThrough) {
  constexpr std::uint32_t kW = 320, kH = 180;
  t().resize(kW, kH);
  send(RenderCommand::ResizeMap{{0, 0, 0}, {1, 1, 1}});
  r().frame_counter = 0.0f;
  const glm::vec3 block_at(-0.2f, 0.16f, 0.0f), object_at(0.2f, 0.16f, 0.0f);
  const game::ecs::Entity block(1, 11), marked_object(1, 12), outline(1, 13);
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  send(RenderCommand::UploadMesh{box(block_at, glm::vec3(0.16f)), MeshTarget::by_entity(block)});
  send(RenderCommand::UploadMesh{box(object_at, glm::vec3(0.16f)), MeshTarget::by_entity(marked_object)});
  send(RenderCommand::LoadGltfModel{"cursor"});
  // The outline the game makes for a concrete block aimed at on its face towards the camera.
  send(RenderCommand::UploadMesh{game::ui::detail::block_outline(base::terrain_cell::TerrainCell::Concrete, {0, 0, 0},
                                                                 {0.0f, 0.0f, 1.0f}),
                                 MeshTarget::by_entity(outline)});
  game::material::Material tiles;
  tiles.pipeline = "forward";
  game::material::add_texture_set(tiles.textures, "t", "tiles");
  const auto picture = [&](bool highlighted) {
    std::vector<game::render::Group> groups = {
        {material("sky"), {object(MeshTarget::by_name("test_cube"))}, 10},
        {tiles, {object(MeshTarget::by_entity(block)), object(MeshTarget::by_entity(marked_object))}, 11}};
    if (highlighted)
      groups.push_back({material("preview"),
                        {object(MeshTarget::by_entity(outline), glm::translate(glm::mat4(1.0f), block_at)),
                         object(MeshTarget::by_name("cursor/cursor"), glm::translate(glm::mat4(1.0f), object_at))},
                        12});
    game::render::State s = state(std::move(groups));
    s.camera.origin = {0.0f, 0.5f, 0.95f};
    s.camera.pitch = 0.34f;
    send(frame_data(std::move(s)));
    t().handle_commands();
    return RenderThreadTest::picture(kW, kH);
  };
  const std::vector<std::uint8_t> plain = picture(false), marked = picture(true);
  t().resize(1920, 1080);
  if (const char* folder = std::getenv("GARDEN_TEST_PICTURES")) {
    for (const auto& [name, texels] : {std::pair{"highlight_off.png", &plain}, std::pair{"highlight_on.png", &marked}}) {
      const auto png = app::test::encode_png(kW, kH, app::test::PngColour::Rgba, 8, *texels);
      std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
  }

  const auto luma = [](const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* c = &p[(y * kW + x) * 4];
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
  };
  // The block's pixels: those of the marked picture's left and right halves that the sky does
  // not fill, judged on the plain picture (the blocks are the only things in front of the sky).
  const std::uint8_t* sky = &plain[(2 * kW + kW / 2) * 4];
  const auto is_block = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* c = &plain[(y * kW + x) * 4];
    return std::abs(int(c[0]) - int(sky[0])) + std::abs(int(c[1]) - int(sky[1])) + std::abs(int(c[2]) - int(sky[2])) >
           40;
  };
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "the aimed block's outline" : "the cursor over an object");
    std::size_t pixels = 0;
    float change = 0.0f, detail_plain = 0.0f, detail_marked = 0.0f;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = left ? 0 : kW / 2; x + 1 < (left ? kW / 2 : kW); ++x) {
        if (!is_block(x, y) || !is_block(x + 1, y)) continue;
        ++pixels;
        change += std::abs(luma(marked, x, y) - luma(plain, x, y));
        detail_plain += std::abs(luma(plain, x + 1, y) - luma(plain, x, y));
        detail_marked += std::abs(luma(marked, x + 1, y) - luma(marked, x, y));
      }
    ASSERT_GT(pixels, 400u) << "the block fills part of the picture";
    // The preview material tints softly (a quarter of the vertex colour), so the mark lightens the
    // block by about two levels of 255 on average: enough to tell it from no mark at all.
    EXPECT_GT(change / float(pixels), 1.0f) << "the highlight shows";
    EXPECT_GT(detail_marked, 0.4f * detail_plain) << "the block's texture shows through the highlight";
  }
}

// A block face carries its voxel's coordinates in its vertex colour; the lit pipeline does not
// take them for a tint, so a concrete block is shaded alike wherever it stands: the same block
// from the world's corner and from far out, moved to one place, looks the same but for its
// texture's variation.
TEST_F(RenderThreadTest, ABlockIsShadedAlikeWhereverItStands) {
  constexpr std::uint32_t kW = 160, kH = 90;
  t().resize(kW, kH);
  send(RenderCommand::ResizeMap{{0, 0, 0}, {1, 1, 1}});
  r().frame_counter = 0.0f;
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  game::material::Material tiles;
  tiles.pipeline = "forward";
  game::material::add_texture_set(tiles.textures, "t", "tiles");
  const auto block_from = [&](mesh::terrain::Voxel v, game::ecs::Entity entity) {
    mesh::terrain::Neighbourhood n;
    n.centre = v;
    n.set(13, base::terrain_cell::TerrainCell::Concrete);  // the centre; Air around it
    mesh::DefaultGeometry block;
    mesh::terrain::cubes::Cubes().build(n, block);
    mesh::update_bounds(block);
    send(RenderCommand::UploadMesh{std::move(block), MeshTarget::by_entity(entity)});
    game::render::State s = state({{material("sky"), {object(MeshTarget::by_name("test_cube"))}, 10},
                                   {tiles,
                                    {object(MeshTarget::by_entity(entity),
                                            glm::translate(glm::mat4(1.0f), -mesh::terrain::voxel_centre(v)))},
                                    11}});
    s.camera.origin = {0.0f, 0.25f, 0.75f};
    s.camera.pitch = 0.3f;
    send(frame_data(std::move(s)));
    t().handle_commands();
    return picture(kW, kH);
  };
  const glm::dvec3 corner = middle_mean(block_from({1, 1, 1}, game::ecs::Entity(1, 21)), kW, kH);
  const glm::dvec3 far_out = middle_mean(block_from({250, 200, 250}, game::ecs::Entity(1, 22)), kW, kH);
  t().resize(1920, 1080);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(corner[c], far_out[c], 6.0) << "channel " << c;
    EXPECT_GT(corner[c], 60.0) << "channel " << c << ": concrete is light, not dark";
  }
}

// A walkway's supports (extra 0xFFFFFFFF) are drawn with the pipe set's painted steel, the deck
// (extra 0) with the walkway's wood: the same box on the steel tile, once as a support and once
// as deck, shows steel's cool grey (green above red) and wood's warm brown (red well above blue).
TEST_F(RenderThreadTest, WalkwaySupportsAreSteelAndDecksWood) {
  constexpr std::uint32_t kW = 160, kH = 90;
  t().resize(kW, kH);
  send(RenderCommand::ResizeMap{{0, 0, 0}, {1, 1, 1}});
  r().frame_counter = 0.0f;
  send(RenderCommand::UploadMesh{box({0, 0, 0}, {1, 1, 1}), MeshTarget::by_name("test_cube")});
  game::material::Material walkway;
  walkway.pipeline = "walkway";
  game::material::add_texture_set(walkway.textures, "tiles", "pipes");
  game::material::add_texture_set(walkway.textures, "t", "walkway");
  const auto mean_of = [&](std::uint32_t extra, game::ecs::Entity entity) {
    mesh::DefaultGeometry piece;
    mesh::add_cuboid(piece, glm::vec3(0.0f), glm::vec3(0.16f), {0.875f, 0.0f, 1.0f, 0.125f});
    for (auto& v : piece.vertices) v.extra = extra;
    mesh::update_bounds(piece);
    send(RenderCommand::UploadMesh{std::move(piece), MeshTarget::by_entity(entity)});
    game::render::State s = state({{material("sky"), {object(MeshTarget::by_name("test_cube"))}, 10},
                                   {walkway, {object(MeshTarget::by_entity(entity))}, 11}});
    s.camera.origin = {0.0f, 0.25f, 0.75f};
    s.camera.pitch = 0.3f;
    send(frame_data(std::move(s)));
    t().handle_commands();
    return middle_mean(picture(kW, kH), kW, kH);
  };
  const glm::dvec3 support = mean_of(0xFFFFFFFFu, game::ecs::Entity(1, 23));
  const glm::dvec3 deck = mean_of(0u, game::ecs::Entity(1, 24));
  t().resize(1920, 1080);
  EXPECT_GT(support.g, support.r) << "support " << support.r << ", " << support.g << ", " << support.b;
  EXPECT_GT(deck.r, deck.b + 30.0) << "deck " << deck.r << ", " << deck.g << ", " << deck.b;
}

}  // namespace
