// The spells on a small world: shrink, smash, water, prune and whack, the spell table and the
// preview disc.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/item.hpp"
#include "game/spells/prune.hpp"
#include "game/spells/shrink.hpp"
#include "game/spells/smash.hpp"
#include "game/spells/spells.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::components::Base;
using game::ecs::Entity;
using game::items::Item;
using game::player_input::PlayerInput;
using game::spells::shrink::ShrinkingCube;
using game::spells::shrink::Shrinkable;
using game::test::GameHarness;
using game::test::TerrainCell;
using game::world_picking::BlockHit;
using game::world_picking::Hit;
using game::world_picking::Miss;
using game::world_picking::ObjectHit;
namespace shrink = game::spells::shrink;
namespace spells = game::spells;

// Input with only `use_item` set, standing for the use binding held this frame; each handler below
// takes it together with a latch flag and a hit.
PlayerInput held() {
  PlayerInput input;
  input.use_item = true;
  return input;
}

// Returns a reference into the terrain, so assigning to it places a block; each coordinate is cast
// to size_t, so a negative one would wrap rather than fail.
TerrainCell& cell(game::Game& g, glm::ivec3 v) {
  return g.terrain_data.material(std::size_t(v.x), std::size_t(v.y), std::size_t(v.z));
}

// A hit on the top face of voxel v.
BlockHit top_of(glm::ivec3 v) {
  // A voxel is 0.32 units wide, so the top face centre is the voxel's corner plus half a voxel in
  // x and z and a full voxel in y: for v = (10, 6, 10), p = (3.36, 2.24, 3.36).
  const glm::vec3 p = glm::vec3(v) * 0.32f + glm::vec3(0.16f, 0.32f, 0.16f);
  return BlockHit{1.0f, p, v, {0.0f, 1.0f, 0.0f}};
}

// Collects the kind of each Item entity in the world's iteration order; the tests compare against
// ordered vectors, so they rely on that order.
std::vector<std::string> loose_items(game::Game& g) {
  std::vector<std::string> out;
  g.world.each<const Item>([&](const Item& i) { out.push_back(i.kind); });
  return out;
}

// Collects the item each animation cube will turn into, in iteration order.
std::vector<std::string> cubes(game::Game& g) {
  std::vector<std::string> out;
  g.world.each<const ShrinkingCube>([&](const ShrinkingCube& c) { out.push_back(c.item); });
  return out;
}

std::vector<std::string> repeat(const char* kind, std::size_t n) { return std::vector<std::string>(n, kind); }

// The key order checked here is alphabetical, and the `whack` key runs the trimmer handler rather
// than a handler named after itself.
TEST(SpellTable, HoldsTheFiveSpellsInKeyOrderWithTheirHandlers) {
  const auto table = spells::build_spell_table();
  std::vector<std::string> keys;
  for (const auto& [key, info] : table) {
    keys.push_back(key);
    EXPECT_NE(info.on_use, nullptr) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"prune", "shrink", "smash", "water", "whack"}));
  EXPECT_EQ(table.at("whack").on_use, &spells::trimmer_use);
}

