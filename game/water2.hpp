// game/water2.hpp
// Water held as vertical columns that exchange water through edges, one flow step per game
// frame. A column is a maximal run of open voxels at one (x, z) standing on a solid cell or the
// bottom of the world; neighbouring columns share one edge. The model is re-derived around every
// edited cell, evaporates daily and wets the soil for the plants.
// Owned by the game thread inside its TerrainData; the plant worker steps its own copy. No
// locks: a model belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "base/array3.hpp"
#include "base/cbor_checked.hpp"
#include "base/reflect.hpp"
#include "base/slot_store.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace game::water2 {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Vec3;
using CellGrid = base::Array3<TerrainCell>;

// A column's id: its index in the column store; stable while the column exists.
using ColumnId = std::uint64_t;

// The id of no column: the grid entry of a solid voxel, and every lookup outside the grid.
inline constexpr ColumnId NO_COLUMN = 0x0fffffff;

// Edge mask bits: 0 to 2 hold the direction from column a to column b (0 = +x, 1 = -x, 2 = +z,
// 3 = -z); the flow step sets one of the two flags on edges where water touches or falls.
inline constexpr std::uint32_t EDGE_DIRECTION = 0x7;
inline constexpr std::uint32_t EDGE_CONTACT = 8;
inline constexpr std::uint32_t EDGE_FALL = 16;

// One column. Heights and amounts are in voxels (1.0 = one voxel edge).
struct Column {
  IVec3 start{0};            // the bottom voxel
  std::uint32_t height = 0;  // voxels spanned from start upward
  float water = 0.0f;        // water held; the surface lies at start.y + water
  float flow = 0.0f;         // the flow step's accumulator; 0 between steps
  float alpha = 0.0f;        // surface visibility, fading after the column dries
  float pressure = 0.0f;     // the head that drives the flow; builds up while the column is full
  float max_height = 0.0f;   // highest wet level since the last daily update
  float foam = 0.0f;         // foam on the surface

  bool operator==(const Column&) const = default;
  static constexpr std::string_view record_name = "Column";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("start", &Column::start),           field("height", &Column::height),
                      field("water", &Column::water),           field("flow", &Column::flow),
                      field("alpha", &Column::alpha),           field("pressure", &Column::pressure),
                      field("max_height", &Column::max_height), field("foam", &Column::foam)};
  }
};

// The link between two columns that touch side by side in at least one voxel.
struct Edge {
  ColumnId a = 0;          // the smaller id
  ColumnId b = 0;          // the larger id
  float velocity = 0.0f;   // positive moves water from b into a
  std::uint32_t mask = 0;  // direction and flags, see EDGE_*

  bool operator==(const Edge&) const = default;
  static constexpr std::string_view record_name = "Edge";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("a", &Edge::a), field("b", &Edge::b), field("velocity", &Edge::velocity),
                      field("mask", &Edge::mask)};
  }
};

// The water surface of one column after a flow step.
struct Surface {
  float level = 0.0f;  // start.y + max(water, 0.01), in voxels
  float alpha = 0.0f;
  float foam = 0.0f;
  bool operator==(const Surface&) const = default;
};

// The result of one flow step. `surfaces` and `flows` hold one element per column slot (zeros
// for vacant slots), indexed by column id.
struct WaterUpdate {
  std::vector<Surface> surfaces;
  std::vector<glm::vec2> flows;               // (x, z): sum of edge velocities times directions
  std::vector<std::uint32_t> moisture_marks;  // wet columns, in the order they were found
};

// A wet column packed into 32 bits: the low 8 bits of start.x, start.y and start.z, then
// `level` clamped to [0, 255] and truncated.
std::uint32_t moisture_mark(const IVec3& start, float level);

