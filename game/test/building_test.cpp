// Building: what a recipe costs the player, the building action's payment and latch, and the
// placement of objects, block lines and beams with their previews.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/items/building/action.hpp"
#include "game/items/building/process.hpp"
#include "game/items/inventory.hpp"
#include "game/objects/pipes.hpp"
#include "game/spells/shrink.hpp"
#include "game/system/building_occupancy.hpp"
#include "game/system/chunked_update.hpp"
#include "game/terrain_capacity.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/terminal_text.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::ecs::Entity;
using game::items::building::BuildingAction;
using game::items::inventory::Inventory;
using game::player_input::PlayerInput;
using game::test::GameHarness;
using game::world_picking::BlockHit;
using game::world_picking::Hit;
using game::world_picking::ObjectHit;
using glm::ivec3;
using glm::vec3;

// A game with concrete up to y = 4 (its top faces at height 5 × 0.32) and the player standing at
// `player` with the camera there too.
struct Site {
  GameHarness h;
  game::Game& g;

  // The loops fill x and z from 1 to 30 and y from 1 to 4 with concrete, so the slab's top faces
  // are the y = 4 cells and a one-cell border keeps whatever small_world made. `h` is declared
  // before `g`, so it is built first and `g` can bind to the game it owns.
  explicit Site(vec3 player = {5.0f, 2.5f, 5.0f}) : h(game::test::small_world(32, 32, 32, 5)), g(*h.game) {
    auto& cells = g.terrain_data.material;
    for (std::size_t x = 1; x < 31; ++x)
      for (std::size_t y = 1; y < 5; ++y)
        for (std::size_t z = 1; z < 31; ++z) cells(x, y, z) = TerrainCell::Concrete;
    // Both the body's transform and the camera origin are set to the same point, so code that
    // reads the player's position from either one sees the same place.
    g.world.get<game::components::Base>(g.cache.player)->transform = glm::translate(glm::mat4(1.0f), player);
    auto* p = g.world.get<game::components::Player>(g.cache.player);
    p->camera.origin = player;
  }

  // Dereferenced without a check: the player entity must carry an Inventory.
  Inventory& pockets() { return *g.world.get<Inventory>(g.cache.player); }

  // The frame's work around an action: the occupancy of the last frame, then the removal of
  // the frame's one-frame entities and blocks that arrived.
  bool use(const BuildingAction& action, bool held, const Hit& hit, bool latch) {
    // Occupancy runs before the action, so an object built by an earlier call counts as taken on
    // this one. This is what turns the anchor's preview red after it is built.
    game::system::building_occupancy::update(g);
    PlayerInput input;
    input.use_item = held;
    const bool out = action.action(g, input, hit, latch);
    // The previews are collected before the despawn flush, because the flush removes the one-frame
    // preview entities and they would be gone afterwards.
    previews = count_previews();
    g.flush_despawn_queue();
    return out;
  }

  // One preview entity as the tests compare it: its mesh name, its aux colour (compared exactly)
  // and its world transform, whose column 3 is the position.
  struct Preview {
    std::string mesh;
    std::array<float, 4> aux;
    glm::mat4 transform;
  };
  std::vector<Preview> previews;

  // Only entities named "highlight_cube" that carry Base, MeshRender and DisableSave count as
  // previews. The vector keeps the order in which world.each visits them.
  std::vector<Preview> count_previews() {
    std::vector<Preview> out;
    g.world.each<const game::components::Base, const game::components::MeshRender, const game::components::DisableSave>(
        [&](const game::components::Base& b, const game::components::MeshRender& m,
            const game::components::DisableSave&) {
          if (b.name == "highlight_cube") out.push_back({*m.mesh_name, m.aux, b.transform});
        });
    return out;
  }

  // A linear scan over every entity with a Base. It returns an empty vector when no entity has the
  // name.
  std::vector<Entity> with_name(const std::string& name) {
    std::vector<Entity> out;
    g.world.each<const game::components::Base>([&](Entity e, const game::components::Base& b) {
      if (b.name == name) out.push_back(e);
    });
    return out;
  }
};

