// The picking snapshot of the garden: nodes, grid size and registration, and the cap on the grid.
#include "game/plant_picking.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "game/test/plant_gardens.hpp"

namespace {

using game::plant_picking::FlowerNode;
using game::plant_picking::PickingData;
using game::plant_picking::StemNode;
using namespace plant_gardens;

libvirid::garden::Garden roomy_garden() {
  auto g = garden(1, 0, 16);
  g.bounds_min = base::types::IVec3(-4);
  g.bounds_max = base::types::IVec3(20);
  return g;
}

TEST(PlantPicking, AGardenWithoutPickablePartsHasAnEmptyTwoCellGrid) {
  auto g = roomy_garden();
  add_plant(*g.species.get(0), Vec3(1.0f), 0);  // a base segment only: not pickable
  const auto p = PickingData::generate_picking_data(g);
  EXPECT_TRUE(p.nodes.empty());
  EXPECT_EQ(p.origin, Vec3(1.0f));
  EXPECT_EQ(p.grid.shape(), (base::Array3<std::vector<std::uint64_t>>::Shape{2, 2, 2}));
  for (const auto& cell : p.grid.data()) EXPECT_TRUE(cell.empty());
}

TEST(PlantPicking, AStemIsListedInEveryCellItsBoxReaches) {
  auto g = roomy_garden();
  auto& s = *g.species.get(0);
  const auto keys = add_plant(s, Vec3(0.0f), 1);
  s.stems[keys[0]].radius = 0.05f;
  s.stems[keys[1]].radius = 0.05f;
  s.stems[keys[1]].length = 1.0f;
  s.stems[keys[1]].transform[3] = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
  s.stems[keys[1]].alive = false;  // dead stems are pickable too
  const auto p = PickingData::generate_picking_data(g);
  ASSERT_EQ(p.nodes.size(), 1u);
  const auto& node = std::get<StemNode>(p.nodes[0]);
  EXPECT_EQ(node.stem, keys[1]);
  EXPECT_EQ(node.start, Vec3(0.0f));
  EXPECT_EQ(node.end, Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(p.origin, Vec3(-0.05f));
  EXPECT_EQ(p.grid.shape(), (base::Array3<std::vector<std::uint64_t>>::Shape{1, 2, 1}));
  for (const auto& cell : p.grid.data()) EXPECT_EQ(cell, std::vector<std::uint64_t>{0});
}

TEST(PlantPicking, FlowersFollowStemsAndLieInTheCellThatHoldsThem) {
  auto g = roomy_garden();
  auto& s = *g.species.get(0);
  const auto keys = add_plant(s, Vec3(1.0f), 2);
  s.flowers.push_back(flower_on(keys[2], Vec3(1.0f, 1.2f, 1.0f)));
  s.flowers.back().state = libvirid::plant::FlowerState::Dead;
  const auto p = PickingData::generate_picking_data(g);
  ASSERT_EQ(p.nodes.size(), 3u);
  const auto& flower = std::get<FlowerNode>(p.nodes[2]);
  EXPECT_EQ(flower.index, 0u);
  EXPECT_EQ(flower.position, Vec3(1.0f, 1.2f, 1.0f));
  const auto c = p.cell_of(flower.position);
  const auto& cell = p.grid(static_cast<std::size_t>(c[0]), static_cast<std::size_t>(c[1]), static_cast<std::size_t>(c[2]));
  EXPECT_NE(std::find(cell.begin(), cell.end(), 2u), cell.end());

  // A lone flower sits on the grid's corner, where a half-open range would miss it.
  auto lone = roomy_garden();
  auto& ls = *lone.species.get(0);
  const auto lk = add_plant(ls, Vec3(1.0f), 0);
  ls.flowers.push_back(flower_on(lk[0], Vec3(1.0f)));
  const auto q = PickingData::generate_picking_data(lone);
  EXPECT_EQ(q.grid.shape(), (base::Array3<std::vector<std::uint64_t>>::Shape{1, 1, 1}));
  EXPECT_EQ(q.grid(0, 0, 0), std::vector<std::uint64_t>{0});
}

TEST(PlantPicking, AFarFlungStemCannotBlowUpTheGrid) {
  auto g = roomy_garden();
  auto& s = *g.species.get(0);
  const auto keys = add_plant(s, Vec3(1.0f), 2);
  s.stems[keys[2]].transform[3] = glm::vec4(1e7f, -1e7f, 1.0f, 1.0f);
  g.bounds_max = base::types::IVec3(40'000'000);  // a garden box stretched by that stem
  const auto p = PickingData::generate_picking_data(g);
  ASSERT_EQ(p.nodes.size(), 2u);
  // At most the world (16 voxels) and the margin on both sides, in cells of two voxels.
  for (const std::size_t n : p.grid.shape()) EXPECT_LE(n, (16u + 2u * 16u) / 2u + 2u);
  std::size_t listed = 0;
  for (const auto& cell : p.grid.data()) listed += static_cast<std::size_t>(std::count(cell.begin(), cell.end(), 1u));
  EXPECT_GT(listed, 0u);  // still pickable, at the grid's rim

  s.stems[keys[2]].transform[3] = glm::vec4(std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(PickingData::generate_picking_data(g).nodes.size(), 1u);  // left out, not fatal
}

}  // namespace