namespace detail {

// Working storage of the flow step and of edge rebuilding, kept between calls so that a frame
// allocates nothing. Copies of a model start without it; it takes no part in equality.
struct Scratch {
  // What the edges of a step read of a column, copied densely once.
  struct alignas(16) PerColumn {
    float level;  // floor + head
    float floor;  // start.y
    float head;   // max(water, pressure)
    float foam;
  };
  // What one edge adds to the sums of its two columns: foam, pressure, net velocity and flow x
  // for a and for b (the signs of b's already turned).
  struct alignas(16) EdgeTerms {
    float a[4];
    float b[4];
  };
  // A column's sums over its edges, each taken in edge order, and its limits for the second
  // edge pass; one half of a cache line.
  struct alignas(32) Sums {
    float foam_change, pressure_change, net_velocity, flow_x;  // added four at a time
    float flow_z;
    float flow;  // starts at the column's flow
    float inflow_limit, outflow_limit;
  };
  // A falling edge met by the first edge pass: its index and its velocity before the step.
  struct Fall {
    std::size_t edge;
    float velocity;
  };
  std::vector<PerColumn> columns;
  std::vector<std::uint32_t> flags;  // kDry, kWet, kRoom of water2.cpp
  std::vector<Sums> sums;
  std::vector<Fall> falls;
  struct NewEdge {
    ColumnId a;
    ColumnId b;
    std::uint32_t direction;
  };
  std::vector<NewEdge> new_edges;

  Scratch() = default;
  Scratch(const Scratch&) {}
  Scratch& operator=(const Scratch&) { return *this; }
  Scratch(Scratch&&) noexcept = default;
  Scratch& operator=(Scratch&&) noexcept = default;
  bool operator==(const Scratch&) const { return true; }
};

// Lets the flow step use AVX2 where the processor has it (the default), or holds it to SSE2.
void allow_wide_edge_pass(bool allow);

}  // namespace detail

// The surface mesh of the water and its working storage (game/water_mesh.hpp).
struct WaterMesh;
struct MeshScratch;

class Water2 {
 public:
  using Columns = base::slot_store::SlotStore<Column>;
  // A voxel and the water that stood in it (0 to 1), as a deleted column gives them back.
  using VoxelWater = std::pair<IVec3, float>;

  // An empty model over an empty grid (the reader fills it).
  Water2() = default;
  // The model of a new world: every column on the bottom of the world starts with
  // min(height, 20) voxels of water, every column on a floor above dry; then the edges.
  explicit Water2(const CellGrid& cells);

  // Creates the column whose bottom voxel is `start` (0 <= x < nx, 0 <= z < nz, y >= 0),
  // registers it in the grid, in new_columns and, on the rim, in borders. Edges are untouched
  // until update_column_edges.
  ColumnId add_column(const IVec3& start, const CellGrid& cells);

  // Deletes the column that owns `voxel`, if any, returning each of its voxels from the bottom
  // up with the water that stood in it. Its edges and border entry go with it.
  std::vector<VoxelWater> delete_column(const IVec3& voxel);

  // Re-derives the columns around `voxel` (inside the grid) after its cell in `cells` changed:
  // merges or splits them, keeping their water, and rebuilds the new columns' edges.
  void update_terrain_single(const CellGrid& cells, const IVec3& voxel);

  // Adds the edges of the columns in new_columns, empties that list, and keeps the edge list
  // sorted by a × 100 + b (stable; new edges after old ones of the same key, in (a, b) order).
  void update_column_edges();

  // One flow step at `time` (the game passes its frame count, the plant worker 0.0). Reuses
  // the storage of `out`.
  void update(float time, WaterUpdate& out);
  WaterUpdate update(float time);

  // The surface mesh and the fall particles after the flow step that gave `update`; include
  // game/water_mesh.hpp to use them. The second form reuses the caller's working storage; the
  // third also refills a mesh the caller hands back, reusing its storage.
  WaterMesh update_mesh(const WaterUpdate& update) const;
  WaterMesh update_mesh(const WaterUpdate& update, MeshScratch& scratch) const;
  void update_mesh(const WaterUpdate& update, MeshScratch& scratch, WaterMesh& out) const;

