#include "terrain_gen/generate.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "terrain_gen/detail.hpp"
#include "terrain_gen/layout.hpp"
#include "terrain_gen/rng.hpp"

namespace terrain_gen {
namespace {

using base::terrain_cell::TerrainCell;

TEST(GenerateWorld, SameSeedGivesSameWorldWithAirShellAndFountain) {
  std::ostringstream out_a;
  std::ostringstream out_b;
  const World a = generate_world_from_seed(4242, out_a);
  const World b = generate_world_from_seed(4242, out_b);
  EXPECT_EQ(out_a.str(), out_b.str());
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.retries, b.retries);
  ASSERT_TRUE(a.cells == b.cells);

  ASSERT_EQ(a.cells.shape(), (base::Array3<TerrainCell>::Shape{128, 128, 128}));
  EXPECT_EQ(a.start.y, 50);
  EXPECT_EQ(a.start.x % 5, 2);
  EXPECT_EQ(a.start.z % 5, 2);
  for (std::size_t x = 0; x < 128; ++x)
    for (std::size_t y = 0; y < 128; ++y)
      for (std::size_t z = 0; z < 128; ++z)
        if (x == 0 || x == 127 || z == 0 || z == 127 || y == 0 || y >= 96) {
          ASSERT_EQ(a.cells(x, y, z), TerrainCell::Air) << x << " " << y << " " << z;
        }

  // The fountain's spire: its voxels are ConcreteBox or left as the fill made them, and the
  // level-0 block around it holds nothing else from y = 35 up.
  const auto sx = static_cast<std::size_t>(a.start.x);
  const auto sz = static_cast<std::size_t>(a.start.z);
  int spire = 0;
  for (std::size_t y = 43; y <= 50; ++y) spire += a.cells(sx, y, sz) == TerrainCell::ConcreteBox;
  EXPECT_GT(spire, 0);
  for (std::size_t y = 51; y < 96; ++y) {
    EXPECT_EQ(a.cells(sx, y, sz), TerrainCell::Air);
  }

  // The printout ends with the chosen layout and its candidate count.
  EXPECT_NE(out_a.str().find("fountain positions:"), std::string::npos);
}

// The parallel fill writes the same bytes as one thread filling every slab in order.
TEST(GenerateWorld, ParallelFillMatchesOneThread) {
  Rng rng(99);
  std::ostringstream out;
  const Plan plan = plan_world(rng, out);
  detail::Detail serial(99);
  serial.fill_slab(plan.layout, 0, 128);
  detail::Detail parallel(99);
  tbb::task_arena arena(4);
  arena.execute([&] { parallel.fill(plan.layout); });
  EXPECT_TRUE(serial.cells == parallel.cells);
}

}  // namespace
}  // namespace terrain_gen
