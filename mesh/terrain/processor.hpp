// mesh/terrain/processor.hpp
// The framework of terrain meshing: a processor turns one voxel of the cell grid and its
// neighbours into a small mesh in world coordinates; a layer's generator keeps one such mesh per
// voxel, recomputes the meshes of an edited box and merges the meshes of a box (a chunk) into
// one. Also the helpers the processors share: the per-voxel texture variation and the face
// builder of axis-aligned voxel faces. Processors are built once and then only read; a
// generator belongs to its terrain layer on the game thread.
#pragma once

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

// A voxel's mesh as its store keeps it: views of its vertices and of its indices, which count
// from the voxel's first vertex as the processor made them. Valid until the store changes.
struct VoxelMesh {
  std::span<const vertex::DefaultVertex> vertices;
  std::span<const std::uint32_t> indices;

  // A mesh of its own with the same vertices and indices.
  DefaultGeometry geometry() const;
};

// Appends `source` to `mesh` as append does: its vertices, then its indices offset by the vertex
// count of `mesh` before the call.
void append(DefaultGeometry& mesh, const VoxelMesh& source);

// The mesh of every voxel a layer draws, kept per column of kColumnWidth x kColumnWidth voxels
// over the whole height. A column keeps its voxels' vertices in one list and their indices in
// another, and per drawn voxel one entry of where its parts lie, the entries sorted x, then y,
// then z. A voxel whose mesh is empty has no entry and nothing kept. Replaced meshes leave their
// old parts in the lists until the column is compacted, which happens once they grow to a
// quarter of what the column holds. Iteration goes column by column (x column, then z column),
// each column x, then y, then z.
class VoxelMeshes {
 public:
  struct Entry {
    Voxel voxel{0};
    std::uint32_t first_vertex = 0;  // in the column's vertex list
    std::uint32_t vertex_count = 0;
    std::uint32_t first_index = 0;  // in the column's index list
    std::uint32_t index_count = 0;
  };

  struct Column {
    std::vector<Entry> entries;  // x, then y, then z
    std::vector<vertex::DefaultVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::size_t dead_vertices = 0;  // the parts of replaced meshes still in the lists
    std::size_t dead_indices = 0;

    VoxelMesh mesh(const Entry& e) const {
      return {{vertices.data() + e.first_vertex, e.vertex_count}, {indices.data() + e.first_index, e.index_count}};
    }
    // The first entry at or after `v`.
    std::vector<Entry>::const_iterator lower_bound(Voxel v) const;
    // Appends `mesh` to the lists and returns its entry (not inserted into `entries`).
    Entry add(Voxel v, const DefaultGeometry& mesh);
    // Replaces the entries inside the box [min, max) by `fresh` (sorted, inside the box), and
    // compacts the lists when the dropped parts have grown too large or the lists hold much
    // unused room.
    void replace(Voxel min, Voxel max, std::span<const Entry> fresh);
    // Copies the live parts into lists of their own in entry order, keeping an eighth more room.
    void compact();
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
  // The mesh of `v`; fatal when there is none.
  VoxelMesh at(Voxel v) const;
  // Keeps `mesh` as the mesh of `v`, replacing any; an empty mesh removes the entry.
  void insert(Voxel v, const DefaultGeometry& mesh);

  // Calls f(voxel, VoxelMesh) for every entry in iteration order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [key, column] : columns_)
      for (const Entry& e : column.entries) f(e.voxel, column.mesh(e));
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

  // Recomputes every voxel of the box [min, max) (z innermost; a large box column by column in
  // parallel on the thread pool, with the same result): a mesh with vertices or indices
  // replaces the voxel's entry, anything else removes it. An empty mesh merges to nothing, so
  // none is stored. A box empty on any axis changes nothing.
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

  // The meshes of the voxels in [min, max) appended into one, x outermost and z innermost;
  // bounds are not computed.
  DefaultGeometry merge(Voxel min, Voxel max) const;
  // The same, recording in `index` where each voxel's mesh lies in the result.
  DefaultGeometry merge(Voxel min, Voxel max, MergeIndex& index) const;

  // merge(min, max), made from `previous`, the mesh `index` describes: the voxels no recalculated
  // box has reached since that merge are copied from it in runs, the others taken from the store;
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
