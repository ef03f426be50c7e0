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

DefaultGeometry VoxelMesh::geometry() const {
  DefaultGeometry out;
  out.vertices.assign(vertices.begin(), vertices.end());
  out.indices.assign(indices.begin(), indices.end());
  return out;
}

void append(DefaultGeometry& mesh, const VoxelMesh& source) {
  base::check(mesh.vertices.size() + source.vertices.size() <= UINT32_MAX, "appended mesh outgrows u32 indices");
  const auto b = static_cast<std::uint32_t>(mesh.vertices.size());
  reserve_more(mesh.vertices, source.vertices.size());
  reserve_more(mesh.indices, source.indices.size());
  mesh.vertices.insert(mesh.vertices.end(), source.vertices.begin(), source.vertices.end());
  const std::size_t first = mesh.indices.size();
  mesh.indices.resize(first + source.indices.size());
  std::uint32_t* to = mesh.indices.data() + first;
  for (std::size_t i = 0; i < source.indices.size(); ++i) to[i] = source.indices[i] + b;
}

namespace {

bool before(const VoxelMeshes::Entry& e, const Voxel& v) { return VoxelOrder{}(e.voxel, v); }

bool inside(Voxel v, Voxel min, Voxel max) {
  return v.x >= min.x && v.x < max.x && v.y >= min.y && v.y < max.y && v.z >= min.z && v.z < max.z;
}

// Dropped parts may grow to this share of a column's live parts before it is compacted.
constexpr std::size_t kDeadShare = 4;

}  // namespace

std::vector<VoxelMeshes::Entry>::const_iterator VoxelMeshes::Column::lower_bound(Voxel v) const {
  return std::lower_bound(entries.begin(), entries.end(), v, before);
}

