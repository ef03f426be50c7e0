// The render thread's CPU side of one frame for a 100-plant garden on a 128^3 world: the intake
// of the frame's data, the material bind groups and mesh resolution, and the recording and
// submission of the scene passes. The GPU's own work (lavapipe's rasterising) is waited for
// outside the timed part. The CPU column and the split counters are the benchmark thread's own
// CPU time (its thread clock): the software driver's rasteriser threads and waits on the driver
// are not counted; wall_ms is the wall time of the timed part. Needs an X display: run under
// xvfb-run. Target: at most 4 ms median CPU.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/render/gpu_texture.hpp"
#include "app/render/thread.hpp"
#include "bench/profiling.hpp"
#include "mesh/primitives.hpp"

namespace {

using app::render::thread::RenderThread;
using game::render::MeshTarget;
using game::render::RenderCommand;
using Clock = std::chrono::steady_clock;

// This thread's CPU time in milliseconds.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Waits until the GPU has finished all work submitted so far, sleeping between polls: a
// spinning wait would take a core from the software rasteriser it waits for.
void wait_for_gpu(const app::render::gpu::Context& gpu) {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* out, void*) { *static_cast<bool*>(out) = true; };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(gpu.queue.get(), info);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (true) {
    wgpuInstanceProcessEvents(gpu.instance.get());
    if (done) return;
    if (Clock::now() > deadline) std::abort();  // the GPU stopped answering
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

constexpr int kSpecies = 10;
constexpr int kPlantChunksPerSpecies = 10;  // 100 plants in 10 species, chunked by 16 voxels
constexpr int kTerrainChunks = 8;           // 128 voxels / 16 per side

struct Garden {
  app::window::EventLoop loop;
  game::render::RenderSender sender;
  std::unique_ptr<RenderThread> thread;
  game::render::State state;
};

game::material::Material material(std::string pipeline, std::vector<std::string> slots,
                                  std::vector<game::material::BufferSlot> buffers = {}) {
  game::material::Material m;
  m.pipeline = std::move(pipeline);
  m.buffers = std::move(buffers);
  for (std::string& s : slots) m.textures.push_back({s, {"bench/" + s + ".png", false, game::material::AutoGenerate{}}});
  return m;
}

Garden make_garden() {
  auto loop = app::window::EventLoop::create();
  if (!loop) std::abort();
  auto [sender, receiver] = base::channel<RenderCommand>();
  Garden g{std::move(*loop), std::move(sender), nullptr, {}};
  // Global illumination's dispatches are GPU work; the frame's CPU side is measured without them.
  app::settings::Settings settings;
  settings.gi_update_speed = 0.0f;
  g.thread = std::make_unique<RenderThread>(app::render::Renderer::create(g.loop), std::move(receiver), settings);
  auto send = [&](RenderCommand::Value v) { game::render::send(g.sender, RenderCommand{std::move(v)}); };
  send(RenderCommand::ResizeMap{{0, 0, 0}, {128, 128, 128}});
  send(RenderCommand::ResetVoxels{{128, 128, 128}});

  // Terrain: a soil chunk and a block chunk per 16 x 16 column, each a few hundred faces.
  std::uint32_t next = 1;
  game::render::Group soil{material("soil", {"t_basecolor", "t_normal", "t_aux", "tiles_basecolor", "tiles_aux"}), {}, 1};
  game::render::Group blocks{material("forward", {"t_basecolor", "t_normal", "t_aux"}), {}, 2};
  for (int x = 0; x < kTerrainChunks; ++x)
    for (int z = 0; z < kTerrainChunks; ++z) {
      mesh::DefaultGeometry chunk;
      for (int i = 0; i < 64; ++i)
        mesh::add_cuboid(chunk, {x * 5.12f + (i % 8) * 0.64f, 0.0f, z * 5.12f + (i / 8) * 0.64f},
                                     {0.32f, 0.16f, 0.32f}, {0, 0, 1, 1});
      mesh::update_bounds(chunk);
      for (game::render::Group* group : {&soil, &blocks}) {
        const game::ecs::Entity e(1, next++);
        send(RenderCommand::UploadMesh{chunk, MeshTarget::by_entity(e)});
        group->objects.push_back({MeshTarget::by_entity(e), glm::mat4(1.0f), {}});
      }
    }
  g.state.groups = {std::move(soil), std::move(blocks)};

  // Plants: per species its stem and leaf records and a chunk mesh of indices per plant.
  for (int s = 0; s < kSpecies; ++s) {
    mesh::plant_mesh::GpuPlantData data;
    data.species = static_cast<std::uint64_t>(s);
    data.stems.resize(2000);
    data.leaves.resize(1000);
    data.leaf_vertices.resize(60);
    send(RenderCommand::UploadPlant{data});
    game::render::Group stems{material("stem_new", {"t_stem_basecolor", "t_bark_basecolor"},
                                       {{"b_stem_data", game::material::StemData{data.species}}}),
                              {}, 100u + static_cast<std::uint64_t>(s) * 2};
    game::render::Group leaves{material("leaf_new", {"t_top_albedo_damage", "t_bottom_albedo_translucency"},
                                        {{"b_leaf_data", game::material::LeafData{data.species}},
                                         {"b_local_mesh", game::material::LeafMesh{data.species}}}),
                               {}, 101u + static_cast<std::uint64_t>(s) * 2};
    for (int p = 0; p < kPlantChunksPerSpecies; ++p) {
      const glm::vec3 at(5.0f + 10.0f * p, 0.0f, 5.0f + 10.0f * s);
      std::vector<std::uint32_t> indices;
      for (std::uint32_t ring = 1; ring < 200; ++ring) mesh::plant_mesh::write_indices(ring, ring - 1, 8, 8, indices);
      std::vector<std::pair<mesh::UploadableGeometry, float>> levels;
      levels.push_back({{indices, std::nullopt, base::types::Aabb3{at - 1.0f, at + 1.0f}}, 9999.0f});
      const game::ecs::Entity stem_entity(1, next++), leaf_entity(1, next++);
      send(RenderCommand::UploadLodMesh{levels, MeshTarget::by_entity(stem_entity)});
      send(RenderCommand::UploadLodMesh{std::move(levels), MeshTarget::by_entity(leaf_entity)});
      stems.objects.push_back({MeshTarget::by_entity(stem_entity), glm::mat4(1.0f), {}});
      leaves.objects.push_back({MeshTarget::by_entity(leaf_entity), glm::mat4(1.0f), {}});
    }
    g.state.groups.push_back(std::move(stems));
    g.state.groups.push_back(std::move(leaves));
  }
  g.state.camera.origin = {64.0f * 0.32f, 6.0f, 64.0f * 0.32f};
  g.state.camera.fov = 60.0f;
  g.thread->handle_commands();
  return g;
}

RenderCommand::FrameData frame_data(const game::render::State& state) {
  RenderCommand::FrameData data;
  data.state = state;
  return data;
}

void BM_RenderThreadFrameCpu(benchmark::State& bench) {
  if (!std::getenv("DISPLAY")) {
    bench.SkipWithError("needs an X display: run under xvfb-run");
    return;
  }
  Garden g = make_garden();
  RenderThread& t = *g.thread;
  app::render::Renderer& r = t.renderer();
  r.resize(1280, 720);
  const app::render::gpu::Texture surface = app::render::gpu::create_texture(
      r.gpu.device, {.size = {1280, 720, 1}, .format = r.config.format, .usage = WGPUTextureUsage_RenderAttachment});
  const app::render::gpu::TextureView surface_view = app::render::gpu::create_view(surface);
  // A few frames before the timed ones: the first builds the material bind groups and loads
  // their textures, and the driver clears new volumes lazily at their first use.
  for (int i = 0; i < 3; ++i) {
    game::render::send(g.sender, RenderCommand{frame_data(g.state)});
    r.mesh_manager.free_unused();
    t.handle_commands();
    t.update_bind_groups();
    t.render_scene();
    t.tonemap_into(surface_view);
    wait_for_gpu(r.gpu);
  }
  double intake = 0, prepare = 0, encode = 0, tonemap = 0, wall = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    // The GPU finishes the last frame outside the timed part.
    wait_for_gpu(r.gpu);
    game::render::send(g.sender, RenderCommand{frame_data(g.state)});
    bench.ResumeTiming();
    const auto start = Clock::now();
    const double t0 = thread_cpu_ms();
    r.mesh_manager.free_unused();
    t.handle_commands();
    const double t1 = thread_cpu_ms();
    t.update_bind_groups();
    const double t2 = thread_cpu_ms();
    t.render_scene();
    const double t3 = thread_cpu_ms();
    t.tonemap_into(surface_view);
    const double t4 = thread_cpu_ms();
    wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    intake += t1 - t0;
    prepare += t2 - t1;
    encode += t3 - t2;
    tonemap += t4 - t3;
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["intake_ms"] = intake / n;
  bench.counters["bind_groups_ms"] = prepare / n;
  bench.counters["resolve_prepare_encode_ms"] = encode / n;
  bench.counters["tonemap_ms"] = tonemap / n;
  bench.counters["wall_ms"] = wall / n;
}
// A fixed count of frames: each frame also waits for the software rasteriser outside the timed
// part (up to a second on a loaded machine), and each repetition sets up a renderer of its own,
// so letting the library grow the count to its minimum time ran for many minutes. 60 frames a
// repetition keep five repetitions within a few minutes.
BENCHMARK(BM_RenderThreadFrameCpu)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