// The hit on the face of block `b` with outward normal n, at the face's centre.
Hit block_face(ivec3 b, vec3 n) {
  // The point lies half a voxel (0.16 of 0.32) out from the voxel centre along the normal. For
  // example, block (8, 4, 8) with n = (0, 1, 0) gives a point on the slab's top face. The hit
  // distance is always 1.0.
  const vec3 centre = game::items::block::voxel_centre(b) + n * 0.16f;
  return BlockHit{1.0f, centre, b, n};
}

// These are the aux values a valid (white) or refused (red) placement preview carries. Only the
// middle two channels differ.
constexpr std::array<float, 4> kWhite{4.0f, 4.0f, 4.0f, 128.0f / 255.0f};
constexpr std::array<float, 4> kRed{4.0f, 0.0f, 0.0f, 128.0f / 255.0f};

// The cases pin down the anchor's cost at 4 metal: 9 metal gives 2 builds and 3 metal gives none.
// An unknown recipe gives 0. test_pump with empty pockets gives nullopt, a result the test keeps
// distinct from 0.
TEST(BuildingAction, CountsTheBuildsThePlayerCanPayFor) {
  struct Case {
    const char* recipe;
    std::map<std::string, std::uint64_t> pockets;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"anchor", {{"metal", 9}}, 2},
      {"anchor", {{"metal", 3}}, 0},
      {"gabion", {{"metal", 5}, {"concrete", 1}}, 1},
      {"gabion", {{"metal", 5}}, 0},
      {"metal", {{"metal", 12}}, 2},
      {"test_pump", {}, std::nullopt},
      {"no_such_recipe", {{"metal", 99}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe);
    // Each case gets a fresh harness, so no payment or state carries over between cases.
    GameHarness h(game::test::small_world(), true);
    // The map is replaced as a whole, so the case's pockets hold only the listed items.
    h.game->world.get<Inventory>(h.game->cache.player)->items = c.pockets;
    EXPECT_EQ(BuildingAction(c.recipe).get_count(*h.game), c.count);
  }
}

TEST(BuildingAction, PlacesAnObjectOncePerPressAndPaysForIt) {
  Site s;
  s.pockets().items = {{"metal", 9}};
  const BuildingAction anchor("anchor");
  const Hit top = block_face({8, 4, 8}, {0, 1, 0});

  // Aiming only: a white preview in the voxel above, nothing built.
  EXPECT_FALSE(s.use(anchor, false, top, false));
  ASSERT_EQ(s.previews.size(), 1u);
  EXPECT_EQ(s.previews[0].mesh, "anchor/anchor");
  EXPECT_EQ(s.previews[0].aux, kWhite);
  // The preview sits at the voxel in front of the face, (8, 5, 8), not at the block that was hit.
  EXPECT_EQ(vec3(s.previews[0].transform[3]), game::items::block::voxel_centre({8, 5, 8}));

  // Held with the latch clear: the anchor is built and 4 metal is paid, so 9 drops to 5.
  EXPECT_TRUE(s.use(anchor, true, top, false));
  const auto built = s.with_name("Anchor");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(s.g.world.get<game::spells::shrink::Shrinkable>(built[0])->recipe, "anchor");
  EXPECT_EQ(s.pockets().items.at("metal"), 5u);
  // Held: the latch keeps it from building again; the place is now taken and shows red.
  EXPECT_TRUE(s.use(anchor, true, top, true));
  EXPECT_EQ(s.with_name("Anchor").size(), 1u);
  // With the latch clear the build is tried again, but the voxel is now occupied. The call returns
  // false, shows a red preview and takes no payment.
  EXPECT_FALSE(s.use(anchor, true, top, false));
  EXPECT_EQ(s.with_name("Anchor").size(), 1u);
  ASSERT_EQ(s.previews.size(), 1u);
  EXPECT_EQ(s.previews[0].aux, kRed);
  EXPECT_EQ(s.pockets().items.at("metal"), 5u);
}

TEST(BuildingAction, DoesNothingWhileThePlayerCannotPay) {
  Site s;
  s.pockets().items = {{"metal", 3}};
  for (bool latch : {false, true}) {
    // With 3 metal, below the anchor's cost of 4, the result is just the latch passed in. No
    // preview is shown at all, not even a red one.
    EXPECT_EQ(s.use(BuildingAction("anchor"), true, block_face({8, 4, 8}, {0, 1, 0}), latch), latch);
    EXPECT_TRUE(s.previews.empty());
    EXPECT_TRUE(s.with_name("Anchor").empty());
  }
}

