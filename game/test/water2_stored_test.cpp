// The water model's stored form: its golden bytes, the round trip, and the saves it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/test/stored_bytes.hpp"
#include "game/test/water2_fixture.hpp"

namespace {

using namespace water2_fixture;

// One open voxel above one solid voxel gives a single rim column at (0, 1, 0) of height 1. The
// bytes fix every field name and the order of the fields in Water2 and Column. Renaming or
// reordering any of them breaks this test and existing saves together. Amounts appear as two-byte
// floats.
TEST(Water2Stored, WritesTheGoldenForm) {
  Cells cells(Cells::Shape{1, 2, 1}, TerrainCell::Concrete);
  cells(0, 1, 0) = TerrainCell::Air;
  const Water2 w(cells);
  EXPECT_EQ(base::cbor::to_bytes(w), stored_bytes::hex(R"(a5
      67 "columns" 81 a8 65 "start" a3 61 "x" 00 61 "y" 01 61 "z" 00 66 "height" 01 65 "water" f9 00 00
          64 "flow" f9 00 00 65 "alpha" f9 00 00 68 "pressure" f9 00 00 6a "max_height" f9 00 00 64 "foam" f9 00 00
      6e "column_indices" a3 61 "v" 01 63 "dim" 83 01 02 01 64 "data" 82 1a 0f ff ff ff 00
      65 "edges" 80
      6b "new_columns" 80
      67 "borders" 81 00)"));
}

// After a step, small_world holds a vacant slot, so the round trip must keep the nulls in place
// for the column ids to stay the same.
TEST(Water2Stored, RoundTripsAndStepsAsBefore) {
  Water2 w = small_world();
  (void)w.update(3.0f);
  ASSERT_LT(w.columns().count(), w.columns().size()) << "the world should hold a vacant slot";
  // The two copies are stepped with the same time, and their results must agree. This shows, for
  // this world, that the stored fields carry everything the step reads.
  auto read = base::cbor::from_bytes<Water2>(base::cbor::to_bytes(w));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(raw_of(*read).columns, raw_of(w).columns);
  EXPECT_EQ(read->column_indices(), w.column_indices());
  EXPECT_EQ(read->edges(), w.edges());
  EXPECT_EQ(read->borders(), w.borders());
  const w2::WaterUpdate expected = w.update(4.0f);
  const w2::WaterUpdate got = read->update(4.0f);
  EXPECT_EQ(got.surfaces, expected.surfaces);
  EXPECT_EQ(got.flows, expected.flows);
  EXPECT_EQ(got.moisture_marks, expected.moisture_marks);
}

// Each case corrupts one part of a valid raw model. The reader must refuse it with a message that
// starts with "water model: " and contains the expected text.
TEST(Water2Stored, RefusesBrokenModels) {
  const RawWater2 good = raw_of(small_world());
  ASSERT_EQ(read_error(good), "ok");
  // The first vacant slot of small_world. If there were none it would fall back to 0, and the
  // assertion below would stop the test instead of running misleading cases.
  const ColumnId vacant = [&] {
    for (ColumnId id = 0; id < good.columns.size(); ++id)
      if (!good.columns[id]) return id;
    return ColumnId{0};
  }();
  ASSERT_TRUE(good.columns[0] && !good.columns[vacant]);
  const auto at = [&](int x, int y, int z) { return good.column_indices(x, y, z); };
  // These assertions pin the layout the cases rely on. (1, 1, 0) is concrete, so the column at (1,
  // 0, 0) is one voxel high and (1, 1, 0) lies above its top. The column at (1, 2, 1) starts on
  // the concrete at (1, 1, 1).
  ASSERT_EQ(good.columns[at(1, 0, 0)]->height, 1u);
  ASSERT_EQ(good.columns[at(1, 2, 1)]->start, IVec3(1, 2, 1));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(RawWater2&)> change;
    std::string error;
  };
  // The groups are ids the grid or lists name but no column holds, columns named where they do not
  // stand, bad edge direction bits, and starts or heights outside the grid. Then come non-finite
  // amounts, finite amounts outside the stated ranges, and counts larger than the grid. INT_MIN
  // and a height of 2^32 - 1 check that start plus height cannot wrap past the test.
  const Case cases[] = {
      {"grid names a vacant slot", [&](RawWater2& r) { r.column_indices.data()[0] = vacant; },
       "names column " + std::to_string(vacant) + ", which does not exist"},
      {"grid names a slot beyond the store", [](RawWater2& r) { r.column_indices.data()[1] = 99; }, "names column 99"},
      {"grid names the largest id", [](RawWater2& r) { r.column_indices.data()[1] = ~ColumnId{0}; },
       "which does not exist"},
      // Live columns named where they do not stand: beside their own (x, z), above their top,
      // below their start.
      {"grid names a column at another x", [&](RawWater2& r) { r.column_indices(0, 0, 0) = at(2, 0, 0); },
       "names column " + std::to_string(at(2, 0, 0)) + " at voxel (0, 0, 0), which that column does not cover"},
      {"grid names a column at another z", [&](RawWater2& r) { r.column_indices(0, 3, 1) = at(0, 3, 0); },
       "at voxel (0, 3, 1), which that column does not cover"},
      {"grid names a column above its top", [&](RawWater2& r) { r.column_indices(1, 1, 0) = at(1, 0, 0); },
       "names column " + std::to_string(at(1, 0, 0)) + " at voxel (1, 1, 0)"},
      {"grid names a column below its start", [&](RawWater2& r) { r.column_indices(1, 1, 1) = at(1, 2, 1); },
       "at voxel (1, 1, 1), which that column does not cover"},
      {"edge to a vacant slot", [&](RawWater2& r) { r.edges[0].b = vacant; }, "edge 0 names a column"},
      {"edge beyond the store", [](RawWater2& r) { r.edges[1].a = 1u << 31; }, "edge 1 names a column"},
      {"edge direction 4", [](RawWater2& r) { r.edges[0].mask = 4; }, "edge 0 has the direction 4"},
      {"edge direction 7 with a flag", [](RawWater2& r) { r.edges[0].mask = w2::EDGE_FALL | 7; },
       "has the direction 7"},
      {"edge velocity infinite", [&](RawWater2& r) { r.edges[0].velocity = inf; }, "velocity that is not finite"},
      {"start beyond x", [](RawWater2& r) { r.columns[0]->start.x = 3; }, "column 0 starts outside the grid"},
      {"start below the world", [](RawWater2& r) { r.columns[0]->start.y = -1; }, "starts outside the grid"},
      {"start far away", [](RawWater2& r) { r.columns[0]->start.z = -2147483647 - 1; }, "starts outside the grid"},
      {"height above the grid", [](RawWater2& r) { r.columns[0]->height = 5; }, "column 0 reaches above the grid"},
      {"height of 2^32 - 1", [](RawWater2& r) { r.columns[0]->height = ~0u; }, "reaches above the grid"},
      {"top start with height", [](RawWater2& r) { r.columns[0]->start.y = 3, r.columns[0]->height = 2; },
       "reaches above the grid"},
      {"water not a number", [&](RawWater2& r) { r.columns[0]->water = nan; }, "holds an amount that is not finite"},
      {"foam infinite", [&](RawWater2& r) { r.columns[0]->foam = -inf; }, "not finite"},
      {"pressure infinite", [&](RawWater2& r) { r.columns[0]->pressure = inf; }, "not finite"},
      // Finite amounts the model never holds: sums of them overflow to infinity, and then NaN
      // spreads through the flow into the soil moisture.
      {"water of 3e38", [](RawWater2& r) { r.columns[0]->water = 3e38f; }, "column 0 holds the water 3e+38, outside 0 to 1e7"},
      {"water below 0", [](RawWater2& r) { r.columns[0]->water = -1.0f; }, "holds the water -1"},
      {"a wet height of -3e38", [](RawWater2& r) { r.columns[0]->max_height = -3e38f; }, "has the wet height -3e+38"},
      {"foam below 0", [](RawWater2& r) { r.columns[0]->foam = -0.5f; }, "holds the foam -0.5"},
      {"a surface visibility of 2", [](RawWater2& r) { r.columns[0]->alpha = 2.0f; }, "surface visibility 2"},
      {"pressure of 1e30", [](RawWater2& r) { r.columns[0]->pressure = 1e30f; }, "flow or pressure beyond 1e7"},
      {"a flow of -1e30", [](RawWater2& r) { r.columns[0]->flow = -1e30f; }, "flow or pressure beyond 1e7"},
      {"edge velocity 3e38", [](RawWater2& r) { r.edges[0].velocity = 3e38f; }, "edge 0 has the velocity 3e+38"},
      // Counts beyond what the grid holds: every frame's flow walks them all.
      {"a second column on a column's start voxel",
       [](RawWater2& r) { r.columns.insert(r.columns.end(), 1000, r.columns[0]); },
       "column " + std::to_string(good.columns.size()) + " does not own its start voxel"},
      {"more edges than side faces",
       [](RawWater2& r) { r.edges.resize(4 * r.column_indices.size() + 1, r.edges[0]); }, "edges, more than the"},
      {"more border columns than voxels",
       [](RawWater2& r) { r.borders.resize(r.column_indices.size() + 1, ColumnId{0}); },
       "border columns, more than the grid's"},
      {"border names nothing", [](RawWater2& r) { r.borders.push_back(1000); }, "the border list names column 1000"},
      {"new column names nothing", [&](RawWater2& r) { r.new_columns.push_back(vacant); }, "the new-column list names"},
  };
  // Each case starts from a fresh copy of the valid model, so no case sees another's change.
  for (const Case& c : cases) {
    RawWater2 bad = good;
    c.change(bad);
    const std::string error = read_error(bad);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.rfind("water model: ", 0), 0u) << c.what << ": " << error;
  }
}

