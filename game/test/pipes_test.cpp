// Pipes between anchors and the water they carry between pumps, anchors and outlets.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/building/action.hpp"
#include "game/items/building/process.hpp"
#include "game/items/inventory.hpp"
#include "game/items/irrigation.hpp"
#include "game/objects/pipes.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/physics/static_collider.hpp"
#include "game/test/game_fixture.hpp"
#include "game/world_picking.hpp"

namespace {

using game::components::Base;
using game::ecs::Entity;
using game::objects::pipes::Anchor;
using game::objects::pipes::Pipe;
using game::objects::pipes::Pump;
using game::objects::pipes::TestPump;
using game::objects::pipes::WaterSpawner;
using game::test::GameHarness;
using game::test::small_world;
using game::test::TerrainCell;
namespace pipes = game::objects::pipes;

glm::mat4 at(glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); }

// Spawns an entity named "Anchor" whose connection offset is zero, so its connection point is p
// itself. The optional water is what the anchor holds before any water step.
Entity anchor(game::Game& g, glm::vec3 p, float water = 0.0f) {
  return g.world.spawn(Base{"Anchor", at(p)}, Anchor{glm::vec3(0.0f), water});
}

// This is the same as anchor() plus a WaterSpawner. The outlet tests below show that a
// WaterSpawner releases water into the world and sprays foam.
Entity outlet(game::Game& g, glm::vec3 p, float water = 0.0f) {
  return g.world.spawn(Base{"Outlet", at(p)}, Anchor{glm::vec3(0.0f), water}, WaterSpawner{});
}

// Sums the water in every column of water2. Adding anchor_water gives the total that the
// conservation checks compare before and after the water steps.
float world_water(const game::Game& g) {
  float sum = 0.0f;
  g.terrain_data.water2.columns().for_each([&](auto, const auto& c) { sum += c.water; });
  return sum;
}

// Counts every entity with an Anchor, which includes pumps and outlets as well as plain anchors.
float anchor_water(const game::Game& g) {
  float sum = 0.0f;
  g.world.each<const Anchor>([&](const Anchor& a) { sum += a.water; });
  return sum;
}

