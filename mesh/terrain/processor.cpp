#include "mesh/terrain/processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <tbb/parallel_for.h>

#include "base/fatal.hpp"

namespace mesh::terrain {

std::size_t VoxelMeshes::size() const {
  std::size_t n = 0;
  for (const auto& [key, column] : columns_) n += column.size();
  return n;
}

const VoxelMeshes::Column* VoxelMeshes::find_column(Voxel v) const {
  const auto it = columns_.find(column_key(v));
  return it != columns_.end() ? &it->second : nullptr;
}

bool VoxelMeshes::contains(Voxel v) const {
  const Column* column = find_column(v);
  return column != nullptr && column->contains(v);
}

const DefaultGeometry& VoxelMeshes::at(Voxel v) const {
  const Column* column = find_column(v);
  const auto it = column != nullptr ? column->find(v) : Column::const_iterator{};
  base::check(column != nullptr && it != column->end(), "no voxel mesh stored at the voxel asked for");
  return it->second;
}

namespace {

// The first z of the column after the one holding z, held at the top of int.
int next_column_z(int z) {
  const std::int64_t next = (std::int64_t{z >> 4} + 1) * kColumnWidth;
  return static_cast<int>(std::min<std::int64_t>(next, std::numeric_limits<int>::max()));
}

// Recomputes the box row by row into `meshes`. Each row's part in one column follows that
// column's key order, so one search per part places every insert and erase.
void recalculate_rows(const TerrainProcessor& processor, VoxelMeshes& meshes, const CellGrid& cells, Voxel min,
                      Voxel max) {
  for (int x = min.x; x < max.x; ++x)
    for (int y = min.y; y < max.y; ++y)
      for (int z0 = min.z; z0 < max.z;) {
        const int z1 = std::min(next_column_z(z0), max.z);
        VoxelMeshes::Column& column = meshes.column({x, y, z0});
        auto it = column.lower_bound({x, y, z0});
        for (int z = z0; z < z1; ++z) {
          const Voxel v{x, y, z};
          const bool stored = it != column.end() && it->first == v;
          std::optional<DefaultGeometry> mesh = processor.do_voxel(cells, v);
          if (mesh && (!mesh->vertices.empty() || !mesh->indices.empty())) {
            if (stored) {
              it->second = std::move(*mesh);
              ++it;
            } else {
              column.emplace_hint(it, v, std::move(*mesh));
            }
          } else if (stored) {
            it = column.erase(it);
          }
        }
        z0 = z1;
      }
}

// Boxes of at least this many voxels are recomputed in parallel slabs along x.
constexpr std::int64_t kParallelVoxels = 1 << 15;

}  // namespace

void TerrainProcessor::recalculate(VoxelMeshes& meshes, const CellGrid& cells, Voxel min, Voxel max) const {
  if (min.x >= max.x || min.y >= max.y || min.z >= max.z) return;
  const std::int64_t volume = std::int64_t{max.x - min.x} * (max.y - min.y) * (max.z - min.z);
  if (volume < kParallelVoxels || max.x - min.x < 2) {
    recalculate_rows(*this, meshes, cells, min, max);
    return;
  }
  // Each slab of one x fills a store of its own on the thread pool; do_voxel only reads, so the
  // result is the same on any number of threads. The box's old entries go, the slabs' nodes
  // move in.
  std::vector<VoxelMeshes> slabs(static_cast<std::size_t>(max.x - min.x));
  tbb::parallel_for(min.x, max.x, [&](int x) {
    recalculate_rows(*this, slabs[static_cast<std::size_t>(x - min.x)], cells, {x, min.y, min.z}, {x + 1, max.y, max.z});
  });
  for (int x = min.x; x < max.x; ++x)
    for (int z0 = min.z; z0 < max.z;) {
      const int z1 = std::min(next_column_z(z0), max.z);
      VoxelMeshes::Column& column = meshes.column({x, 0, z0});
      for (int y = min.y; y < max.y; ++y) column.erase(column.lower_bound({x, y, z0}), column.lower_bound({x, y, z1}));
      z0 = z1;
    }
  for (VoxelMeshes& slab : slabs)
    for (auto& [key, column] : slab.columns()) meshes.columns()[key].merge(column);
}

DefaultGeometry TerrainMeshGenerator::merge(Voxel min, Voxel max) const {
  DefaultGeometry merged;
  if (min.x >= max.x || min.y >= max.y || min.z >= max.z) return merged;
  // The stored meshes of the box from each column it reaches; a chunk's box reaches one column,
  // whose key order is already the merge's order. Columns are few, so all are looked at.
  const VoxelMeshes::ColumnKey lo = VoxelMeshes::column_key(min);
  const VoxelMeshes::ColumnKey hi = VoxelMeshes::column_key(max - 1);
  std::vector<const VoxelMeshes::value_type*> found;
  std::size_t vertices = 0, indices = 0;
  int columns = 0;
  for (const auto& [key, column] : meshes.columns()) {
    if (key.first < lo.first || key.first > hi.first || key.second < lo.second || key.second > hi.second) continue;
    const std::size_t before = found.size();
    for (auto it = column.lower_bound(min); it != column.end() && it->first.x < max.x; ++it) {
      const Voxel& v = it->first;
      if (v.y < min.y || v.y >= max.y || v.z < min.z || v.z >= max.z) continue;
      found.push_back(&*it);
      vertices += it->second.vertices.size();
      indices += it->second.indices.size();
    }
    if (found.size() > before) ++columns;
  }
  if (columns > 1)
    std::sort(found.begin(), found.end(),
              [](const VoxelMeshes::value_type* a, const VoxelMeshes::value_type* b) { return VoxelOrder{}(a->first, b->first); });
  // Counted first, so that the merged lists are allocated once.
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  for (const VoxelMeshes::value_type* m : found) append(merged, m->second);
  return merged;
}

namespace {

// One coordinate's share of the variation hash.
std::uint32_t scramble(std::int32_t v) {
  // Right shifts of the signed value propagate the sign; products wrap on unsigned integers.
  const auto sar = [](std::uint32_t a, int n) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> n); };
  std::uint32_t a = static_cast<std::uint32_t>(v) * 1025u;
  a ^= sar(a, 6);
  a *= 9u;
  a ^= sar(a, 11);
  a *= 32769u;
  return a;
}

}  // namespace

