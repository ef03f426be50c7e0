/*
 * Tests the column water model. It builds one column for each maximal vertical run of open voxels,
 * with edges between columns that sit side by side and a border list of rim columns. The tests
 * cover terrain edits that split, merge and delete columns while keeping the fixture's invariants,
 * and a flow step compared bit for bit against a plain reference written out below, under both
 * widths of the edge pass. They also cover the queries for water level, adding water, the daily
 * update, voxelizing and moisture marks.
 */
#include "game/water2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/random.hpp"
#include "base/test/stored_bytes.hpp"
#include "game/test/water2_fixture.hpp"
#include "game/test/water_worlds.hpp"

namespace {

using namespace water2_fixture;


TEST(Water2, BuildsColumnsFromCells) {
  {
    const Cells cells = filled({2, 3, 1}, TerrainCell::Air);
    // On a 2 by 3 by 1 grid of air there are two floor columns of height 3, both starting full.
    // Both lie on the rim, and they share one edge with direction 0, pointing from id 0 towards
    // +x.
    const Water2 w(cells);
    ASSERT_EQ(column_count(w), 2u);
    EXPECT_EQ(w.column(0)->start, IVec3(0, 0, 0));
    EXPECT_EQ(w.column(1)->start, IVec3(1, 0, 0));
    EXPECT_EQ(w.column(0)->height, 3u);
    EXPECT_EQ(w.column(1)->water, 3.0f);
    EXPECT_EQ(w.edges(), (std::vector<Edge>{{0, 1, 0.0f, 0}}));
    EXPECT_EQ(w.borders(), (std::vector<ColumnId>{0, 1}));
    EXPECT_TRUE(w.new_columns().empty());
  }
  {
    Cells cells = filled({1, 4, 1}, TerrainCell::Air);
    cells(0, 1, 0) = TerrainCell::Concrete;
    // Concrete at y 1 splits the run. The floor column holds its one voxel of water, and the
    // column that starts at y 2 starts dry. A solid voxel and a voxel above the grid both name no
    // column.
    const Water2 w(cells);
    ASSERT_EQ(column_count(w), 2u);
    EXPECT_EQ(*w.column(0), (Column{{0, 0, 0}, 1, 1.0f}));
    EXPECT_EQ(*w.column(1), (Column{{0, 2, 0}, 2, 0.0f}));
    EXPECT_TRUE(w.edges().empty());
    EXPECT_EQ(w.column_at({0, 1, 0}), NO_COLUMN);
    EXPECT_EQ(w.column_at({0, 4, 0}), NO_COLUMN);
  }
  {
    // A 30-voxel floor column starts with 20 water, not 30.
    const Water2 w(filled({1, 30, 1}, TerrainCell::Air));
    EXPECT_EQ(*w.column(0), (Column{{0, 0, 0}, 30, 20.0f}));
  }
}

// The floor column starts at y 0 and has height 6, while the other starts at y 1 and has height 5.
// The edge's mask is 0 when id 0 is at x 0 (id 1 lies at +x) and 1 when id 0 is at x 1 (id 1 lies
// at -x).
TEST(Water2, EdgeDirectionPointsFromTheSmallerId) {
  // Two columns touching in five voxels; the bottom column always gets id 0.
  for (const int bottom_x : {0, 1}) {
    Cells cells = filled({2, 6, 1}, TerrainCell::Air);
    cells(1 - bottom_x, 0, 0) = TerrainCell::Concrete;
    const Water2 w(cells);
    ASSERT_EQ(w.column(0)->start.x, bottom_x);
    ASSERT_EQ(w.edges().size(), 1u);
    EXPECT_EQ(w.edges()[0].mask, bottom_x == 0 ? 0u : 1u);
  }
}

TEST(Water2, EdgesAreOrderedByTheirKeyNotByPair) {
  // Bottom columns get ids in (x, z) order: (0, 0) is 0 and its +x neighbour is 120.
  const Water2 w(filled({2, 1, 120}, TerrainCell::Air));
  const auto position = [&](ColumnId a, ColumnId b) {
    const auto it =
        std::find_if(w.edges().begin(), w.edges().end(), [&](const Edge& e) { return e.a == a && e.b == b; });
    return it - w.edges().begin();
  };
  EXPECT_LT(position(1, 2), position(0, 120));  // keys 102 and 120
  EXPECT_EQ(broken_invariant(w, filled({2, 1, 120}, TerrainCell::Air)), "");
}

TEST(Water2, DeleteColumnGivesBackTheWaterOfEachVoxel) {
  Cells cells = filled({1, 6, 1}, TerrainCell::Air);
  cells(0, 1, 0) = TerrainCell::Concrete;
  cells(0, 5, 0) = TerrainCell::Concrete;
  // Column 1 covers y 2 to 4. Each voxel gets back at most one unit, filled from the bottom: 1.5
  // gives 1, 0.5 and 0. With 4.0 each voxel gets 1, and the unit beyond the column's height is not
  // returned.
  for (const auto& [water, amounts] :
       std::vector<std::pair<float, std::vector<float>>>{{1.5f, {1.0f, 0.5f, 0.0f}}, {4.0f, {1.0f, 1.0f, 1.0f}}}) {
    Water2 w(cells);
    column(w, 1).water = water;
    // Any voxel inside the column deletes the whole column.
    const auto out = w.delete_column({0, 3, 0});
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(out[i].first, IVec3(0, 2 + static_cast<int>(i), 0));
      EXPECT_EQ(out[i].second, amounts[i]);
    }
    EXPECT_EQ(w.column(1), nullptr);
    EXPECT_EQ(w.column_at({0, 2, 0}), NO_COLUMN);
  }
  Water2 w(cells);
  const Water2 before = w;
  // A solid voxel or a voxel outside the grid returns nothing and leaves the model equal to its
  // copy.
  EXPECT_TRUE(w.delete_column({0, 1, 0}).empty());   // solid
  EXPECT_TRUE(w.delete_column({0, -1, 0}).empty());  // outside
  EXPECT_TRUE(w.delete_column({3, 2, 0}).empty());
  EXPECT_EQ(w, before);
}