VoxelMeshes::Entry VoxelMeshes::Column::add(Voxel v, const DefaultGeometry& mesh) {
  base::check(vertices.size() + mesh.vertices.size() <= UINT32_MAX && indices.size() + mesh.indices.size() <= UINT32_MAX,
              "a column's voxel meshes outgrow u32 offsets");
  const Entry e{v, static_cast<std::uint32_t>(vertices.size()), static_cast<std::uint32_t>(mesh.vertices.size()),
                static_cast<std::uint32_t>(indices.size()), static_cast<std::uint32_t>(mesh.indices.size())};
  vertices.insert(vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
  indices.insert(indices.end(), mesh.indices.begin(), mesh.indices.end());
  return e;
}

void VoxelMeshes::Column::replace(Voxel min, Voxel max, std::span<const Entry> fresh) {
  // Only entries between the box's first and last voxel can lie inside it.
  const auto first = static_cast<std::size_t>(lower_bound(min) - entries.begin());
  const auto last = static_cast<std::size_t>(lower_bound(max - 1) - entries.begin());
  const std::size_t end = last < entries.size() && entries[last].voxel == max - 1 ? last + 1 : last;
  std::vector<Entry> middle;
  middle.reserve(end - first + fresh.size());
  std::size_t k = 0;
  for (std::size_t i = first; i < end; ++i) {
    const Entry& e = entries[i];
    if (inside(e.voxel, min, max)) {
      dead_vertices += e.vertex_count;
      dead_indices += e.index_count;
      continue;
    }
    while (k < fresh.size() && VoxelOrder{}(fresh[k].voxel, e.voxel)) middle.push_back(fresh[k++]);
    middle.push_back(e);
  }
  middle.insert(middle.end(), fresh.begin() + static_cast<std::ptrdiff_t>(k), fresh.end());
  if (middle.size() == end - first) {
    std::copy(middle.begin(), middle.end(), entries.begin() + static_cast<std::ptrdiff_t>(first));
  } else {
    const auto at = entries.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = entries.erase(at, entries.begin() + static_cast<std::ptrdiff_t>(end));
    entries.insert(to, middle.begin(), middle.end());
  }
  const std::size_t live_vertices = vertices.size() - dead_vertices;
  const std::size_t live_indices = indices.size() - dead_indices;
  if (dead_vertices * kDeadShare > live_vertices + 1024 || dead_indices * kDeadShare > live_indices + 1024 ||
      vertices.capacity() > live_vertices + live_vertices / 4 + 1024 ||
      indices.capacity() > live_indices + live_indices / 4 + 1024)
    compact();
}

void VoxelMeshes::Column::compact() {
  std::size_t live_vertices = 0, live_indices = 0;
  for (const Entry& e : entries) {
    live_vertices += e.vertex_count;
    live_indices += e.index_count;
  }
  std::vector<vertex::DefaultVertex> kept_vertices;
  std::vector<std::uint32_t> kept_indices;
  kept_vertices.reserve(live_vertices + live_vertices / 8);
  kept_indices.reserve(live_indices + live_indices / 8);
  for (Entry& e : entries) {
    const VoxelMesh m = mesh(e);
    e.first_vertex = static_cast<std::uint32_t>(kept_vertices.size());
    e.first_index = static_cast<std::uint32_t>(kept_indices.size());
    kept_vertices.insert(kept_vertices.end(), m.vertices.begin(), m.vertices.end());
    kept_indices.insert(kept_indices.end(), m.indices.begin(), m.indices.end());
  }
  vertices = std::move(kept_vertices);
  indices = std::move(kept_indices);
  dead_vertices = dead_indices = 0;
  if (entries.capacity() > entries.size() + entries.size() / 4 + 16) entries.shrink_to_fit();
}

std::size_t VoxelMeshes::size() const {
  std::size_t n = 0;
  for (const auto& [key, column] : columns_) n += column.entries.size();
  return n;
}

const VoxelMeshes::Column* VoxelMeshes::find_column(Voxel v) const {
  const auto it = columns_.find(column_key(v));
  return it != columns_.end() ? &it->second : nullptr;
}

bool VoxelMeshes::contains(Voxel v) const {
  const Column* column = find_column(v);
  if (column == nullptr) return false;
  const auto it = column->lower_bound(v);
  return it != column->entries.end() && it->voxel == v;
}

VoxelMesh VoxelMeshes::at(Voxel v) const {
  const Column* column = find_column(v);
  const bool found = column != nullptr && column->lower_bound(v) != column->entries.end() &&
                     column->lower_bound(v)->voxel == v;
  base::check(found, "no voxel mesh stored at the voxel asked for");
  return column->mesh(*column->lower_bound(v));
}

void VoxelMeshes::insert(Voxel v, const DefaultGeometry& mesh) {
  Column& c = column(v);
  if (mesh.vertices.empty() && mesh.indices.empty()) {
    c.replace(v, v + 1, {});
    return;
  }
  const Entry e = c.add(v, mesh);
  c.replace(v, v + 1, std::span<const Entry>(&e, 1));
}

std::size_t VoxelMeshes::memory_bytes() const {
  // A map node: three links and a colour word besides its key and column.
  std::size_t n = 0;
  for (const auto& [key, c] : columns_)
    n += 4 * sizeof(void*) + sizeof(key) + sizeof(c) + c.entries.capacity() * sizeof(Entry) +
         c.vertices.capacity() * sizeof(vertex::DefaultVertex) + c.indices.capacity() * sizeof(std::uint32_t);
  return n;
}

namespace {

// Recomputes the part [min, max) of one column (the box already clipped to it) into `column`.
void recalculate_column(const TerrainProcessor& processor, VoxelMeshes::Column& column, const CellGrid& cells,
                        Voxel min, Voxel max) {
  std::vector<VoxelMeshes::Entry> fresh;
  for (int x = min.x; x < max.x; ++x)
    for (int y = min.y; y < max.y; ++y)
      for (int z = min.z; z < max.z; ++z) {
        const Voxel v{x, y, z};
        const std::optional<DefaultGeometry> mesh = processor.do_voxel(cells, v);
        if (mesh && (!mesh->vertices.empty() || !mesh->indices.empty())) fresh.push_back(column.add(v, *mesh));
      }
  column.replace(min, max, fresh);
}

// The first coordinate of the column after the one holding c, held at the top of int.
int next_column_start(int c) {
  const std::int64_t next = (std::int64_t{c >> 4} + 1) * kColumnWidth;
  return static_cast<int>(std::min<std::int64_t>(next, std::numeric_limits<int>::max()));
}

// Boxes of at least this many voxels are recomputed with their columns in parallel.
constexpr std::int64_t kParallelVoxels = 1 << 15;

}  // namespace

void TerrainProcessor::recalculate(VoxelMeshes& meshes, const CellGrid& cells, Voxel min, Voxel max) const {
  if (min.x >= max.x || min.y >= max.y || min.z >= max.z) return;
  // The box's part in each column it reaches, each column created before any is filled.
  struct Part {
    VoxelMeshes::Column* column;
    Voxel min, max;
  };
  std::vector<Part> parts;
  for (int x0 = min.x; x0 < max.x;) {
    const int x1 = std::min(next_column_start(x0), max.x);
    for (int z0 = min.z; z0 < max.z;) {
      const int z1 = std::min(next_column_start(z0), max.z);
      parts.push_back({&meshes.column({x0, min.y, z0}), {x0, min.y, z0}, {x1, max.y, z1}});
      z0 = z1;
    }
    x0 = x1;
  }
  // Each column is filled by one task; do_voxel only reads, so the result is the same on any
  // number of threads.
  const std::int64_t volume = std::int64_t{max.x - min.x} * (max.y - min.y) * (max.z - min.z);
  const auto run = [&](const Part& p) { recalculate_column(*this, *p.column, cells, p.min, p.max); };
  if (volume < kParallelVoxels || parts.size() < 2) {
    for (const Part& p : parts) run(p);
    return;
  }
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) { run(parts[i]); });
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
  // whose entry order is already the merge's order. Columns are few, so all are looked at.
  const VoxelMeshes::ColumnKey lo = VoxelMeshes::column_key(min);
  const VoxelMeshes::ColumnKey hi = VoxelMeshes::column_key(max - 1);
  struct Found {
    const VoxelMeshes::Column* column;
    const VoxelMeshes::Entry* entry;
  };
  std::vector<Found> found;
  std::size_t vertices = 0, indices = 0;
  int columns = 0;
  for (const auto& [key, column] : meshes.columns()) {
    if (key.first < lo.first || key.first > hi.first || key.second < lo.second || key.second > hi.second) continue;
    const std::size_t before = found.size();
    for (auto it = column.lower_bound(min); it != column.entries.end() && it->voxel.x < max.x; ++it) {
      const Voxel& v = it->voxel;
      if (v.y < min.y || v.y >= max.y || v.z < min.z || v.z >= max.z) continue;
      found.push_back({&column, &*it});
      vertices += it->vertex_count;
      indices += it->index_count;
    }
    if (found.size() > before) ++columns;
  }
  if (columns > 1)
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return VoxelOrder{}(a.entry->voxel, b.entry->voxel); });
  // Counted first, so that the merged lists are allocated once.
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  if (index != nullptr) index->entries.reserve(found.size());
  for (const Found& f : found) {
    if (index != nullptr)
      index->entries.push_back({f.entry->voxel, index_base(merged), static_cast<std::uint32_t>(merged.indices.size())});
    append(merged, f.column->mesh(*f.entry));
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
    VoxelMesh fresh;                           // or a mesh from the store (when first == last)
    Voxel voxel;
  };
  std::vector<Step> plan;
  const std::vector<MergeIndex::Entry>& old = index.entries;
  const auto old_before = [](const MergeIndex::Entry& e, const Voxel& v) { return VoxelOrder{}(e.voxel, v); };
  std::size_t vertices = previous.vertices.size(), indices = previous.indices.size(), entries = old.size();
  const auto old_vertex = [&](std::size_t k) { return k < old.size() ? old[k].first_vertex : index.vertex_count; };
  const auto old_index = [&](std::size_t k) { return k < old.size() ? old[k].first_index : index.index_count; };
  std::size_t k = 0;
  for (int x = lo.x; x < hi.x; ++x)
    for (int y = lo.y; y < hi.y; ++y) {
      const auto first = static_cast<std::size_t>(
          std::lower_bound(old.begin() + static_cast<std::ptrdiff_t>(k), old.end(), Voxel{x, y, lo.z}, old_before) -
          old.begin());
      if (first > k) plan.push_back({k, first, {}, {}});
      k = static_cast<std::size_t>(
          std::lower_bound(old.begin() + static_cast<std::ptrdiff_t>(first), old.end(), Voxel{x, y, hi.z}, old_before) -
          old.begin());
      vertices -= old_vertex(k) - old_vertex(first);
      indices -= old_index(k) - old_index(first);
      entries -= k - first;
      for (int z0 = lo.z; z0 < hi.z;) {
        const int z1 = std::min(next_column_start(z0), hi.z);
        if (const VoxelMeshes::Column* column = meshes.find_column({x, y, z0}))
          for (auto it = column->lower_bound({x, y, z0}); it != column->entries.end() && it->voxel.x == x &&
                                                          it->voxel.y == y && it->voxel.z < z1;
               ++it) {
            plan.push_back({0, 0, column->mesh(*it), it->voxel});
            vertices += it->vertex_count;
            indices += it->index_count;
            ++entries;
          }
        z0 = z1;
      }
    }
  if (k < old.size()) plan.push_back({k, old.size(), {}, {}});

  base::check(vertices <= UINT32_MAX, "merged mesh outgrows u32 indices");
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  std::vector<MergeIndex::Entry> next;
  next.reserve(entries);
  for (const Step& step : plan) {
    if (step.first == step.last) {
      next.push_back({step.voxel, index_base(merged), static_cast<std::uint32_t>(merged.indices.size())});
      append(merged, step.fresh);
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
