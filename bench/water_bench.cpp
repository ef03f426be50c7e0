// The water model on its large test world (game/test/water_worlds.hpp): 128 x 128 x 128 with
// open sea on the rim, a lake inland, hills and floating slabs, after the water has flowed.
// - One flow step, beside one pass that reads and writes the same column and edge records once.
//   Target: at most three times that pass, and under 3% of a 16.7 ms frame (about 0.5 ms).
// - One TerrainData copy (the plant worker's snapshot), beside fresh buffers of the same bytes
//   filled by memcpy. Target: within 1.5 times the plain copy.
// - One cell edit and its undo, each re-deriving the columns and merging their new edges.
// - The surface mesh and fall particles of one frame, beside one plain pass that reads the
//   columns, the edges and the step's results once. Target: at most ten times that pass, and
//   under 5% of a 16.7 ms frame (about 0.8 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/random.hpp"
#include "game/terrain_data.hpp"
#include "game/test/water_worlds.hpp"
#include "game/water_mesh.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::terrain_data::TerrainData;
using game::water2::Column;
using game::water2::Edge;

const TerrainData& world() {
  static const TerrainData t = game::test::hills_and_lake_world();
  return t;
}

void report_size(benchmark::State& state, const TerrainData& t) {
  state.counters["columns"] = static_cast<double>(t.water2.columns().count());
  state.counters["edges"] = static_cast<double>(t.water2.edges().size());
}

void BM_FlowStep(benchmark::State& state) {
  TerrainData t = world();
  game::water2::WaterUpdate out;
  float time = 300.0f;
  for (auto _ : state) {
    t.water2.update(time, out);
    time += 1.0f;
    benchmark::DoNotOptimize(out.surfaces.data());
  }
  report_size(state, t);
}
BENCHMARK(BM_FlowStep)->Unit(benchmark::kMicrosecond);

// The same column and edge records, each read and written once.
void BM_ReadWriteWaterStatePass(benchmark::State& state) {
  const TerrainData& t = world();
  std::vector<std::optional<Column>> columns;
  for (std::uint64_t id = 0; id < t.water2.columns().size(); ++id)
    columns.push_back(t.water2.column(id) ? std::optional(*t.water2.column(id)) : std::nullopt);
  std::vector<Edge> edges = t.water2.edges();
  for (auto _ : state) {
    for (auto& c : columns)
      if (c) c->water = c->water + 0.1f * c->flow;
    for (Edge& e : edges) e.velocity *= 0.996f;
    benchmark::ClobberMemory();
  }
  report_size(state, t);
}
BENCHMARK(BM_ReadWriteWaterStatePass)->Unit(benchmark::kMicrosecond);

void BM_TerrainDataCopy(benchmark::State& state) {
  const TerrainData& t = world();
  for (auto _ : state) {
    TerrainData copy = t;
    benchmark::DoNotOptimize(copy.material.data().data());
  }
}
BENCHMARK(BM_TerrainDataCopy)->Unit(benchmark::kMicrosecond);

// The bytes the copy moves, each block into a freshly allocated buffer.
void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
  const TerrainData& t = world();
  const std::size_t n = t.material.size();
  const std::size_t sizes[] = {
      n * sizeof(TerrainCell), n * sizeof(float), n * sizeof(std::uint64_t),
      static_cast<std::size_t>(t.water2.columns().size()) * (sizeof(std::optional<Column>) + 8),
      t.water2.edges().size() * sizeof(Edge)};
  std::vector<std::unique_ptr<std::uint8_t[]>> sources;
  for (const std::size_t s : sizes) {
    sources.emplace_back(new std::uint8_t[s]);
    std::memset(sources.back().get(), 1, s);
  }
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> copies[std::size(sizes)];
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      copies[i].reset(new std::uint8_t[sizes[i]]);
      std::memcpy(copies[i].get(), sources[i].get(), sizes[i]);
    }
    benchmark::DoNotOptimize(copies[0].get());
  }
}
BENCHMARK(BM_PlainCopyOfTheSameBytes)->Unit(benchmark::kMicrosecond);

// A block placed into the lake and taken out again: two edits, each re-deriving the columns
// around the voxel and merging the new edges into the sorted list.
void BM_EditAndUndo(benchmark::State& state) {
  TerrainData t = world();
  const game::water2::IVec3 v{70, 12, 60};
  for (auto _ : state) {
    t.material(v.x, v.y, v.z) = TerrainCell::Concrete;
    t.water2.update_terrain_single(t.material, v);
    t.material(v.x, v.y, v.z) = TerrainCell::Air;
    t.water2.update_terrain_single(t.material, v);
  }
  report_size(state, t);
}
BENCHMARK(BM_EditAndUndo)->Unit(benchmark::kMicrosecond);

// The water of the generated world and the result of one more flow step.
struct MeshInput {
  TerrainData t = world();
  game::water2::WaterUpdate update = t.water2.update(300.0f);
};

void BM_UpdateMesh(benchmark::State& state) {
  const MeshInput in;
  game::water2::MeshScratch scratch;
  base::random::seed_thread(1);
  std::size_t vertices = 0, particles = 0;
  for (auto _ : state) {
    game::water2::WaterMesh m = in.t.water2.update_mesh(in.update, scratch);
    vertices = m.mesh.vertices.size();
    particles = 0;
    for (const auto& [fall_class, batch] : m.particles) particles += batch.particles.size();
    benchmark::DoNotOptimize(m.mesh.vertices.data());
  }
  report_size(state, in.t);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["particles"] = static_cast<double>(particles);
}
BENCHMARK(BM_UpdateMesh)->Unit(benchmark::kMicrosecond);

// The same with the mesh of the previous frame handed back, so its storage is reused.
void BM_UpdateMeshIntoKeptMesh(benchmark::State& state) {
  const MeshInput in;
  game::water2::MeshScratch scratch;
  game::water2::WaterMesh m;
  base::random::seed_thread(1);
  for (auto _ : state) {
    in.t.water2.update_mesh(in.update, scratch, m);
    benchmark::DoNotOptimize(m.mesh.vertices.data());
  }
  report_size(state, in.t);
  state.counters["vertices"] = static_cast<double>(m.mesh.vertices.size());
}
BENCHMARK(BM_UpdateMeshIntoKeptMesh)->Unit(benchmark::kMicrosecond);

// The bytes update_mesh reads, each once: every column slot, every edge, every step result.
void BM_ReadColumnsPass(benchmark::State& state) {
  const MeshInput in;
  const auto& columns = in.t.water2.columns();
  const auto& edges = in.t.water2.edges();
  for (auto _ : state) {
    float sum = 0.0f;
    std::uint32_t masks = 0;
    columns.for_each([&](std::uint64_t, const Column& c) {
      sum += c.water + c.alpha + c.pressure + static_cast<float>(c.start.x + c.start.z);
    });
    for (const Edge& e : edges) {
      masks ^= e.mask;
      sum += e.velocity;
    }
    for (std::size_t i = 0; i < in.update.surfaces.size(); ++i) {
      const auto& s = in.update.surfaces[i];
      sum += s.level + s.alpha + s.foam + in.update.flows[i].x + in.update.flows[i].y;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(masks);
  }
  report_size(state, in.t);
}
BENCHMARK(BM_ReadColumnsPass)->Unit(benchmark::kMicrosecond);

}  // namespace