TEST(Water2, RemovingABlockMergesTheColumnsAndTheirWater) {
  Cells cells = filled({1, 5, 1}, TerrainCell::Air);
  cells(0, 2, 0) = TerrainCell::Concrete;
  Water2 w(cells);
  column(w, 0).water = 1.0f;
  column(w, 1).water = 0.5f;
  cells(0, 2, 0) = TerrainCell::Air;
  // Opening y 2 joins the run at y 0 to 1 with the run at y 3 to 4 into one column of height 5
  // whose water is the sum, 1.0 + 0.5.
  w.update_terrain_single(cells, {0, 2, 0});
  ASSERT_EQ(column_count(w), 1u);
  const Column& c = column(w, w.column_at({0, 0, 0}));
  EXPECT_EQ(c.start, IVec3(0, 0, 0));
  EXPECT_EQ(c.height, 5u);
  EXPECT_FLOAT_EQ(c.water, 1.5f);
  EXPECT_EQ(broken_invariant(w, cells), "");
}

TEST(Water2, PlacingABlockSplitsTheColumnWithoutAnOrphan) {
  Cells cells = filled({1, 5, 1}, TerrainCell::Air);
  Water2 w(cells);
  column(w, 0).water = 3.5f;
  cells(0, 2, 0) = TerrainCell::Concrete;
  w.update_terrain_single(cells, {0, 2, 0});
  // The water of the block's voxel and above goes to the column above the block.
  ASSERT_EQ(column_count(w), 2u);
  // Here the lower part keeps 2.0, its full height, and the remaining 1.5 moves up.
  EXPECT_FLOAT_EQ(column(w, w.column_at({0, 0, 0})).water, 2.0f);
  EXPECT_FLOAT_EQ(column(w, w.column_at({0, 3, 0})).water, 1.5f);
  EXPECT_EQ(broken_invariant(w, cells), "");
}

TEST(Water2, RepeatedEditsLeaveNoOrphanColumn) {
  // Blocks placed inside columns, on the top voxel (nothing above), under a solid cell, and
  // solid cells swapped for other solid cells: each once made a column that owns no voxel.
  Cells cells = filled({3, 6, 3}, TerrainCell::Air);
  Water2 w(cells);
  const std::vector<std::pair<IVec3, TerrainCell>> edits = {
      {{1, 2, 1}, TerrainCell::Concrete}, {{1, 5, 1}, TerrainCell::Concrete}, {{1, 4, 1}, TerrainCell::Soil},
      {{1, 2, 1}, TerrainCell::Metal},    {{1, 3, 1}, TerrainCell::Concrete}, {{0, 5, 0}, TerrainCell::Soil},
      {{0, 5, 0}, TerrainCell::Concrete}, {{1, 4, 1}, TerrainCell::Air},      {{1, 2, 1}, TerrainCell::Walkway},
      {{2, 0, 2}, TerrainCell::Concrete}, {{2, 0, 2}, TerrainCell::Soil},     {{1, 3, 1}, TerrainCell::Air},
  };
  // Replaying the list three times starts later rounds from states the earlier rounds made.
  for (int round = 0; round < 3; ++round)
    for (const auto& [v, cell] : edits) {
      cells(v.x, v.y, v.z) = cell;
      w.update_terrain_single(cells, v);
      ASSERT_EQ(broken_invariant(w, cells), "") << "round " << round << " at " << v.x << "," << v.y << "," << v.z;
    }
}

// Each shape gets its own seed and a random mix of cells, then 300 random edits. After every edit
// the invariants must hold and check_stored must pass, so a save made at any point would load.
TEST(Water2, RandomEditsKeepEveryInvariant) {
  const TerrainCell kinds[] = {TerrainCell::Air,     TerrainCell::Air,    TerrainCell::Concrete, TerrainCell::Soil,
                               TerrainCell::Walkway, TerrainCell::Gabion, TerrainCell::BeamY};
  const Cells::Shape shapes[] = {{1, 6, 1}, {3, 5, 3}, {4, 8, 2}, {5, 6, 5}, {2, 10, 6}, {6, 4, 6}};
  std::uint64_t seed = 1;
  for (const auto& shape : shapes) {
    base::random::Rng rng(seed++);
    // Modulo gives a slightly uneven pick, which does not matter for this test.
    const auto pick = [&](std::size_t n) { return static_cast<int>(rng.next_u64() % n); };
    Cells cells(shape);
    for (auto& c : cells.data()) c = kinds[pick(std::size(kinds))];
    Water2 w(cells);
    ASSERT_EQ(broken_invariant(w, cells), "");
    for (int edit = 0; edit < 300; ++edit) {
      const IVec3 v{pick(shape[0]), pick(shape[1]), pick(shape[2])};
      cells(v.x, v.y, v.z) = kinds[pick(std::size(kinds))];
      const float before = total_water(w);
      w.update_terrain_single(cells, v);
      ASSERT_EQ(broken_invariant(w, cells), "") << "edit " << edit << " at " << v.x << "," << v.y << "," << v.z;
      ASSERT_EQ(w.check_stored(), std::nullopt) << "a save of this model would be refused";
      // Edits move water between columns or lose it; they never make any.
      ASSERT_LE(total_water(w), before + 1e-3f) << "edit " << edit;
      // A flow step every seventh edit means edits also meet water that has moved, not only the
      // amounts the constructor set.
      if (edit % 7 == 0) (void)w.update(static_cast<float>(edit));
    }
  }
}


