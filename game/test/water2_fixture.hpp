// game/test/water2_fixture.hpp
// What the water model's tests share: small grids, column access, the invariants the model
// promises, the worked two-column example, and the stored form opened up to craft saves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/test/stored_bytes.hpp"
#include "game/water2.hpp"

namespace water2_fixture {

using base::terrain_cell::TerrainCell;
using base::terrain_cell::water_passes;
using game::water2::Column;
using game::water2::ColumnId;
using game::water2::Edge;
using game::water2::IVec3;
using game::water2::NO_COLUMN;
using game::water2::Surface;
using game::water2::Water2;
namespace w2 = game::water2;
using Cells = w2::CellGrid;

inline Cells filled(Cells::Shape shape, TerrainCell cell) { return Cells(shape, cell); }

// Opens the voxels (x, y0..y1-1, z) of a grid.
inline void open(Cells& cells, int x, int z, int y0, int y1) {
  for (int y = y0; y < y1; ++y) cells(x, y, z) = TerrainCell::Air;
}

inline Column& column(Water2& w, ColumnId id) {
  Column* c = w.column(id);
  EXPECT_NE(c, nullptr) << "column " << id;
  static Column none;
  return c != nullptr ? *c : none;
}

// Sets a column's water and lets its pressure follow, as a settled column has it.
inline void set_water(Water2& w, ColumnId id, float water) {
  column(w, id).water = water;
  column(w, id).pressure = water;
}

inline float total_water(const Water2& w) {
  float sum = 0.0f;
  w.columns().for_each([&](ColumnId, const Column& c) { sum += c.water; });
  return sum;
}

inline std::size_t column_count(const Water2& w) { return static_cast<std::size_t>(w.columns().count()); }

// Everything the model promises after any operation, or the first broken promise.
inline std::string broken_invariant(const Water2& w, const Cells& cells) {
  const auto& grid = w.column_indices();
  if (grid.shape() != cells.shape()) return "grid shape differs from the cells";
  const int nx = static_cast<int>(cells.nx()), ny = static_cast<int>(cells.ny()), nz = static_cast<int>(cells.nz());
  const auto at = [&](int x, int y, int z) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
  };

  // Every open voxel in exactly one column that covers it; solid voxels in none.
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      for (int z = 0; z < nz; ++z) {
        const ColumnId id = grid(x, y, z);
        if (!water_passes(cells(x, y, z))) {
          if (id != NO_COLUMN) return "solid voxel " + at(x, y, z) + " names column " + std::to_string(id);
          continue;
        }
        const Column* c = w.column(id);
        if (c == nullptr) return "open voxel " + at(x, y, z) + " names no column";
        if (c->start.x != x || c->start.z != z || y < c->start.y || y >= c->start.y + static_cast<int>(c->height))
          return "column " + std::to_string(id) + " does not cover " + at(x, y, z);
      }

  // Every column maximal, standing on a solid cell or the bottom, owning all its voxels.
  std::string problem;
  std::set<ColumnId> rim;
  w.columns().for_each([&](ColumnId id, const Column& c) {
    if (!problem.empty()) return;
    const std::string name = "column " + std::to_string(id);
    if (c.height == 0)
      problem = name + " owns no voxel";
    else if (c.start.y > 0 && water_passes(cells(c.start.x, c.start.y - 1, c.start.z)))
      problem = name + " does not stand on a solid cell";
    else if (const int top = c.start.y + static_cast<int>(c.height);
             top < ny && water_passes(cells(c.start.x, top, c.start.z)))
      problem = name + " stops below the next solid cell";
    for (int y = c.start.y; problem.empty() && y < c.start.y + static_cast<int>(c.height); ++y)
      if (grid(c.start.x, y, c.start.z) != id) problem = name + " has lost voxel " + at(c.start.x, y, c.start.z);
    if (c.start.x == 0 || c.start.z == 0 || c.start.x == nx - 1 || c.start.z == nz - 1) rim.insert(id);
  });
  if (!problem.empty()) return problem;

