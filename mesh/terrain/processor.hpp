// mesh/terrain/processor.hpp
// The framework of terrain meshing: a processor turns one voxel of the cell grid and its
// neighbours into a small mesh in world coordinates; a layer's generator keeps, per voxel it
// draws, the neighbourhood that mesh is made from, recomputes them in an edited box and merges
// the meshes of a box (a chunk) into one. Also the helpers the processors share: the per-voxel
// texture variation and the face builder of axis-aligned voxel faces. Processors are built once
// and then only read; a generator belongs to its terrain layer on the game thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "mesh/geometry.hpp"

namespace mesh::terrain {

using base::terrain_cell::TerrainCell;
using CellGrid = base::Array3<TerrainCell>;
using Voxel = glm::ivec3;

// The width of a voxel in world units.
inline constexpr float kVoxel = 0.32f;

// The cell at `v`, or Air outside the grid: the world's outermost layer is Air, and a box that
// reaches the border must not make a processor read beyond it.
inline TerrainCell cell_at(const CellGrid& cells, Voxel v) {
  const TerrainCell* c = cells.get(v);
  return c != nullptr ? *c : TerrainCell::Air;
}

// Whether a cell kind bit is set in a mask over the kind values.
constexpr bool in_set(std::uint32_t mask, TerrainCell c) {
  return ((mask >> base::terrain_cell::value(c)) & 1u) != 0;
}

// The kinds towards which a block shows a face and that count as open above a tile: Air, Soil,
// Walkway and the three beams.
inline constexpr std::uint32_t kExposing = base::terrain_cell::kCubeFaceNeighbours;

// Voxels in the order x, then y, then z: the order the processors walk a box in.
struct VoxelOrder {
  bool operator()(const Voxel& a, const Voxel& b) const {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  }
};

// The width along x and z of the columns the voxel meshes are kept in: the game's chunk, so that
// merging a chunk reads only its own column's meshes.
inline constexpr int kColumnWidth = 16;

// The kinds of a voxel and of its 26 neighbours, four bits each: everything a processor reads of
// the grid to mesh the voxel. Cell (dx, dy, dz), each from -1 to 1, is at bit 4 * k of the 108,
// k = (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1). A processor reads it through cell_at as it reads
// the grid, with the voxel's own coordinates.
struct Neighbourhood {
  Voxel centre{0};
  std::array<std::uint32_t, 4> bits{};

  // The cells around `v` in `cells`; Air outside the grid, as cell_at reads them.
  static Neighbourhood of(const CellGrid& cells, Voxel v);

  TerrainCell kind(int k) const {
    return static_cast<TerrainCell>(bits[static_cast<std::size_t>(k) >> 3] >> (4 * (k & 7)) & 15u);
  }
  void set(int k, TerrainCell c) {
    bits[static_cast<std::size_t>(k) >> 3] |= std::uint32_t{base::terrain_cell::value(c)} << (4 * (k & 7));
  }
};

// The cell at `v` of a neighbourhood, which must lie within one voxel of its centre.
TerrainCell cell_at(const Neighbourhood& n, Voxel v);

// What the store keeps of each voxel a layer draws, kept per column of kColumnWidth x
// kColumnWidth voxels over the whole height: one entry per drawn voxel, sorted x, then y, then z,
// holding the voxel's neighbourhood, from which its processor builds the voxel's mesh again
// whenever a merge needs it. A voxel whose mesh is empty has no entry. Iteration goes column by
// column (x column, then z column), each column x, then y, then z.
class VoxelMeshes {
 public:
  struct Entry {
    Voxel voxel{0};
    std::array<std::uint32_t, 4> cells{};  // Neighbourhood::bits
    Neighbourhood neighbourhood() const { return {voxel, cells}; }
  };

  struct Column {
    std::vector<Entry> entries;  // x, then y, then z

    // The first entry at or after `v`.
    std::vector<Entry>::const_iterator lower_bound(Voxel v) const;
    // Replaces the entries inside the box [min, max) by `fresh` (sorted, inside the box).
    void replace(Voxel min, Voxel max, std::span<const Entry> fresh);
  };