TEST(Water2Flow, StepsTheWorkedExample) {
  TwoColumns t;
  set_water(t.w, 0, 4.0f);
  set_water(t.w, 1, 2.0f);
  ASSERT_TRUE(t.w.borders().empty());
  ASSERT_EQ(t.w.edges(), (std::vector<Edge>{{0, 1, 0.0f, 0}}));

  const w2::WaterUpdate out = t.w.update(0.0f);
  const Edge& e = t.w.edges()[0];
  EXPECT_NEAR(e.velocity, -0.2f, 1e-6f);
  EXPECT_EQ(e.mask, w2::EDGE_CONTACT);
  const Column& a = column(t.w, 0);
  const Column& b = column(t.w, 1);
  EXPECT_NEAR(a.water, 3.98f, 1e-5f);
  EXPECT_NEAR(b.water, 2.02f, 1e-5f);
  // Pressure becomes 4 - 0.2 * 1 = 3.8, then 3.8 * 0.398 = 1.51 for the partly filled column. That
  // is below the height of 10, so pressure is reset to the water.
  EXPECT_EQ(a.pressure, a.water);
  EXPECT_EQ(b.pressure, b.water);
  EXPECT_EQ(a.alpha, 1.0f);
  EXPECT_EQ(b.alpha, 1.0f);
  EXPECT_EQ(a.max_height, 4.5f);
  EXPECT_EQ(b.max_height, 2.5f);
  EXPECT_EQ(a.flow, 0.0f);
  ASSERT_GE(out.surfaces.size(), 2u);
  // Surfaces are taken before the water moves and before alpha is raised, so they show start.y +
  // 4, alpha 0 and foam 0.
  EXPECT_EQ(out.surfaces[0], (Surface{4.0f, 0.0f, 0.0f}));
  EXPECT_EQ(out.surfaces[1], (Surface{2.0f, 0.0f, 0.0f}));
  ASSERT_GE(out.flows.size(), 2u);
  EXPECT_NEAR(out.flows[0].x, -0.2f, 1e-6f);
  EXPECT_EQ(out.flows[0].y, 0.0f);
  EXPECT_EQ(out.flows[1], out.flows[0]);
  // Level 4 is 4.5 truncated and level 2 is 2.5 truncated, packed with each column's (x, y, z) as
  // MoistureMarkPacksCoordinatesAndLevel shows.
  EXPECT_EQ(out.moisture_marks, (std::vector<std::uint32_t>{0x04050005, 0x02050006}));
}

TEST(Water2Flow, RimColumnsFollowTheWave) {
  // A rim column takes min(3 sin(0.01 t + 0.1 x + 0.05 z) + 20, height). At x 0, z 5 and t 0 this
  // is 3 sin(0.25) + 20, and a column of height 10 is capped at 10.
  for (const auto& [height, expected] : {std::pair{30, 3.0f * std::sin(0.25f) + 20.0f}, std::pair{10, 10.0f}}) {
    Cells cells = filled({2, static_cast<std::size_t>(height), 7}, TerrainCell::Concrete);
    open(cells, 0, 5, 0, height);
    Water2 w(cells);
    ASSERT_EQ(w.borders(), (std::vector<ColumnId>{0}));
    set_water(w, 0, 0.0f);
    (void)w.update(0.0f);
    EXPECT_NEAR(column(w, 0).water, expected, 1e-5f) << "height " << height;
  }
}

// f = max((0 - 0.15) * 0.5, -0.15) = -0.075. That is below 0.1 while column 1 is dry, so it is cut
// to 0 and nothing moves.
TEST(Water2Flow, SmallTransfersDoNotReachADryColumn) {
  TwoColumns t;
  set_water(t.w, 0, 0.15f);
  set_water(t.w, 1, 0.0f);
  (void)t.w.update(0.0f);
  EXPECT_EQ(column(t.w, 1).water, 0.0f);
  EXPECT_EQ(column(t.w, 0).water, 0.15f);
  EXPECT_EQ(t.w.edges()[0].velocity, 0.0f);
}

TEST(Water2Flow, WaterFallingFromALedgeFoamsAndMarks) {
  // Column A (id 0) on the floor at (1, 0, 1), height 10; column B (id 1) on a ledge at
  // (2, 5, 1), height 3.
  Cells cells = filled({4, 10, 3}, TerrainCell::Concrete);
  open(cells, 1, 1, 0, 10);
  open(cells, 2, 1, 5, 8);
  Water2 w(cells);
  ASSERT_EQ(column(w, 1).start, IVec3(2, 5, 1));
  column(w, 0).water = 1.0f;
  column(w, 1).water = 1.0f;
  const w2::WaterUpdate out = w.update(0.0f);
  // With B's water at 1, B's level is 6, while A's level is 1, below B's start of 5, so the edge
  // is a fall. f = min(2.5, 1) = 1, giving a velocity of 2 * 0.1 * 1 = 0.2.
  const Edge& e = w.edges()[0];
  EXPECT_EQ(e.mask, w2::EDGE_FALL);
  EXPECT_NEAR(e.velocity, 0.2f, 1e-6f);
  EXPECT_NEAR(column(w, 0).water, 1.02f, 1e-6f);  // a transfer of 1.0 at a tenth per step
  EXPECT_NEAR(column(w, 1).water, 0.98f, 1e-6f);
  // The fall is 5 - 1 = 4, so the splash is (4 * 0.2)^2 = 0.64. A's foam becomes 0.1 * 0.64 * 0.98
  // = 0.06272, and A's max_height becomes 4 + 0.5.
  EXPECT_NEAR(column(w, 0).foam, 0.06272f, 1e-7f);
  EXPECT_EQ(column(w, 0).max_height, 4.5f);
  // The landing mark (level 4) comes before the marks of the columns' own water.
  EXPECT_EQ(out.moisture_marks, (std::vector<std::uint32_t>{0x04010001, 0x01010502}));
}