  // The edges are exactly the side-by-side pairs, each once, with the direction from a to b.
  std::set<std::tuple<ColumnId, ColumnId, std::uint32_t>> expected;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      for (int z = 0; z < nz; ++z) {
        const ColumnId v = grid(x, y, z);
        if (v == NO_COLUMN) continue;
        // +x and +z neighbours; the direction of the pair seen from its smaller id.
        if (x + 1 < nx && grid(x + 1, y, z) != NO_COLUMN) {
          const ColumnId u = grid(x + 1, y, z);
          expected.insert({std::min(u, v), std::max(u, v), v < u ? 0u : 1u});
        }
        if (z + 1 < nz && grid(x, y, z + 1) != NO_COLUMN) {
          const ColumnId u = grid(x, y, z + 1);
          expected.insert({std::min(u, v), std::max(u, v), v < u ? 2u : 3u});
        }
      }
  std::set<std::tuple<ColumnId, ColumnId, std::uint32_t>> actual;
  for (const Edge& e : w.edges()) {
    if (e.a >= e.b) return "edge (" + std::to_string(e.a) + ", " + std::to_string(e.b) + ") is not ordered";
    if (!actual.insert({e.a, e.b, e.mask & w2::EDGE_DIRECTION}).second) return "an edge is listed twice";
  }
  if (actual != expected) return "the edges differ from the adjacency of the grid";
  if (!std::is_sorted(w.edges().begin(), w.edges().end(),
                      [](const Edge& l, const Edge& r) { return l.a * 100 + l.b < r.a * 100 + r.b; }))
    return "the edges are not sorted by a * 100 + b";

  const std::set<ColumnId> borders(w.borders().begin(), w.borders().end());
  if (borders.size() != w.borders().size()) return "a border is listed twice";
  if (borders != rim) return "the border list differs from the rim columns";
  if (!w.new_columns().empty()) return "new_columns is not empty";
  return "";
}

// The two-column model of the flow step's worked example: column 0 at (5, 0, 5), column 1 at
// (6, 0, 5), both of height 10, one edge, no rim columns.
struct TwoColumns {
  Cells cells = [] {
    Cells c = filled({8, 10, 7}, TerrainCell::Concrete);
    open(c, 5, 5, 0, 10);
    open(c, 6, 5, 0, 10);
    return c;
  }();
  Water2 w{cells};
};

// The stored form of Water2 with every part open to change, to craft saves.
struct RawWater2 {
  std::vector<std::optional<Column>> columns;
  base::Array3<ColumnId> column_indices;
  std::vector<Edge> edges;
  std::vector<ColumnId> new_columns;
  std::vector<ColumnId> borders;

  static constexpr std::string_view record_name = "Water2";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("columns", &RawWater2::columns), field("column_indices", &RawWater2::column_indices),
                      field("edges", &RawWater2::edges), field("new_columns", &RawWater2::new_columns),
                      field("borders", &RawWater2::borders)};
  }
};

inline RawWater2 raw_of(const Water2& w) {
  RawWater2 r;
  for (ColumnId id = 0; id < w.columns().size(); ++id)
    r.columns.push_back(w.column(id) != nullptr ? std::optional(*w.column(id)) : std::nullopt);
  r.column_indices = w.column_indices();
  r.edges = w.edges();
  r.new_columns = w.new_columns();
  r.borders = w.borders();
  return r;
}

inline std::string read_error(const RawWater2& raw) { return stored_bytes::error_of<Water2>(base::cbor::to_bytes(raw)); }

// A small world with columns on two levels, edges between them, and a vacant slot.
inline Water2 small_world() {
  Cells cells = filled({3, 4, 2}, TerrainCell::Air);
  cells(1, 1, 0) = cells(1, 1, 1) = TerrainCell::Concrete;
  Water2 w(cells);
  cells(2, 2, 1) = TerrainCell::Concrete;
  w.update_terrain_single(cells, {2, 2, 1});
  cells(2, 2, 1) = TerrainCell::Air;
  w.update_terrain_single(cells, {2, 2, 1});
  return w;
}

}  // namespace water2_fixture
