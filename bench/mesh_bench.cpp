// Building the plant worker's chunked geometry: appending the pieces of many stem segments and
// leaves into per-chunk meshes and turning those into upload-ready pieces, beside a plain copy
// of the same vertex bytes. Target: append and chunk take at most three times the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "mesh/geometry.hpp"
#include "mesh/primitives.hpp"

namespace {

constexpr int kStemSegments = 10000;
constexpr int kLeaves = 10000;
constexpr int kChunksPerSide = 8;  // 8 x 8 chunk columns

struct Piece {
  mesh::ChunkCoord chunk;
  mesh::DefaultGeometry geometry;
};

// A leaf blade of 16 vertices and 14 triangles: a strip of two columns along its length.
mesh::DefaultGeometry leaf_model() {
  mesh::DefaultGeometry leaf;
  for (int row = 0; row < 8; ++row) {
    for (int side = 0; side < 2; ++side) {
      mesh::vertex::DefaultVertex v;
      v.position = {side == 0 ? -0.02f : 0.02f, 0.0f, 0.01f * static_cast<float>(row)};
      v.normal = {0, 1, 0};
      v.uv = {static_cast<float>(side), static_cast<float>(row) / 7.0f};
      v.color = mesh::vertex::kWhite;
      leaf.vertices.push_back(v);
    }
  }
  for (std::uint32_t row = 0; row < 7; ++row) {
    const std::uint32_t b = 2 * row;
    leaf.indices.insert(leaf.indices.end(), {b, b + 1, b + 3, b + 3, b + 2, b});
  }
  return leaf;
}

// The pieces of a garden: stem segments as tubes and leaves as placed model copies, spread
// over the chunks in the order a plant walk would meet them.
const std::vector<Piece>& garden_pieces() {
  static const std::vector<Piece> pieces = [] {
    std::vector<Piece> out;
    const mesh::DefaultGeometry leaf = leaf_model();
    for (int i = 0; i < kStemSegments + kLeaves; ++i) {
      const int plant = i / 200;
      const mesh::ChunkCoord chunk{plant % kChunksPerSide, 0, (plant / kChunksPerSide) % kChunksPerSide};
      const glm::vec3 base(static_cast<float>(chunk.x) * 5.12f, 0.01f * static_cast<float>(i % 200),
                           static_cast<float>(chunk.z) * 5.12f);
      Piece piece{chunk, {}};
      if (i % 2 == 0) {
        mesh::add_cylinder(piece.geometry, base, base + glm::vec3(0.01f, 0.1f, 0.0f), {0, 0, 1});
      } else {
        mesh::add_mesh(piece.geometry, leaf, glm::translate(glm::mat4(1.0f), base), 1.0f, 0xFFFFFFFFu);
      }
      out.push_back(std::move(piece));
    }
    return out;
  }();
  return pieces;
}

std::size_t total_vertices() {
  std::size_t n = 0;
  for (const Piece& p : garden_pieces()) n += p.geometry.vertices.size();
  return n;
}

void BM_AppendAndChunk(benchmark::State& state) {
  const auto& pieces = garden_pieces();
  for (auto _ : state) {
    mesh::ChunkMap<mesh::DefaultGeometry> chunks;
    // Size each chunk's mesh first, then append its pieces.
    std::map<mesh::ChunkCoord, std::pair<std::size_t, std::size_t>, mesh::ChunkOrder> sizes;
    for (const Piece& p : pieces) {
      auto& [vertices, indices] = sizes[p.chunk];
      vertices += p.geometry.vertices.size();
      indices += p.geometry.indices.size();
    }
    std::map<mesh::ChunkCoord, mesh::DefaultGeometry, mesh::ChunkOrder> meshes;
    for (const auto& [chunk, size] : sizes) {
      mesh::DefaultGeometry& m = meshes[chunk];
      m.vertices.reserve(size.first);
      m.indices.reserve(size.second);
    }
    for (const Piece& p : pieces) mesh::append(meshes[p.chunk], p.geometry);
    for (auto& [chunk, m] : meshes) chunks[chunk].emplace_back(std::move(m), 100.0f);
    auto uploadable = mesh::chunked_geometry(std::move(chunks));
    benchmark::DoNotOptimize(uploadable);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_vertices() * 56));
}
BENCHMARK(BM_AppendAndChunk)->Unit(benchmark::kMicrosecond);

// The same appends without sizing the chunk meshes first. Growth copies the vertices again, and
// with glibc's default thresholds the growing blocks go back to the system and fault in afresh
// on every round, which costs far more than the copies themselves.
void BM_AppendAndChunkUnsized(benchmark::State& state) {
  const auto& pieces = garden_pieces();
  for (auto _ : state) {
    std::map<mesh::ChunkCoord, mesh::DefaultGeometry, mesh::ChunkOrder> meshes;
    for (const Piece& p : pieces) mesh::append(meshes[p.chunk], p.geometry);
    mesh::ChunkMap<mesh::DefaultGeometry> chunks;
    for (auto& [chunk, m] : meshes) chunks[chunk].emplace_back(std::move(m), 100.0f);
    auto uploadable = mesh::chunked_geometry(std::move(chunks));
    benchmark::DoNotOptimize(uploadable);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_vertices() * 56));
}
BENCHMARK(BM_AppendAndChunkUnsized)->Unit(benchmark::kMicrosecond);

// Reference: the vertex bytes of the same pieces copied into one buffer allocated beforehand.
void BM_CopyVertexBytes(benchmark::State& state) {
  const auto& pieces = garden_pieces();
  std::vector<unsigned char> target(total_vertices() * 56);
  for (auto _ : state) {
    unsigned char* out = target.data();
    for (const Piece& p : pieces) {
      const std::size_t n = p.geometry.vertices.size() * 56;
      std::memcpy(out, p.geometry.vertices.data(), n);
      out += n;
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(target.size()));
}
BENCHMARK(BM_CopyVertexBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
