// The in-game HUD: the highlight of what the player looks at, opening views, and the one-frame
// highlight's mesh going with its entity.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <typeinfo>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/items/inventory.hpp"
#include "game/physics/static_collider.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "game/ui/container_view.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/inventory_view.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::components::Base;
using game::components::MeshRender;
using game::physics::static_collider::ColliderShape;
using game::physics::static_collider::StaticCollider;
using game::player_input::PlayerInput;
using game::render::RenderCommand;

struct OutlineCase {
  TerrainCell cell;
  glm::vec3 low, high;  // the outlined box from the cell's low corner
};

TEST(HudHighlight, OutlinesEachCellKindsCollisionBoxOnePerCentLarger) {
  const OutlineCase cases[] = {
      {TerrainCell::Concrete, {0, 0, 0}, {0.32f, 0.32f, 0.32f}},
      {TerrainCell::Walkway, {0, 0.16f, 0}, {0.32f, 0.32f, 0.32f}},
      {TerrainCell::BeamX, {0, 0.1085f, 0.13275f}, {0.32f, 0.2115f, 0.18725f}},
      {TerrainCell::BeamY, {0.0722f, 0, 0.0722f}, {0.2478f, 0.32f, 0.2478f}},
      {TerrainCell::BeamZ, {0.13275f, 0.1085f, 0}, {0.18725f, 0.2115f, 0.32f}},
  };
  const glm::ivec3 voxel(7, 3, 9);
  for (const OutlineCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cell));
    const auto mesh = game::ui::detail::block_outline(c.cell, voxel, {0.0f, 1.0f, 0.0f});
    ASSERT_EQ(mesh.vertices.size(), 24u);
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const auto& v : mesh.vertices) {
      lo = glm::min(lo, v.position);
      hi = glm::max(hi, v.position);
      const std::uint32_t alpha = v.color >> 24;
      EXPECT_EQ(alpha, v.normal.y > 0.5f ? 127u : 25u) << "faces towards the hit face are more opaque";
    }
    // Relative to the cell's centre, where the highlight entity stands.
    const glm::vec3 centre = (c.low + c.high) * 0.5f - 0.16f, half = (c.high - c.low) * 0.5f * 1.01f;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(lo[a], centre[a] - half[a], 1e-5f);
      EXPECT_NEAR(hi[a], centre[a] + half[a], 1e-5f);
    }
  }
}

TEST(HudHighlight, AnObjectGetsOneCursorPerColliderBoxForOneFrame) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 2.0f, 2.0f));
  const ColliderShape low{glm::mat4(1.0f), glm::vec3(0.16f, 0.1f, 0.16f)};
  const ColliderShape high{glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.3f, 0.0f)), glm::vec3(0.05f)};
  const auto object = g.world.spawn(Base{"pump", placement}, StaticCollider{{low, high}});
  game::ui::highlight(g, game::world_picking::ObjectHit{1.0f, {}, {0, 1, 0}, object});
  ASSERT_EQ(g.despawn_queue.size(), 2u);
  const ColliderShape* shapes[] = {&low, &high};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto e = g.despawn_queue[i];
    EXPECT_EQ(g.world.get<Base>(e)->name, "highlight_cube");
    EXPECT_EQ(g.world.get<MeshRender>(e)->mesh_name, "cursor/cursor");
    EXPECT_TRUE(g.world.has<game::components::DisableSave>(e));
    const glm::mat4 expected =
        placement * shapes[i]->transform * glm::scale(glm::mat4(1.0f), shapes[i]->box_extents * 6.25f);
    EXPECT_EQ(g.world.get<Base>(e)->transform, expected);
  }
  const std::vector<game::ecs::Entity> cursors = g.despawn_queue;
  g.flush_despawn_queue();
  for (const auto e : cursors) EXPECT_FALSE(g.world.alive(e)) << "gone at the end of the frame";
  EXPECT_TRUE(g.world.alive(object));

  g.world.despawn(object);
  game::ui::highlight(g, game::world_picking::ObjectHit{1.0f, {}, {0, 1, 0}, object});
  EXPECT_TRUE(g.despawn_queue.empty()) << "a gone object gets no highlight";
}

// Looks from `eye` along -z (yaw and pitch 0).
void look(game::Game& g, glm::vec3 eye, float pitch = 0.0f) {
  auto& camera = g.world.get<game::components::Player>(g.cache.player)->camera;
  camera.origin = eye;
  camera.pitch = pitch;
  camera.yaw = 0.0f;
}