// Blocks that are not worth a shrink animation drop their item straight away, and the others
// become one cube per yielded item. Each case checks that the cell becomes air, the drops, the
// cubes and one shrink particle emitter.
TEST(ShrinkSpell, BlocksDropAtOnceOrShrinkIntoOneCubePerItem) {
  struct Case {
    const char* what;
    TerrainCell kind;
    std::vector<std::string> dropped;  // loose items at once
    std::vector<std::string> cubes;    // animation cubes
  };
  const Case cases[] = {
      {"soil drops at once", TerrainCell::Soil, {"soil"}, {}},
      {"a walkway drops its metal at once", TerrainCell::Walkway, {"metal"}, {}},
      {"a beam drops its metal at once", TerrainCell::BeamY, {"metal"}, {}},
      {"metal shrinks into six cubes", TerrainCell::Metal, {}, repeat("metal", 6)},
      {"a gabion into three", TerrainCell::Gabion, {}, {"metal", "metal", "concrete"}},
      {"a yellow box into its box", TerrainCell::Color1, {}, {"yellow_box"}},
      {"a Color3 block is worth nothing", TerrainCell::Color3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so items and cubes from one case do not show up in the next.
    GameHarness h;
    game::Game& g = *h.game;
    const glm::ivec3 v(10, 6, 10);
    cell(g, v) = c.kind;
    // Cleared so that the size check below counts only the emitter added by this shrink.
    g.particles.clear();
    const BlockHit hit = top_of(v);
    // The latch is false and the use binding is held, so the spell acts and reports the press as
    // used.
    EXPECT_TRUE(shrink::on_use(g, held(), hit, false));
    EXPECT_EQ(cell(g, v), TerrainCell::Air);
    EXPECT_EQ(loose_items(g), c.dropped);
    EXPECT_EQ(cubes(g), c.cubes);
    ASSERT_EQ(g.particles.size(), 1u);
    EXPECT_EQ(g.particles[0].particle_type, "shrink");
    EXPECT_EQ(g.particles[0].particles.size(), 200u);
    // Every item dropped at once sits exactly at the struck point on the face.
    g.world.each<const Item, const Base>([&](const Item&, const Base& b) {
      EXPECT_EQ(glm::vec3(b.transform[3]), hit.position);
    });
  }
}

// A metal block becomes six cubes that stay cubes for 19 updates; the 20th update spawns the loose
// items and queues the cubes for despawn.
TEST(ShrinkSpell, CubesBecomeLooseItemsOnTheirTwentiethUpdate) {
  GameHarness h;
  game::Game& g = *h.game;
  const glm::ivec3 v(10, 6, 10);
  cell(g, v) = TerrainCell::Metal;
  shrink::shrink(g, top_of(v));
  std::string mesh;
  g.world.each<const ShrinkingCube, const game::components::MeshRender>(
      [&](const ShrinkingCube&, const game::components::MeshRender& r) {
        ASSERT_TRUE(r.mesh_name);
        if (mesh.empty()) mesh = *r.mesh_name;
        EXPECT_EQ(*r.mesh_name, mesh) << "cubes of one block share its model";
      });
  // `rfind` with a start position of 0 only matches at the front, so this checks that the mesh
  // name has the `block/Metal/` prefix.
  EXPECT_EQ(mesh.rfind("block/Metal/", 0), 0u) << mesh;
  for (int i = 0; i < 19; ++i) shrink::update_shrinking(g);
  EXPECT_TRUE(loose_items(g).empty());
  EXPECT_TRUE(g.despawn_queue.empty());
  shrink::update_shrinking(g);
  EXPECT_EQ(loose_items(g), repeat("metal", 6));
  EXPECT_EQ(g.despawn_queue.size(), 6u);
  // Each item appears where its cube was last drawn, at about a third of the cube's size.
  g.world.each<const Item, const Base>([&](const Item&, const Base& b) {
    const float scale = glm::length(glm::vec3(b.transform[0]));
    // The expected scale is 1 - 0.8·0.95⁴ = 1 - 0.8·0.8145 ≈ 0.348.
    EXPECT_NEAR(scale, 1.0f - 0.8f * std::pow(0.95f, 4.0f), 1e-3f);
    EXPECT_LT(glm::distance(glm::vec3(b.transform[3]), game::items::block::voxel_centre(v)), 0.21f);
  });
  // The cubes only leave the world once the despawn queue is flushed.
  g.flush_despawn_queue();
  EXPECT_TRUE(cubes(g).empty());
}

// Only an entity carrying Shrinkable is taken. A true result consumes the press: it ends the press
// even when nothing is taken, and a set latch also returns true.
TEST(ShrinkSpell, ActsOncePerPressAndOnBuiltObjectsOnly) {
  GameHarness h;
  game::Game& g = *h.game;
  // The entity that can be shrunk, with `cabinet` as the item it becomes.
  const Entity built = g.world.spawn(Base{"Cabinet", glm::mat4(1.0f)}, Shrinkable{"cabinet"});
  const Entity plain = g.world.spawn(Base{"Thing", glm::mat4(1.0f)});
  const ObjectHit on_plain{1.0f, {}, {0.0f, 1.0f, 0.0f}, plain};
  const ObjectHit on_built{1.0f, {}, {0.0f, 1.0f, 0.0f}, built};
  EXPECT_TRUE(shrink::on_use(g, held(), on_plain, false)) << "an object it cannot take still ends the press";
  EXPECT_TRUE(g.despawn_queue.empty());
  // The latch set, the binding released or a miss: nothing happens and the latch is kept.
  EXPECT_TRUE(shrink::on_use(g, held(), on_built, true));
  EXPECT_FALSE(shrink::on_use(g, PlayerInput{}, on_built, false));
  EXPECT_FALSE(shrink::on_use(g, held(), Miss{}, false));
  EXPECT_TRUE(g.despawn_queue.empty());
  // With a fresh latch and a built object the entity itself is queued for despawn.
  EXPECT_TRUE(shrink::on_use(g, held(), on_built, false));
  EXPECT_EQ(g.despawn_queue, std::vector<Entity>{built});
}

// A smash drops the block's materials at the struck point with no animation. Soil, walkways and
// beams are refused: the call returns false, the cell is kept and no particles are added.
TEST(SmashSpell, BlocksGiveTheirMaterialsWhereStruck) {
  struct Case {
    const char* what;
    TerrainCell kind;
    bool acts;
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {"metal gives six metal", TerrainCell::Metal, true, repeat("metal", 6)},
      {"concrete gives soil", TerrainCell::ConcreteTiles, true, {"soil"}},
      {"a gabion", TerrainCell::Gabion, true, {"metal", "metal", "concrete"}},
      {"a red box gives metal", TerrainCell::Color2, true, {"metal"}},
      // With no plant species in this game, the box's seed has no item and is left out.
      {"a concrete box gives soil and its seed", TerrainCell::ConcreteBox, true, {"soil"}},
      {"soil cannot be smashed", TerrainCell::Soil, false, {}},
      {"nor a walkway", TerrainCell::Walkway, false, {}},
      {"nor a beam", TerrainCell::BeamZ, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    const glm::ivec3 v(10, 6, 10);
    cell(g, v) = c.kind;
    g.particles.clear();
    const BlockHit hit = top_of(v);
    // The return value tells whether the spell acted.
    EXPECT_EQ(spells::smash::on_use(g, held(), hit, false), c.acts);
    EXPECT_EQ(cell(g, v), c.acts ? TerrainCell::Air : c.kind);
    EXPECT_EQ(loose_items(g), c.dropped);
    EXPECT_EQ(g.particles.size(), c.acts ? 1u : 0u);
    if (c.acts) {
      EXPECT_EQ(g.particles[0].particle_type, "smash");
    }
    g.world.each<const Item, const Base>([&](const Item&, const Base& b) {
      // Each drop lies within 0.01 of the hit position on every axis.
      for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(b.transform[3][a] - hit.position[a]), 0.01f);
    });
  }
}

// A concrete box yields soil plus the seed at index s in `kSeeds`; s runs over all seven entries.
TEST(SmashSpell, ConcreteBoxesHoldOneOfTheSevenSeeds) {
  for (std::size_t s = 0; s < 7; ++s)
    EXPECT_EQ(spells::smash::yield(TerrainCell::ConcreteBox, s),
              (std::vector<std::string>{"soil", std::string(spells::smash::kSeeds[s])}));
  EXPECT_EQ(spells::smash::kSeeds[0], "axemint");
  EXPECT_EQ(spells::smash::kSeeds[6], "moss");
}

// Water pours on every held frame and never latches. Ten frames bring the column above the struck
// ground to 1.0, and the neighbouring column stays dry.
TEST(WaterSpell, PoursEveryFrameHeldIntoTheVoxelInFrontOfTheFace) {
  GameHarness h;  // dry columns above the ground at y 4
  game::Game& g = *h.game;
  const glm::ivec3 ground(10, 3, 10);
  const auto column = g.terrain_data.water2.column_at(ground + glm::ivec3(0, 1, 0));
  const auto other = g.terrain_data.water2.column_at({11, 4, 10});
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(spells::water_use(g, held(), top_of(ground), false));
  EXPECT_NEAR(g.terrain_data.water2.columns().get(column)->water, 1.0f, 1e-5f);
  EXPECT_EQ(g.terrain_data.water2.columns().get(other)->water, 0.0f);
  // Not held, latched or aimed at nothing: no water and the latch kept.
  EXPECT_TRUE(spells::water_use(g, held(), top_of(ground), true));
  EXPECT_FALSE(spells::water_use(g, PlayerInput{}, top_of(ground), false));
  // A miss with the latch set returns the latch unchanged and adds no water.
  EXPECT_TRUE(spells::water_use(g, held(), Miss{}, true));
  EXPECT_NEAR(g.terrain_data.water2.columns().get(column)->water, 1.0f, 1e-5f);
}

// Picking data over a 16-cell grid from the origin, each node listed in the given cells.
game::plant_picking::PickingData picking(
    std::vector<std::pair<game::plant_picking::PickingNode, std::vector<glm::ivec3>>> nodes) {
  // Each node's index is its position in `nodes`, because the index is read before the push; cells
  // outside the 16³ grid would be out of range.
  game::plant_picking::PickingData p;
  p.origin = glm::vec3(0.0f);
  p.grid = base::Array3<std::vector<std::uint64_t>>({16, 16, 16}, std::vector<std::uint64_t>{});
  for (auto& [node, cells] : nodes) {
    for (const glm::ivec3 c : cells) p.grid(std::size_t(c.x), std::size_t(c.y), std::size_t(c.z)).push_back(p.nodes.size());
    p.nodes.push_back(node);
  }
  return p;
}

game::plant_picking::StemNode stem(std::uint64_t species, std::uint32_t idx, glm::vec3 start, glm::vec3 end,
                                   float radius) {
  game::plant_picking::StemNode n;
  n.species = species;
  n.stem.idx = idx;
  // Only a translation to the stem's end; no rotation is applied.
  n.transform = glm::translate(glm::mat4(1.0f), end);
  n.length = glm::length(end - start);
  n.radius = radius;
  n.start = start;
  n.end = end;
  return n;
}

// Drains every pending worker command and keeps only Cut commands in order, so a second call sees
// only the cuts sent since the first.
std::vector<game::update_loop::Command::Cut> cuts(GameHarness& h) {
  std::vector<game::update_loop::Command::Cut> out;
  while (auto c = h.worker_rx->try_recv())
    if (auto* cut = std::get_if<game::update_loop::Command::Cut>(&c->value)) out.push_back(*cut);
  return out;
}

TEST(PruneSpell, FramesGrowWithTheStemsThickness) {
  // The frame count is 10 + 300·radius (0.05 gives 25, 0.1 gives 40), and a negative radius gives
  // the same 10 as zero.
  const std::pair<float, std::uint32_t> cases[] = {{0.0f, 10}, {0.05f, 25}, {0.1f, 40}, {-1.0f, 10}, {1e12f, 9}};
  for (const auto& [radius, frames] : cases) EXPECT_EQ(spells::prune_frames(radius), frames) << radius;
}

TEST(PruneSpell, CutsTheAimedStemAfterItsDelayAndRestartsOnRelease) {
  GameHarness h;
  game::Game& g = *h.game;
  // A stem from (5, 2, 5) to (5, 3, 5); the camera 1.5 units in front of it, looking along -z.
  g.cache.picking_data = picking({{stem(3, 7, {5.0f, 2.0f, 5.0f}, {5.0f, 3.0f, 5.0f}, 0.05f), {{7, 3, 7}, {7, 4, 7}}}});
  g.world.get<game::components::Player>(g.cache.player)->camera.origin = {5.0f, 2.5f, 6.5f};
  auto frame = [&](bool hold) {
    PlayerInput input;
    input.use_item = hold;
    // The hit passed is always a miss and the result is always false; prune aims with the player's
    // camera, not with the hit.
    EXPECT_FALSE(spells::prune_use(g, input, Miss{}, false));
  };
  (void)cuts(h);
  for (int i = 0; i < 10; ++i) frame(true);
  // Releasing removes the player's PruneProgress, so ten held frames count for nothing.
  frame(false);  // one released frame starts the count again
  EXPECT_EQ(g.world.get<spells::PruneProgress>(g.cache.player), nullptr);
  EXPECT_FALSE(g.despawn_queue.empty()) << "the released frame shows the preview disc";
  // After the reset, 26 held frames send no cut and the 27th sends exactly one.
  for (int i = 0; i < 26; ++i) frame(true);
  EXPECT_TRUE(cuts(h).empty());
  frame(true);
  const auto sent = cuts(h);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].stems.size(), 1u);
  EXPECT_EQ(sent[0].stems[0].first.value, 3u);
  EXPECT_EQ(sent[0].stems[0].second.idx, 7u);
  // The progress is removed once the cut is sent.
  EXPECT_EQ(g.world.get<spells::PruneProgress>(g.cache.player), nullptr);
  // Looking away from every stem drops a pending prune.
  frame(true);
  ASSERT_NE(g.world.get<spells::PruneProgress>(g.cache.player), nullptr);
  // Moving the camera four units along x takes the ray off the stem, so the next frame drops the
  // progress.
  g.world.get<game::components::Player>(g.cache.player)->camera.origin = {1.0f, 2.5f, 6.5f};
  frame(true);
  EXPECT_EQ(g.world.get<spells::PruneProgress>(g.cache.player), nullptr);
}

