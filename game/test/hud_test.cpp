// The in-game HUD: the highlight of what the player looks at, opening views, and the one-frame
// highlight's mesh going with its entity.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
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

// The renderer's side of the commands that decide which entity meshes a frame can draw: it
// takes every pending command before it draws, then draws the last frame data among them.
struct DrawnEntities {
  std::set<game::ecs::Entity> meshes;  // entity meshes held
  std::optional<game::render::State> state;

  void take(std::vector<RenderCommand> commands) {
    for (RenderCommand& c : commands) {
      if (auto* u = std::get_if<RenderCommand::UploadMesh>(&c.value)) {
        if (const auto* by = std::get_if<game::render::MeshTarget::ByEntity>(&u->target.value)) {
          // A new generation of a slot replaces the old one's mesh.
          std::erase_if(meshes, [&](game::ecs::Entity e) { return e.index() == by->entity.index(); });
          meshes.insert(by->entity);
        }
      } else if (const auto* r = std::get_if<RenderCommand::ReleaseMesh>(&c.value)) {
        if (const auto* by = std::get_if<game::render::MeshTarget::ByEntity>(&r->target.value))
          meshes.erase(by->entity);
      } else if (std::holds_alternative<RenderCommand::ResetVoxels>(c.value)) {
        meshes.clear();
      } else if (auto* f = std::get_if<RenderCommand::FrameData>(&c.value)) {
        state = std::move(f->state);
      }
    }
  }
  // The drawn state's objects in the "preview" material kept under their own entity.
  std::vector<game::ecs::Entity> previews(game::ecs::Entity except) const {
    std::vector<game::ecs::Entity> out;
    for (const auto& group : state->groups)
      if (group.material.pipeline == "preview")
        for (const auto& object : group.objects)
          if (const auto* by = std::get_if<game::render::MeshTarget::ByEntity>(&object.mesh.value);
              by != nullptr && by->entity != except)
            out.push_back(by->entity);
    return out;
  }
};

// The highlight of the aimed block is a one-frame entity with a mesh of its own: the frame that
// shows it must still find its mesh when the renderer draws, however many game frames the
// renderer takes at once, and the mesh goes once no drawn frame shows the entity any more.
TEST(Hud, TheBlockHighlightsMeshIsThereWhenItsFrameIsDrawnAndGoesAfter) {
  for (const int frames_per_draw : {1, 2, 3}) {
    SCOPED_TRACE(frames_per_draw);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    DrawnEntities renderer;
    renderer.take(h.drain());
    // Looking down onto the soil (off the voxel boundaries the player stands on).
    const glm::vec3 eye = glm::vec3(g.world.get<Base>(g.cache.player)->transform[3]) + glm::vec3(0.05f, 0.64f, 0.05f);
    look(g, eye, 1.5f);
    ASSERT_LT(game::ui::view_ray(g).direction.y, -0.9f);
    std::set<game::ecs::Entity> highlights;
    for (int draw = 0; draw < 4; ++draw) {
      for (int f = 0; f < frames_per_draw; ++f) {
        look(g, eye, 1.5f);
        g.frame(PlayerInput{});
      }
      renderer.take(h.drain());
      ASSERT_TRUE(renderer.state.has_value());
      const auto drawn = renderer.previews(g.cache.preview_entity);
      ASSERT_EQ(drawn.size(), 1u) << "draw " << draw << ": the frame shows one highlight";
      EXPECT_TRUE(renderer.meshes.contains(drawn[0])) << "draw " << draw << ": its mesh is there to draw";
      EXPECT_FALSE(g.world.alive(drawn[0])) << "the highlight lives for one frame";
      highlights.insert(drawn[0]);
    }
    // Looking up at the sky: no highlight, and none of the old highlights' meshes is kept.
    for (int f = 0; f < 2; ++f) {
      look(g, eye, -1.5f);
      g.frame(PlayerInput{});
    }
    renderer.take(h.drain());
    EXPECT_TRUE(renderer.previews(g.cache.preview_entity).empty());
    for (const auto e : highlights) EXPECT_FALSE(renderer.meshes.contains(e)) << "no mesh is left per frame";
  }
}

}  // namespace