// Each case checks two things: whether a preview appears while aiming, and whether its colour
// matches the result of a held press on the same hit.
TEST(ObjectPlacement, PreviewsWhiteOnlyWhereTheObjectCanStay) {
  struct Case {
    const char* what;
    const char* recipe;
    Hit hit;
    bool preview;
    bool valid;
  };
  const Case cases[] = {
      {"an anchor on a floor", "anchor", block_face({8, 4, 8}, {0, 1, 0}), true, true},
      {"an anchor against a buried face", "anchor", block_face({8, 4, 8}, {1, 0, 0}), true, false},
      {"an anchor on the side of a block", "anchor", block_face({12, 6, 12}, {1, 0, 0}), true, true},
      {"a ladder on a floor", "ladder", block_face({8, 4, 8}, {0, 1, 0}), true, false},
      {"a cabinet on a floor", "cabinet", block_face({8, 4, 8}, {0, 1, 0}), true, true},
      {"nothing hit", "anchor", game::world_picking::Miss{}, false, false},
      {"an object hit", "anchor", ObjectHit{1.0f, {2.72f, 1.6f, 2.72f}, {0, 1, 0}, Entity(1, 1)}, false, false},
      {"a face whose front voxel lies outside the grid", "anchor", block_face({8, 31, 8}, {0, 1, 0}), true, false},
      {"an anchor on a soil floor", "anchor", block_face({3, 9, 3}, {0, 1, 0}), true, false},
      {"a cabinet on a beam", "cabinet", block_face({4, 9, 4}, {0, 1, 0}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s;
    s.pockets().items = {{"metal", 99}};
    // These cells are set after the Site has built its slab: a soil cell and a beam cell above the
    // slab for the floor cases, and the lone concrete block.
    s.g.terrain_data.material(3, 9, 3) = TerrainCell::Soil;
    s.g.terrain_data.material(4, 9, 4) = TerrainCell::BeamY;
    s.g.terrain_data.material(12, 6, 12) = TerrainCell::Concrete;
    s.use(BuildingAction(c.recipe), false, c.hit, false);
    ASSERT_EQ(s.previews.size(), c.preview ? 1u : 0u);
    if (c.preview) {
      EXPECT_EQ(s.previews[0].aux, c.valid ? kWhite : kRed);
    }
    // The build result must equal the preview's validity, so a red preview never builds.
    const bool built = s.use(BuildingAction(c.recipe), true, c.hit, false);
    EXPECT_EQ(built, c.valid);
  }
}

TEST(ObjectPlacement, TurnsObjectsByTheirFlags) {
  // The player is about 5.28 along x and 0.18 along z from the voxel centre (2.72, 1.76, 2.72), so
  // x is the larger offset.
  Site s({8.0f, 2.0f, 2.9f});  // towards +x of the voxel (8, 5, 8), farther along x than z
  s.pockets().items = {{"metal", 99}};
  // A wall: concrete at (10, 6..8, 10) with a free voxel in front along +x.
  for (int y = 5; y < 9; ++y) s.g.terrain_data.material(10, std::size_t(y), 10) = TerrainCell::Concrete;
  ASSERT_TRUE(s.use(BuildingAction("ladder"), true, block_face({10, 6, 10}, {1, 0, 0}), false));
  const auto ladder = s.with_name("Ladder");
  ASSERT_EQ(ladder.size(), 1u);
  const glm::mat4 lt = s.g.world.get<game::components::Base>(ladder[0])->transform;
  // The ladder goes in the free voxel in front of the +x face, (11, 6, 10). Its local y axis stays
  // world up.
  EXPECT_EQ(vec3(lt[3]), game::items::block::voxel_centre({11, 6, 10}));
  EXPECT_NEAR(glm::distance(vec3(lt[2]), vec3(1, 0, 0)), 0.0f, 1e-6f);  // local z out of the wall
  EXPECT_NEAR(glm::distance(vec3(lt[1]), vec3(0, 1, 0)), 0.0f, 1e-6f);

  ASSERT_TRUE(s.use(BuildingAction("cabinet"), true, block_face({8, 4, 8}, {0, 1, 0}), false));
  const auto cabinet = s.with_name("Cabinet");
  ASSERT_EQ(cabinet.size(), 1u);
  const glm::mat4 ct = s.g.world.get<game::components::Base>(cabinet[0])->transform;
  // The expected facing is exactly +x even though the player's offset also has a small z part. The
  // cabinet therefore faces along an axis, not the exact direction to the player.
  EXPECT_NEAR(glm::distance(vec3(ct[2]), vec3(1, 0, 0)), 0.0f, 1e-6f);  // facing the player
}

TEST(RaycastToPositionRotation, PointsOutOfTheFaceWithUpAcrossIt) {
  // (1.76, 1.6, 1.76) is (5.5, 5, 5.5) × 0.32: the centre of the top face of block (5, 4, 5).
  const vec3 p(1.76f, 1.6f, 1.76f);  // the top of block (5, 4, 5)
  // Player towards +x: the direction across the face, perpendicular to the way to the player, is ±z.
  const auto r = game::items::building::raycast_to_position_rotation(p, {0, 1, 0}, {5.0f, 2.0f, 1.76f});
  // The result's voxel is the one in front of the face, and its local z axis is the face normal.
  EXPECT_EQ(r.voxel, ivec3(5, 5, 5));
  EXPECT_EQ(r.centre, game::items::block::voxel_centre({5, 5, 5}));
  EXPECT_NEAR(glm::distance(vec3(r.rotation[2]), vec3(0, 1, 0)), 0.0f, 1e-6f);
  // The player is offset only along x (5.0 − 1.76 = 3.24), so the across-the-face direction must
  // be ±z, with no x or y part.
  EXPECT_NEAR(std::abs(r.rotation[1].z), 1.0f, 1e-6f);
  // The player straight above: still a proper rotation.
  const auto above = game::items::building::raycast_to_position_rotation(p, {0, 1, 0}, r.centre + vec3(0, 2, 0));
  // With the player straight above, the direction to the player is parallel to the normal. A
  // determinant of 1 shows the rotation is still a right-handed, non-degenerate basis.
  EXPECT_NEAR(glm::determinant(above.rotation), 1.0f, 1e-5f);
}

TEST(BlockLinePlacement, ShowsCursorsWhileDraggedAndLaunchesBlocksOnRelease) {
  Site s;
  s.pockets().items = {{"concrete", 3}};
  const BuildingAction concrete("concrete_tiles");
  const Hit first = block_face({5, 4, 8}, {0, 1, 0});
  const Hit last = block_face({10, 4, 8}, {0, 1, 0});

  // The press only records the line's start; it neither shows cursors nor returns true.
  EXPECT_FALSE(s.use(concrete, true, first, false));  // press: the first point
  EXPECT_TRUE(s.previews.empty());
  // The drag spans x = 5 to 10 (six cells), but only 3 concrete are in the pockets. The cursors
  // stop at the budget, x = 5, 6, 7, in that order.
  EXPECT_FALSE(s.use(concrete, true, last, false));  // drag: three cursors, the budget
  ASSERT_EQ(s.previews.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.previews[i].mesh, "cursor/cursor");
    EXPECT_EQ(vec3(s.previews[i].transform[3]), game::items::block::voxel_centre({5 + int(i), 5, 8}));
  }
  EXPECT_TRUE(s.use(concrete, false, last, false));  // release: three blocks fly
  // Release removes the LineBuild component from the player, so the next press starts a new line.
  EXPECT_FALSE(s.g.world.has<game::items::block::LineBuild>(s.g.cache.player));
  EXPECT_EQ(s.with_name("moving").size(), 3u);
  // The inventory is empty rather than holding "concrete" at zero, so an entry that reaches zero
  // is erased.
  EXPECT_TRUE(s.pockets().items.empty());
  EXPECT_EQ(s.g.particles.size(), 3u);
  // Ten frames of update_expanding bring the flying cubes to their cells. Only after this do the
  // terrain cells change.
  for (int frame = 0; frame < 10; ++frame) {
    game::items::block::update_expanding(s.g);
    s.g.flush_despawn_queue();
  }
  for (int x = 5; x < 8; ++x) EXPECT_EQ(s.g.terrain_data.material(std::size_t(x), 5, 8), TerrainCell::ConcreteTiles);
  EXPECT_EQ(s.g.terrain_data.material(8, 5, 8), TerrainCell::Air);
}

// Filling walks from the start and stops at the first blocked cell. With the block at x = 7, only
// x = 5 and 6 are filled (2). With the block at x = 5, nothing is filled (0).
TEST(BlockLinePlacement, StopsAtTheFirstCellItCannotFill) {
  struct Case {
    const char* what;
    ivec3 blocked;
    bool by_object;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"a solid cell", {7, 5, 8}, false, 2},
      {"a placed object's cell", {7, 5, 8}, true, 2},
      {"the first cell", {5, 5, 8}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s;
    s.pockets().items = {{"concrete", 10}, {"metal", 10}};
    // The anchor is created directly, not through a recipe, so it costs nothing. It blocks the
    // line through the occupancy that use() updates first.
    if (c.by_object)
      game::objects::pipes::create_anchor(s.g,
                                          glm::translate(glm::mat4(1.0f), game::items::block::voxel_centre(c.blocked)));
    else
      s.g.terrain_data.material(std::size_t(c.blocked.x), std::size_t(c.blocked.y), std::size_t(c.blocked.z)) =
          TerrainCell::Metal;
    const BuildingAction concrete("concrete");
    s.use(concrete, true, block_face({5, 4, 8}, {0, 1, 0}), false);
    s.use(concrete, true, block_face({10, 4, 8}, {0, 1, 0}), false);
    EXPECT_EQ(s.previews.size(), c.expected);
    EXPECT_TRUE(s.use(concrete, false, block_face({10, 4, 8}, {0, 1, 0}), false));  // the latch is set even for 0
    EXPECT_EQ(s.with_name("moving").size(), c.expected);
    // Only the cubes actually launched are paid for: 10 − 2 or 10 − 0.
    EXPECT_EQ(s.pockets().items.at("concrete"), 10 - c.expected);
  }
}

TEST(BlockLinePlacement, IsDroppedWhenReleasedAtTheSkyAndFinishedByAnyBlockRecipe) {
  Site s;
  s.pockets().items = {{"concrete", 10}, {"soil", 10}};
  s.use(BuildingAction("concrete"), true, block_face({5, 4, 8}, {0, 1, 0}), false);
  // Releasing on a miss drops the line. It returns false, removes LineBuild and launches nothing.
  EXPECT_FALSE(s.use(BuildingAction("concrete"), false, game::world_picking::Miss{}, false));
  EXPECT_FALSE(s.g.world.has<game::items::block::LineBuild>(s.g.cache.player));
  EXPECT_TRUE(s.with_name("moving").empty());

  s.use(BuildingAction("concrete"), true, block_face({5, 4, 8}, {0, 1, 0}), false);
  // A line started with concrete and released with the soil recipe is finished in soil. Its two
  // cells (x = 5, 6) cost 2 soil, and the concrete is untouched.
  EXPECT_TRUE(s.use(BuildingAction("soil"), false, block_face({6, 4, 8}, {0, 1, 0}), false));
  const auto cubes = s.with_name("moving");
  ASSERT_EQ(cubes.size(), 2u);
  EXPECT_EQ(s.g.world.get<game::items::block::ExpandingCube>(cubes[0])->material, TerrainCell::Soil);
  EXPECT_EQ(s.pockets().items.at("soil"), 8u);
  EXPECT_EQ(s.pockets().items.at("concrete"), 10u);
}

TEST(BeamPlacement, GrowsAlongTheNormalToTheCameraRay) {
  // The player's eye looks straight along −x at height 2.24 past the column above (5, 4, 8).
  Site s({8.0f, 2.24f, 2.72f});
  s.pockets().items = {{"metal", 10}};
  const BuildingAction beam("beam");
  EXPECT_FALSE(s.use(beam, true, block_face({5, 4, 8}, {0, 1, 0}), false));
  ASSERT_NE(s.g.world.get<game::items::block::BeamBuild>(s.g.cache.player), nullptr);
  // A press on a top face starts a BeamBuild whose cell kind is BeamY.
  EXPECT_EQ(s.g.world.get<game::items::block::BeamBuild>(s.g.cache.player)->cell, TerrainCell::BeamY);
  // Looking along −x from above z = 2.72 (the column's centre line): yaw turns the view to −x.
  auto* player = s.g.world.get<game::components::Player>(s.g.cache.player);
  // Yaw alone turns the view; the camera origin stays at the Site's (8, 2.24, 2.72).
  player->camera.yaw = -glm::half_pi<float>();
  const vec3 forward = vec3(glm::inverse(player->camera.transform()) * glm::vec4(0, 0, -1, 0));
  ASSERT_LT(glm::distance(forward, vec3(-1, 0, 0)), 1e-5f) << "the camera looks along -x";
  // The drag uses a Miss hit, so the beam's length comes from the camera ray, not from a picked
  // face.
  EXPECT_FALSE(s.use(beam, true, game::world_picking::Miss{}, false));
  // 2.24 is 7 × 0.32, the bottom of voxel y = 7. A closest point on that boundary takes the beam
  // through y = 7 but not y = 8.
  ASSERT_EQ(s.previews.size(), 3u);  // y = 5, 6, 7 (the closest point is at 2.24)
  // Unlike a block line, a beam released on a miss is still placed.
  EXPECT_TRUE(s.use(beam, false, game::world_picking::Miss{}, false));
  for (int y = 5; y < 8; ++y) EXPECT_EQ(s.g.terrain_data.material(5, std::size_t(y), 8), TerrainCell::BeamY);
  EXPECT_EQ(s.g.terrain_data.material(5, 8, 8), TerrainCell::Air);
  // Three beam cells cost one metal each, so 10 drops to 7, with one particle per cell.
  EXPECT_EQ(s.pockets().items.at("metal"), 7u);
  EXPECT_EQ(s.g.particles.size(), 3u);
}

TEST(BeamPlacement, TakesItsCellKindFromTheFace) {
  struct Case {
    vec3 normal;
    TerrainCell cell;
  };
  // Only the axis of the normal picks the kind; its sign does not. Both +y and −y give BeamY, and
  // −z gives BeamZ.
  const Case cases[] = {{{0, 1, 0}, TerrainCell::BeamY}, {{1, 0, 0}, TerrainCell::BeamX},
                        {{0, 0, -1}, TerrainCell::BeamZ}, {{0, -1, 0}, TerrainCell::BeamY}};
  for (const Case& c : cases) {
    Site s;
    s.pockets().items = {{"metal", 10}};
    // Only the press is made; the test reads the BeamBuild the press leaves on the player.
    s.use(BuildingAction("beam"), true, block_face({8, 4, 8}, c.normal), false);
    EXPECT_EQ(s.g.world.get<game::items::block::BeamBuild>(s.g.cache.player)->cell, c.cell);
  }
}

// A build that would take the terrain's meshes past their room in the renderer's buffers is
// refused with a message, and nothing is placed or paid; a build within the room goes ahead, and
// so does one that adds nothing to the terrain, however full it is. A line of three concrete
// blocks on the slab adds eight faces: eleven of its own, less the three slab tops it covers.
TEST(TerrainRoom, BuildsThatWouldOutgrowTheTerrainsRoomAreRefused) {
  using game::terrain_capacity::Bytes;
  // These are the same products the refusal message adds below: 8 × 224 vertex bytes and 8 × 24
  // index bytes.
  const Bytes eight_faces{8 * 4 * 56, 8 * 6 * 4};
  struct Case {
    const char* what;
    ivec3 from, to;  // the line's blocks: the faces it starts and ends on (tops)
    Bytes extra;     // the room beyond what the terrain's meshes take now
    std::size_t placed;
  };
  const Case cases[] = {
      {"a line that fits exactly", {5, 4, 8}, {7, 4, 8}, eight_faces, 3},
      {"a line a vertex too long", {5, 4, 8}, {7, 4, 8}, {eight_faces.vertex - 56, eight_faces.index}, 0},
      {"a line an index too long", {5, 4, 8}, {7, 4, 8}, {eight_faces.vertex, eight_faces.index - 4}, 0},
      {"filling a hole in a full terrain", {8, 3, 8}, {8, 3, 8}, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s;
    // The hole is cut before the terrain is meshed, so the measured size already includes its
    // faces.
    s.g.terrain_data.material(8, 4, 8) = TerrainCell::Air;  // the hole
    s.pockets().items = {{"concrete", 10}};
    // Meshing here makes drawn_size reflect the current terrain before the room is set.
    game::system::chunked_update::update(s.g.update_registry, s.g.cache.terrain, s.g.terrain_data.material,
                                         s.g.world, s.g.render_tx);
    const Bytes drawn = game::terrain_capacity::bytes_of(game::terrain_capacity::drawn_size(s.g.cache.terrain));
    // The room is set relative to what is drawn now, so each case's extra is exactly the slack.
    s.g.terrain_room = {drawn.vertex + c.extra.vertex, drawn.index + c.extra.index};
    const auto before = s.g.terrain_data.material.data();
    const BuildingAction concrete("concrete");
    s.use(concrete, true, block_face(c.from, {0, 1, 0}), false);
    // The release is what is checked against the room: a refused line launches nothing and takes
    // no payment.
    const bool used = s.use(concrete, false, block_face(c.to, {0, 1, 0}), false);
    EXPECT_EQ(s.with_name("moving").size(), c.placed);
    EXPECT_EQ(s.pockets().items.at("concrete"), 10 - c.placed);
    EXPECT_EQ(used, c.placed > 0);
    EXPECT_TRUE(s.g.terrain_data.material.data() == before);  // the count left the cells as they were
    // Row 1 of the terminal holds the refusal message and stays empty when the build goes ahead.
    const std::string message = game::test::row_text(s.g.terminal, 1);
    if (c.placed > 0)
      EXPECT_EQ(message, "");
    else
      EXPECT_EQ(message, "Cannot build: the terrain would need " + std::to_string((drawn.vertex + 8 * 224 + 999'999) / 1'000'000) +
                             " MB of vertex buffer and " + std::to_string((drawn.index + 8 * 24 + 999'999) / 1'000'000) +
                             " MB of index buffer, and the renderer holds 0 MB and 0 MB for terrain");
  }
}

// A beam is placed at once rather than flown in: a refused one leaves its cells Air.
TEST(TerrainRoom, ABeamThatWouldOutgrowTheTerrainsRoomIsRefused) {
  // With room false, the room equals what is drawn, so the three-cell beam is refused. With room
  // true, 1'000'000 bytes are added to each buffer.
  for (const bool room : {false, true}) {
    Site s({8.0f, 2.24f, 2.72f});
    s.pockets().items = {{"metal", 10}};
    game::system::chunked_update::update(s.g.update_registry, s.g.cache.terrain, s.g.terrain_data.material,
                                         s.g.world, s.g.render_tx);
    s.g.terrain_room = game::terrain_capacity::bytes_of(game::terrain_capacity::drawn_size(s.g.cache.terrain));
    // The comma operator runs both increments under the one if.
    if (room) s.g.terrain_room.vertex += 1'000'000, s.g.terrain_room.index += 1'000'000;
    const BuildingAction beam("beam");
    s.use(beam, true, block_face({5, 4, 8}, {0, 1, 0}), false);
    s.g.world.get<game::components::Player>(s.g.cache.player)->camera.yaw = -glm::half_pi<float>();
    s.use(beam, true, game::world_picking::Miss{}, false);
    // A refused beam returns false and leaves its cells Air and the metal unpaid, since beams are
    // written to the terrain at once.
    EXPECT_EQ(s.use(beam, false, game::world_picking::Miss{}, false), room);
    for (int y = 5; y < 8; ++y)
      EXPECT_EQ(s.g.terrain_data.material(5, std::size_t(y), 8), room ? TerrainCell::BeamY : TerrainCell::Air) << y;
    EXPECT_EQ(s.pockets().items.at("metal"), room ? 7u : 10u);
    EXPECT_EQ(game::test::row_text(s.g.terminal, 1).starts_with("Cannot build: "), !room);
  }
}

TEST(Recipes, EveryObjectRecipeMakesItsObject) {
  GameHarness h(game::test::small_world(), true);
  game::Game& g = *h.game;
  // Only recipes whose result is an Object are checked; block and other results are skipped.
  for (const auto& [key, recipe] : g.recipes) {
    const auto* object = std::get_if<game::items::building::BuildingProcess::Object>(&recipe.result.value);
    if (object == nullptr) continue;
    SCOPED_TRACE(key);
    ASSERT_NE(object->create, nullptr);
    const Entity e = object->create(g, glm::translate(glm::mat4(1.0f), vec3(1.0f, 2.0f, 1.0f)));
    // The created entity must carry a MeshRender, since it is dereferenced unchecked. Its mesh
    // must be the recipe's mesh.
    EXPECT_EQ(g.world.get<game::components::MeshRender>(e)->mesh_name, object->mesh);
  }
}

}  // namespace