TEST(WhackSpell, CutsOnlyThinStemsAroundTheSpotEveryThirtySecondFrame) {
  GameHarness h;
  game::Game& g = *h.game;
  const std::vector<glm::ivec3> cell_list{{4, 2, 4}};
  // Three stems of species 1 share one grid cell: index 1 is thin and stands on the ground, index
  // 2 is four times as thick, and index 3 is thin but starts at y 2.5, well above the struck
  // point.
  g.cache.picking_data = picking({{stem(1, 1, {3.0f, 1.28f, 3.0f}, {3.0f, 1.6f, 3.0f}, 0.005f), cell_list},
                                  {stem(1, 2, {3.1f, 1.28f, 3.0f}, {3.1f, 1.6f, 3.0f}, 0.02f), cell_list},
                                  {stem(1, 3, {3.0f, 2.5f, 3.0f}, {3.0f, 2.8f, 3.0f}, 0.005f), cell_list}});
  // The struck point is the base of stems 1 and 2, on an upward face.
  const BlockHit ground{1.0f, {3.0f, 1.28f, 3.0f}, {9, 3, 9}, {0.0f, 1.0f, 0.0f}};
  (void)cuts(h);
  // With the latch set every call returns true; the 31 frames send no cut.
  for (int i = 0; i < 31; ++i) EXPECT_TRUE(spells::trimmer_use(g, held(), ground, true));
  EXPECT_TRUE(cuts(h).empty());
  // The 32nd frame sends the cut, whatever latch is passed.
  spells::trimmer_use(g, held(), ground, false);
  auto sent = cuts(h);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].stems.size(), 1u) << "the thick stem and the one above the disc stay";
  EXPECT_EQ(sent[0].stems[0].second.idx, 1u);

  // A wall face shows nothing and starts nothing; an empty spot still sends an empty cut.
  g.despawn_queue.clear();
  // A face with a sideways normal is not a floor.
  const BlockHit wall{1.0f, {3.0f, 2.0f, 3.0f}, {9, 6, 9}, {1.0f, 0.0f, 0.0f}};
  // Forty frames on the wall neither add a preview disc nor send a cut.
  for (int i = 0; i < 40; ++i) spells::trimmer_use(g, held(), wall, false);
  EXPECT_TRUE(g.despawn_queue.empty());
  EXPECT_TRUE(cuts(h).empty());
  const BlockHit elsewhere{1.0f, {8.0f, 1.28f, 8.0f}, {25, 3, 25}, {0.0f, 1.0f, 0.0f}};
  // 32 frames on a spot with no stems still send one cut, with no stems in it.
  for (int i = 0; i < 32; ++i) spells::trimmer_use(g, held(), elsewhere, false);
  sent = cuts(h);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].stems.empty());
}

