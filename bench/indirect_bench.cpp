// Preparing the indirect draw records of a frame's scene (culling, level choice, records) against
// one plain pass that copies the objects' transforms into a buffer; and, on the GPU, uploading
// the records into freshly created buffers against writing them into kept ones.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/render/indirect.hpp"
#include "app/render/renderer.hpp"

namespace {

using app::render::IndirectRecords;
using app::render::ResolvedGroup;
using app::render::ResolvedObject;
using app::render::mesh_manager::ByteRange;
using app::render::mesh_manager::LodRange;
using app::render::mesh_manager::MeshEntry;

constexpr int kMaterials = 50;
constexpr int kObjects = 20'000;
constexpr int kMeshes = 200;

struct Scene {
  std::vector<MeshEntry> meshes;
  std::vector<ResolvedGroup> groups;
  base::camera::Camera camera;
};

const Scene& scene() {
  static const Scene s = [] {
    Scene out;
    for (int m = 0; m < kMeshes; ++m) {
      MeshEntry entry;
      const auto base = static_cast<std::uint64_t>(m) * 56 * 300;
      for (int l = 0; l < 3; ++l)
        entry.lods.push_back(LodRange{.vertex_range = ByteRange{base, base + 56 * 100},
                                      .index_range = {base / 14, base / 14 + 1200 / (l + 1)},
                                      .max_distance = 20.0f * static_cast<float>(l + 1) * (m % 2 == 0 ? 1.0f : 3.0f)});
      entry.bounds = base::types::Aabb3{glm::vec3(-1.0f), glm::vec3(1.0f)};
      out.meshes.push_back(std::move(entry));
    }
    // Objects on a square grid of 200 x 100 metres around the eye, so that the view keeps a
    // fraction of them and the levels vary with distance.
    out.groups.resize(kMaterials);
    for (int i = 0; i < kObjects; ++i) {
      ResolvedGroup& g = out.groups[static_cast<std::size_t>(i % kMaterials)];
      const glm::vec3 at(static_cast<float>(i % 200) - 100.0f, 0.0f, static_cast<float>(i / 200) - 50.0f);
      g.objects.push_back(ResolvedObject{.instance = {.transform = glm::translate(glm::mat4(1.0f), at),
                                                      .aux = glm::vec4(1.0f)},
                                         .mesh = static_cast<std::uint64_t>(i % kMeshes)});
    }
    for (int m = 0; m < kMaterials; ++m) {
      out.groups[static_cast<std::size_t>(m)].material.pipeline = m % 5 == 0 ? "glass" : "forward";
      out.groups[static_cast<std::size_t>(m)].material_id.value = static_cast<std::uint64_t>(m);
    }
    out.camera.finite_projection = glm::perspectiveRH_ZO(glm::radians(70.0f), 16.0f / 9.0f, 0.05f, 1000.0f);
    out.camera.projection = out.camera.finite_projection;
    out.camera.view = glm::lookAtRH(glm::vec3(0, 2, 0), glm::vec3(1, 1, -3), glm::vec3(0, 1, 0));
    return out;
  }();
  return s;
}

void BM_PrepareRecords(benchmark::State& state) {
  const Scene& s = scene();
  const auto lookup = [&](std::uint64_t id) -> const MeshEntry* { return &s.meshes[id]; };
  IndirectRecords records;
  for (auto _ : state) {
    app::render::prepare_records(glm::vec3(0, 2, 0), s.camera, s.groups, 0.0f, lookup, records);
    benchmark::DoNotOptimize(records.draws.data());
    benchmark::ClobberMemory();
  }
  state.counters["draws"] = static_cast<double>(records.draws.size());
}
BENCHMARK(BM_PrepareRecords)->Unit(benchmark::kMicrosecond);

// The reference: one pass copying every object's transform into a kept buffer.
void BM_CopyTransforms(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<glm::mat4> transforms;
  transforms.reserve(kObjects);
  for (auto _ : state) {
    transforms.clear();
    for (const ResolvedGroup& g : s.groups)
      for (const ResolvedObject& o : g.objects) transforms.push_back(o.instance.transform);
    benchmark::DoNotOptimize(transforms.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyTransforms)->Unit(benchmark::kMicrosecond);

const app::render::DeviceSetup* device() {
  namespace gpu = app::render::gpu;
  static std::optional<app::render::DeviceSetup> setup;
  if (!setup) {
    gpu::Instance instance = gpu::create_instance();
    std::optional<gpu::Adapter> adapter = gpu::request_adapter(instance, nullptr);
    if (!adapter) return nullptr;
    setup.emplace(app::render::create_device(std::move(instance), *adapter));
  }
  return &*setup;
}

// Uploading a full scene's records (20,000 draws and instances) each pass: state.range(0) = 1
// creates both buffers afresh every time, 0 writes into buffers kept from the first time.
void BM_UploadRecords(benchmark::State& state) {
  namespace gpu = app::render::gpu;
  const app::render::DeviceSetup* setup = device();
  if (setup == nullptr) {
    state.SkipWithError("no Vulkan adapter");
    return;
  }
  const std::vector<std::byte> draws(kObjects * 20), instances(kObjects * 80);
  const bool fresh = state.range(0) == 1;
  std::optional<gpu::Buffer> kept_draws, kept_instances;
  for (auto _ : state) {
    if (fresh || !kept_draws) {
      kept_draws = gpu::create_buffer(setup->gpu.device, {"Indirect buffer", draws.size(),
                                                          WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst});
      kept_instances = gpu::create_buffer(setup->gpu.device, {"Instance buffer", instances.size(),
                                                              WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst});
    }
    gpu::write_buffer(setup->gpu.queue, *kept_draws, 0, draws);
    gpu::write_buffer(setup->gpu.queue, *kept_instances, 0, instances);
    gpu::submit(setup->gpu.queue, gpu::create_command_encoder(setup->gpu.device, "bench"));
  }
}
BENCHMARK(BM_UploadRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