TEST(Water2Flow, FullOrDryColumnsSetNoFlags) {
  {
    TwoColumns t;
    set_water(t.w, 0, 10.0f);  // full
    set_water(t.w, 1, 2.0f);
    (void)t.w.update(0.0f);
    // Column 0 is at its height, so the condition for flags fails. Yet f is still -4, and the
    // velocity carries the water over.
    EXPECT_EQ(t.w.edges()[0].mask & (w2::EDGE_CONTACT | w2::EDGE_FALL), 0u);
    EXPECT_LT(t.w.edges()[0].velocity, 0.0f);  // it still gives water
  }
  {
    // A moving edge between columns that have dried out stops at once.
    TwoColumns t;
    set_water(t.w, 0, 4.0f);
    set_water(t.w, 1, 2.0f);
    (void)t.w.update(0.0f);
    ASSERT_NE(t.w.edges()[0].velocity, 0.0f);
    for (const ColumnId id : {0, 1}) {
      set_water(t.w, id, 0.0f);
      column(t.w, id).alpha = 0.0f;
      column(t.w, id).foam = 0.0f;
    }
    (void)t.w.update(0.0f);
    EXPECT_EQ(t.w.edges()[0].mask, 0u);
    EXPECT_EQ(t.w.edges()[0].velocity, 0.0f);
    EXPECT_EQ(column(t.w, 0).foam, 0.0f);
    EXPECT_EQ(column(t.w, 0).water, 0.0f);
    EXPECT_EQ(column(t.w, 1).water, 0.0f);
  }
}

// The flow step written out plainly, phase by phase, on copies of the model's records, with
// the library's NaN-ignoring max and min: the model's own step must match it bit for bit.
struct ReferenceStep {
  // Vacant slots stay as nullopt, so a column's id indexes this vector directly, as in the model.
  std::vector<std::optional<Column>> columns;
  std::vector<Edge> edges;
  std::vector<ColumnId> borders;

  explicit ReferenceStep(const Water2& w) : edges(w.edges()), borders(w.borders()) {
    for (ColumnId id = 0; id < w.columns().size(); ++id)
      columns.push_back(w.column(id) ? std::optional(*w.column(id)) : std::nullopt);
  }

