// The game's intake of the plant worker's messages.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "base/log.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/test/profiler_report.hpp"
#include "game/components.hpp"
#include "game/components/chunked_mesh.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/test/game_fixture.hpp"
#include "libvirid/utility.hpp"

namespace {

using game::render::MeshTarget;
using game::render::RenderCommand;
using game::test::GameHarness;
using game::test::small_world;
using game::update_loop::DrawData;
using libvirid::plant::species::SpeciesIndex;

// Parses the fixture once per process through the static; each caller's EXPECT reports a missing
// file, and the default Params keep the test running instead of crashing on an empty optional.
libvirid::params::Params meadowsweet() {
  static const auto p = libvirid::utility::read_species_file("libvirid/test/fixtures/meadowsweet.ron");
  EXPECT_TRUE(p.has_value());
  return p.value_or(libvirid::params::Params{});
}

// Copies, in their original order, every command whose variant holds T, so a test can check one
// kind among a mixed drain.
template <typename T>
std::vector<T> of_kind(const std::vector<RenderCommand>& commands) {
  std::vector<T> out;
  for (const auto& c : commands)
    if (const auto* t = std::get_if<T>(&c.value)) out.push_back(*t);
  return out;
}

// Both species share one parameter set, so the test can tell apart materials that are shared by
// texture from those made per species.
TEST(Intake, NewSpeciesGetsSixEntitiesWithTheirMaterials) {
  GameHarness h;
  h.drain();
  auto params = meadowsweet();
  params.name = "fern";
  h.deliver(DrawData::NewSpecies{params, SpeciesIndex{2}});
  h.deliver(DrawData::NewSpecies{params, SpeciesIndex{3}});
  // Both messages were delivered before this single call, so one call takes every pending message.
  h.game->handle_data_rx();
  game::Game& g = *h.game;
  ASSERT_TRUE(g.cache.species_entities.contains(SpeciesIndex{2}));
  const auto& entities = g.cache.species_entities.at(SpeciesIndex{2});
  // The three arrays follow the entity order k: both stem slots are named after the stem, and only
  // the new-growth stem (one buffer) and new leaves (two buffers) carry buffers.
  const char* names[] = {"stem_2", "stem_2", "leaves_2", "leaves_2", "dead_leaves_2", "flowers_2"};
  const char* pipelines[] = {"stem", "stem_new", "leaf_new", "leaf", "dead_leaf", "flower"};
  const std::size_t buffers[] = {0, 1, 2, 0, 0, 0};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(g.world.get<game::components::Base>(entities[k])->name, names[k]);
    EXPECT_TRUE(g.world.has<game::components::DisableSave>(entities[k]));
    const auto* mesh = g.world.get<game::components::chunked_mesh::ChunkedMesh>(entities[k]);
    ASSERT_NE(mesh, nullptr);
    const auto* m = g.resources.materials.get(mesh->material);
    EXPECT_EQ(m->pipeline, pipelines[k]);
    EXPECT_EQ(m->buffers.size(), buffers[k]);
  }
  const auto* leaf_new = g.resources.materials.get(
      g.world.get<game::components::chunked_mesh::ChunkedMesh>(entities[game::kSpeciesLeafNew])->material);
  EXPECT_EQ(leaf_new->buffers[0].name, "b_leaf_data");
  EXPECT_EQ(leaf_new->buffers[1].name, "b_local_mesh");
  EXPECT_EQ(leaf_new->textures.size(), 4u);
  // A second species with the same textures shares the plain materials but not the buffered ones.
  const auto& other = g.cache.species_entities.at(SpeciesIndex{3});
  auto material = [&](game::ecs::Entity e) {
    return g.world.get<game::components::chunked_mesh::ChunkedMesh>(e)->material;
  };
  // Equal handles here and unequal ones below show the plain stem and flower materials are reused
  // across species, while each buffered material is made anew.
  EXPECT_EQ(material(entities[game::kSpeciesStem]), material(other[game::kSpeciesStem]));
  EXPECT_EQ(material(entities[game::kSpeciesFlower]), material(other[game::kSpeciesFlower]));
  EXPECT_NE(material(entities[game::kSpeciesStemNew]), material(other[game::kSpeciesStemNew]));
  EXPECT_NE(material(entities[game::kSpeciesLeafNew]), material(other[game::kSpeciesLeafNew]));
  ASSERT_TRUE(g.dead_leaves.contains(SpeciesIndex{2}));
  // The dead-leaf entry is created together with the species and takes its mesh name from the
  // species geometry.
  EXPECT_EQ(g.dead_leaves.at(SpeciesIndex{2}).mesh_name, params.geometry.path);
}

