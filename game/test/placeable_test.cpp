// Placed objects: what each one is made of, the cells it occupies and what carries it, the
// occupancy map and the removal of objects whose carrying block goes.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/items/building/process.hpp"
#include "game/objects/misc.hpp"
#include "game/objects/pipes.hpp"
#include "game/objects/shrinker.hpp"
#include "game/physics/static_collider.hpp"
#include "game/spells/shrink.hpp"
#include "game/system/building_occupancy.hpp"
#include "game/system/converter.hpp"
#include "game/system/support.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::ecs::Entity;
using game::system::building_occupancy::BuildingBlocker;
using game::system::support::SupportedBy;
using game::test::GameHarness;
using glm::ivec3;
using glm::vec3;

// The transform of an object in voxel v whose own +z is `out` (up +y, or +z when out is vertical).
glm::mat4 placed(ivec3 v, vec3 out) {
  // When out is nearly vertical, +z replaces +y as the up direction, because +y would be parallel
  // to out.
  const vec3 up = std::abs(out.y) > 0.5f ? vec3(0, 0, 1) : vec3(0, 1, 0);
  // Moves the object to the centre of voxel v, at (v + 0.5) × 0.32, after rotating its +z onto
  // out.
  return glm::translate(glm::mat4(1.0f), (vec3(v) + 0.5f) * 0.32f) * game::items::building::look_rotation(out, up);
}