  w2::WaterUpdate step(float time) {
    // Rim columns take the wave level before any edge is read, so this step's transfers already
    // see it.
    for (const ColumnId id : borders) {
      Column& c = *columns[id];
      const float x = static_cast<float>(c.start.x), z = static_cast<float>(c.start.z);
      c.water = std::fmin(3.0f * std::sin(0.01f * time + 0.1f * x + 0.05f * z) + 20.0f, static_cast<float>(c.height));
    }
    const std::size_t n = columns.size();
    w2::WaterUpdate out;
    out.surfaces.assign(n, Surface{});
    out.flows.assign(n, glm::vec2(0.0f));
    // inflow and outflow default to 1, which leaves an edge unscaled unless one of its columns is
    // limited.
    std::vector<float> foam_change(n, 0.0f), pressure_change(n, 0.0f), net(n, 0.0f), inflow(n, 1.0f), outflow(n, 1.0f);
    // fmin returns its other argument for NaN, so a NaN ratio clamps to 1.
    const auto clamp01 = [](float x) { return std::fmax(std::fmin(x, 1.0f), 0.0f); };
    for (Edge& e : edges) {
      Column& a = *columns[e.a];
      Column& b = *columns[e.b];
      const float v = e.velocity;
      // A level uses the larger of water and pressure, so built-up pressure pushes like extra
      // water.
      const float ha = std::fmax(a.water, a.pressure), hb = std::fmax(b.water, b.pressure);
      const float la = static_cast<float>(a.start.y) + ha, lb = static_cast<float>(b.start.y) + hb;
      const float d = (lb - la) * 0.5f;
      // f is half the level difference, capped by what the giving side holds. For levels 4 and 2
      // it is max(-1, -4) = -1.
      float f = la > lb ? std::fmax(d, -ha) : std::fmin(d, hb);
      if (std::fabs(f) < 0.1f && (a.water == 0.0f || b.water == 0.0f)) f = 0.0f;
      // Only the two flags are cleared, so the direction bits stay.
      e.mask &= ~(w2::EDGE_CONTACT | w2::EDGE_FALL);
      // Flags are set only if either side is wet or still visible and neither column is full.
      if ((ha > 0.0f || hb > 0.0f || a.alpha > 0.001f || b.alpha > 0.001f) && static_cast<float>(a.height) > ha &&
          static_cast<float>(b.height) > hb) {
        const float fa = a.foam, fb = b.foam;
        // The edge is a contact when each surface reaches the other's start. Otherwise it is a
        // fall.
        if (la >= static_cast<float>(b.start.y) && lb >= static_cast<float>(a.start.y)) {
          e.mask |= w2::EDGE_CONTACT;
          // Each side follows the other's foam by 0.1 + 0.2 u (u the velocity into it), held to [0, 0.5].
          const float ka = 0.1f + v * 0.2f, kb = 0.1f - v * 0.2f;
          // The in-range branch multiplies 0.1 and 0.2 v out separately instead of using ka.
          // Rewriting it as ka * (fb - fa) changes the float rounding that the bit comparison
          // sees.
          if (ka >= 0.0f && ka <= 0.5f)
            foam_change[e.a] += 0.1f * (fb - fa) + (v * (fb - fa)) * 0.2f;
          else
            foam_change[e.a] += std::clamp(ka, 0.0f, 0.5f) * (fb - fa);
          if (kb >= 0.0f && kb <= 0.5f)
            foam_change[e.b] -= -0.1f * (fa - fb) + (v * (fa - fb)) * 0.2f;
          else
            foam_change[e.b] += std::clamp(kb, 0.0f, 0.5f) * (fa - fb);
        } else {
          e.mask |= w2::EDGE_FALL;
          if (f != 0.0f) {
            ColumnId landing = NO_COLUMN, source = NO_COLUMN;
            float fall = 0.0f;
            // The landing column is the one whose surface lies more than 0.01 below the other
            // column's start. Between those bounds no splash is counted.
            if (static_cast<float>(b.start.y) > la + 0.01f) {
              fall = static_cast<float>(b.start.y) - la, landing = e.a, source = e.b;
            } else if (static_cast<float>(a.start.y) > lb + 0.01f) {
              fall = static_cast<float>(a.start.y) - lb, landing = e.b, source = e.a;
            }
            if (landing != NO_COLUMN) {
              // A fall shorter than one voxel counts as one, so a splash adds at least 0.04 foam,
              // and it adds at most 1.
              const float splash = std::fmax(fall, 1.0f) * 0.2f;
              foam_change[landing] += std::fmin(splash * splash, 1.0f);
              foam_change[source] += std::fabs(v) * 0.1f;
              Column& l = *columns[landing];
              // max_height only rises here, and a moisture mark is sent only when it does.
              if (fall > l.max_height) {
                l.max_height = fall + 0.5f;
                out.moisture_marks.push_back(w2::moisture_mark(l.start, fall + 0.5f));
              }
            }
          }
        }
      }
      pressure_change[e.a] += 0.2f * f;
      pressure_change[e.b] -= 0.2f * f;
      // Each step the velocity decays by 0.996, a fall loses a further 5 percent, and then the
      // velocity gains 2 * 0.1 * f.
      float nv = v * 0.996f;
      if (e.mask & w2::EDGE_FALL) nv = nv * 0.95f;
      nv = nv + 2.0f * (0.1f * f);
      e.velocity = nv;
      // The direction bits index +x, -x, +z and -z. Both columns of an edge add the same vector.
      const glm::vec2 unit[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      out.flows[e.a] += nv * unit[e.mask & 7];
      out.flows[e.b] += nv * unit[e.mask & 7];
      net[e.a] += nv;
      net[e.b] -= nv;
    }
    // This pass turns each column's net transfer this step, q = 0.1 * net, into the fraction the
    // column can give (water / -q) or take (room / q).
    for (ColumnId i = 0; i < n; ++i) {
      if (!columns[i]) continue;
      Column& c = *columns[i];
      c.foam = std::fmax(c.foam + 0.1f * foam_change[i], 0.0f) * 0.98f;
      out.surfaces[i] = Surface{static_cast<float>(c.start.y) + std::fmax(c.water, 0.01f), c.alpha, c.foam};
      if (c.water > c.max_height) {
        c.max_height = c.water + 0.5f;
        out.moisture_marks.push_back(w2::moisture_mark(c.start, c.water + 0.5f));
      }
      const float q = 0.1f * net[i];
      if (q < 0.0f)
        outflow[i] = clamp01(c.water / -q);
      else
        inflow[i] = clamp01((static_cast<float>(c.height) - c.water) / q);
    }
    for (Edge& e : edges) {
      // A positive velocity moves water into a, so a's inflow and b's outflow limit the edge. A
      // negative velocity uses the opposite pair.
      const float s = e.velocity > 0.0f ? std::fmin(inflow[e.a], outflow[e.b]) : std::fmin(outflow[e.a], inflow[e.b]);
      e.velocity = e.velocity * s;
      columns[e.a]->flow += e.velocity;
      columns[e.b]->flow -= e.velocity;
    }
    for (auto& slot : columns) {
      if (!slot) continue;
      Column& c = *slot;
      c.alpha = c.water > 0.01f ? 1.0f : c.alpha * 0.96f;
      c.water = std::fmax(c.water + 0.1f * c.flow, 0.0f);
      c.flow = 0.0f;
      // The slot's index is its column id, found from the slot's address.
      c.pressure += pressure_change[&slot - columns.data()];
      const float height = static_cast<float>(c.height);
      // Pressure above the change is scaled by how full the column is, and it falls back to the
      // water while it stays below the height.
      if (height > c.water) c.pressure = c.pressure * clamp01(c.water / height);
      if (height > c.pressure) c.pressure = c.water;
    }
    return out;
  }
};

// Runs `check` with the flow step's passes taking eight edges or columns at a time (where the
// processor has AVX2) and four at a time: both must give the plain step's results.
void with_each_edge_pass(const std::function<void()>& check) {
  // SCOPED_TRACE names the width in any failure message.
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "eight at a time" : "four at a time");
    w2::detail::allow_wide_edge_pass(wide);
    check();
  }
  // The wide pass is allowed again afterwards, so later tests run as usual.
  w2::detail::allow_wide_edge_pass(true);
}

// The first difference between the model after a step (with its result `out`) and the plain
// step's copies and result, or "".
std::string step_difference(const Water2& w, const w2::WaterUpdate& out, const ReferenceStep& reference,
                            const w2::WaterUpdate& expected) {
  // Comparing bit patterns counts -0 against 0 as a difference and lets a NaN match an identical
  // NaN.
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  if (out.moisture_marks != expected.moisture_marks) return "moisture marks";
  if (out.surfaces.size() != expected.surfaces.size() || out.flows.size() != expected.flows.size())
    return "result sizes";
  for (ColumnId id = 0; id < reference.columns.size(); ++id) {
    const std::string name = "column " + std::to_string(id);
    // The model and the reference must agree on which slots are vacant before any amounts are
    // compared.
    if ((w.column(id) != nullptr) != reference.columns[id].has_value()) return name + " occupied";
    if (!reference.columns[id]) continue;
    const Column& got = *w.column(id);
    const Column& want = *reference.columns[id];
    for (const auto& [g, x] : {std::pair{got.water, want.water}, std::pair{got.pressure, want.pressure},
                               std::pair{got.foam, want.foam}, std::pair{got.alpha, want.alpha},
                               std::pair{got.max_height, want.max_height}, std::pair{got.flow, want.flow}})
      if (bits(g) != bits(x)) return name + " amounts";
    if (out.surfaces[id] != expected.surfaces[id]) return name + " surface";
    if (bits(out.flows[id].x) != bits(expected.flows[id].x) || bits(out.flows[id].y) != bits(expected.flows[id].y))
      return name + " flow";
  }
  if (w.edges().size() != reference.edges.size()) return "edge count";
  for (std::size_t i = 0; i < reference.edges.size(); ++i)
    if (w.edges()[i].mask != reference.edges[i].mask || bits(w.edges()[i].velocity) != bits(reference.edges[i].velocity))
      return "edge " + std::to_string(i);
  return "";
}