// Each case builds a fresh harness, so a wall, collider or pipe from one case never reaches the
// next. Point a stays fixed and b lies along +x, so the distance is b.x − 2: at 5.0 it is exactly
// 3 and connects, while at 5.01 it is just past reach.
TEST(Pipes, ConnectWithinReachAndLineOfSight) {
  struct Case {
    const char* what;
    glm::vec3 b;
    float wall_at;  // a metal block this fraction of the way from a to b (0: none)
    float box_at;   // an object's collider there (0: none)
    bool joined;    // a pipe from b to a exists already
    bool expected;
  };
  const glm::vec3 a(2.0f, 3.0f, 2.0f);
  // A fraction above 1 or below 0 puts the obstacle outside the segment. For example, 1.5 with b =
  // (4,3,2) gives (5,3,2), past b, so it must not block. The coinciding cases put b 0.0005 from a:
  // a box between them is ignored, but an existing pipe still forbids a second one.
  const Case cases[] = {
      {"exactly 3 units apart", {5.0f, 3.0f, 2.0f}, 0.0f, 0.0f, false, true},
      {"3.01 units apart", {5.01f, 3.0f, 2.0f}, 0.0f, 0.0f, false, false},
      {"2 units with a block between", {4.0f, 3.0f, 2.0f}, 0.5f, 0.0f, false, false},
      {"2 units with an object between", {4.0f, 3.0f, 2.0f}, 0.0f, 0.5f, false, false},
      {"a block past the far end", {4.0f, 3.0f, 2.0f}, 1.5f, 0.0f, false, true},
      {"an object past the far end", {4.0f, 3.0f, 2.0f}, 0.0f, 1.5f, false, true},
      {"an object behind the near end", {4.0f, 3.0f, 2.0f}, 0.0f, -0.5f, false, true},
      {"coinciding points ignore what lies between", {2.0005f, 3.0f, 2.0f}, 0.0f, 0.5f, false, true},
      {"a pipe the other way already joins them", {4.0f, 3.0f, 2.0f}, 0.0f, 0.0f, true, false},
      {"coinciding points already joined", {2.0005f, 3.0f, 2.0f}, 0.0f, 0.0f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    const Entity ea = anchor(g, a);
    const Entity eb = anchor(g, c.b);
    // Zero means no obstacle, hence the test against 0. With b = (4,3,2) and 0.5, the metal goes
    // into the voxel holding (3,3,2).
    if (c.wall_at != 0.0f) {
      const glm::ivec3 v = base::types::world_to_voxel(a + (c.b - a) * c.wall_at);
      g.terrain_data.material(std::size_t(v.x), std::size_t(v.y), std::size_t(v.z)) = TerrainCell::Metal;
    }
    if (c.box_at != 0.0f) {
      // Holds a single box with an identity local transform and extent 0.1, so only an object
      // centred near the line can cut it.
      game::physics::static_collider::StaticCollider collider{{{glm::mat4(1.0f), glm::vec3(0.1f)}}};
      g.world.spawn(Base{"Cabinet", at(a + (c.b - a) * c.box_at)}, std::move(collider));
    }
    // The existing pipe runs from b to a, the opposite of the queried order. The next two checks
    // therefore require both lookups to ignore direction.
    if (c.joined) g.world.spawn(Pipe{eb, ea, 0.0f});
    EXPECT_EQ(pipes::is_connected_by_pipe(g, ea, eb), c.joined);
    EXPECT_EQ(pipes::can_connect(g, ea, eb), c.expected);
  }
}

// The object is rotated 90° about +y and then moved to (1,2,3), because glm::rotate multiplies the
// rotation onto the translation. A local +z offset turns into +x: the offset (0, 0.319679,
// 0.033376) lands at (1.033376, 2.319679, 3).
TEST(Pipes, ConnectionPointFollowsTheObjectsTransform) {
  GameHarness h;
  game::Game& g = *h.game;
  const glm::mat4 m = glm::rotate(at({1.0f, 2.0f, 3.0f}), glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  // These are the same connection offsets that create_pump gives its Anchor, as the placeable
  // tests check.
  const Entity pump = g.world.spawn(Base{"Pump", m}, Anchor{{0.0f, 0.319679f, 0.033376f}, 0.0f});
  const glm::vec3 p = pipes::get_connection_position(g, pump);
  EXPECT_NEAR(p.x, 1.0f + 0.033376f, 1e-5f);
  EXPECT_NEAR(p.y, 2.0f + 0.319679f, 1e-5f);
  EXPECT_NEAR(p.z, 3.0f, 1e-5f);
}

TEST(Pipes, CreatedPipeIsMeshedBetweenItsEndsAndRebuiltOnlyWhole) {
  GameHarness h;
  game::Game& g = *h.game;
  const Entity a = anchor(g, {2.0f, 3.0f, 2.0f});
  const Entity b = anchor(g, {3.0f, 3.0f, 2.0f});
  (void)h.drain();
  const Entity pipe = pipes::create_pipe(g, a, b);
  ASSERT_NE(g.world.get<Pipe>(pipe), nullptr);
  EXPECT_EQ(*g.world.get<Pipe>(pipe), (Pipe{a, b, 0.0f}));
  EXPECT_EQ(g.world.get<Base>(pipe)->name, "Pipe");
  // Drains the harness and keeps only the mesh uploads, dropping every other render command.
  auto uploads = [&] {
    std::vector<game::render::RenderCommand::UploadMesh> out;
    for (auto& c : h.drain())
      if (auto* u = std::get_if<game::render::RenderCommand::UploadMesh>(&c.value)) out.push_back(std::move(*u));
    return out;
  };
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, game::render::MeshTarget::by_entity(pipe));
  // Every vertex must lie between the two ends in x and within 0.031 of y = 3. That tolerance
  // bounds the tube's radius and the overhang past each end.
  for (const auto& v : sent[0].geometry.vertices) {
    EXPECT_GE(v.position.x, 2.0f - 0.031f);
    EXPECT_LE(v.position.x, 3.0f + 0.031f);
    EXPECT_NEAR(v.position.y, 3.0f, 0.031f);
  }
  // A pipe whose end object is gone is not drawn again; the whole one is.
  const Entity c = anchor(g, {2.0f, 3.0f, 3.0f});
  // Despawning c leaves this pipe pointing at an entity that no longer exists.
  const Entity dangling = pipes::create_pipe(g, a, c);
  g.world.despawn(c);
  (void)h.drain();
  pipes::rebuild_pipe_meshes(g);
  sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, game::render::MeshTarget::by_entity(pipe));
  // The next water step queues the dangling pipe for removal.
  pipes::update_water(g);
  EXPECT_EQ(g.despawn_queue, std::vector<Entity>{dangling});
}