  // A column's coordinates: x and z divided by the width, rounded down.
  using ColumnKey = std::pair<int, int>;
  using Columns = std::map<ColumnKey, Column>;

  static constexpr ColumnKey column_key(Voxel v) { return {v.x >> 4, v.z >> 4}; }
  static_assert(kColumnWidth == 16, "column_key divides by shifting");

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void clear() { columns_.clear(); }
  bool contains(Voxel v) const;
  std::size_t count(Voxel v) const { return contains(v) ? 1 : 0; }
  // The entry of `v`; fatal when there is none.
  const Entry& at(Voxel v) const;
  // Keeps `e`, replacing any entry of its voxel.
  void insert(const Entry& e) { column(e.voxel).replace(e.voxel, e.voxel + 1, std::span<const Entry>(&e, 1)); }

  // Calls f(entry) for every entry in iteration order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [key, column] : columns_)
      for (const Entry& e : column.entries) f(e);
  }

  // The bytes the store holds: its lists' capacities and its columns.
  std::size_t memory_bytes() const;

  // The column holding `v`, made empty when missing.
  Column& column(Voxel v) { return columns_[column_key(v)]; }
  // The column holding `v`, or null.
  const Column* find_column(Voxel v) const;
  Columns& columns() { return columns_; }
  const Columns& columns() const { return columns_; }

 private:
  Columns columns_;
};

// The vertex and index counts of a mesh.
struct MeshSize {
  std::uint64_t vertices = 0;
  std::uint64_t indices = 0;

  bool empty() const { return vertices == 0 && indices == 0; }
  MeshSize& operator+=(const MeshSize& o) {
    vertices += o.vertices;
    indices += o.indices;
    return *this;
  }
  bool operator==(const MeshSize&) const = default;
};

// The counts of `mesh`.
inline MeshSize size_of(const DefaultGeometry& mesh) { return {mesh.vertices.size(), mesh.indices.size()}; }

// A meshing processor. do_voxel is const and reads only the grid, so one processor may be shared
// read-only while it meshes.
class TerrainProcessor {
 public:
  TerrainProcessor() = default;
  TerrainProcessor(const TerrainProcessor&) = default;
  TerrainProcessor& operator=(const TerrainProcessor&) = default;
  virtual ~TerrainProcessor() = default;

  // The mesh of voxel `v` in world coordinates, or nothing where this processor draws nothing.
  // Reads the voxel's own kind first and its neighbours only when it draws that kind.
  virtual std::optional<DefaultGeometry> do_voxel(const CellGrid& cells, Voxel v) const = 0;

  // Whether voxels of `kind` can get a mesh at all; the others get none whatever lies around them.
  virtual bool draws_kind(TerrainCell kind) const = 0;
  // Whether the voxel of `n` gets a mesh with vertices or indices.
  virtual bool draws(const Neighbourhood& n) const = 0;
  // The mesh of the voxel of `n` into `mesh` (emptied first, its room kept): the same vertices and
  // indices do_voxel gives in a grid where the voxel has that neighbourhood.
  virtual void build(const Neighbourhood& n, DefaultGeometry& mesh) const = 0;
  // The counts of build(n)'s mesh. This one builds it; processors that can count without
  // building say so.
  virtual MeshSize size(const Neighbourhood& n) const;

  // The counts of the meshes of every voxel of the box [min, max) summed: what merging the box
  // gives once it is recalculated, found without building a mesh where size does not need to (a
  // large box in parallel on the thread pool). A box empty on any axis counts nothing.
  MeshSize measure(const CellGrid& cells, Voxel min, Voxel max) const;

  // Recomputes every voxel of the box [min, max) (z innermost; a large box column by column in
  // parallel on the thread pool, with the same result): a voxel whose mesh has vertices or
  // indices gets an entry with its neighbourhood, any other loses its entry. An empty mesh merges
  // to nothing, so none is stored. A box empty on any axis changes nothing.
  void recalculate(VoxelMeshes& meshes, const CellGrid& cells, Voxel min, Voxel max) const;
};