// Twenty random edits leave vacant slots and fragmented columns before the 60 compared frames.
TEST(Water2Flow, MatchesThePlainStepBitForBit) {
  with_each_edge_pass([] {
    const TerrainCell kinds[] = {TerrainCell::Air, TerrainCell::Air, TerrainCell::Air, TerrainCell::Concrete,
                                 TerrainCell::Soil, TerrainCell::Walkway};
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      base::random::Rng rng(seed);
      const auto pick = [&](std::size_t n) { return static_cast<int>(rng.next_u64() % n); };
      Cells cells({7, 12, 6});
      for (auto& c : cells.data()) c = kinds[pick(std::size(kinds))];
      Water2 w(cells);
      // Edits leave vacant slots; random water, pressure and foam make falls, trickles and full columns.
      for (int i = 0; i < 20; ++i) {
        const IVec3 v{pick(7), pick(12), pick(6)};
        cells(v.x, v.y, v.z) = kinds[pick(std::size(kinds))];
        w.update_terrain_single(cells, v);
      }
      for (ColumnId id = 0; id < w.columns().size(); ++id)
        if (Column* c = w.column(id)) {
          // Water is up to 1.2 times the height, so some columns start overfull. Pressure is often
          // unrelated to water, and alpha is 0 or 1.
          c->water = pick(4) == 0 ? 0.0f : static_cast<float>(c->height) * rng.next_f32() * 1.2f;
          c->pressure = pick(2) == 0 ? c->water : rng.next_f32() * 12.0f;
          c->foam = rng.next_f32();
          c->alpha = rng.next_f32() < 0.5f ? 0.0f : 1.0f;
        }
      ReferenceStep reference(w);
      w2::WaterUpdate out;
      for (int frame = 0; frame < 60; ++frame) {
        const w2::WaterUpdate expected = reference.step(static_cast<float>(frame));
        w.update(static_cast<float>(frame), out);
        ASSERT_EQ(step_difference(w, out, reference, expected), "") << "seed " << seed << " frame " << frame;
      }
    }
  });
}

// The large world has every case at once: the sea, a lake, falls from slabs, dry hills.
TEST(Water2Flow, MatchesThePlainStepOnTheLargeWorld) {
  with_each_edge_pass([] {
    game::terrain_data::TerrainData t = game::test::hills_and_lake_world();
    ReferenceStep reference(t.water2);
    w2::WaterUpdate out;
    for (int frame = 300; frame < 330; ++frame) {
      const w2::WaterUpdate expected = reference.step(static_cast<float>(frame));
      t.water2.update(static_cast<float>(frame), out);
      ASSERT_EQ(step_difference(t.water2, out, reference, expected), "") << "frame " << frame;
    }
  });
}

// The step keeps working storage sized for the model it last stepped: edits between steps, a
// copy, and a model assigned over one that had stepped with other columns and edges must not
// see anything of it.
TEST(Water2Flow, MatchesThePlainStepWhenTheEdgesChangeBetweenSteps) {
  // Every frame, three edits change the columns and edges before the step, so working storage kept
  // from the last step no longer fits.
  with_each_edge_pass([] {
    const TerrainCell kinds[] = {TerrainCell::Air, TerrainCell::Air, TerrainCell::Concrete};
    base::random::Rng rng(7);
    const auto pick = [&](std::size_t n) { return static_cast<int>(rng.next_u64() % n); };
    Cells cells({9, 10, 8});
    for (auto& c : cells.data()) c = kinds[pick(std::size(kinds))];
    Water2 w(cells);
    Cells other_cells({5, 6, 4}, TerrainCell::Air);
    Water2 other(other_cells);
    w2::WaterUpdate out;
    for (int frame = 0; frame < 40; ++frame) {
      for (int i = 0; i < 3; ++i) {
        const IVec3 v{pick(9), pick(10), pick(8)};
        cells(v.x, v.y, v.z) = kinds[pick(std::size(kinds))];
        w.update_terrain_single(cells, v);
      }
      Water2* stepped = &w;
      if (frame % 4 == 1) {
        // other first steps its own smaller model, so its working storage is filled with other
        // sizes, and is then overwritten by assignment from w.
        other.update(0.0f, out);
        other = w;
        stepped = &other;
      }
      ReferenceStep reference(*stepped);
      const w2::WaterUpdate expected = reference.step(static_cast<float>(frame));
      stepped->update(static_cast<float>(frame), out);
      ASSERT_EQ(step_difference(*stepped, out, reference, expected), "") << "frame " << frame;
      // w takes the state that other stepped, so the next frames continue from it.
      if (stepped == &other) w = other;
    }
  });
}

