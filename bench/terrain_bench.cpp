// Terrain meshing on a generated-like 128 x 128 x 128 world: noise hills of soil over concrete,
// block towers, walkway decks on beam frames, and the outermost layer Air.
// - Each layer's whole-world meshing (recalculating the whole grid, then merging all 64 chunks),
//   all four layers together, beside one plain pass over the same cells that reads each cell and
//   its six neighbours once. Reported: the ratio of the four layers to the plain pass.
// - One voxel edit: the four layers recalculated in the edit's box and the touched chunks merged.
//   Target: at most 1/20 of meshing the whole world.
// - Each layer's memory: the peak of heap bytes while it meshes the whole world, and the bytes
//   its voxel-mesh store holds afterwards (counted by this binary's operator new), per drawn
//   voxel and, for soil, per soil voxel. Target: at most 1 KB per soil voxel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include <tbb/parallel_for.h>

#include "base/noise.hpp"
#include "game/objects/terrain_layer.hpp"
#include "game/system/chunked_update.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/cubes.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"

#include "bench/heap_count.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using C = TerrainCell;
using mesh::terrain::CellGrid;

constexpr int kSize = 128;
constexpr glm::ivec3 kWorld{kSize, kSize, kSize};

CellGrid generate_world() {
  CellGrid cells({kSize, kSize, kSize}, C::Air);
  const base::noise::Fbm hills(7, 0.02);
  const auto inside = [](int v) { return v >= 1 && v < kSize - 1; };
  for (int x = 1; x < kSize - 1; ++x)
    for (int z = 1; z < kSize - 1; ++z) {
      const int ground = 30 + static_cast<int>(12.0 * hills.get2(x, z));
      for (int y = 1; y <= ground; ++y) cells(x, y, z) = y + 4 > ground ? C::Soil : C::Concrete;
      // Towers of blocks on a coarse grid.
      if (x % 24 < 4 && z % 24 < 4)
        for (int y = ground + 1; y < ground + 18 && inside(y); ++y)
          cells(x, y, z) = (x + y + z) % 5 == 0 ? C::ConcreteOrnament : C::Concrete;
    }
  // Walkway decks at height 60 carried by beam frames: posts every eight voxels, beams along x
  // and z between them.
  for (int x = 8; x < 120; ++x)
    for (int z = 40; z < 90; ++z) {
      cells(x, 60, z) = C::Walkway;
      if (x % 8 == 0 && z % 8 == 0)
        for (int y = 40; y < 59; ++y)
          if (cells(x, y, z) == C::Air) cells(x, y, z) = C::BeamY;
      if (z % 8 == 0 && x % 8 != 0) cells(x, 59, z) = C::BeamX;
      if (x % 8 == 0 && z % 8 != 0) cells(x, 59, z) = C::BeamZ;
    }
  return cells;
}

// Counting is on only while the memory benchmark measures.
[[maybe_unused]] const bool g_counting_off = (g_counting.store(false), true);

const CellGrid& world() {
  static const CellGrid cells = generate_world();
  return cells;
}

std::unique_ptr<mesh::terrain::TerrainProcessor> processor(int layer) {
  switch (layer) {
    case 0: return std::make_unique<mesh::terrain::cubes::Cubes>();
    case 1: return std::make_unique<mesh::terrain::soil::Soil>();
    case 2: return std::make_unique<mesh::terrain::walkway::Walkway>();
    default: return std::make_unique<mesh::terrain::beams::Beams>();
  }
}
const char* const kLayerNames[] = {"blocks", "soil", "walkway", "beams"};

// Meshes one layer over the whole world and merges every chunk, the chunks on the thread pool as
// the game's chunk update merges them; returns the merged vertices.
std::size_t mesh_layer(mesh::terrain::TerrainMeshGenerator& generator, const CellGrid& cells) {
  generator.recalculate(cells, {0, 0, 0}, kWorld);
  constexpr int kChunks = kSize / 16;
  std::vector<std::size_t> vertices(kChunks * kChunks);
  tbb::parallel_for(0, kChunks * kChunks, [&](int c) {
    const auto box = game::objects::chunk_box(c / kChunks, c % kChunks, kWorld);
    vertices[static_cast<std::size_t>(c)] = generator.merge(box.min, box.max).vertices.size();
  });
  return std::accumulate(vertices.begin(), vertices.end(), std::size_t{0});
}