  // The height in world units of the water surface at a world position: the column's surface,
  // or the sea wave where no column is. `position` must be finite and within the voxel range.
  float water_level_at_position(const Vec3& position, float time) const;

  // Pours `amount` voxels of water into the column at `voxel` (negative takes water out), as
  // far as the column has room or water; returns what was applied, 0 where no column is.
  float add_water(const IVec3& voxel, float amount);

  // Daily evaporation: every column loses 0.002; returns the marks of those still wet.
  std::vector<std::uint32_t> day_update();

  // The plant simulation's view of the water: `moisture` (same shape as `cells`) wetted below
  // and beside every wet column, and a grid with 1.0 in every voxel a wet column fills.
  std::pair<base::Array3<float>, base::Array3<float>> voxelize(const base::Array3<float>& moisture,
                                                               const CellGrid& cells) const;
  // The same in place, for a caller that keeps its grids from day to day: wets `moisture` (same
  // shape as `cells`) and refills `water`, whose storage is reused when it has the cells' shape.
  void voxelize(base::Array3<float>& moisture, const CellGrid& cells, base::Array3<float>& water) const;

  // Why a model read from a save cannot be used, or nothing: every id in the grid, the edges
  // and both lists must name an occupied slot, every grid entry lie inside the column it names,
  // every column lie inside the grid, every edge direction be 0 to 3 and every amount be finite.
  // Reading refuses a model that fails.
  std::optional<std::string> check_stored() const;

  const Columns& columns() const { return columns_; }
  const base::Array3<ColumnId>& column_indices() const { return column_indices_; }
  const std::vector<Edge>& edges() const { return edges_; }
  const std::vector<ColumnId>& new_columns() const { return new_columns_; }
  const std::vector<ColumnId>& borders() const { return borders_; }

  // The column of an id, or null for a vacant slot. Its amounts may be changed; they must stay
  // finite (the flow step relies on it). Its start and height belong to the model.
  Column* column(ColumnId id) { return columns_.get(id); }
  const Column* column(ColumnId id) const { return columns_.get(id); }
  // The id of the column that owns `voxel`: NO_COLUMN for a solid voxel or outside the grid.
  ColumnId column_at(const IVec3& voxel) const {
    const ColumnId* id = column_indices_.get(voxel);
    return id != nullptr ? *id : NO_COLUMN;
  }

  bool operator==(const Water2&) const = default;

  static constexpr std::string_view record_name = "Water2";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("columns", &Water2::columns_), field("column_indices", &Water2::column_indices_),
                      field("edges", &Water2::edges_), field("new_columns", &Water2::new_columns_),
                      field("borders", &Water2::borders_)};
  }

 private:
  // The rim columns follow the sea wave.
  void update_borders(float time);
  // The first edge pass of the flow step over edges [begin, end): each edge's new velocity and
  // mask, its terms into terms[k - begin] and flow_z[k - begin], and its fall, if any, into
  // the scratch's list.
  void edge_terms(detail::Scratch& s, std::size_t begin, std::size_t end, detail::Scratch::EdgeTerms* terms,
                  float* flow_z);
  // The flow step's part for water falling across edge `edge` (velocity v before the step):
  // foam where it lands and where it leaves, into the edge's terms, and a wet mark.
  void fall(std::size_t edge, float v, detail::Scratch::EdgeTerms& terms, std::vector<std::uint32_t>& marks);
  // Takes a column out of the store and the grid, appending its voxels' water to `out`; its
  // edges and border entries stay for the caller to remove.
  void remove_column(ColumnId id, const IVec3& voxel, std::vector<VoxelWater>& out);
  // Removes every edge and border entry that names one of `ids` (at most three), keeping the
  // rest in order.
  void forget(std::span<const ColumnId> ids);

  Columns columns_;
  base::Array3<ColumnId> column_indices_;
  std::vector<Edge> edges_;
  std::vector<ColumnId> new_columns_;
  std::vector<ColumnId> borders_;
  detail::Scratch scratch_;
};

}  // namespace game::water2