// Each vacant slot is a single CBOR null byte in the file but a whole Column in memory. About a
// megabyte of input could therefore ask for far more memory, so the reader must refuse a count too
// large for the input before allocating.
TEST(Water2Stored, RefusesAMillionVacantColumnsInASmallFile) {
  // A vacant column slot is one null in the file but a whole column in memory.
  using stored_bytes::Bytes;
  const Bytes solid = base::cbor::to_bytes(Water2(Cells(Cells::Shape{2, 2, 2}, TerrainCell::Concrete)));
  ASSERT_EQ(stored_bytes::error_of<Water2>(solid), "ok");
  // An all-solid world has no columns, so its empty columns array (80) is swapped for 2^20 nulls.
  const Bytes vacant = stored_bytes::replaced(
      solid, stored_bytes::hex(R"(67 "columns" 80)"),
      stored_bytes::cat({stored_bytes::hex(R"(67 "columns")"), stored_bytes::array_of(1u << 20, {0xf6})}));
  EXPECT_EQ(stored_bytes::error_of<Water2>(vacant).rfind("too large for the size of the input at offset ", 0), 0u)
      << stored_bytes::error_of<Water2>(vacant);
}

// A save may hold its edges out of the a * 100 + b order. Loading must accept that, and the next
// edit must still leave every invariant of the fixture true.
TEST(Water2Stored, EditsSortEdgesThatASaveHeldOutOfOrder) {
  Cells cells = filled({3, 4, 2}, TerrainCell::Air);
  RawWater2 raw = raw_of(Water2(cells));
  std::reverse(raw.edges.begin(), raw.edges.end());
  auto read = base::cbor::from_bytes<Water2>(base::cbor::to_bytes(raw));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  cells(1, 2, 1) = TerrainCell::Concrete;
  read->update_terrain_single(cells, {1, 2, 1});
  EXPECT_EQ(broken_invariant(*read, cells), "");
}

// Malformed records are refused by the codec itself, before the model's own checks run. Its texts
// are passed through unchanged. These records are written as positional arrays rather than maps.
TEST(Water2Stored, RefusesMalformedRecordsWithTheCodecsTexts) {
  using stored_bytes::hex;
  const auto error = stored_bytes::error_of<Water2>;
  EXPECT_EQ(error(hex("84 80 83 01 83 00 00 00 80 80 80")), "invalid length 4, expected struct Water2 with 5 elements");
  // 1b introduces an eight-byte integer, so the height 4294967296 is one past what a u32 holds.
  EXPECT_EQ(error(hex(R"(85 81 a1 66 "height" 1b 00 00 00 01 00 00 00 00 83 01 83 00 00 00 80 80 80 80)")),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error(hex("85 81 84 83 00 00 00 00 00 00 83 01 83 00 00 00 80 80 80 80")),
            "invalid length 4, expected struct Column with 8 elements");
}


}  // namespace