// Of the four messages only the bounds and the moss cells become render commands; the moss species
// is kept in the cache and Done only marks the worker ready.
TEST(Intake, ForwardsAndStoresTheShortMessages) {
  GameHarness h;
  h.drain();
  h.deliver(DrawData::Bounds{{-3, 0, 5}, {40, 30, 20}});
  h.deliver(DrawData::MossData{{game::update_loop::MossCell{{1, 2, 3}, {9, 0, 0, 0}}}});
  h.deliver(DrawData::NewMossSpecies{libvirid::moss::Params{}, SpeciesIndex{1}});
  h.deliver(DrawData::Done{});
  h.game->worker_ready = false;
  h.game->handle_data_rx();
  const auto commands = h.drain();
  // Exactly two commands, in delivery order, prove that NewMossSpecies and Done forward nothing.
  ASSERT_EQ(commands.size(), 2u);
  const auto& resize = std::get<RenderCommand::ResizeMap>(commands[0].value);
  EXPECT_EQ(resize.offset, glm::ivec3(-3, 0, 5));
  EXPECT_EQ(resize.size, glm::ivec3(40, 30, 20));
  const auto& moss = std::get<RenderCommand::UpdateMoss>(commands[1].value);
  ASSERT_EQ(moss.updates.size(), 1u);
  EXPECT_EQ(moss.updates[0][0], 1u);
  EXPECT_EQ(moss.updates[0][12], 9u);
  EXPECT_TRUE(h.game->cache.moss_species_names.contains(SpeciesIndex{1}));
  EXPECT_TRUE(h.game->worker_ready);
  EXPECT_EQ(h.game->current_day, 0u);  // no new day
}

TEST(Intake, ChunkedGeometryKeepsOneEntityPerChunk) {
  GameHarness h;
  h.deliver(DrawData::NewSpecies{meadowsweet(), SpeciesIndex{0}});
  h.game->handle_data_rx();
  h.drain();
  game::Game& g = *h.game;
  // Builds a chunk map holding one default geometry, at distance 1.0, per listed chunk.
  auto set = [](std::initializer_list<glm::ivec3> chunks) {
    mesh::ChunkMap<mesh::UploadableGeometry> m;
    for (const auto c : chunks) m[c].emplace_back(mesh::UploadableGeometry{}, 1.0f);
    return m;
  };
  const glm::ivec3 A(0, 0, 0), B(1, 0, 0), C(2, 0, 0);
  // Stem geometry goes to the new-growth stem entity, which owns one child entity per chunk.
  h.deliver(DrawData::ChunkedGeometry{set({B, C}), SpeciesIndex{0}, DrawData::kStems});
  h.game->handle_data_rx();
  const auto owner = g.cache.species_entities.at(SpeciesIndex{0})[game::kSpeciesStemNew];
  const auto before = g.world.get<game::components::chunked_mesh::ChunkedMesh>(owner)->chunks;
  ASSERT_EQ(before.size(), 2u);
  h.drain();
  h.deliver(DrawData::ChunkedGeometry{set({A, B}), SpeciesIndex{0}, DrawData::kStems});
  h.game->handle_data_rx();
  const auto after = g.world.get<game::components::chunked_mesh::ChunkedMesh>(owner)->chunks;
  ASSERT_EQ(after.size(), 2u);
  // The chunk present in both messages (B) keeps its entity, A gets a new one and C's entity is
  // queued for despawn rather than destroyed at once.
  EXPECT_EQ(after.at(B), before.at(B));
  EXPECT_TRUE(after.contains(A));
  EXPECT_EQ(g.despawn_queue, std::vector<game::ecs::Entity>{before.at(C)});
  const auto uploads = of_kind<RenderCommand::UploadLodMesh>(h.drain());
  // Every chunk in the second message is uploaded again, the kept chunk B as well as the new chunk
  // A.
  EXPECT_EQ(uploads.size(), 2u);
  // The garden's meshes take the garden's room, where what finds no room is left undrawn.
  for (const auto& upload : uploads) EXPECT_EQ(upload.room, game::render::MeshRoom::Garden);
  const auto* chunk = g.world.get<game::components::MeshRender>(after.at(A));
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->aux, (std::array<float, 4>{0, 0, 0, 0}));
  // Kinds 0 and 7 reach the flower and the new-leaf entity.
  h.deliver(DrawData::ChunkedGeometry{set({A}), SpeciesIndex{0}, DrawData::kFlowers});
  h.deliver(DrawData::ChunkedGeometry{set({A}), SpeciesIndex{0}, 7});
  h.game->handle_data_rx();
  const auto& e = g.cache.species_entities.at(SpeciesIndex{0});
  EXPECT_EQ(g.world.get<game::components::chunked_mesh::ChunkedMesh>(e[game::kSpeciesFlower])->chunks.size(), 1u);
  EXPECT_EQ(g.world.get<game::components::chunked_mesh::ChunkedMesh>(e[game::kSpeciesLeafNew])->chunks.size(), 1u);
}

