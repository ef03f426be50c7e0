#include "game/terrain_capacity.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <glm/vector_relational.hpp>

#include "game/game.hpp"
#include "mesh/vertex.hpp"

namespace game::terrain_capacity {

namespace {

using base::terrain_cell::TerrainCell;
using mesh::terrain::MeshSize;
using mesh::terrain::TerrainProcessor;
using Cells = base::Array3<TerrainCell>;

glm::ivec3 size_of(const Cells& cells) {
  return {static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz())};
}

bool fits(const Bytes& need, const Bytes& room) { return need.vertex <= room.vertex && need.index <= room.index; }

// Whole megabytes (10^6 bytes, as the renderer's statistics count them): a need rounded up, a
// room rounded down, so that a refusal never reads as "needs 900 MB, holds 900 MB".
std::uint64_t megabytes_up(std::uint64_t bytes) { return (bytes + 999'999) / 1'000'000; }
std::uint64_t megabytes_down(std::uint64_t bytes) { return bytes / 1'000'000; }

// "N MB of vertex buffer and M MB of index buffer", the need's figures.
std::string need_text(const Bytes& need) {
  return std::to_string(megabytes_up(need.vertex)) + " MB of vertex buffer and " +
         std::to_string(megabytes_up(need.index)) + " MB of index buffer";
}

std::string room_text(const Bytes& room) {
  return std::to_string(megabytes_down(room.vertex)) + " MB and " + std::to_string(megabytes_down(room.index)) +
         " MB";
}

// What the processors draw at the voxels of `at`, read from `cells`.
MeshSize size_at(const Cells& cells, std::span<const glm::ivec3> at,
                 std::span<const TerrainProcessor* const> processors) {
  MeshSize sum;
  for (const glm::ivec3& v : at) {
    const TerrainCell kind = cells(static_cast<std::size_t>(v.x), static_cast<std::size_t>(v.y),
                                   static_cast<std::size_t>(v.z));
    std::optional<mesh::terrain::Neighbourhood> n;
    for (const TerrainProcessor* p : processors) {
      if (!p->draws_kind(kind)) continue;
      if (!n) n = mesh::terrain::Neighbourhood::of(cells, v);
      sum += p->size(*n);
    }
  }
  return sum;
}

}  // namespace

Bytes bytes_of(const MeshSize& size) {
  return {size.vertices * sizeof(mesh::vertex::DefaultVertex), size.indices * sizeof(std::uint32_t)};
}

Bytes terrain_room(const render::MeshBufferCapacity& capacity) {
  return {capacity.vertex_bytes - capacity.vertex_bytes / 10, capacity.index_bytes - capacity.index_bytes / 10};
}

MeshSize world_size(const Cells& cells, std::span<const TerrainProcessor* const> processors) {
  // The chunk boxes together cover the grid less its outermost layer of voxels.
  const glm::ivec3 size = size_of(cells);
  MeshSize sum;
  for (const TerrainProcessor* p : processors) sum += p->measure(cells, glm::ivec3(1), size - 1);
  return sum;
}

std::expected<void, std::string> check_world(const Cells& cells, const Bytes& room) {
  const auto owned = objects::layer_processors();
  std::vector<const TerrainProcessor*> processors;
  for (const auto& p : owned) processors.push_back(p.get());
  const Bytes need = bytes_of(world_size(cells, processors));
  if (fits(need, room)) return {};
  return std::unexpected("the terrain is too large to draw: it needs " + need_text(need) +
                         ", and the renderer holds " + room_text(room) + " for terrain");
}

MeshSize drawn_size(const objects::Terrain& layers) {
  MeshSize sum;
  for (const objects::TerrainLayer& layer : layers)
    for (const mesh::terrain::MergeIndex& index : layer.merge_indices)
      if (index.valid) sum += {index.vertex_count, index.index_count};
  return sum;
}

std::expected<void, std::string> check_build(Game& game, std::span<const glm::ivec3> voxels, TerrainCell kind) {
  Cells& cells = game.terrain_data.material;
  const glm::ivec3 size = size_of(cells);
  // The voxels whose meshes the change can alter: the changed ones and their neighbours, inside
  // the chunk boxes, each once.
  std::vector<glm::ivec3> around;
  around.reserve(voxels.size() * 27);
  for (const glm::ivec3& v : voxels)
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const glm::ivec3 a = v + glm::ivec3(dx, dy, dz);
          if (glm::all(glm::greaterThanEqual(a, glm::ivec3(1))) && glm::all(glm::lessThan(a, size - 1)))
            around.push_back(a);
        }
  std::sort(around.begin(), around.end(), mesh::terrain::VoxelOrder{});
  around.erase(std::unique(around.begin(), around.end()), around.end());

  std::vector<const TerrainProcessor*> processors;
  for (const objects::TerrainLayer& layer : game.cache.terrain) processors.push_back(layer.generator.processor.get());
  const MeshSize before = size_at(cells, around, processors);
  // The change is made for the count and undone at once.
  std::vector<std::pair<glm::ivec3, TerrainCell>> kept;
  for (const glm::ivec3& v : voxels)
    if (TerrainCell* c = cells.get(v)) {
      kept.emplace_back(v, *c);
      *c = kind;
    }
  const MeshSize after = size_at(cells, around, processors);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) cells(static_cast<std::size_t>(it->first.x),
                                                               static_cast<std::size_t>(it->first.y),
                                                               static_cast<std::size_t>(it->first.z)) = it->second;
  if (after.vertices <= before.vertices && after.indices <= before.indices) return {};

  // The drawn meshes may lag the cells by the edits of this frame; the count never goes below 0.
  const MeshSize drawn = drawn_size(game.cache.terrain);
  const auto change = [](std::uint64_t now, std::uint64_t from, std::uint64_t to) {
    return now - std::min(now, from) + to;
  };
  const Bytes need = bytes_of({change(drawn.vertices, before.vertices, after.vertices),
                               change(drawn.indices, before.indices, after.indices)});
  if (fits(need, game.terrain_room)) return {};
  return std::unexpected("Cannot build: the terrain would need " + need_text(need) + ", and the renderer holds " +
                         room_text(game.terrain_room) + " for terrain");
}

}  // namespace game::terrain_capacity