TEST(Water2Flow, TheLargeWorldStaysFiniteForTenThousandSteps) {
  game::terrain_data::TerrainData t = game::test::hills_and_lake_world();
  w2::WaterUpdate out;
  std::string fault;
  // Finiteness is checked every 100 frames. The loop ends at the first fault, so the message names
  // its frame.
  for (int frame = 300; frame < 10'300 && fault.empty(); ++frame) {
    t.water2.update(static_cast<float>(frame), out);
    if (frame % 100 != 99) continue;
    t.water2.columns().for_each([&](ColumnId id, const Column& c) {
      for (const float amount : {c.water, c.flow, c.alpha, c.pressure, c.max_height, c.foam})
        if (fault.empty() && !std::isfinite(amount))
          fault = "column " + std::to_string(id) + " at frame " + std::to_string(frame);
    });
    for (const Edge& e : t.water2.edges())
      if (fault.empty() && !std::isfinite(e.velocity)) fault = "an edge at frame " + std::to_string(frame);
  }
  EXPECT_EQ(fault, "");
  float most_foam = 0.0f;
  t.water2.columns().for_each([&](ColumnId, const Column& c) { most_foam = std::max(most_foam, c.foam); });
  // Foam also has to stay bounded, not just finite.
  EXPECT_LT(most_foam, 100.0f);
}

TEST(Water2Flow, ReusesTheResultStorage) {
  Water2 w(filled({16, 8, 16}, TerrainCell::Air));
  w2::WaterUpdate out;
  w.update(0.0f, out);
  const auto* surfaces = out.surfaces.data();
  const auto* marks = out.moisture_marks.data();
  // Later steps must reuse the buffers the first step allocated, at a size equal to the slot
  // count, vacant slots included.
  for (int i = 1; i < 5; ++i) w.update(static_cast<float>(i), out);
  EXPECT_EQ(out.surfaces.data(), surfaces);
  EXPECT_EQ(out.moisture_marks.data(), marks);
  EXPECT_EQ(out.surfaces.size(), static_cast<std::size_t>(w.columns().size()));
}

TEST(Water2Queries, WaterLevelAtPosition) {
  Cells cells = filled({1, 6, 2}, TerrainCell::Air);
  cells(0, 1, 0) = TerrainCell::Concrete;
  cells(0, 1, 1) = TerrainCell::Concrete;
  Water2 w(cells);
  const ColumnId wet = w.column_at({0, 2, 0});
  column(w, wet).water = 1.5f;
  const float centre = 0.16f;
  // Positions are in units of 0.32 per voxel. Voxel (0, 3, 0) belongs to the column that starts at
  // y 2 and holds 1.5, so the level is (2 + 1.5) * 0.32 = 1.12. The dry column at z 1 gives 2 *
  // 0.32.
  EXPECT_NEAR(w.water_level_at_position({centre, 0.32f * 3 + centre, centre}, 0.0f), 1.12f, 1e-6f);
  EXPECT_NEAR(w.water_level_at_position({centre, 0.32f * 2 + centre, 0.32f + centre}, 0.0f), 0.64f, 1e-6f);
  // Outside the grid, and in a solid voxel: the sea wave.
  EXPECT_NEAR(w.water_level_at_position({centre, 0.32f * 40 + centre, centre}, 0.0f), 6.4f, 1e-6f);
  // At t 100 in voxel (0, 1, 0) the wave argument is 0.01 * 100, so sin(1.0). At t 0 the level
  // above the grid is 20 * 0.32 = 6.4.
  EXPECT_NEAR(w.water_level_at_position({centre, 0.32f + centre, centre}, 100.0f),
              (3.0f * std::sin(1.0f) + 20.0f) * 0.32f, 1e-6f);
}

TEST(Water2Queries, AddWater) {
  // Column 0 spans y 0 to 3, column 1 y 5 to 13.
  Cells cells = filled({1, 14, 1}, TerrainCell::Air);
  cells(0, 4, 0) = TerrainCell::Concrete;
  struct Case {
    float water;
    IVec3 voxel;
    float amount;
    float applied;
    float water_after;
    float foam_added;
  };
  // The foam values fit the step's splash rule, min((max(fall, 1) * 0.2)^2, 1). A voxel at or
  // under the surface gives 0.04, and a drop of 5 gives 1.
  const Case cases[] = {
      {3.5f, {0, 0, 0}, 5.0f, 0.5f, 4.0f, 0.04f},    // limited by the room left
      {0.3f, {0, 0, 0}, -1.0f, -0.3f, 0.0f, 0.04f},  // limited by the water held
      {1.0f, {0, 11, 0}, 0.0f, 0.0f, 1.0f, 1.0f},    // 6 above the start: a drop of 5 foams fully
  };
  for (const Case& c : cases) {
    Water2 w(cells);
    const ColumnId id = w.column_at(c.voxel);
    column(w, id).water = c.water;
    EXPECT_FLOAT_EQ(w.add_water(c.voxel, c.amount), c.applied);
    EXPECT_FLOAT_EQ(column(w, id).water, c.water_after);
    EXPECT_FLOAT_EQ(column(w, id).foam, c.foam_added);
    // max_height reaches at least the height of the voxel the water was added at.
    EXPECT_GE(column(w, id).max_height, static_cast<float>(c.voxel.y - column(w, id).start.y));
  }
  Water2 w(cells);
  const Water2 before = w;
  // A solid voxel or a voxel outside the grid applies nothing and leaves the model equal to its
  // copy.
  EXPECT_EQ(w.add_water({0, 4, 0}, 1.0f), 0.0f);   // solid
  EXPECT_EQ(w.add_water({0, 14, 0}, 1.0f), 0.0f);  // outside
  EXPECT_EQ(w, before);
}

