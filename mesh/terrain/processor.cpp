#include "mesh/terrain/processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <glm/common.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "base/fatal.hpp"

namespace mesh::terrain {

Neighbourhood Neighbourhood::of(const CellGrid& cells, Voxel v) {
  Neighbourhood n{v, {}};
  int k = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) n.set(k++, cell_at(cells, v + Voxel{dx, dy, dz}));
  return n;
}

TerrainCell cell_at(const Neighbourhood& n, Voxel v) {
  const Voxel d = v - n.centre;
  base::check(d.x >= -1 && d.x <= 1 && d.y >= -1 && d.y <= 1 && d.z >= -1 && d.z <= 1,
              "a terrain processor read a cell beyond the voxel's neighbours");
  return n.kind((d.x + 1) * 9 + (d.y + 1) * 3 + (d.z + 1));
}

namespace {

bool before(const VoxelMeshes::Entry& e, const Voxel& v) { return VoxelOrder{}(e.voxel, v); }

bool inside(Voxel v, Voxel min, Voxel max) {
  return v.x >= min.x && v.x < max.x && v.y >= min.y && v.y < max.y && v.z >= min.z && v.z < max.z;
}

}  // namespace

std::vector<VoxelMeshes::Entry>::const_iterator VoxelMeshes::Column::lower_bound(Voxel v) const {
  return std::lower_bound(entries.begin(), entries.end(), v, before);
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
    if (inside(e.voxel, min, max)) continue;
    while (k < fresh.size() && VoxelOrder{}(fresh[k].voxel, e.voxel)) middle.push_back(fresh[k++]);
    middle.push_back(e);
  }
  middle.insert(middle.end(), fresh.begin() + static_cast<std::ptrdiff_t>(k), fresh.end());
  if (middle.size() == end - first) {
    std::copy(middle.begin(), middle.end(), entries.begin() + static_cast<std::ptrdiff_t>(first));
    return;
  }
  const auto at = entries.begin() + static_cast<std::ptrdiff_t>(first);
  const auto to = entries.erase(at, entries.begin() + static_cast<std::ptrdiff_t>(end));
  entries.insert(to, middle.begin(), middle.end());
  // Room left by a column that lost many entries is given back; the doubling of a growing list
  // is kept, so that an edit does not move the column twice.
  if (entries.capacity() > 2 * entries.size() + 64) entries.shrink_to_fit();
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

const VoxelMeshes::Entry& VoxelMeshes::at(Voxel v) const {
  base::check(contains(v), "no voxel mesh stored at the voxel asked for");
  return *find_column(v)->lower_bound(v);
}