// The disc is queued for despawn as soon as it is made, so it lasts one frame. Its mesh is
// uploaded by entity, and its last rim vertex sits at the angle 2π·fraction.
TEST(PreviewCircle, IsAOneFrameDiscOrSector) {
  GameHarness h;
  game::Game& g = *h.game;
  for (const float fraction : {1.0f, 0.5f, 0.0f}) {
    SCOPED_TRACE(fraction);
    (void)h.drain();
    g.despawn_queue.clear();
    spells::add_preview_circle(g, glm::mat4(1.0f), 2.0f, fraction);
    ASSERT_EQ(g.despawn_queue.size(), 1u);
    const Entity e = g.despawn_queue[0];
    EXPECT_EQ(g.world.get<Base>(e)->name, "gizmo");
    std::optional<game::render::RenderCommand::UploadMesh> upload;
    for (auto& c : h.drain())
      if (auto* u = std::get_if<game::render::RenderCommand::UploadMesh>(&c.value)) upload = std::move(*u);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->target, game::render::MeshTarget::by_entity(e));
    const auto& v = upload->geometry.vertices;
    // The vertex count stays at 34 for every fraction, so only the angle of the sweep changes.
    ASSERT_EQ(v.size(), 34u);
    EXPECT_EQ(upload->geometry.indices.size(), 99u);
    // For fraction 0.5 the sweep ends at π, so v[33] is at (-2, ·, 0); for fraction 0 it ends at
    // angle 0, the same point as v[1].
    const float end = 2.0f * std::numbers::pi_v<float> * fraction;
    EXPECT_NEAR(v[33].position.x, 2.0f * std::cos(end), 1e-4f);
    EXPECT_NEAR(v[33].position.z, 2.0f * std::sin(end), 1e-4f);
    // v[1] is the rim vertex at angle 0, at the radius along +x.
    EXPECT_NEAR(v[1].position.x, 2.0f, 1e-6f);
  }
}

}  // namespace