TEST(PlacedObjects, CarryTheirComponentsCellsAndSupport) {
  using CreateFn = Entity (*)(game::Game&, const glm::mat4&);
  struct Case {
    const char* name;
    CreateFn create;
    const char* mesh;
    ivec3 origin;
    vec3 out;
    std::vector<ivec3> cells;
    ivec3 support;
    std::size_t boxes;
  };
  // The support block is the voxel behind the object, origin − out. The Anchor at (6,3,7) facing
  // +x rests on (5,3,7), the Pump facing −z on (4,10,5), and the Shrinker facing −y on (9,5,9)
  // above it. The Pump occupies three cells stacked in y.
  const Case cases[] = {
      {"Anchor", game::objects::pipes::create_anchor, "anchor/anchor", {6, 3, 7}, {1, 0, 0}, {{6, 3, 7}}, {5, 3, 7}, 1},
      {"Pump", game::objects::pipes::create_pump, "pump/pump", {4, 10, 4}, {0, 0, -1},
       {{4, 10, 4}, {4, 11, 4}, {4, 9, 4}}, {4, 10, 5}, 1},
      {"Outlet", game::objects::pipes::create_outlet, "outlet/outlet_Mesh.004", {3, 5, 3}, {0, 1, 0}, {{3, 5, 3}},
       {3, 4, 3}, 1},
      {"Ladder", game::objects::misc::create_ladder, "ladder/ladder", {8, 6, 8}, {0, 0, 1}, {{8, 6, 8}}, {8, 6, 7}, 0},
      {"Cabinet", game::objects::misc::create_cabinet, "cabinet/cabinet", {2, 5, 2}, {-1, 0, 0}, {{2, 5, 2}},
       {2, 4, 2}, 0},
      {"Shrinker", game::objects::shrinker::create_shrinker, "shrinker/shrinker", {9, 4, 9}, {0, -1, 0},
       {{9, 4, 9}}, {9, 5, 9}, 1},
      {"Converter", game::objects::misc::create_converter, "converter/converter", {7, 5, 3}, {0, 0, 1}, {{7, 5, 3}},
       {7, 4, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameHarness h;
    game::Game& g = *h.game;
    const glm::mat4 m = placed(c.origin, c.out);
    const Entity e = c.create(g, m);
    const auto* base = g.world.get<game::components::Base>(e);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->name, c.name);
    EXPECT_EQ(base->transform, m);
    EXPECT_EQ(g.world.get<game::components::MeshRender>(e)->mesh_name, c.mesh);
    EXPECT_EQ(g.world.get<BuildingBlocker>(e)->cells, c.cells);
    EXPECT_EQ(g.world.get<SupportedBy>(e)->block, c.support);
    const auto* collider = g.world.get<game::physics::static_collider::StaticCollider>(e);
    ASSERT_NE(collider, nullptr);
    // A box count of 0 means the number is not pinned; the collider only has to be non-empty.
    if (c.boxes > 0) {
      EXPECT_EQ(collider->shapes.size(), c.boxes);
    }
    EXPECT_FALSE(collider->shapes.empty());
    // The recipe is attached by the building action, not here.
    EXPECT_FALSE(g.world.has<game::spells::shrink::Shrinkable>(e));
  }
}

TEST(PlacedObjects, AddTheComponentsOfTheirKind) {
  GameHarness h;
  game::Game& g = *h.game;
  using namespace game::objects;
  const glm::mat4 m = placed({5, 5, 5}, {0, 1, 0});
  const Entity pump = pipes::create_pump(g, m);
  // The intake offset is the connection offset mirrored in y: the connection is above the pump's
  // centre and the intake below it.
  EXPECT_EQ(*g.world.get<pipes::Anchor>(pump), (pipes::Anchor{{0.0f, 0.319679f, 0.033376f}, 0.0f}));
  EXPECT_EQ(*g.world.get<pipes::Pump>(pump), (pipes::Pump{{0.0f, -0.319679f, 0.033376f}}));
  const Entity outlet = pipes::create_outlet(g, m);
  EXPECT_TRUE(g.world.has<pipes::WaterSpawner>(outlet) && !g.world.has<pipes::TestPump>(outlet));
  const Entity test_pump = pipes::create_test_pump(g, m);
  EXPECT_TRUE(g.world.has<pipes::WaterSpawner>(test_pump) && g.world.has<pipes::TestPump>(test_pump));
  // The test pump is an outlet that also carries TestPump. Its Anchor starts empty and it keeps
  // the name "Outlet".
  EXPECT_EQ(*g.world.get<pipes::Anchor>(test_pump), (pipes::Anchor{}));
  EXPECT_EQ(g.world.get<game::components::Base>(test_pump)->name, "Outlet");
  EXPECT_TRUE(g.world.has<misc::Ladder>(misc::create_ladder(g, m)));
  const Entity cabinet = misc::create_cabinet(g, m);
  // A cabinet starts with an empty inventory of capacity 150; the converter gets the same
  // capacity.
  EXPECT_EQ(*g.world.get<game::items::inventory::Inventory>(cabinet), (game::items::inventory::Inventory{{}, 150}));
  const Entity converter = misc::create_converter(g, m);
  EXPECT_EQ(g.world.get<game::items::inventory::Inventory>(converter)->max_size, 150u);
  EXPECT_EQ(*g.world.get<game::system::converter::Converter>(converter), (game::system::converter::Converter{}));
  const Entity shrinker = shrinker::create_shrinker(g, m);
  EXPECT_EQ(g.world.get<shrinker::Shrinker>(shrinker)->countdown, 50);
  EXPECT_TRUE(g.world.has<game::spells::shrink::RemoveColors>(shrinker));
  // Objects of one texture set share one material.
  EXPECT_EQ(g.world.get<game::components::MeshRender>(outlet)->material,
            g.world.get<game::components::MeshRender>(test_pump)->material);
}

// The pump's shape box comes out with extents 0.12 × 0.48 × 0.12. Doubled, that is 0.96 tall,
// three 0.32 voxels, matching the pump's three occupied cells. The box is offset −0.04 in local z.
TEST(StaticCollider, HalvesTheShapeFilesBoxes) {
  GameHarness h;
  const auto collider = game::physics::static_collider::StaticCollider::new_from_name(*h.game, "pump");
  ASSERT_EQ(collider.shapes.size(), 1u);
  EXPECT_EQ(collider.shapes[0].box_extents, vec3(0.12f, 0.48f, 0.12f));
  EXPECT_EQ(vec3(collider.shapes[0].transform[3]), vec3(0.0f, 0.0f, -0.04f));
}

TEST(StaticColliderDeathTest, AMissingShapeIsFatal) {
  GameHarness h;
  // Asking for an unknown shape ends the process, and its output must match this message.
  EXPECT_DEATH((void)game::physics::static_collider::StaticCollider::new_from_name(*h.game, "no_such_shape"),
               "Shape no_such_shape not found");
}

TEST(BuildingOccupancy, MapsEveryListedCellToItsObject) {
  GameHarness h;
  game::Game& g = *h.game;
  // With no BuildingBlocker in the world, the map is empty.
  game::system::building_occupancy::update(g);
  EXPECT_TRUE(g.cache.building_occupancy.empty());

  const Entity pump = game::objects::pipes::create_pump(g, placed({4, 10, 4}, {0, 0, 1}));
  const Entity first = g.world.spawn(BuildingBlocker{{{1, 1, 1}}});
  const Entity second = g.world.spawn(BuildingBlocker{{{1, 1, 1}, {2, 1, 1}}});
  game::system::building_occupancy::update(g);
  const auto& map = g.cache.building_occupancy;
  // 5 = 3 pump cells + (1,1,1) + (2,1,1); the cell shared by two objects appears once.
  EXPECT_EQ(map.size(), 5u);
  for (const ivec3 v : {ivec3(4, 10, 4), ivec3(4, 11, 4), ivec3(4, 9, 4)}) EXPECT_EQ(map.at(v), pump);
  EXPECT_EQ(map.at({1, 1, 1}), second);  // the later object holds a shared cell

  // update rebuilds the map from the surviving blockers, so the shared cell falls back to first
  // and (2,1,1) disappears.
  g.world.despawn(second);
  game::system::building_occupancy::update(g);
  EXPECT_EQ(map.at({1, 1, 1}), first);
  EXPECT_FALSE(map.contains({2, 1, 1}));
}

TEST(BuildingOccupancy, IsRestoredForTheObjectsOfALoadedGame) {
  GameHarness h;
  game::Game& g = *h.game;
  const Entity pump = game::objects::pipes::create_pump(g, placed({4, 10, 4}, {0, 0, 1}));
  const Entity ladder = game::objects::misc::create_ladder(g, placed({8, 6, 8}, {0, 0, 1}));
  const auto expected_pump = g.world.get<BuildingBlocker>(pump)->cells;
  // A save holds no blockers; a loose item and the player are no placed objects.
  g.world.remove<BuildingBlocker>(pump);
  g.world.remove<BuildingBlocker>(ladder);
  // A Base named "Pump" with a NaN position. After the restore the map still has only 4 cells, 3
  // for the pump and 1 for the ladder, so this entity contributes none.
  g.world.spawn(game::components::Base{"Pump", glm::translate(glm::mat4(1.0f), vec3(NAN))});  // a bad save
  game::system::building_occupancy::update(g);
  EXPECT_TRUE(g.cache.building_occupancy.empty());

  // Recomputes each placed object's cells from its name and transform, and fills the occupancy map
  // again.
  game::system::building_occupancy::restore_blockers(g);
  EXPECT_EQ(g.world.get<BuildingBlocker>(pump)->cells, expected_pump);
  EXPECT_EQ(g.world.get<BuildingBlocker>(ladder)->cells, (std::vector<ivec3>{{8, 6, 8}}));
  EXPECT_FALSE(g.world.has<BuildingBlocker>(g.cache.player));
  EXPECT_EQ(g.cache.building_occupancy.size(), 4u);
  EXPECT_EQ(g.cache.building_occupancy.at({8, 6, 8}), ladder);
}

TEST(Support, OnlySolidBuildingBlocksCarryObjects) {
  using game::system::support::carries;
  const TerrainCell not_carrying[] = {TerrainCell::Air,   TerrainCell::Soil,  TerrainCell::Walkway,
                                      TerrainCell::BeamX, TerrainCell::BeamY, TerrainCell::BeamZ};
  const TerrainCell carrying[] = {TerrainCell::Concrete, TerrainCell::ConcreteOrnament, TerrainCell::ConcreteTiles,
                                  TerrainCell::ConcreteBox, TerrainCell::Color1, TerrainCell::Color2,
                                  TerrainCell::Color3, TerrainCell::Metal, TerrainCell::Gabion};
  for (const TerrainCell c : not_carrying) EXPECT_FALSE(carries(c)) << base::terrain_cell::name(c);
  for (const TerrainCell c : carrying) EXPECT_TRUE(carries(c)) << base::terrain_cell::name(c);
}

TEST(Support, RemovesObjectsWhoseBlockGoesAndRefundsThem) {
  GameHarness h;
  game::Game& g = *h.game;
  // Concrete goes behind the anchor that faces +x from (6,3,7), so that anchor is carried.
  g.terrain_data.material(5, 3, 7) = TerrainCell::Concrete;
  const Entity anchor = game::objects::pipes::create_anchor(g, placed({6, 3, 7}, {1, 0, 0}));
  // The Shrinkable is what makes the anchor's removal drop items below.
  g.world.add(anchor, game::spells::shrink::Shrinkable{"anchor"});
  // On soil (the fixture's ground) and outside the grid objects are never carried.
  const Entity on_soil = game::objects::misc::create_cabinet(g, placed({10, 4, 10}, {0, 0, 1}));
  // An entity whose support voxel has x = −1, outside the grid, so it can never be carried.
  const Entity outside = g.world.spawn(SupportedBy{{-1, 3, 3}});

  game::system::support::update(g);
  // The first update queues both objects that have no carrying block, leaving the anchor on
  // concrete alive.
  EXPECT_EQ(g.despawn_queue, (std::vector<Entity>{on_soil, outside}));
  g.flush_despawn_queue();
  EXPECT_TRUE(g.world.alive(anchor));

  // Once the concrete is gone, the next update queues the anchor.
  g.terrain_data.material(5, 3, 7) = TerrainCell::Air;
  game::system::support::update(g);
  EXPECT_EQ(g.despawn_queue, std::vector<Entity>{anchor});
  g.flush_despawn_queue();
  EXPECT_FALSE(g.world.alive(anchor));
  std::vector<std::string> dropped;
  g.world.each<const game::items::Item>([&](const game::items::Item& i) { dropped.push_back(i.kind); });
  // Removing the anchor drops four items, each of kind "metal".
  EXPECT_EQ(dropped, std::vector<std::string>(4, "metal"));
}

}  // namespace