// One frame of the laying process: what is aimed at and whether the use binding is held.
struct LayFrame {
  // A and B are 2 units apart. Far is 4 units from A, beyond the 3-unit reach shown in the first
  // test. Ground is a block hit and Sky is a miss.
  enum Aim { A, B, Far, Ground, Sky } aim;
  bool held;
  // Passed as build_pipe's last argument; the "latch ends the laying" case shows that one latched
  // frame cancels the drag.
  bool latch = false;
};

TEST(PipeLaying, PressDragAndReleaseBetweenTwoAnchors) {
  struct Case {
    const char* what;
    std::vector<LayFrame> frames;
    bool joined_before;  // a pipe from B to A exists
    bool laid;           // the last frame lays a pipe from A to B
  };
  using F = LayFrame;
  // Only the result of the last frame is checked, so a frame in the middle that laid a pipe would
  // still show up in the pipe count below.
  const Case cases[] = {
      {"press on A, drag, release on B", {{F::A, true}, {F::Ground, true}, {F::B, true}, {F::B, false}}, false, true},
      {"the press may begin off an anchor", {{F::Ground, true}, {F::A, true}, {F::B, true}, {F::B, false}}, false, true},
      {"release on the first anchor itself", {{F::A, true}, {F::A, false}}, false, false},
      {"release on the sky", {{F::A, true}, {F::Sky, false}, {F::B, false}}, false, false},
      {"release on the ground", {{F::A, true}, {F::Ground, false}, {F::B, false}}, false, false},
      {"release on an anchor out of reach", {{F::A, true}, {F::Far, false}}, false, false},
      {"the latch ends the laying", {{F::A, true}, {F::B, true, true}, {F::B, false}}, false, false},
      {"B and A are joined already", {{F::A, true}, {F::B, false}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    const Entity a = anchor(g, {2.0f, 3.0f, 2.0f});
    const Entity b = anchor(g, {4.0f, 3.0f, 2.0f});
    // Far stands at 4 units from a, so releasing on it must be refused even though it is an
    // anchor.
    const Entity far = anchor(g, {6.0f, 3.0f, 2.0f});
    if (c.joined_before) g.world.spawn(Pipe{b, a, 0.0f});
    // Object hits carry distance 1 and a +z normal. The ground hit names voxel (9,3,6) with an
    // upward normal. Sky falls out of the switch and becomes a Miss.
    auto hit_of = [&](LayFrame::Aim aim) -> game::world_picking::Hit {
      switch (aim) {
        case LayFrame::A:
          return game::world_picking::ObjectHit{1.0f, {2.0f, 3.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, a};
        case LayFrame::B:
          return game::world_picking::ObjectHit{1.0f, {4.0f, 3.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, b};
        case LayFrame::Far:
          return game::world_picking::ObjectHit{1.0f, {6.0f, 3.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, far};
        case LayFrame::Ground:
          return game::world_picking::BlockHit{1.0f, {3.0f, 1.28f, 2.0f}, {9, 3, 6}, {0.0f, 1.0f, 0.0f}};
        case LayFrame::Sky:
          break;
      }
      return game::world_picking::Miss{};
    };
    std::optional<Entity> laid;
    // Each frame builds a fresh input in which only use_item is set. laid is overwritten every
    // frame, so it holds the last frame's result.
    for (const LayFrame& f : c.frames) {
      game::player_input::PlayerInput input;
      input.use_item = f.held;
      laid = game::items::irrigation::build_pipe(g, input, hit_of(f.aim), f.latch);
      // Flushed every frame, so the drag preview queued for despawn in one frame does not pile up
      // into the next.
      g.flush_despawn_queue();
    }
    EXPECT_EQ(laid.has_value(), c.laid);
    if (laid) {
      EXPECT_EQ(*g.world.get<Pipe>(*laid), (Pipe{a, b, 0.0f}));
    }
    std::size_t pipes_now = 0;
    g.world.each<const Pipe>([&](const Pipe&) { ++pipes_now; });
    // A laid pipe adds one, and a pre-existing B→A pipe must survive untouched. A refused release
    // therefore leaves 0 or 1 pipes.
    EXPECT_EQ(pipes_now, (c.laid ? 1u : 0u) + (c.joined_before ? 1u : 0u));
    // However the sequence ends, the player must hold no StartingAnchor afterwards, so no
    // half-finished drag carries into later use.
    EXPECT_EQ(g.world.get<game::items::irrigation::StartingAnchor>(g.cache.player), nullptr);
  }
}

// Two held frames: the press on a, then the drag over b. b at 5.5 is 3.5 units from a, out of
// reach.
TEST(PipeLaying, TheDragPreviewIsWhiteOnlyWhereAReleaseWouldLayAPipe) {
  struct Case {
    const char* what;
    glm::vec3 b;
    bool white;
  };
  const Case cases[] = {{"in reach", {4.0f, 3.0f, 2.0f}, true}, {"out of reach", {5.5f, 3.0f, 2.0f}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    const Entity a = anchor(g, {2.0f, 3.0f, 2.0f});
    const Entity b = anchor(g, c.b);
    game::player_input::PlayerInput input;
    input.use_item = true;
    (void)game::items::irrigation::build_pipe(g, input, game::world_picking::ObjectHit{1.0f, {}, {}, a}, false);
    (void)game::items::irrigation::build_pipe(g, input, game::world_picking::ObjectHit{1.0f, {}, {}, b}, false);
    // With no flush between the frames, the drag preview is the one entity waiting for despawn.
    ASSERT_EQ(g.despawn_queue.size(), 1u);
    const auto& render = *g.world.get<game::components::MeshRender>(g.despawn_queue[0]);
    // aux[1] is 4.0 for a white line and 0.0 for a line where releasing would lay nothing.
    EXPECT_EQ(render.aux[1], c.white ? 4.0f : 0.0f);
    // The preview is marked DisableSave, so a save taken mid-drag never stores it.
    EXPECT_TRUE(g.world.has<game::components::DisableSave>(g.despawn_queue[0]));
  }
}

// Laying in play: objects made as the build menu makes them, so each carries the collider of its
// shipped shape file (data/shapes), aimed at with the view's picking ray, and the pipe recipe
// used from the hotbar with metal in the pockets.
struct PlaySite {
  // h must be declared before g, because g is bound to *h.game in the constructor and members are
  // built in declaration order.
  GameHarness h;
  game::Game& g;

  // Gives the player 8 metal. The tests below expect one laid pipe to leave 4.
  explicit PlaySite(game::NewGameInput world) : h(std::move(world)), g(*h.game) {
    g.world.get<game::items::inventory::Inventory>(g.cache.player)->items = {{"metal", 8}};
  }

  // The object in voxel v whose own +z points out of the face it stands on.
  Entity place(Entity (*create)(game::Game&, const glm::mat4&), glm::ivec3 v, glm::vec3 out) {
    // When out is nearly vertical, +y would be parallel to it, so +z serves as the up direction
    // for look_rotation instead.
    const glm::vec3 up = std::abs(out.y) > 0.5f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    // Puts the object at its voxel's centre. Voxel (8,4,8) gives (8.5, 4.5, 8.5) × 0.32 = (2.72,
    // 1.44, 2.72).
    return create(g, at((glm::vec3(v) + 0.5f) * 0.32f) * game::items::building::look_rotation(out, up));
  }

  // The picking ray from a point 1.2 units out from the object's face, aimed at its connection
  // point; it must meet the object first.
  game::world_picking::Hit aim(Entity target, glm::vec3 out) {
    // The aim point sits 0.04 inside the object from its connection point, so the ray hits the
    // object's collider rather than grazing its surface. The eye is 1.2 units out along the face
    // normal, and the ray is cast up to 3 units.
    const glm::vec3 point = pipes::get_connection_position(g, target) - 0.04f * out;
    const glm::vec3 eye = point + 1.2f * out;
    auto hit = game::world_picking::raycast(g, {eye, glm::normalize(point - eye)}, 3.0f);
    const auto* object = std::get_if<game::world_picking::ObjectHit>(&hit);
    // A failed EXPECT does not stop the test: the hit is returned anyway and the later checks show
    // what it led to.
    EXPECT_TRUE(object != nullptr && object->entity == target) << "the view ray meets the aimed object";
    return hit;
  }

  // One frame of the pipe recipe in the hotbar; the drag preview's colour when one was shown.
  std::optional<bool> use(bool held, const game::world_picking::Hit& hit) {
    game::player_input::PlayerInput input;
    input.use_item = held;
    (void)game::items::building::BuildingAction("pipe").action(g, input, hit, false);
    // The drag line is the preview without a mesh name (its tube is uploaded for it).
    std::optional<bool> white;
    // When several previews lack a mesh name, the last one decides. white stays empty in frames
    // that show no drag line, such as the press and the release.
    for (const Entity e : g.despawn_queue)
      if (const auto* render = g.world.get<game::components::MeshRender>(e); render != nullptr && !render->mesh_name)
        white = render->aux[1] == 4.0f;
    // Flushed after reading, so each frame reports only its own preview.
    g.flush_despawn_queue();
    return white;
  }

  std::vector<Pipe> pipes_laid() {
    std::vector<Pipe> out;
    g.world.each<const Pipe>([&](const Pipe& p) { out.push_back(p); });
    return out;
  }
  std::uint64_t metal() { return g.world.get<game::items::inventory::Inventory>(g.cache.player)->items["metal"]; }
};

// Soil fills y < 4, so floor anchors at y = 4 sit in the first air voxel. The wall anchors at x =
// 19 face −x towards the concrete at x = 20. The farthest pair, 6 voxels apart, is 1.92 units
// apart, and the diagonal is about 1.81, both within the 3-unit reach.
TEST(PipeLaying, AnchorsOnAFloorOrAWallAreJoinedAndPaidFor) {
  struct Case {
    const char* what;
    glm::ivec3 a, b;
    glm::vec3 out;
  };
  // Soil up to y = 4; a concrete wall at x = 20 faces −x.
  const Case cases[] = {
      {"on the floor, 2 voxels apart", {8, 4, 8}, {10, 4, 8}, {0, 1, 0}},
      {"on the floor, 6 voxels apart", {8, 4, 8}, {8, 4, 14}, {0, 1, 0}},
      {"on the floor, diagonally", {8, 4, 8}, {12, 4, 12}, {0, 1, 0}},
      {"on a wall, 2 voxels apart", {19, 6, 8}, {19, 6, 10}, {-1, 0, 0}},
      {"on a wall, 6 voxels apart", {19, 6, 8}, {19, 12, 8}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto world = small_world(32, 32, 32, 4);
    for (std::size_t y = 4; y < 20; ++y)
      for (std::size_t z = 1; z < 31; ++z) world.terrain(20, y, z) = TerrainCell::Concrete;
    PlaySite s(std::move(world));
    const Entity a = s.place(game::objects::pipes::create_anchor, c.a, c.out);
    const Entity b = s.place(game::objects::pipes::create_anchor, c.b, c.out);
    // Each anchor has exactly one collider box from its shape file; aim() needs it for the picking
    // ray to meet the anchor.
    ASSERT_EQ(s.g.world.get<game::physics::static_collider::StaticCollider>(a)->shapes.size(), 1u);
    // Connection is checked in both directions, because the line between the two connection points
    // must be clear either way.
    EXPECT_TRUE(pipes::can_connect(s.g, a, b));
    EXPECT_TRUE(pipes::can_connect(s.g, b, a));

    EXPECT_EQ(s.use(true, s.aim(a, c.out)), std::nullopt);  // pressed on the first anchor
    EXPECT_EQ(s.use(true, s.aim(b, c.out)), std::optional<bool>(true)) << "a white drag line to the second";
    EXPECT_EQ(s.use(false, s.aim(b, c.out)), std::nullopt);  // released there
    EXPECT_EQ(s.pipes_laid(), (std::vector<Pipe>{{a, b, 0.0f}}));
    // 8 − 4: laying this pipe cost 4 metal.
    EXPECT_EQ(s.metal(), 4u);
  }
}

// The obstacle goes into voxel (10,4,8), halfway between anchors at x = 8 and x = 12 on the same
// floor row. It is either concrete or a pump lying there with its own collider.
TEST(PipeLaying, ABlockOrAnotherObjectOnTheLineStillBlocksIt) {
  struct Case {
    const char* what;
    bool block;
  };
  for (const Case& c : {Case{"a block", true}, Case{"a pump lying on the floor", false}}) {
    SCOPED_TRACE(c.what);
    PlaySite s(small_world(32, 32, 32, 4));
    const Entity a = s.place(game::objects::pipes::create_anchor, {8, 4, 8}, {0, 1, 0});
    const Entity b = s.place(game::objects::pipes::create_anchor, {12, 4, 8}, {0, 1, 0});
    if (c.block)
      s.g.terrain_data.material(10, 4, 8) = TerrainCell::Concrete;
    else
      (void)s.place(game::objects::pipes::create_pump, {10, 4, 8}, {0, 1, 0});
    EXPECT_FALSE(pipes::can_connect(s.g, a, b));
    EXPECT_EQ(s.use(true, s.aim(a, {0, 1, 0})), std::nullopt);
    // A drag line is still drawn, but red. The release then lays nothing and no metal is taken.
    EXPECT_EQ(s.use(true, s.aim(b, {0, 1, 0})), std::optional<bool>(false)) << "a red drag line";
    (void)s.use(false, s.aim(b, {0, 1, 0}));
    EXPECT_TRUE(s.pipes_laid().empty());
    EXPECT_EQ(s.metal(), 8u);
  }
}

TEST(PipeLaying, WaterPumpedThroughALaidPipeArrivesAtTheOutlet) {
  // A lake 20 voxels deep (surface 6.4) with a concrete pillar in it at x = 10 and a dry
  // platform beside it whose top (y = 21, height 6.72) stands above the water.
  auto world = small_world(32, 32, 32, 0);
  // The pillar fills the column x = 10, z = 8 from y = 0 to 30, rising above the 6.4 surface, so
  // the pump can be fixed to its side.
  for (std::size_t y = 0; y < 31; ++y) world.terrain(10, y, 8) = TerrainCell::Concrete;
  for (std::size_t x = 2; x < 5; ++x)
    for (std::size_t y = 0; y < 21; ++y)
      for (std::size_t z = 6; z < 11; ++z) world.terrain(x, y, z) = TerrainCell::Concrete;
  PlaySite s(std::move(world));
  // The pump on the pillar's −x face, its intake under the surface; the outlet on the platform.
  const Entity pump = s.place(game::objects::pipes::create_pump, {9, 19, 8}, {-1, 0, 0});
  const Entity outlet = s.place(game::objects::pipes::create_outlet, {4, 21, 8}, {0, 1, 0});
  // The column under the outlet's connection point is the one that should receive the pumped
  // water.
  const glm::ivec3 outlet_voxel = base::types::world_to_voxel(pipes::get_connection_position(s.g, outlet));
  const auto column = s.g.terrain_data.water2.column_at(outlet_voxel);
  ASSERT_EQ(s.g.terrain_data.water2.columns().get(column)->water, 0.0f) << "the platform is dry";

  EXPECT_EQ(s.use(true, s.aim(pump, {-1, 0, 0})), std::nullopt);
  EXPECT_EQ(s.use(true, s.aim(outlet, {0, 1, 0})), std::optional<bool>(true));
  (void)s.use(false, s.aim(outlet, {0, 1, 0}));
  ASSERT_EQ(s.pipes_laid(), (std::vector<Pipe>{{pump, outlet, 0.0f}}));
  EXPECT_EQ(s.metal(), 4u);

  // 300 steps give the water time to be drawn, carried through the one pipe and released at the
  // outlet.
  for (int i = 0; i < 300; ++i) pipes::update_water(s.g);
  EXPECT_GT(s.g.terrain_data.water2.columns().get(column)->water, 1.0f) << "the water arrived on the platform";
}

// In the first case a difference of 1.0 makes the velocity −0.2 and moves 0.02 from start to end,
// so a negative velocity carries water from start to end. In the second case the start holds only
// 0.01: after the step the velocity is −0.05 and 0.005 has moved, half of what it held.
TEST(PipeWater, PipeFlowFollowsTheWaterDifferenceAndIsScaledByWhatAnAnchorHolds) {
  struct Case {
    const char* what;
    float start_water, end_water, velocity;
    float velocity_after, start_after, end_after;
  };
  const Case cases[] = {
      {"a new pipe from a full anchor to an empty one", 1.0f, 0.0f, 0.0f, -0.2f, 0.98f, 0.02f},
      {"an anchor that cannot afford the flow scales it down", 0.01f, 0.01f, -0.5f / 0.99f, -0.05f, 0.005f, 0.015f},
      {"equal anchors and a still pipe stay put", 0.4f, 0.4f, 0.0f, 0.0f, 0.4f, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h;
    game::Game& g = *h.game;
    const Entity s = anchor(g, {2.0f, 3.0f, 2.0f}, c.start_water);
    const Entity e = anchor(g, {3.0f, 3.0f, 2.0f}, c.end_water);
    // Spawned directly rather than with create_pipe, so that the starting velocity can be chosen.
    const Entity pipe = g.world.spawn(Pipe{s, e, c.velocity});
    pipes::update_water(g);
    EXPECT_NEAR(g.world.get<Pipe>(pipe)->velocity, c.velocity_after, 1e-5f);
    EXPECT_NEAR(g.world.get<Anchor>(s)->water, c.start_after, 1e-5f);
    EXPECT_NEAR(g.world.get<Anchor>(e)->water, c.end_after, 1e-5f);
  }
}

TEST(PipeWater, PumpedWaterCrossesTwoPipesToAnOutletAndNoWaterIsMadeOrLost) {
  // Ground level 0: every column holds 20 voxels of water, its surface at 6.4.
  GameHarness h(small_world(32, 32, 32, 0));
  game::Game& g = *h.game;
  // The pump's intake 2 units below the surface, its connection point on top.
  const Entity pump = g.world.spawn(Base{"Pump", at({3.0f, 4.4f, 3.0f})},
                                    Anchor{{0.0f, 0.32f, 0.0f}, 0.0f}, Pump{{0.0f, -0.32f, 0.0f}});
  const Entity middle = anchor(g, {4.5f, 4.72f, 3.0f});
  const Entity out = outlet(g, {6.0f, 8.0f, 3.0f});
  // Both pipes are spawned directly, so no reach check applies. The second pipe spans 1.5 in x and
  // 3.28 in y.
  g.world.spawn(Pipe{pump, middle, 0.0f});
  g.world.spawn(Pipe{middle, out, 0.0f});
  // Everything in the world's columns plus everything held by anchors must stay within 0.01 of
  // this total after 300 steps.
  const float before = world_water(g) + anchor_water(g);
  const glm::ivec3 outlet_voxel = base::types::world_to_voxel({6.0f, 8.0f, 3.0f});
  const auto column = g.terrain_data.water2.column_at(outlet_voxel);
  const float outlet_column_before = g.terrain_data.water2.columns().get(column)->water;
  float sprayed = 0.0f;
  for (int i = 0; i < 300; ++i) {
    // Cleared every step, so the size check counts only this step's batches. Only the first
    // batch's particles are added to sprayed.
    g.water_particles.clear();
    pipes::update_water(g);
    ASSERT_EQ(g.water_particles.size(), 2u);
    sprayed += static_cast<float>(g.water_particles[0].second.particles.size());
  }
  EXPECT_NEAR(world_water(g) + anchor_water(g), before, 1e-2f);
  // The pump ends up holding water, never more than its capacity of 1.0.
  EXPECT_GT(g.world.get<Anchor>(pump)->water, 0.0f);
  EXPECT_LE(g.world.get<Anchor>(pump)->water, 1.0f + 1e-6f);
  // The outlet's column gained what the pump's column lost, less what the anchors still hold.
  EXPECT_GT(g.terrain_data.water2.columns().get(column)->water, outlet_column_before + 0.5f);
  EXPECT_GT(sprayed, 0.0f);
}

TEST(PipeWater, PumpsDrawOnlyBelowTheSurfaceAndUpToTheirCapacity) {
  struct Case {
    const char* what;
    float intake_y;
    float water;
    float expected;
  };
  // Surface at 6.4: 0.64 below it the pump wants 0.32 and draws 0.2 of that.
  const Case cases[] = {
      {"two voxels below the surface", 6.4f - 0.64f, 0.0f, 0.064f},
      {"above the surface", 7.0f, 0.0f, 0.0f},
      {"already full", 2.0f, 1.0f, 1.0f},
      {"nearly full", 2.0f, 0.9f, 0.92f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h(small_world(32, 32, 32, 0));
    game::Game& g = *h.game;
    // Both offsets are zero, so the intake is at the object's origin and intake_y is its height.
    // With 0.9 already held, only 0.1 fits below 1.0, and the gain of 0.02 is 0.2 of that room.
    const Entity pump = g.world.spawn(Base{"Pump", at({3.0f, c.intake_y, 3.0f})}, Anchor{{}, c.water}, Pump{{}});
    pipes::update_water(g);
    EXPECT_NEAR(g.world.get<Anchor>(pump)->water, c.expected, 1e-4f);
  }
}

TEST(PipeWater, OutletsReleaseHalfTheirWaterAndFoamOnlyForWaterThatLeft) {
  struct Case {
    const char* what;
    int ground;        // 0: a wet world, surface at 6.4; 4: dry columns from y 1.28
    glm::vec3 at;
    float water;
    float kept;
    std::size_t min_particles, max_particles;
    bool above;  // the outlet stands above the water surface
  };
  const Case cases[] = {
      {"an outlet above dry ground", 4, {3.0f, 3.0f, 3.0f}, 0.3f, 0.15f, 7, 8, true},
      {"an outlet inside the ground has nowhere to pour", 4, {3.0f, 0.5f, 3.0f}, 0.3f, 0.3f, 0, 0, true},
      {"an outlet under the water surface", 0, {3.0f, 3.0f, 3.0f}, 0.3f, 0.15f, 7, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameHarness h(small_world(32, 32, 32, c.ground));
    game::Game& g = *h.game;
    // With ground 4 the columns are dry and their tops are at 1.28. An outlet at y = 0.5 is buried
    // and keeps all 0.3, while the others release 0.15 and keep 0.15.
    const Entity e = outlet(g, c.at, c.water);
    g.water_particles.clear();
    pipes::update_water(g);
    EXPECT_NEAR(g.world.get<Anchor>(e)->water, c.kept, 1e-6f);
    // There are always two foam batches, even when the buried outlet releases nothing and both are
    // empty.
    ASSERT_EQ(g.water_particles.size(), 2u);
    for (const auto& [k, batch] : g.water_particles) {
      EXPECT_EQ(batch.particle_type, "foam");
      EXPECT_GE(batch.particles.size(), c.min_particles);
      EXPECT_LE(batch.particles.size(), c.max_particles);
      for (const auto& p : batch.particles) {
        EXPECT_TRUE(std::isfinite(p.velocity.y));
        EXPECT_TRUE(std::isfinite(p.position.y));
      }
    }
    // The splash batches carry the outlet's height above the surface in voxels; none below it.
    const float level = g.terrain_data.water2.water_level_at_position(c.at, static_cast<float>(g.current_frame));
    // 3.125 is 1 / 0.32, so the height is measured in voxels. Under water, (3.0 − 6.4) × 3.125 is
    // negative and is clamped to 0.
    const auto height = static_cast<std::uint32_t>(std::fmax(0.0f, (c.at.y - level) * 3.125f));
    EXPECT_EQ(g.water_particles[0].first, height);
    // The buried case emits no particles, so there its height is not compared with `above`.
    if (c.min_particles > 0) {
      EXPECT_EQ(height > 0, c.above);
    }
  }
}

TEST(PipeWater, TestPumpNeverRunsDry) {
  GameHarness h;  // dry columns
  game::Game& g = *h.game;
  // The source starts with a default Anchor, yet each step refills it, so the world's water grows
  // by a fixed amount per step.
  const Entity source = g.world.spawn(Base{"Outlet", at({3.0f, 3.0f, 3.0f})}, Anchor{}, WaterSpawner{}, TestPump{});
  const Entity far = anchor(g, {4.0f, 3.0f, 3.0f});
  g.world.spawn(Pipe{source, far, 0.0f});
  const float before = world_water(g);
  // Ten steps at 0.1 each make the 1.0 expected below. Some water also travels through the pipe to
  // the far anchor.
  for (int i = 0; i < 10; ++i) pipes::update_water(g);
  // Each step the pump is set back to 0.2 and pours 0.1 into the world.
  EXPECT_NEAR(world_water(g) - before, 1.0f, 1e-4f);
  EXPECT_GT(g.world.get<Anchor>(far)->water, 0.0f);
}

}  // namespace
