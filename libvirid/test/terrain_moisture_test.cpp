// The garden terrain's moisture: one day of diffusion and the corner moisture records.
#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "base/random.hpp"

#include "libvirid/terrain.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using libvirid::terrain::Terrain;

// Builds a terrain from three arrays of the same shape: cells set to `fill`, moisture set to
// `wet`, and a third array of zeros.
Terrain terrain(std::size_t nx, std::size_t ny, std::size_t nz, TerrainCell fill = TerrainCell::Air, float wet = 0.0f) {
  return Terrain(base::Array3<TerrainCell>({nx, ny, nz}, fill), base::Array3<float>({nx, ny, nz}, wet),
                 base::Array3<float>({nx, ny, nz}, 0.0f));
}

TEST(MoistureDiffusion, OnlyInteriorCellsChange) {
  struct Case {
    std::size_t nx, ny, nz;
    bool centre_changes;
  };
  // Only the 3×3×3 grid has an interior cell, (1,1,1). The other shapes have a side shorter than
  // 3, so no cell has neighbours on both sides along it, and their moisture must come out exactly
  // as it went in.
  for (const Case c : {Case{3, 3, 3, true}, Case{1, 5, 5, false}, Case{2, 5, 5, false}, Case{5, 5, 2, false}}) {
    Terrain t = terrain(c.nx, c.ny, c.nz);
    for (float& m : t.moisture.data()) m = 1.0f;
    if (c.centre_changes) t.moisture(1, 1, 1) = 0.5f;
    const auto before = t.moisture;
    t.diffuse_water();
    for (std::size_t x = 0; x < c.nx; ++x)
      for (std::size_t y = 0; y < c.ny; ++y)
        for (std::size_t z = 0; z < c.nz; ++z) {
          const bool centre = c.centre_changes && x == 1 && y == 1 && z == 1;
          if (!centre) {
            // The message runs the dimensions and the coordinates together as digits, so 1,5,5 at
            // 0,2,3 prints "155 023".
            EXPECT_EQ(t.moisture(x, y, z), before(x, y, z)) << c.nx << c.ny << c.nz << " " << x << y << z;
          }
        }
    // 0.98 × 0.5 + 0.1 × 6 × (1 − 0.5)
    if (c.centre_changes) {
      // This works out to 0.49 + 0.3 = 0.79.
      EXPECT_FLOAT_EQ(t.moisture(1, 1, 1), 0.98f * 0.5f + 0.1f * (6.0f - 6.0f * 0.5f));
    }
  }
}

// The soil cell is surrounded by blocking concrete, so its neighbour sum and count are both zero
// and only the 0.98 decay applies: 0.8 × 0.98 = 0.784.
TEST(MoistureDiffusion, WalledInCellsOnlyDecayAndBlockingCellsPassNothing) {
  Terrain t = terrain(5, 5, 5, TerrainCell::Concrete, 0.0f);
  t.cells(2, 2, 2) = TerrainCell::Soil;
  t.moisture(2, 2, 2) = 0.8f;
  t.moisture(1, 2, 2) = 1.0f;  // a wet wall: its moisture stays in it
  t.diffuse_water();
  EXPECT_FLOAT_EQ(t.moisture(2, 2, 2), 0.8f * 0.98f);
  EXPECT_FLOAT_EQ(t.moisture(1, 2, 2), 0.98f);  // blocking interior cells decay too
}

// Worked day: the centre gives 0.1 × 1 to each of its five open neighbours and keeps 0.98 − 0.5 =
// 0.48. 0.48 + 5 × 0.1 = 0.98, so the exchange moves moisture without creating it, and only the
// decay removes any.
TEST(MoistureDiffusion, AWetCellSharesWithOpenNeighboursAndTheTotalOnlyDecays) {
  Terrain t = terrain(7, 7, 7, TerrainCell::Soil);
  t.moisture(3, 3, 3) = 1.0f;
  t.cells(3, 4, 3) = TerrainCell::Metal;  // one neighbour blocks
  t.cells(3, 2, 3) = TerrainCell::BeamY;  // beams let moisture through
  t.diffuse_water();
  EXPECT_FLOAT_EQ(t.moisture(3, 3, 3), 0.98f + 0.1f * (0.0f - 5.0f * 1.0f));
  // An open neighbour starting dry gets 0 × 0.98 + 0.1 × (1 − 6 × 0) = 0.1.
  EXPECT_FLOAT_EQ(t.moisture(2, 3, 3), 0.1f);
  EXPECT_FLOAT_EQ(t.moisture(3, 2, 3), 0.1f);
  EXPECT_EQ(t.moisture(3, 4, 3), 0.0f);
  float total = 0.0f;
  for (const float m : t.moisture.data()) total += m;
  EXPECT_NEAR(total, 0.98f, 1e-6f);  // nothing reached the boundary in one day
}