struct OpenCase {
  const char* what;
  bool container;  // the object has an Inventory
  bool use_world, inventory_key, hidden;
  const std::type_info* expect;
};

TEST(Hud, OpensAContainersViewOnUseAndTheInventoryOnItsKey) {
  const OpenCase cases[] = {
      {"looking only", true, false, false, false, &typeid(game::ui::NoUiState)},
      {"use on a container", true, true, false, false, &typeid(game::ui::ContainerView)},
      {"use on an object without an inventory", false, true, false, false, &typeid(game::ui::NoUiState)},
      {"the inventory key", false, false, true, false, &typeid(game::ui::InventoryView)},
      {"use on a container and the inventory key: the inventory wins", true, true, true, false,
       &typeid(game::ui::InventoryView)},
      {"use on a container with the interface hidden", true, true, false, true, &typeid(game::ui::NoUiState)},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    look(g, {5.0f, 3.0f, 5.0f});
    const auto object = g.world.spawn(Base{"cabinet", glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 3.0f, 3.0f))},
                                      StaticCollider{{{glm::mat4(1.0f), glm::vec3(0.3f)}}});
    if (c.container) g.world.add(object, game::items::inventory::Inventory{{}, 16});
    g.ui_visible = !c.hidden;
    PlayerInput input;
    input.use_world = c.use_world;
    input.inventory = c.inventory_key;
    input.scroll = 1;
    const auto hud = g.ui_state;
    hud->update(g, input);
    const game::ui::UiState& now = *g.ui_state;
    EXPECT_EQ(typeid(now), *c.expect);
    if (const auto* view = dynamic_cast<const game::ui::ContainerView*>(&now)) {
      EXPECT_EQ(view->container, object);
      EXPECT_EQ(view->selection, 0u);
      EXPECT_TRUE(view->pockets_active);
    }
    EXPECT_EQ(g.despawn_queue.size(), c.hidden ? 0u : 1u) << "the highlight, only while the interface shows";
    EXPECT_EQ(g.world.get<game::system::player::hotbar::Hotbar>(g.cache.player)->selected, 1u)
        << "the hotbar runs either way";
  }
}

TEST(Hud, TheBlockHighlightIsDrawnInItsFrameAndItsMeshReleasedAfter) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // Looking down onto the soil (off the voxel boundaries the player stands on).
  look(g, glm::vec3(g.world.get<Base>(g.cache.player)->transform[3]) + glm::vec3(0.05f, 0.64f, 0.05f), 1.5f);
  ASSERT_LT(game::ui::view_ray(g).direction.y, -0.9f);
  (void)h.drain();
  g.frame(PlayerInput{});
  const auto commands = h.drain();
  // The highlight is the object the frame draws with the "preview" material, beside the game's
  // own building preview.
  std::optional<game::ecs::Entity> highlight;
  std::size_t frame = commands.size();
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (const auto* f = std::get_if<RenderCommand::FrameData>(&commands[i].value)) {
      frame = i;
      ASSERT_TRUE(f->state.has_value());
      for (const auto& group : f->state->groups)
        if (group.material.pipeline == "preview")
          for (const auto& object : group.objects)
            if (const auto* by = std::get_if<game::render::MeshTarget::ByEntity>(&object.mesh.value);
                by != nullptr && by->entity != g.cache.preview_entity)
              highlight = by->entity;
    }
  ASSERT_TRUE(highlight.has_value()) << "the frame draws the highlight";
  std::size_t upload = commands.size(), release = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& value = commands[i].value;
    if (const auto* u = std::get_if<RenderCommand::UploadMesh>(&value);
        u != nullptr && u->target == game::render::MeshTarget::by_entity(*highlight)) {
      upload = i;
      EXPECT_EQ(u->geometry.vertices.size(), 24u);
    }
    if (const auto* r = std::get_if<RenderCommand::ReleaseMesh>(&value);
        r != nullptr && r->target == game::render::MeshTarget::by_entity(*highlight))
      release = i;
  }
  ASSERT_TRUE(highlight.has_value());
  EXPECT_LT(upload, frame);
  EXPECT_GT(release, frame) << "released after the frame that shows it, so no mesh is left per frame";
  EXPECT_FALSE(g.world.alive(*highlight));
  EXPECT_TRUE(g.mesh_releases.empty());
}

}  // namespace
