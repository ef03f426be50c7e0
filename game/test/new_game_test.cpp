/*
 * Tests NewGameParts::create, which turns generated cells and a start voxel into a new game. The
 * cells on the world's six faces become air, and a zeroed moisture grid is added. Water columns
 * are set up: a sea column rises from y = 0 in every (x, z) and holds at most 20 voxels of water,
 * and every open voxel resting on solid ground starts a dry column. The player is spawned with its
 * components, and the species tables fill the garden. One final test checks the whole path on a
 * generated seed.
 */
#include "game/new_game.hpp"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "game/components.hpp"
#include "game/items/inventory.hpp"
#include "game/physics.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/system/player/movement.hpp"
#include "libvirid/utility.hpp"
#include "terrain_gen/generate.hpp"

namespace game {
namespace {

using base::terrain_cell::TerrainCell;
using Cells = base::Array3<TerrainCell>;

// The other two arguments are passed as {}, unlike ReadsTheDataFolders, which leaves them out and
// so reads the species from the data folders.
NewGameParts build(Cells cells, glm::ivec3 start = {1, 1, 1}) {
  return NewGameParts::create({std::move(cells), start}, {}, {});
}

TEST(NewGameParts, ClearsTheSixFacesAndKeepsTheInside) {
  const NewGameParts parts = build(Cells({6, 8, 7}, TerrainCell::Concrete));
  const Cells& m = parts.terrain_data.material;
  for (std::size_t x = 0; x < 6; ++x)
    for (std::size_t y = 0; y < 8; ++y)
      for (std::size_t z = 0; z < 7; ++z) {
        // A face cell has some coordinate at 0 or at its size minus one, which here is x 5, y 7 or
        // z 6.
        const bool face = x == 0 || y == 0 || z == 0 || x == 5 || y == 7 || z == 6;
        EXPECT_EQ(m(x, y, z), face ? TerrainCell::Air : TerrainCell::Concrete) << x << y << z;
      }
  EXPECT_EQ(parts.terrain_data.moisture.shape(), m.shape());
  for (const float v : parts.terrain_data.moisture.data()) EXPECT_EQ(v, 0.0f);
}

// The world is 40 voxels tall. A column's height runs from its start to the top of the world or to
// the next solid cell, and only the sea columns hold water.
TEST(NewGameParts, SeaColumnsHoldUpToTwentyVoxelsAndFloorsStartDry) {
  Cells cells({5, 40, 5}, TerrainCell::Air);
  cells(1, 5, 1) = TerrainCell::Concrete;   // ground 5 voxels up
  cells(2, 30, 2) = TerrainCell::Soil;      // ground 30 voxels up
  cells(3, 10, 3) = TerrainCell::Concrete;  // solid on solid: no column between them
  cells(3, 11, 3) = TerrainCell::Concrete;
  cells(1, 10, 3) = TerrainCell::Walkway;  // open: nothing starts above it
  const NewGameParts parts = build(std::move(cells));
  const water2::Water2& w = parts.terrain_data.water2;

  // Every (x, z) has a sea column from the floor.
  for (int x = 0; x < 5; ++x)
    for (int z = 0; z < 5; ++z) EXPECT_NE(w.column_at({x, 0, z}), water2::NO_COLUMN) << x << z;
  struct Case {
    glm::ivec3 voxel;
    std::uint32_t height;
    float water;
  };
  // For example, the sea column at (1, 1) stops under the concrete at y 5, so height 5 and water
  // 5. The one at (0, 0) is open to the top, so height 40 and water capped at 20. The column on
  // that concrete starts at y 6, so height 40 − 6 = 34. At (3, 3) the stacked concrete leaves no
  // column at y 11, and the one starting at y 12 has height 28.
  for (const Case c : {Case{{1, 0, 1}, 5, 5.0f}, Case{{2, 0, 2}, 30, 20.0f}, Case{{0, 0, 0}, 40, 20.0f},
                       Case{{3, 0, 3}, 10, 10.0f}, Case{{1, 6, 1}, 34, 0.0f}, Case{{2, 31, 2}, 9, 0.0f},
                       Case{{3, 12, 3}, 28, 0.0f}}) {
    const water2::Column* col = w.column(w.column_at(c.voxel));
    ASSERT_NE(col, nullptr) << c.voxel.x << c.voxel.y << c.voxel.z;
    EXPECT_EQ(col->start, c.voxel);
    EXPECT_EQ(col->height, c.height);
    EXPECT_EQ(col->water, c.water);
  }
  // 25 sea columns and three on floors; the walkway's column is the sea column through it.
  EXPECT_EQ(w.columns().count(), 28u);
  // Water passes the walkway, so no floor starts on it and the voxel above still belongs to the
  // sea column.
  EXPECT_EQ(w.column_at({1, 11, 3}), w.column_at({1, 0, 3}));
  EXPECT_TRUE(w.new_columns().empty());
  EXPECT_FALSE(w.edges().empty());
}

TEST(NewGameParts, SpawnsThePlayerWithItsSixComponents) {
  // The start voxel lies outside the 4×4×4 world. The positions expected below are voxel (2, 3, 2)
  // times the voxel size of 0.32.
  const NewGameParts parts = build(Cells({4, 4, 4}, TerrainCell::Air), {12, 50, 18});
  EXPECT_EQ(parts.world.size(), 1u);
  const ecs::EntityStore& w = parts.world;
  const auto* base = w.get<components::Base>(parts.player);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->name, "player");
  // The start voxel lies outside this small world: the player starts at its top, inside it.
  EXPECT_NEAR(base->transform[3].x, 0.64f, 1e-6f);
  EXPECT_NEAR(base->transform[3].y, 0.96f, 1e-6f);
  EXPECT_NEAR(base->transform[3].z, 0.64f, 1e-6f);
  EXPECT_EQ(glm::mat3(base->transform), glm::mat3(1.0f));