std::size_t VoxelMeshes::memory_bytes() const {
  // A map node: three links and a colour word besides its key and column.
  std::size_t n = 0;
  for (const auto& [key, c] : columns_)
    n += 4 * sizeof(void*) + sizeof(key) + sizeof(c) + c.entries.capacity() * sizeof(Entry);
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
        // The voxel's own kind first; its neighbours only for a kind the processor draws.
        if (!processor.draws_kind(cell_at(cells, v))) continue;
        const Neighbourhood n = Neighbourhood::of(cells, v);
        if (processor.draws(n)) fresh.push_back({v, n.bits});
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

MeshSize TerrainProcessor::size(const Neighbourhood& n) const {
  DefaultGeometry mesh;
  build(n, mesh);
  return size_of(mesh);
}

MeshSize TerrainProcessor::measure(const CellGrid& cells, Voxel min, Voxel max) const {
  if (min.x >= max.x || min.y >= max.y || min.z >= max.z) return {};
  // One x slice at a time; the counts are integers, so the sum is the same in any order.
  const auto slice = [&](int x) {
    MeshSize sum;
    for (int y = min.y; y < max.y; ++y)
      for (int z = min.z; z < max.z; ++z) {
        const Voxel v{x, y, z};
        if (draws_kind(cell_at(cells, v))) sum += size(Neighbourhood::of(cells, v));
      }
    return sum;
  };
  const std::int64_t volume = std::int64_t{max.x - min.x} * (max.y - min.y) * (max.z - min.z);
  if (volume < kParallelVoxels || max.x - min.x < 2) {
    MeshSize sum;
    for (int x = min.x; x < max.x; ++x) sum += slice(x);
    return sum;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<int>(min.x, max.x), MeshSize{},
      [&](const tbb::blocked_range<int>& r, MeshSize sum) {
        for (int x = r.begin(); x < r.end(); ++x) sum += slice(x);
        return sum;
      },
      [](MeshSize a, const MeshSize& b) { return a += b; });
}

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
  // Each column is filled by one task; the processor only reads, so the result is the same on
  // any number of threads.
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

// Meshes built from store entries, appended one after another into one mesh whose indices count
// from its first vertex, with where each voxel's part begins.
struct Built {
  DefaultGeometry mesh;
  std::vector<std::uint32_t> first_vertex;  // per entry, and one past the last
  std::vector<std::uint32_t> first_index;
};

// Builds the meshes of `entries` in order into `out` (cleared first), through `scratch`.
void build_run(const TerrainProcessor& processor, std::span<const VoxelMeshes::Entry* const> entries, Built& out,
               DefaultGeometry& scratch) {
  out.mesh.vertices.clear();
  out.mesh.indices.clear();
  out.first_vertex.clear();
  out.first_index.clear();
  for (const VoxelMeshes::Entry* e : entries) {
    out.first_vertex.push_back(index_base(out.mesh));
    out.first_index.push_back(static_cast<std::uint32_t>(out.mesh.indices.size()));
    processor.build(e->neighbourhood(), scratch);
    append(out.mesh, scratch);
  }
  out.first_vertex.push_back(index_base(out.mesh));
  out.first_index.push_back(static_cast<std::uint32_t>(out.mesh.indices.size()));
}

// Merges of at least this many voxels build their meshes in parallel, in runs of this many.
constexpr std::size_t kParallelRun = 64;

// Appends `built`, the meshes of `entries`, to `merged`, its indices shifted to where it now
// starts, recording each entry in `index` when given.
void append_built(DefaultGeometry& merged, const Built& built, std::span<const VoxelMeshes::Entry* const> entries,
                  std::vector<MergeIndex::Entry>* index) {
  const std::uint32_t b = index_base(merged);
  const auto i0 = static_cast<std::uint32_t>(merged.indices.size());
  if (index != nullptr)
    for (std::size_t k = 0; k < entries.size(); ++k)
      index->push_back({entries[k]->voxel, built.first_vertex[k] + b, built.first_index[k] + i0});
  merged.vertices.insert(merged.vertices.end(), built.mesh.vertices.begin(), built.mesh.vertices.end());
  merged.indices.resize(i0 + built.mesh.indices.size());
  std::uint32_t* to = merged.indices.data() + i0;
  for (std::size_t i = 0; i < built.mesh.indices.size(); ++i) to[i] = built.mesh.indices[i] + b;
}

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

DefaultGeometry TerrainMeshGenerator::mesh(Voxel v) const {
  DefaultGeometry out;
  processor->build(meshes.at(v).neighbourhood(), out);
  return out;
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
  // The entries of the box from each column it reaches; a chunk's box reaches one column, whose
  // entry order is already the merge's order. Columns are few, so all are looked at.
  const VoxelMeshes::ColumnKey lo = VoxelMeshes::column_key(min);
  const VoxelMeshes::ColumnKey hi = VoxelMeshes::column_key(max - 1);
  std::vector<const VoxelMeshes::Entry*> found;
  int columns = 0;
  for (const auto& [key, column] : meshes.columns()) {
    if (key.first < lo.first || key.first > hi.first || key.second < lo.second || key.second > hi.second) continue;
    const std::size_t before = found.size();
    for (auto it = column.lower_bound(min); it != column.entries.end() && it->voxel.x < max.x; ++it) {
      const Voxel& v = it->voxel;
      if (v.y < min.y || v.y >= max.y || v.z < min.z || v.z >= max.z) continue;
      found.push_back(&*it);
    }
    if (found.size() > before) ++columns;
  }
  if (columns > 1)
    std::sort(found.begin(), found.end(), [](const VoxelMeshes::Entry* a, const VoxelMeshes::Entry* b) {
      return VoxelOrder{}(a->voxel, b->voxel);
    });

  // The meshes are built in runs, a large box's runs in parallel, and then put together in order.
  const std::size_t runs = found.size() >= 2 * kParallelRun ? (found.size() + kParallelRun - 1) / kParallelRun : 1;
  std::vector<Built> built(runs);
  const auto run_entries = [&](std::size_t r) {
    const std::size_t first = found.size() * r / runs, last = found.size() * (r + 1) / runs;
    return std::span<const VoxelMeshes::Entry* const>(found.data() + first, last - first);
  };
  if (runs == 1) {
    DefaultGeometry scratch;
    build_run(*processor, run_entries(0), built[0], scratch);
  } else {
    tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t r) {
      DefaultGeometry scratch;
      build_run(*processor, run_entries(r), built[r], scratch);
    });
  }
  std::size_t vertices = 0, indices = 0;
  for (const Built& b : built) {
    vertices += b.mesh.vertices.size();
    indices += b.mesh.indices.size();
  }
  base::check(vertices <= UINT32_MAX, "merged mesh outgrows u32 indices");
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  if (index != nullptr) index->entries.reserve(found.size());
  for (std::size_t r = 0; r < runs; ++r)
    append_built(merged, built[r], run_entries(r), index != nullptr ? &index->entries : nullptr);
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
  // Past a quarter of the box, building every voxel again costs less than the copying saves.
  const auto volume = [](Voxel a, Voxel b) {
    return std::int64_t{b.x - a.x} * std::int64_t{b.y - a.y} * std::int64_t{b.z - a.z};
  };
  if (volume(lo, hi) * 4 > volume(min, max)) return merge(min, max, index);

  // The plan: runs of old entries to copy and fresh meshes built from the store, in merge order.
  // Each row (x, y) of the edited part drops the old entries with z inside it and takes the
  // store's.
  struct Step {
    std::size_t first, last;  // a run of old entries [first, last), or, when first == last,
    std::size_t fresh;        // the store's entries [fresh, last fresh of the row) in `fresh`
    std::size_t fresh_end;
  };
  std::vector<Step> plan;
  std::vector<const VoxelMeshes::Entry*> fresh;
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
      if (first > k) plan.push_back({k, first, 0, 0});
      k = static_cast<std::size_t>(
          std::lower_bound(old.begin() + static_cast<std::ptrdiff_t>(first), old.end(), Voxel{x, y, hi.z}, old_before) -
          old.begin());
      vertices -= old_vertex(k) - old_vertex(first);
      indices -= old_index(k) - old_index(first);
      entries -= k - first;
      const std::size_t row = fresh.size();
      for (int z0 = lo.z; z0 < hi.z;) {
        const int z1 = std::min(next_column_start(z0), hi.z);
        if (const VoxelMeshes::Column* column = meshes.find_column({x, y, z0}))
          for (auto it = column->lower_bound({x, y, z0}); it != column->entries.end() && it->voxel.x == x &&
                                                          it->voxel.y == y && it->voxel.z < z1;
               ++it)
            fresh.push_back(&*it);
        z0 = z1;
      }
      if (fresh.size() > row) plan.push_back({0, 0, row, fresh.size()});
    }
  if (k < old.size()) plan.push_back({k, old.size(), 0, 0});

  // The edited voxels' meshes, built first so that the result is allocated once.
  Built built;
  DefaultGeometry scratch;
  build_run(*processor, fresh, built, scratch);
  vertices += built.mesh.vertices.size();
  indices += built.mesh.indices.size();
  entries += fresh.size();

  base::check(vertices <= UINT32_MAX, "merged mesh outgrows u32 indices");
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  std::vector<MergeIndex::Entry> next;
  next.reserve(entries);
  for (const Step& step : plan) {
    if (step.first == step.last) {
      // The row's fresh meshes lie together in `built`: copied as one run.
      const std::uint32_t b = index_base(merged) - built.first_vertex[step.fresh];
      const auto i0 = static_cast<std::uint32_t>(merged.indices.size());
      const std::uint32_t di = i0 - built.first_index[step.fresh];
      for (std::size_t f = step.fresh; f < step.fresh_end; ++f)
        next.push_back({fresh[f]->voxel, built.first_vertex[f] + b, built.first_index[f] + di});
      merged.vertices.insert(merged.vertices.end(), built.mesh.vertices.begin() + built.first_vertex[step.fresh],
                             built.mesh.vertices.begin() + built.first_vertex[step.fresh_end]);
      const std::size_t count = built.first_index[step.fresh_end] - built.first_index[step.fresh];
      merged.indices.resize(i0 + count);
      const std::uint32_t* from = built.mesh.indices.data() + built.first_index[step.fresh];
      std::uint32_t* to = merged.indices.data() + i0;
      for (std::size_t i = 0; i < count; ++i) to[i] = from[i] + b;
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