TEST(Intake, DeadLeavesFallOntoTheGroundAndAreMeshedAtTheNextDay) {
  // A fixed seed keeps the random parts of leaf placement the same in every run.
  base::random::seed_thread(7);
  GameHarness h(small_world(32, 32, 32, 4));
  h.deliver(DrawData::NewSpecies{meadowsweet(), SpeciesIndex{0}});
  h.game->handle_data_rx();
  h.game->current_day = 5;
  h.drain();
  // Voxel (8, 20, 8) scaled by the 0.32 voxel size, high above the soil of this small world.
  const glm::vec3 above(8 * 0.32f, 20 * 0.32f, 8 * 0.32f);  // falls within chunk (0, 0, 0)
  const glm::vec3 outside(-100.0f, 5.0f, -100.0f);  // nothing below: dropped
  libvirid::garden::DeadLeaves shed{SpeciesIndex{0}, {{0, above}, {0, above}, {0, outside}}};
  h.deliver(DrawData::DeadLeaves{{shed}});
  h.game->handle_data_rx();
  const auto& leaves = h.game->dead_leaves.at(SpeciesIndex{0}).leaves;
  ASSERT_EQ(leaves.size(), 2u);
  for (const auto& leaf : leaves) {
    // The delete day is 16 days after day 5, and the duplicate leaves at one point are both kept.
    EXPECT_EQ(leaf.delete_day, 21u);
    EXPECT_NEAR(leaf.transform[3].y, 4 * 0.32f + 0.03f, 1e-4f);  // on the soil's top face
  }
  EXPECT_TRUE(h.drain().empty());  // no mesh change until the day changes

  // The day change: moisture to the renderer, one more day, dead-leaf mesh, seed markers queued.
  const auto marker = h.game->world.spawn(game::objects::SeedMarker{});
  base::Array3<float> grid({32, 32, 32}, 0.5f);
  // A non-zero day frame shows that the day change resets it.
  h.game->current_day_frame = 99;
  h.deliver(DrawData::Done{std::vector<std::uint32_t>{0x04030201u}, grid, true});
  h.game->handle_data_rx();
  EXPECT_EQ(h.game->current_day, 6u);
  EXPECT_EQ(h.game->current_day_frame, 0u);
  EXPECT_EQ(h.game->terrain_data.moisture, grid);
  // Only the seed marker spawned before the day change is queued for despawn.
  EXPECT_EQ(h.game->despawn_queue, std::vector<game::ecs::Entity>{marker});
  const auto commands = h.drain();
  const auto moisture = of_kind<RenderCommand::UpdateMoisture>(commands);
  ASSERT_EQ(moisture.size(), 1u);
  EXPECT_EQ(moisture[0].soil_updates, (std::vector<game::render::MoistureUpdate>{{1, 2, 3, 4}}));
  const auto uploads = of_kind<RenderCommand::UploadLodMesh>(commands);
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].levels.size(), 2u);
  // The fine level is drawn up to distance 16 and the coarse one up to 9999.
  EXPECT_EQ(uploads[0].levels[0].second, 16.0f);
  EXPECT_EQ(uploads[0].levels[1].second, 9999.0f);
  ASSERT_TRUE(uploads[0].levels[0].first.vertices);
  const auto& fine = *uploads[0].levels[0].first.vertices;
  ASSERT_FALSE(fine.empty());
  for (const auto& v : fine) EXPECT_EQ(v.extra, 15u);  // day 21 seen from day 6
  // Leaves expire at the change that reaches their delete day, after that day's mesh.
  h.game->current_day = 20;
  // Done with no soil updates and no grid still moves the day to 21, each leaf's delete day, so
  // all are removed.
  h.deliver(DrawData::Done{std::vector<std::uint32_t>{}, std::nullopt, true});
  h.game->handle_data_rx();
  EXPECT_TRUE(h.game->dead_leaves.at(SpeciesIndex{0}).leaves.empty());
  EXPECT_EQ(h.game->terrain_data.moisture, grid);  // no grid: the old one stays
}