// Decodes packed corner records: x in the low byte, then y, then z, with the level in the top
// byte. A corner that appears twice fails the test, because `emplace` leaves the first entry and
// returns false.
std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> by_corner(
    const std::vector<std::uint32_t>& records) {
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> out;
  for (const std::uint32_t r : records)
    EXPECT_TRUE(out.emplace(std::tuple{r & 255u, (r >> 8) & 255u, (r >> 16) & 255u}, r >> 24).second) << "twice";
  return out;
}

// The reference reads every neighbour from the unchanged `start`. An implementation that let one
// slab see another slab's new values from the same day would therefore differ from it.
TEST(MoistureDiffusion, ThePoolSizeDoesNotChangeADay) {
  // Slabs of x are diffused in parallel; every cell must still read the whole day's snapshot.
  Terrain start = terrain(37, 9, 21);
  base::random::Rng rng(17);
  for (float& m : start.moisture.data()) m = rng.next_f32();
  for (TerrainCell& c : start.cells.data())
    if (rng.next_f32() < 0.2f) c = TerrainCell::Concrete;
  // The same day cell by cell, in one thread, from the snapshot.
  Terrain expected = start;
  // Only interior cells change. Along x that is 1 through 35, so boundary cells keep their start
  // values in `expected`.
  for (std::size_t x = 1; x + 1 < 37; ++x)
    for (std::size_t y = 1; y + 1 < 9; ++y)
      for (std::size_t z = 1; z + 1 < 21; ++z) {
        // A blocking cell counts 0 in both the sum and the count, and as a centre it keeps only
        // the decay.
        const auto open = [&](std::size_t i, std::size_t j, std::size_t k) {
          return libvirid::terrain::blocks_moisture(start.cells(i, j, k)) ? 0.0f : 1.0f;
        };
        const std::size_t n[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y, z - 1},
                                     {x, y, z + 1}, {x, y - 1, z}, {x, y + 1, z}};
        float sum = 0.0f, count = 0.0f;
        for (const auto& q : n) sum += open(q[0], q[1], q[2]) * start.moisture(q[0], q[1], q[2]);
        for (const auto& q : n) count += open(q[0], q[1], q[2]);
        expected.moisture(x, y, z) = start.moisture(x, y, z) * 0.98f +
                                     open(x, y, z) * (0.1f * (sum - count * start.moisture(x, y, z)));
      }
  for (const int threads : {1, 8}) {
    Terrain t = start;
    tbb::task_arena(threads).execute([&] { t.diffuse_water(); });
    // The comparison is exact float equality, so the reference's neighbour order and its
    // arrangement of the 0.98 and 0.1 terms set the rounding the result must match.
    EXPECT_EQ(t.moisture.data(), expected.moisture.data()) << threads << " threads";
  }
}