void BM_PlainPass(benchmark::State& state) {
  const CellGrid& cells = world();
  for (auto _ : state) {
    std::size_t open_faces = 0;
    for (int x = 1; x < kSize - 1; ++x)
      for (int y = 1; y < kSize - 1; ++y)
        for (int z = 1; z < kSize - 1; ++z) {
          if (cells(x, y, z) == C::Air) continue;
          open_faces += (cells(x - 1, y, z) == C::Air) + (cells(x + 1, y, z) == C::Air) +
                        (cells(x, y - 1, z) == C::Air) + (cells(x, y + 1, z) == C::Air) +
                        (cells(x, y, z - 1) == C::Air) + (cells(x, y, z + 1) == C::Air);
        }
    benchmark::DoNotOptimize(open_faces);
  }
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

void BM_MeshLayer(benchmark::State& state) {
  const CellGrid& cells = world();
  const int layer = static_cast<int>(state.range(0));
  state.SetLabel(kLayerNames[layer]);
  std::size_t vertices = 0, entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh::terrain::TerrainMeshGenerator generator{{}, processor(layer)};
    state.ResumeTiming();
    vertices = mesh_layer(generator, cells);
    entries = generator.meshes.size();
    state.PauseTiming();
    generator = {};
    state.ResumeTiming();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["voxel_meshes"] = static_cast<double>(entries);
}
BENCHMARK(BM_MeshLayer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_MeshAllLayers(benchmark::State& state) {
  const CellGrid& cells = world();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<mesh::terrain::TerrainMeshGenerator> layers;
    for (int l = 0; l < 4; ++l) layers.push_back({{}, processor(l)});
    state.ResumeTiming();
    for (auto& layer : layers) benchmark::DoNotOptimize(mesh_layer(layer, cells));
    state.PauseTiming();
    layers.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MeshAllLayers)->Unit(benchmark::kMillisecond);

// One edit on the walkway deck over a beam crossing, and its undo: each recalculates the four
// layers in the edit's box and merges the chunks the registry flags as the game does, from each
// chunk's previous merge (its picking mesh there) and where each voxel lies in it.
void BM_EditAndRemesh(benchmark::State& state) {
  CellGrid cells = world();
  struct Merged {
    mesh::terrain::MergeIndex index;
    mesh::DefaultGeometry mesh;
  };
  constexpr int kChunks = kSize / 16;
  std::vector<mesh::terrain::TerrainMeshGenerator> layers;
  std::vector<std::vector<Merged>> merged(4, std::vector<Merged>(kChunks * kChunks));
  for (int l = 0; l < 4; ++l) {
    layers.push_back({{}, processor(l)});
    layers.back().recalculate(cells, {0, 0, 0}, kWorld);
    for (int cx = 0; cx < kChunks; ++cx)
      for (int cz = 0; cz < kChunks; ++cz) {
        const auto box = game::objects::chunk_box(cx, cz, kWorld);
        Merged& m = merged[l][cx * kChunks + cz];
        m.mesh = layers.back().merge(box.min, box.max, m.index);
      }
  }
  game::system::chunked_update::UpdateRegistry registry(kWorld);
  (void)registry.take_dirty();
  registry.drain_chunks(0, [](int, int) {});
  const glm::ivec3 p{40, 59, 48};  // a beam under the deck, inside one chunk
  const C kinds[2] = {C::Concrete, cells(p.x, p.y, p.z)};
  std::size_t edits = 0, chunks = 0;
  for (auto _ : state) {
    cells(p.x, p.y, p.z) = kinds[edits++ % 2];
    registry.mark_dirty(p);
    for (const auto& box : registry.take_dirty())
      for (auto& layer : layers) layer.recalculate(cells, box.min, box.max);
    registry.drain_chunks(0, [&](int cx, int cz) {
      ++chunks;
      const auto box = game::objects::chunk_box(cx, cz, kWorld);
      for (int l = 0; l < 4; ++l) {
        Merged& m = merged[l][cx * kChunks + cz];
        m.mesh = layers[l].remerge(m.mesh, m.index, box.min, box.max);
        benchmark::DoNotOptimize(m.mesh.vertices.data());
      }
    });
  }
  state.counters["chunks_per_edit"] = static_cast<double>(chunks) / static_cast<double>(edits);
}
BENCHMARK(BM_EditAndRemesh)->Unit(benchmark::kMicrosecond);

// Each layer's heap use while it meshes the whole world and what its store keeps, per voxel it
// draws and, for soil, per soil voxel of the world.
void BM_LayerMemory(benchmark::State& state) {
  const CellGrid& cells = world();
  const int layer = static_cast<int>(state.range(0));
  state.SetLabel(kLayerNames[layer]);
  std::size_t peak = 0, kept = 0, entries = 0, store = 0;
  for (auto _ : state) {
    mesh::terrain::TerrainMeshGenerator generator{{}, processor(layer)};
    // Blocks freed while counting but allocated before would make the count go below zero, so
    // the generator is dropped before counting stops and only its own blocks are seen.
    g_live.store(0);
    g_peak.store(0);
    g_counting.store(true);
    generator.recalculate(cells, {0, 0, 0}, kWorld);
    peak = g_peak.load();
    kept = g_live.load();
    entries = generator.meshes.size();
    store = generator.meshes.memory_bytes();
    generator.meshes.clear();
    g_counting.store(false);
  }
  std::size_t soil = 0;
  for (const C c : cells.data()) soil += c == C::Soil;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["kept_MiB"] = static_cast<double>(kept) / (1024.0 * 1024.0);
  state.counters["store_MiB"] = static_cast<double>(store) / (1024.0 * 1024.0);
  state.counters["voxel_meshes"] = static_cast<double>(entries);
  state.counters["bytes_per_drawn_voxel"] = static_cast<double>(kept) / static_cast<double>(std::max<std::size_t>(entries, 1));
  if (layer == 1) state.counters["bytes_per_soil_voxel"] = static_cast<double>(kept) / static_cast<double>(soil);
}
BENCHMARK(BM_LayerMemory)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