  const auto* inventory = w.get<items::inventory::Inventory>(parts.player);
  ASSERT_NE(inventory, nullptr);
  EXPECT_TRUE(inventory->items.empty());
  EXPECT_EQ(inventory->max_size, 150u);

  const auto* hotbar = w.get<system::player::hotbar::Hotbar>(parts.player);
  ASSERT_NE(hotbar, nullptr);
  ASSERT_EQ(hotbar->items.size(), 10u);
  for (const auto& slot : hotbar->items) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(hotbar->selected, 0u);
  EXPECT_FALSE(hotbar->use_reset);

  const auto* player = w.get<components::Player>(parts.player);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->camera.origin, glm::vec3(-1.6f, -1.0f, -1.6f));
  EXPECT_EQ(player->camera.fov, 45.0f);
  EXPECT_EQ(player->camera.pitch, 0.0f);
  EXPECT_EQ(player->energy, 10.0f);
  EXPECT_EQ(player->max_energy, 10.0f);
  EXPECT_EQ(player->start_position, glm::vec3(base->transform[3]));

  const auto* body = w.get<physics::Physics>(parts.player);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(std::holds_alternative<physics::shape::Box>(body->shape));
  EXPECT_EQ(std::get<physics::shape::Box>(body->shape).half_extents, glm::vec3(0.2f, 0.7f, 0.2f));
  EXPECT_TRUE(body->use_stairs);
  EXPECT_FALSE(body->sleep);
  EXPECT_EQ(body->damping, 0.0f);

  const auto* controller = w.get<system::player::movement::CharacterController>(parts.player);
  ASSERT_NE(controller, nullptr);
  // The controller must equal a default-constructed one.
  EXPECT_EQ(*controller, system::player::movement::CharacterController{});

  EXPECT_EQ(parts.current_day, 0u);
  EXPECT_EQ(parts.materials.size(), 0u);
  EXPECT_TRUE(parts.dead_leaves.empty());
}

