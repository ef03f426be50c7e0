/*
 * Tests the CBOR form of TerrainData: the exact bytes written for a 1 x 1 x 1 world, reading the
 * fields in any order while skipping unknown keys, and the errors for mismatched grid shapes, a
 * repeated key, an array in place of a map and a broken water model. It also checks that a copy
 * keeps the water model's vacant column slots, so that later edits hand out the same ids. The
 * helpers build worlds whose three grids share one shape, and write maps by hand through the
 * library's writer, so each case can break one rule at a time.
 */
#include "game/terrain_data.hpp"

#include <gtest/gtest.h>

#include <string>

#include "game/test/bytes.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::terrain_data::TerrainData;
using test_bytes::Bytes;
using test_bytes::hex;

// An all-Air world of `shape` with zero moisture; the water model is built last, from the finished
// material grid.
TerrainData world(base::Array3<TerrainCell>::Shape shape) {
  TerrainData t;
  t.material = base::Array3<TerrainCell>(shape, TerrainCell::Air);
  t.moisture = base::Array3<float>(shape, 0.0f);
  t.water2 = game::water2::Water2(t.material);
  return t;
}

// A world whose column store has vacant slots: blocks placed into columns and removed again.
TerrainData edited_world() {
  // The concrete at y = 0 is set before the water model is rebuilt, so it belongs to the starting
  // columns; the later edits go through update_terrain_single one cell at a time.
  TerrainData t = world({4, 6, 3});
  t.material(1, 0, 1) = TerrainCell::Concrete;
  t.water2 = game::water2::Water2(t.material);
  // Soil placed at (1, 3, 1) and then replaced by Air is what leaves a vacant slot in the column
  // store, which the copy test asserts.
  for (const auto& [x, y, z, cell] : {std::tuple{1, 3, 1, TerrainCell::Soil}, std::tuple{2, 2, 0, TerrainCell::Concrete},
                                      std::tuple{1, 3, 1, TerrainCell::Air}}) {
    t.material(x, y, z) = cell;
    t.water2.update_terrain_single(t.material, {x, y, z});
  }
  t.moisture(3, 5, 2) = 0.25f;
  return t;
}

// Returns "ok" on success, so every expectation compares a single string.
std::string error_of(const Bytes& b) {
  const auto r = base::cbor::from_bytes<TerrainData>(b);
  return r ? "ok" : r.error().text();
}

// A map of the given fields, written in the given order.
template <typename F>
Bytes map_of(std::size_t entries, F&& write_entries) {
  base::cbor::VectorSink sink;
  base::cbor::Writer w(sink);
  // The entry count is the caller's, and the callback must write exactly that many key and value
  // pairs for the map to be well formed.
  w.write_map_header(entries);
  write_entries(w);
  (void)w.flush();
  return sink.bytes;
}

// Pins the key order material, moisture, water2 and the water model's nested fields; renaming a
// field or changing its encoding changes these bytes.
TEST(TerrainData, WritesTheGoldenForm) {
  EXPECT_EQ(base::cbor::to_bytes(world({1, 1, 1})), hex(R"(a3
      68 "material" a3 61 "v" 01 63 "dim" 83 01 01 01 64 "data" 81 63 "Air"
      68 "moisture" a3 61 "v" 01 63 "dim" 83 01 01 01 64 "data" 81 f9 00 00
      66 "water2" a5
        67 "columns" 81 a8 65 "start" a3 61 "x" 00 61 "y" 00 61 "z" 00 66 "height" 01 65 "water" f9 3c 00
            64 "flow" f9 00 00 65 "alpha" f9 00 00 68 "pressure" f9 00 00 6a "max_height" f9 00 00 64 "foam" f9 00 00
        6e "column_indices" a3 61 "v" 01 63 "dim" 83 01 01 01 64 "data" 81 00
        65 "edges" 80
        6b "new_columns" 80
        67 "borders" 81 00)"));
}

TEST(TerrainData, ReadsItsFieldsInAnyOrder) {
  const TerrainData t = edited_world();
  const auto read = base::cbor::from_bytes<TerrainData>(base::cbor::to_bytes(t));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->material, t.material);
  EXPECT_EQ(read->moisture, t.moisture);
  EXPECT_EQ(read->water2.edges(), t.water2.edges());

  // Reversed, with a key that names no field (its nested value dropped).
  const Bytes reversed = map_of(4, [&](base::cbor::Writer& w) {
    w.write_text("water2");
    base::cbor::write_value(w, t.water2);
    w.write_text("extra");
    // The unknown value is a nested map holding an array, so the reader must skip a whole nested
    // value and not just one item.
    w.write_raw(hex(R"(a1 61 "k" 82 01 02)"));
    w.write_text("moisture");
    base::cbor::write_value(w, t.moisture);
    w.write_text("material");
    base::cbor::write_value(w, t.material);
  });
  const auto again = base::cbor::from_bytes<TerrainData>(reversed);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(base::cbor::to_bytes(*again), base::cbor::to_bytes(t));
}