TEST(Water2Queries, DayUpdateEvaporatesAndMarksWetColumns) {
  Cells cells = filled({4, 10, 10}, TerrainCell::Concrete);
  open(cells, 1, 1, 0, 3);
  open(cells, 3, 9, 7, 10);
  Water2 w(cells);
  const ColumnId dryish = w.column_at({1, 0, 1});
  const ColumnId wet = w.column_at({3, 7, 9});
  column(w, dryish).water = 0.005f;
  column(w, dryish).max_height = 3.0f;
  column(w, wet).water = 1.0f;
  // Both columns lose 0.002 of water. Only the wet one gets a mark, at level 1 from 1.498. The
  // nearly dry column's max_height is reset to 0.
  EXPECT_EQ(w.day_update(), (std::vector<std::uint32_t>{0x01090703}));
  EXPECT_NEAR(column(w, dryish).water, 0.003f, 1e-7f);
  EXPECT_EQ(column(w, dryish).max_height, 0.0f);
  EXPECT_NEAR(column(w, wet).water, 0.998f, 1e-6f);
  EXPECT_NEAR(column(w, wet).max_height, 1.498f, 1e-6f);
}

TEST(Water2Queries, VoxelizeWetsTheSoilBelowAndTheSides) {
  // A column at (1, 3, 1) on soil at y 2 and 1 above concrete at y 0, walled in by concrete.
  Cells cells = filled({3, 6, 3}, TerrainCell::Concrete);
  cells(1, 1, 1) = TerrainCell::Soil;
  cells(1, 2, 1) = TerrainCell::Soil;
  open(cells, 1, 1, 3, 6);
  Water2 w(cells);
  const ColumnId id = w.column_at({1, 3, 1});
  const base::Array3<float> moisture(cells.shape(), 0.2f);

  column(w, id).water = 1.5f;
  // With 1.5 water, the full voxel at y 3 and the part-filled voxel at y 4 each count as water 1.
  // The soil below is soaked down to the concrete.
  auto [wet, water] = w.voxelize(moisture, cells);
  base::Array3<float> expect_wet = moisture;
  base::Array3<float> expect_water(cells.shape(), 0.0f);
  expect_wet(1, 1, 1) = expect_wet(1, 2, 1) = 1.0f;
  expect_water(1, 3, 1) = expect_water(1, 4, 1) = 1.0f;
  for (const IVec3& side : {IVec3{0, 0, 1}, IVec3{2, 0, 1}, IVec3{1, 0, 0}, IVec3{1, 0, 2}}) {
    expect_wet(side.x, 3, side.z) = 1.0f;  // 0.2 + 1.0, clamped
    expect_wet(side.x, 4, side.z) = 0.2f + 0.5f;
  }
  EXPECT_EQ(wet, expect_wet);
  EXPECT_EQ(water, expect_water);

  // Too little water to count.
  column(w, id).water = 0.01f;
  // With 0.01 water, nothing is wetted and no voxel counts as water.
  std::tie(wet, water) = w.voxelize(moisture, cells);
  EXPECT_EQ(wet, moisture);
  EXPECT_EQ(water, base::Array3<float>(cells.shape(), 0.0f));

  // Far more water than the world is high stops at the top of the grid.
  column(w, id).water = 1e30f;
  std::tie(wet, water) = w.voxelize(moisture, cells);
  // With water of 1e30, the water stops at y 5, the top of the grid, and no index is written
  // outside it.
  EXPECT_EQ(water(1, 5, 1), 1.0f);
  EXPECT_EQ(wet(0, 5, 1), 1.0f);

  // In place, into a water grid kept from an earlier day (water everywhere) and into one of
  // another shape: the same grids as the first case, nothing of the earlier day left.
  column(w, id).water = 1.5f;
  // kept is a copy in each loop, one grid of the right shape and one of another shape. voxelize
  // must overwrite or reshape it completely.
  for (base::Array3<float> kept : {base::Array3<float>(cells.shape(), 1.0f), base::Array3<float>({2, 2, 2}, 1.0f)}) {
    base::Array3<float> in_place = moisture;
    w.voxelize(in_place, cells, kept);
    EXPECT_EQ(in_place, expect_wet);
    EXPECT_EQ(kept, expect_water);
  }
}

TEST(Water2, MoistureMarkPacksCoordinatesAndLevel) {
  EXPECT_EQ(w2::moisture_mark({3, 7, 9}, 1.498f), 0x01090703u);
  // The bytes are level, z, y, x from the top. 261 wraps to 5, and 300 saturates at 255.
  EXPECT_EQ(w2::moisture_mark({256 + 5, 1, 2}, 300.0f), 0xff020105u);  // coordinates wrap, the level saturates
  // A negative or NaN level packs as 0.
  EXPECT_EQ(w2::moisture_mark({0, 0, 0}, -4.0f), 0u);
  EXPECT_EQ(w2::moisture_mark({0, 0, 0}, std::numeric_limits<float>::quiet_NaN()), 0u);
}


TEST(Water2Flow, FoamOnAFastEdgeMovesTowardsTheOthersAtMostHalfway) {
  // Equal levels, so no water moves this step; the edge's velocity carries into column 0 fast.
  TwoColumns t;
  RawWater2 raw = raw_of(t.w);
  for (auto& c : raw.columns) c->water = c->pressure = 6.0f;
  raw.columns[1]->foam = 1.0f;
  raw.edges[0].velocity = 40.0f;
  // The velocity and amounts are set through the stored form and then decoded.
  Water2 w = stored_bytes::decode<Water2>(base::cbor::to_bytes(raw));
  (void)w.update(0.0f);
  EXPECT_EQ(w.edges()[0].mask & w2::EDGE_CONTACT, w2::EDGE_CONTACT);
  // Into column 0 the factor 0.1 + 0.2 * 40 is held at 0.5; out of column 1, -7.9 is held at 0.
  EXPECT_FLOAT_EQ(column(w, 0).foam, 0.1f * 0.5f * 0.98f);
  EXPECT_FLOAT_EQ(column(w, 1).foam, 0.98f);
}

}  // namespace
