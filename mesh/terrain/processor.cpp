#include "mesh/terrain/processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <glm/common.hpp>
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

namespace {

// The number of recalculated boxes the generator remembers for remerge; a frame edits a few.
constexpr std::size_t kRememberedEdits = 64;

bool box_empty(Voxel min, Voxel max) { return min.x >= max.x || min.y >= max.y || min.z >= max.z; }

}  // namespace

void TerrainMeshGenerator::recalculate(const CellGrid& cells, Voxel min, Voxel max) {
  processor->recalculate(meshes, cells, min, max);
  if (box_empty(min, max)) return;
  if (edits_.size() == kRememberedEdits) {
    // The older half goes at once, so that dropping costs little per edit.
    const auto keep = edits_.begin() + static_cast<std::ptrdiff_t>(kRememberedEdits / 2);
    dropped_through_ = (keep - 1)->number;
    edits_.erase(edits_.begin(), keep);
  }
  edits_.push_back({++edit_count_, min, max});
}

DefaultGeometry TerrainMeshGenerator::merge(Voxel min, Voxel max) const { return merge_boxes(min, max, nullptr); }

DefaultGeometry TerrainMeshGenerator::merge(Voxel min, Voxel max, MergeIndex& index) const {
  return merge_boxes(min, max, &index);
}

DefaultGeometry TerrainMeshGenerator::merge_boxes(Voxel min, Voxel max, MergeIndex* index) const {
  DefaultGeometry merged;
  if (index != nullptr) {
    index->entries.clear();
    index->min = min;
    index->max = max;
    index->vertex_count = index->index_count = 0;
    index->edits = edit_count_;
    index->valid = true;
  }
  if (box_empty(min, max)) return merged;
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
  if (index != nullptr) index->entries.reserve(found.size());
  for (const VoxelMeshes::value_type* m : found) {
    if (index != nullptr)
      index->entries.push_back({m->first, index_base(merged), static_cast<std::uint32_t>(merged.indices.size())});
    append(merged, m->second);
  }
  if (index != nullptr) {
    index->vertex_count = merged.vertices.size();
    index->index_count = merged.indices.size();
  }
  return merged;
}

DefaultGeometry TerrainMeshGenerator::remerge(const DefaultGeometry& previous, MergeIndex& index, Voxel min,
                                              Voxel max) const {
  if (!index.valid || index.min != min || index.max != max || index.edits < dropped_through_ ||
      index.vertex_count != previous.vertices.size() || index.index_count != previous.indices.size() ||
      box_empty(min, max))
    return merge(min, max, index);
  // The part of the box the edits since the last merge reached, as one box around them all.
  Voxel lo = max, hi = min;
  for (const Edit& e : edits_) {
    if (e.number <= index.edits) continue;
    const Voxel a = glm::max(e.min, min), b = glm::min(e.max, max);
    if (box_empty(a, b)) continue;
    lo = glm::min(lo, a);
    hi = glm::max(hi, b);
  }
  index.edits = edit_count_;
  DefaultGeometry merged;
  if (box_empty(lo, hi)) {
    merged.vertices = previous.vertices;
    merged.indices = previous.indices;
    return merged;
  }
  // Past a quarter of the box, walking the store is about as quick as the copying.
  const auto volume = [](Voxel a, Voxel b) {
    return std::int64_t{b.x - a.x} * std::int64_t{b.y - a.y} * std::int64_t{b.z - a.z};
  };
  if (volume(lo, hi) * 4 > volume(min, max)) return merge(min, max, index);

  // The plan: runs of old entries to copy and fresh meshes from the store, in merge order. Each
  // row (x, y) of the edited part drops the old entries with z inside it and takes the store's.
  struct Step {
    std::size_t first, last;                   // a run of old entries [first, last), or
    const VoxelMeshes::value_type* fresh;      // a mesh from the store
  };
  std::vector<Step> plan;
  const std::vector<MergeIndex::Entry>& old = index.entries;
  const auto before = [](const MergeIndex::Entry& e, const Voxel& v) { return VoxelOrder{}(e.voxel, v); };
  std::size_t vertices = previous.vertices.size(), indices = previous.indices.size(), entries = old.size();
  const auto old_vertex = [&](std::size_t k) { return k < old.size() ? old[k].first_vertex : index.vertex_count; };
  const auto old_index = [&](std::size_t k) { return k < old.size() ? old[k].first_index : index.index_count; };
  std::size_t k = 0;
  for (int x = lo.x; x < hi.x; ++x)
    for (int y = lo.y; y < hi.y; ++y) {
      const auto first = static_cast<std::size_t>(
          std::lower_bound(old.begin() + static_cast<std::ptrdiff_t>(k), old.end(), Voxel{x, y, lo.z}, before) -
          old.begin());
      if (first > k) plan.push_back({k, first, nullptr});
      k = static_cast<std::size_t>(
          std::lower_bound(old.begin() + static_cast<std::ptrdiff_t>(first), old.end(), Voxel{x, y, hi.z}, before) -
          old.begin());
      vertices -= old_vertex(k) - old_vertex(first);
      indices -= old_index(k) - old_index(first);
      entries -= k - first;
      for (int z0 = lo.z; z0 < hi.z;) {
        const int z1 = std::min(next_column_z(z0), hi.z);
        if (const VoxelMeshes::Column* column = meshes.find_column({x, y, z0}))
          for (auto it = column->lower_bound({x, y, z0}); it != column->end() && it->first.x == x &&
                                                          it->first.y == y && it->first.z < z1;
               ++it) {
            plan.push_back({0, 0, &*it});
            vertices += it->second.vertices.size();
            indices += it->second.indices.size();
            ++entries;
          }
        z0 = z1;
      }
    }
  if (k < old.size()) plan.push_back({k, old.size(), nullptr});

  base::check(vertices <= UINT32_MAX, "merged mesh outgrows u32 indices");
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  std::vector<MergeIndex::Entry> next;
  next.reserve(entries);
  for (const Step& step : plan) {
    if (step.fresh != nullptr) {
      next.push_back({step.fresh->first, index_base(merged), static_cast<std::uint32_t>(merged.indices.size())});
      append(merged, step.fresh->second);
      continue;
    }
    // A run moves as a whole: its vertices unchanged, its indices and entries shifted by where
    // it now starts (wrapping arithmetic gives the difference either way).
    const std::uint32_t v0 = old[step.first].first_vertex, i0 = old[step.first].first_index;
    const std::size_t v1 = old_vertex(step.last), i1 = old_index(step.last);
    const std::uint32_t dv = index_base(merged) - v0;
    const std::uint32_t di = static_cast<std::uint32_t>(merged.indices.size()) - i0;
    merged.vertices.insert(merged.vertices.end(), previous.vertices.begin() + v0, previous.vertices.begin() + static_cast<std::ptrdiff_t>(v1));
    const std::size_t at = merged.indices.size();
    merged.indices.resize(at + (i1 - i0));
    const std::uint32_t* from = previous.indices.data() + i0;
    std::uint32_t* to = merged.indices.data() + at;
    for (std::size_t i = 0; i < i1 - i0; ++i) to[i] = from[i] + dv;
    for (std::size_t e = step.first; e < step.last; ++e)
      next.push_back({old[e].voxel, old[e].first_vertex + dv, old[e].first_index + di});
  }
  index.entries = std::move(next);
  index.vertex_count = merged.vertices.size();
  index.index_count = merged.indices.size();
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