// Nine identical leaves make the vertex counts comparable: the fine level holds all nine and the
// coarse level keeps two ninths of those vertices.
TEST(Intake, DeadLeafMeshThinsTheCoarseLevel) {
  GameHarness h;
  h.deliver(DrawData::NewSpecies{meadowsweet(), SpeciesIndex{0}});
  h.game->handle_data_rx();
  h.drain();
  auto& leaves = h.game->dead_leaves.at(SpeciesIndex{0}).leaves;
  // Each leaf expires on day 300 at the same position, so from day 298 every vertex carries 2 days
  // left.
  for (int i = 0; i < 9; ++i) leaves.push_back({300, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f)), 0});
  h.game->current_day = 298;
  h.game->update_dead_leaf_mesh(SpeciesIndex{0});
  const auto uploads = of_kind<RenderCommand::UploadLodMesh>(h.drain());
  ASSERT_EQ(uploads.size(), 1u);
  const std::size_t fine = uploads[0].levels[0].first.vertices->size();
  const std::size_t coarse = uploads[0].levels[1].first.vertices->size();
  EXPECT_EQ(fine % 9, 0u);
  EXPECT_EQ(coarse * 9, fine * 2);
  for (const auto& v : *uploads[0].levels[0].first.vertices) EXPECT_EQ(v.extra, 2u);
}

TEST(Intake, LeafPlacementMath) {
  // With the up axis (0, 1, 0) and side axis (1, 0, 0) the rotation is the identity, leaving only
  // the translation.
  const glm::mat4 t = game::detail::leaf_transform({1, 2, 3}, {0, 1, 0}, {1, 0, 0});
  const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(t[c][r], expected[c][r], 1e-6f);
  // The test pins the chunk of points near zero: -1 lands in chunk 0 beside 17 in chunk 1, while
  // -17 lands in chunk -1.
  EXPECT_EQ(game::detail::dead_leaf_chunk({-1, 17, -17}), glm::ivec3(0, 1, -1));
}

TEST(Intake, LeafTextureSet) {
  std::vector<game::material::TextureSlot> t;
  game::material::add_leaf_texture_set(t, "fern");
  // Four slots per leaf species; slot 2 is the damage albedo, read from the species folder with
  // coverage-preserving mipmaps at 50.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2].name, "t_top_albedo_damage");
  EXPECT_EQ(t[2].texture.path, "fern/fern_top_albedo_damage.png");
  EXPECT_EQ(t[2].texture.mipmap, game::material::MipmapVariant(game::material::PreserveCoverage{50}));
  // Only the first slot is read as sRGB here; the second is read as linear data.
  EXPECT_TRUE(t[0].texture.srgb);
  EXPECT_FALSE(t[1].texture.srgb);
}

// Each call takes only what was delivered before it: the empty call and the PickingData emit
// nothing, and the Bounds delivered afterwards only reaches the renderer on the following call.
TEST(Intake, AMessageArrivingLaterWaitsForTheNextCall) {
  GameHarness h;
  h.drain();
  h.game->handle_data_rx();  // empty: nothing happens
  EXPECT_TRUE(h.drain().empty());
  h.deliver(DrawData::PickingData{});
  h.game->handle_data_rx();
  h.deliver(DrawData::Bounds{{0, 0, 0}, {1, 1, 1}});
  EXPECT_TRUE(h.drain().empty());
  h.game->handle_data_rx();
  EXPECT_EQ(h.drain().size(), 1u);
}

// The intake times itself under its own name for every caller, once a call: within the frame,
// alone (as the game thread calls it for the idle menu) and in a save's wait for the worker.
TEST(Intake, IsTimedUnderItsOwnNameForEveryCaller) {
  // Each case names a caller, the call itself and the profiler scope expected to enclose the
  // intake, where an empty name means it runs at the top level.
  const struct {
    const char* caller;
    void (*call)(game::Game&);
    const char* within;
  } cases[] = {
      {"frame", [](game::Game& g) { g.frame({}); }, "game::Game::frame"},
      {"idle", [](game::Game& g) { g.handle_data_rx(); }, ""},
      {"save wait",
       [](game::Game& g) {
         g.save_wait = std::chrono::milliseconds(5);  // the worker never answers: the save fails
         EXPECT_FALSE(g.save());
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    GameHarness h;
    h.drain();
    // Clearing before enabling keeps only this call's scopes in the report of the main thread.
    base::profiler::clear();
    base::profiler::set_enabled(true);
    c.call(*h.game);
    base::profiler::set_enabled(false);
    const auto scopes = base::test::parse_report(base::profiler::report())["main"];
    base::profiler::clear();
    int timed = 0;
    // Every intake scope found must sit under the expected parent, and at least one must exist, so
    // a caller that skips the intake fails too.
    for (std::size_t i = 0; i < scopes.size(); ++i) {
      if (scopes[i].name != "game::Game::handle_data_rx") continue;
      ++timed;
      EXPECT_EQ(base::test::enclosing(scopes, i), c.within);
    }
    EXPECT_GT(timed, 0);
  }
}

}  // namespace