// Species keep the order in which they were put, so meadowsweet is index 0 and the renamed copy is
// index 1. The garden's bounds span the whole 3×7×5 world.
TEST(NewGameParts, GardenHoldsEverySpeciesAtItsTableIndex) {
  auto first = libvirid::utility::read_species_file("data/species/meadowsweet.ron");
  ASSERT_TRUE(first.has_value());
  libvirid::params::SpeciesTable species;
  libvirid::params::Params second = *first;
  second.name = "second";
  species.put(*first);
  species.put(second);
  const NewGameParts parts = NewGameParts::create({Cells({3, 7, 5}, TerrainCell::Air), {1, 1, 1}}, species, {});
  ASSERT_EQ(parts.garden.species.count(), 2u);
  EXPECT_EQ(parts.garden.species.get(0)->params.name, first->name);
  EXPECT_EQ(parts.garden.species.get(1)->params.name, "second");
  EXPECT_EQ(parts.species, species);
  EXPECT_EQ(parts.garden.bounds_max, glm::ivec3(3, 7, 5));
  EXPECT_EQ(parts.garden.bounds_min, glm::ivec3(0));
}

// With only the terrain given, create reads the species and moss species itself, and the garden
// gets the same counts.
TEST(NewGameParts, ReadsTheDataFolders) {
  const NewGameParts parts = NewGameParts::create({Cells({4, 4, 4}, TerrainCell::Air), {1, 1, 1}});
  EXPECT_EQ(parts.species.count(), libvirid::utility::read_species().count());
  EXPECT_EQ(parts.garden.species.count(), parts.species.count());
  EXPECT_EQ(parts.garden.moss_species.count(), parts.moss_species.count());
  EXPECT_GT(parts.moss_species.count(), 0u);
}


// A generated world as a new game: the sea fills every floor column up to 20 voxels, every open
// voxel on solid ground starts a dry column, and the player stands on the fountain's spire.
TEST(NewGameParts, BuildsAGeneratedWorld) {
  // A fixed seed keeps the world the same from run to run. The generator's printout goes into a
  // stream and is never checked.
  std::ostringstream printout;
  terrain_gen::World generated = terrain_gen::generate_world_from_seed(31337, printout);
  const glm::ivec3 start = generated.start;
  const Cells original = generated.cells;
  const NewGameParts parts = NewGameParts::create({std::move(generated.cells), start}, {}, {});
  const Cells& m = parts.terrain_data.material;
  // Equal cells mean the faces were already air, since create would otherwise have changed them.
  EXPECT_TRUE(m == original);  // the generator leaves the faces empty already
  const water2::Water2& w = parts.terrain_data.water2;
  std::size_t floors = 0;
  for (int x = 0; x < 128; ++x)
    for (int z = 0; z < 128; ++z) {
      const water2::Column* sea = w.column(w.column_at({x, 0, z}));
      ASSERT_NE(sea, nullptr);
      // A sea column holds its height in water, up to 20 voxels.
      EXPECT_EQ(sea->water, std::min(static_cast<float>(sea->height), 20.0f));
      for (int y = 1; y < 128; ++y) {
        // A floor is a voxel water passes through resting on one it does not pass through. Each
        // floor must start its own dry column.
        const bool floor = base::terrain_cell::water_passes(m(x, y, z)) && !base::terrain_cell::water_passes(m(x, y - 1, z));
        if (!floor) continue;
        ++floors;
        const water2::Column* col = w.column(w.column_at({x, y, z}));
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->start, glm::ivec3(x, y, z));
        EXPECT_EQ(col->water, 0.0f);
      }
    }
  // The total is one sea column for each of the 128 × 128 (x, z) pairs plus one per floor.
  EXPECT_EQ(w.columns().count(), 128u * 128u + floors);
  // The generator's start voxel is the spire's filled top: the player starts on it, in open air.
  const glm::ivec3 lifted = lift_start(m, start);
  EXPECT_EQ(glm::vec3(parts.world.get<components::Base>(parts.player)->transform[3]), glm::vec3(lifted) * 0.32f);
  EXPECT_EQ(m(lifted.x, lifted.y, lifted.z), TerrainCell::Air);
  EXPECT_EQ(m(lifted.x, lifted.y + 1, lifted.z), TerrainCell::Air);
  EXPECT_GE(lifted.y, start.y);
}

}  // namespace
}  // namespace game