float voxel_variation(Voxel v) {
  const auto h = static_cast<std::int32_t>(scramble(v.x) ^ scramble(v.y) ^ scramble(v.z));
  // Wrapping absolute value: the smallest i32 stays negative.
  const auto m = h < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(h)) : h;
  return std::fmod(static_cast<float>(m), 64000.0f) / 64000.0f;
}

void add_faces_from_mask(DefaultGeometry& mesh, std::uint32_t mask, Voxel v, std::uint32_t color, glm::vec4 rect) {
  struct Face {
    glm::vec3 normal;
    std::array<glm::ivec3, 4> corners;  // offsets from the voxel's lower corner
    std::array<glm::ivec2, 4> uv;       // 0 is the rectangle's lower edge, 1 its upper one
  };
  static constexpr std::array<Face, 6> kFaces = {{
      {{-1, 0, 0}, {{{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}},
      {{1, 0, 0}, {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}},
      {{0, -1, 0}, {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
      {{0, 1, 0}, {{{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
      {{0, 0, -1}, {{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
      {{0, 0, 1}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
  }};
  for (std::size_t bit = 0; bit < kFaces.size(); ++bit) {
    if ((mask >> bit & 1u) == 0) continue;
    const Face& face = kFaces[bit];
    const std::uint32_t b = index_base(mesh);
    mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b + 2, b + 3, b});
    for (std::size_t k = 0; k < 4; ++k) {
      const glm::ivec3 p = v + face.corners[k];
      vertex::DefaultVertex out;
      out.position = {static_cast<float>(p.x) * kVoxel, static_cast<float>(p.y) * kVoxel,
                      static_cast<float>(p.z) * kVoxel};
      out.normal = face.normal;
      out.uv = {face.uv[k].x != 0 ? rect.x + rect.z : rect.x, face.uv[k].y != 0 ? rect.y + rect.w : rect.y};
      out.color = color;
      out.extra = color;
      mesh.vertices.push_back(out);
    }
  }
}

}  // namespace mesh::terrain