TEST(TerrainData, RefusesMalformedRecords) {
  const TerrainData t = world({16, 2, 16});
  // It differs from t only in z (32 against 16), so each of the three checks below puts the odd
  // grid in a different position.
  const TerrainData other = world({16, 2, 32});
  const auto fields = [](const TerrainData& material, const TerrainData& moisture, const TerrainData& water) {
    return map_of(3, [&](base::cbor::Writer& w) {
      w.write_text("material");
      base::cbor::write_value(w, material.material);
      w.write_text("moisture");
      base::cbor::write_value(w, moisture.moisture);
      w.write_text("water2");
      base::cbor::write_value(w, water.water2);
    });
  };
  EXPECT_EQ(error_of(fields(t, t, t)), "ok");
  EXPECT_EQ(error_of(fields(t, other, t)), "terrain grids differ in shape");
  EXPECT_EQ(error_of(fields(t, t, other)), "terrain grids differ in shape");
  EXPECT_EQ(error_of(fields(other, t, t)), "terrain grids differ in shape");

  // A well-formed map of four entries in which material appears twice; the reader reports the
  // repeat instead of keeping either value.
  const Bytes twice = map_of(4, [&](base::cbor::Writer& w) {
    for (int i = 0; i < 2; ++i) {
      w.write_text("material");
      base::cbor::write_value(w, t.material);
    }
    w.write_text("moisture");
    base::cbor::write_value(w, t.moisture);
    w.write_text("water2");
    base::cbor::write_value(w, t.water2);
  });
  EXPECT_EQ(error_of(twice), "duplicate field `material`");

  base::cbor::VectorSink sink;
  base::cbor::Writer w(sink);
  // An array in place of the map is checked for length against the three fields.
  w.write_array_header(2);
  base::cbor::write_value(w, t.material);
  base::cbor::write_value(w, t.moisture);
  (void)w.flush();
  EXPECT_EQ(error_of(sink.bytes), "invalid length 2, expected struct TerrainData with 3 elements");

  // A broken water model fails the whole record.
  Bytes bad = base::cbor::to_bytes(world({1, 1, 1}));
  // The border list is the last thing written, so the record's final byte is the single border's
  // column index. The assert guards that layout before the byte is overwritten with 7, a column
  // that a one-voxel world lacks.
  const Bytes borders = hex(R"(67 "borders" 81 00)");
  ASSERT_TRUE(std::equal(borders.begin(), borders.end(), bad.end() - static_cast<std::ptrdiff_t>(borders.size())));
  bad.back() = 0x07;
  EXPECT_EQ(error_of(bad), "invalid water model: the border list names water column 7, which does not exist");
}

TEST(TerrainData, CopyKeepsVacantSlotsAndHandsOutTheSameIds) {
  TerrainData t = edited_world();
  // Fewer live columns than slots means vacant slots exist, which is what the copy must keep.
  ASSERT_LT(t.water2.columns().count(), t.water2.columns().size());
  TerrainData copy = t;
  EXPECT_EQ(copy, t);
  for (std::uint64_t id = 0; id < t.water2.columns().size(); ++id)
    EXPECT_EQ(copy.water2.columns().link(id), t.water2.columns().link(id));

  // The same edit on both takes the same ids; the copies stay apart.
  for (TerrainData* d : {&t, &copy}) {
    // The same edit on both must take the same column ids, so the two still compare equal
    // afterwards.
    d->material(3, 4, 2) = TerrainCell::Concrete;
    d->water2.update_terrain_single(d->material, {3, 4, 2});
  }
  EXPECT_EQ(copy, t);
  // Changing the copy's moisture and stepping its water must leave t untouched, which shows the
  // two share no storage.
  copy.moisture(0, 0, 0) = 1.0f;
  (void)copy.water2.update(1.0f);
  EXPECT_EQ(t.moisture(0, 0, 0), 0.0f);
  EXPECT_NE(copy.water2, t.water2);
}

}  // namespace
