// The texture keys a game's materials name, made the way the game makes them: every placed
// object, a pipe, a loose item of every kind, a block in flight of every cell, a shrinking
// cube, a seed marker and the materials of every shipped plant species, against the most a
// save's materials may name.
#include <gtest/gtest.h>

#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "game/game.hpp"
#include "game/new_game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/item.hpp"
#include "game/objects/misc.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/objects/pipes.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/objects/shrinker.hpp"
#include "game/save_load/saveload/save_data.hpp"
#include "game/spells/shrink.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/save_fixture.hpp"
#include "libvirid/utility.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::ecs::Entity;
using game::update_loop::DrawData;

class TextureKeys : public game::test::InSaveFolder {};

// The centre of voxel v.
glm::vec3 centre(glm::ivec3 v) { return (glm::vec3(v) + 0.5f) * 0.32f; }

TEST_F(TextureKeys, EverythingAGameMakesNamesFarFewerTexturesThanASaveMay) {
  const libvirid::params::SpeciesTable species = libvirid::utility::read_species();
  game::test::GameHarness h(game::test::small_world(48, 24, 48), false, species,
                            libvirid::utility::read_moss_species());
  game::Game& g = *h.game;
  // The plant species' materials, made as the worker announces each species.
  species.for_each([&](std::uint64_t i, const libvirid::params::Params& p) {
    h.deliver(DrawData::NewSpecies{p, libvirid::plant::species::SpeciesIndex{i}});
  });
  g.handle_data_rx();

  // Every placed object, on the ground (the soil ends below y = 4), and a pipe between anchors.
  using Create = Entity (*)(game::Game&, const glm::mat4&);
  const Create objects[] = {game::objects::pipes::create_anchor,    game::objects::pipes::create_pump,
                            game::objects::pipes::create_outlet,    game::objects::pipes::create_test_pump,
                            game::objects::misc::create_ladder,     game::objects::misc::create_cabinet,
                            game::objects::misc::create_converter,  game::objects::shrinker::create_shrinker};
  int x = 2;
  for (const Create create : objects) (void)create(g, glm::translate(glm::mat4(1.0f), centre({x += 3, 4, 6})));
  const Entity a = game::objects::pipes::create_anchor(g, glm::translate(glm::mat4(1.0f), centre({4, 4, 12})));
  const Entity b = game::objects::pipes::create_anchor(g, glm::translate(glm::mat4(1.0f), centre({10, 4, 12})));
  (void)game::objects::pipes::create_pipe(g, a, b);

  // A loose item of every kind, a block in flight of every cell, a block shrunk by the spell and
  // a sown seed's marker.
  x = 2;
  for (const auto& [kind, prototype] : g.items)
    (void)game::items::create_with_transform(g, glm::translate(glm::mat4(1.0f), centre({x++ % 40 + 2, 6, 20})), kind);
  for (auto cell = static_cast<int>(TerrainCell::Concrete); cell <= static_cast<int>(TerrainCell::BeamZ); ++cell)
    game::items::block::start_block_animation(g, centre({20, 8, 20}), {cell + 2, 4, 30},
                                              static_cast<TerrainCell>(cell));
  const glm::ivec3 shrunk{30, 4, 40};
  g.terrain_data.material(30, 4, 40) = TerrainCell::Concrete;
  game::spells::shrink::shrink(g, game::world_picking::BlockHit{1.0f, centre(shrunk), shrunk, {0.0f, 1.0f, 0.0f}});
  (void)game::objects::add_seed(g, centre({24, 4, 24}));

  const std::size_t made = game::material::count_texture_keys(g.resources.materials);
  ASSERT_TRUE(h.worker_tx->send(DrawData{DrawData::SaveGarden{h.garden}}));
  ASSERT_TRUE(g.save()) << g.save_error.value_or("");
  auto paths = game::save_load::SaveFileHandles::new_paths("garden");
  ASSERT_TRUE(paths);
  auto saved = game::save_load::saveload::SaveData::load_from_file(*paths);
  ASSERT_TRUE(saved) << saved.error();
  const std::size_t in_save = game::material::count_texture_keys(saved->resources.materials);
  RecordProperty("texture_keys_made", std::to_string(made));
  RecordProperty("texture_keys_saved", std::to_string(in_save));

  // Only the saved materials are checked; even all the game makes, plants included, would load.
  EXPECT_GT(in_save, 30u);  // the objects, items and blocks above are in the save
  EXPECT_LE(in_save, made);
  EXPECT_LE(4 * in_save, game::material::kMaxSavedTextureKeys);
  EXPECT_LE(made, game::material::kMaxSavedTextureKeys);
  EXPECT_TRUE(game::load_game_parts("garden"));
}

}  // namespace