TEST(VertexMoisture, CornersCarryTheMeanOfTheirSoilCells) {
  EXPECT_TRUE(terrain(4, 4, 4).vertex_moisture().empty());

  // The two soil cells share the face at x = 2. Cell (1,1,1) has corners with x in {1,2} and cell
  // (2,1,1) has corners with x in {2,3}, each with y and z in {1,2}, which makes 3 × 2 × 2 = 12
  // corners.
  Terrain t = terrain(4, 3, 3);
  t.cells(1, 1, 1) = TerrainCell::Soil;
  t.cells(2, 1, 1) = TerrainCell::Soil;
  t.moisture(1, 1, 1) = 1.0f;
  t.moisture(2, 1, 1) = 0.0f;
  t.moisture(0, 0, 0) = 1.0f;  // not soil: not reported
  const auto corners = by_corner(t.vertex_moisture());
  EXPECT_EQ(corners.size(), 12u);
  EXPECT_EQ(corners.at({1, 1, 1}), 255u);
  // The mean of 1.0 and 0.0 is 0.5, and 0.5 × 255 = 127.5 is truncated to 127 by the integer
  // conversion.
  EXPECT_EQ(corners.at({2, 1, 1}), 127u);  // shared: mean 0.5
  EXPECT_EQ(corners.at({3, 2, 2}), 0u);

  // A single soil cell has all 8 corners to itself. Moisture 3.0 gives 765, which is clamped to
  // 255, and −1.0 is clamped to 0.
  Terrain clamped = terrain(1, 1, 1, TerrainCell::Soil, 3.0f);
  for (const auto& [corner, level] : by_corner(clamped.vertex_moisture())) EXPECT_EQ(level, 255u);
  clamped.moisture(0, 0, 0) = -1.0f;
  for (const auto& [corner, level] : by_corner(clamped.vertex_moisture())) EXPECT_EQ(level, 0u);
}

TEST(VertexMoisture, ThePoolSizeDoesNotChangeTheRecords) {
  // Ranges of corner planes are read out in parallel, each priming its first plane from the slab
  // before it: the records must be those of one pass corner by corner, in one order.
  struct Case {
    std::size_t nx, ny, nz;
  };
  for (const Case c : {Case{37, 9, 21}, Case{16, 3, 4}, Case{15, 4, 3}, Case{1, 2, 2}}) {
    Terrain t = terrain(c.nx, c.ny, c.nz);
    base::random::Rng rng(23);
    for (float& m : t.moisture.data()) m = rng.next_f32() * 1.2f - 0.1f;
    for (TerrainCell& cell : t.cells.data())
      if (rng.next_f32() < 0.5f) cell = TerrainCell::Soil;
    std::vector<std::uint32_t> expected;
    // Corners run from 0 to nx inclusive, with x outermost and z innermost, and the records must
    // come back in this same order.
    for (std::size_t a = 0; a <= c.nx; ++a)
      for (std::size_t b = 0; b <= c.ny; ++b)
        for (std::size_t cz = 0; cz <= c.nz; ++cz) {
          float sum = 0.0f, n = 0.0f;
          // Corner a touches cells a − 1 and a, limited to the grid: corner 0 sees only cell 0,
          // and corner nx sees only cell nx − 1.
          for (std::size_t x = a == 0 ? 0 : a - 1; x <= a && x < c.nx; ++x)
            for (std::size_t y = b == 0 ? 0 : b - 1; y <= b && y < c.ny; ++y)
              for (std::size_t z = cz == 0 ? 0 : cz - 1; z <= cz && z < c.nz; ++z)
                if (t.cells(x, y, z) == TerrainCell::Soil) {
                  sum += t.moisture(x, y, z);
                  n += 1.0f;
                }
          // A corner with no soil cell around it gives no record at all, not a zero level.
          if (n == 0.0f) continue;
          const float level = std::clamp(sum / n * 255.0f, 0.0f, 255.0f);
          expected.push_back(libvirid::terrain::pack_vertex_moisture(
              static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(cz),
              static_cast<std::uint32_t>(level)));
        }
    for (const int threads : {1, 8}) {
      std::vector<std::uint32_t> records;
      tbb::task_arena(threads).execute([&] { records = t.vertex_moisture(); });
      EXPECT_EQ(records, expected) << c.nx << "x" << c.ny << "x" << c.nz << ", " << threads << " threads";
    }
  }
}

TEST(VertexMoisture, CoordinatesKeepTheirLowEightBits) {
  EXPECT_EQ(libvirid::terrain::pack_vertex_moisture(257, 2, 3, 200), 1u | 2u << 8 | 3u << 16 | 200u << 24);
  // The soil cell at x = 255 has corners with x = 255 and x = 256. Only their low eight bits are
  // kept, so 256 is stored as 0, and with a single soil cell no two corners collide.
  Terrain t = terrain(256, 1, 1, TerrainCell::Air);
  t.cells(255, 0, 0) = TerrainCell::Soil;
  const auto corners = by_corner(t.vertex_moisture());
  EXPECT_TRUE(corners.contains({255, 0, 0}));
  EXPECT_TRUE(corners.contains({0, 1, 1}));  // corner 256 wraps to 0
}

}  // namespace