// Where each voxel's mesh lies in a box's merged mesh. Kept beside that mesh by its owner, so
// that the next merge of the box after a few edits copies the runs of voxels no edit touched
// instead of appending every voxel again (TerrainMeshGenerator::remerge).
struct MergeIndex {
  struct Entry {
    Voxel voxel{0};
    std::uint32_t first_vertex = 0;
    std::uint32_t first_index = 0;
  };
  std::vector<Entry> entries;  // every voxel merged, in merge order
  Voxel min{0}, max{0};        // the box merged
  std::size_t vertex_count = 0;  // the sizes of the merged mesh described
  std::size_t index_count = 0;
  std::uint64_t edits = 0;  // the generator's count of recalculated boxes at the merge
  bool valid = false;
};

// One terrain layer's per-voxel meshes and the processor that makes them, and a short record of
// the latest recalculated boxes for remerge.
class TerrainMeshGenerator {
 public:
  VoxelMeshes meshes;
  std::unique_ptr<TerrainProcessor> processor;

  TerrainMeshGenerator() = default;
  TerrainMeshGenerator(VoxelMeshes voxel_meshes, std::unique_ptr<TerrainProcessor> voxel_processor)
      : meshes(std::move(voxel_meshes)), processor(std::move(voxel_processor)) {}

  // Recomputes the voxel meshes of [min, max) and records the box as the latest edit.
  void recalculate(const CellGrid& cells, Voxel min, Voxel max);

  // The mesh of `v`, built from its entry; fatal when there is none.
  DefaultGeometry mesh(Voxel v) const;

  // The meshes of the voxels in [min, max) appended into one, x outermost and z innermost;
  // bounds are not computed. Each mesh is built from its entry, a large box's in parallel on the
  // thread pool with the same result.
  DefaultGeometry merge(Voxel min, Voxel max) const;
  // The same, recording in `index` where each voxel's mesh lies in the result.
  DefaultGeometry merge(Voxel min, Voxel max, MergeIndex& index) const;

  // merge(min, max), made from `previous`, the mesh `index` describes: the voxels no recalculated
  // box has reached since that merge are copied from it in runs, the others built from the store;
  // `index` then describes the result. Merges afresh when `index` does not describe `previous` or
  // this box, when edits it has not seen were already dropped from the record, or when they cover
  // much of the box. Changes made to `meshes` other than through recalculate are not seen: merge
  // afresh after them.
  DefaultGeometry remerge(const DefaultGeometry& previous, MergeIndex& index, Voxel min, Voxel max) const;

 private:
  struct Edit {
    std::uint64_t number;  // the count of recalculated boxes after this one
    Voxel min, max;
  };
  DefaultGeometry merge_boxes(Voxel min, Voxel max, MergeIndex* index) const;

  std::vector<Edit> edits_;  // the latest recalculated boxes, oldest first
  std::uint64_t edit_count_ = 0;
  std::uint64_t dropped_through_ = 0;  // the number of the newest edit dropped from edits_
};

// The texture variation of a voxel, a number below 1 from a hash of its coordinates (wrapping
// 32-bit arithmetic). One hash value gives a negative number, which uv treats as 0.
float voxel_variation(Voxel v);

// Face bits of a voxel, in the order the faces are built.
inline constexpr std::uint32_t kFaceNegX = 1, kFacePosX = 2, kFaceNegY = 4, kFacePosY = 8, kFaceNegZ = 16,
                               kFacePosZ = 32;

// Appends one quad per set face bit of voxel `v`, in bit order, counter-clockwise seen from
// outside: world positions, the face normal, texture coordinates over `rect` (u, v, width,
// height), `color` as both colour and extra, tangent 0.
void add_faces_from_mask(DefaultGeometry& mesh, std::uint32_t mask, Voxel v, std::uint32_t color, glm::vec4 rect);

// The world position of voxel `v`'s centre.
inline glm::vec3 voxel_centre(Voxel v) {
  return {static_cast<float>(v.x) * kVoxel + 0.16f, static_cast<float>(v.y) * kVoxel + 0.16f,
          static_cast<float>(v.z) * kVoxel + 0.16f};
}

}  // namespace mesh::terrain
