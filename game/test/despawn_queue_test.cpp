// The end-of-frame removal queue with its refunds and spills.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/spells/shrink.hpp"
#include "game/test/game_fixture.hpp"

namespace {

using game::components::Base;
using game::items::Item;
using game::items::inventory::Inventory;
using game::spells::shrink::RemoveColors;
using game::spells::shrink::Shrinkable;

// The kinds of the loose items in the world, in spawn order, each checked to lie near `p`.
std::vector<std::string> items_near(game::Game& g, glm::vec3 p) {
  // Each loose item must lie within 0.1 of `p` on every axis, so a refund or spill dropped
  // elsewhere fails here.
  std::vector<std::string> kinds;
  g.world.each<const Item, const Base>([&](const Item& item, const Base& base) {
    const glm::vec3 at(base.transform[3]);
    for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(at[a] - p[a]), 0.1f);
    kinds.push_back(item.kind);
  });
  return kinds;
}

// Expands (kind, count) runs into a flat list, e.g. {{"metal", 2}, {"concrete", 1}} gives metal,
// metal, concrete.
std::vector<std::string> repeat(std::initializer_list<std::pair<const char*, int>> runs) {
  std::vector<std::string> out;
  for (const auto& [k, n] : runs) out.insert(out.end(), std::size_t(n), k);
  return out;
}

// A `recipe` of nullopt means no Shrinkable is added; `contents` becomes an Inventory; `expected`
// is every item kind that must appear near the removed object.
struct Case {
  const char* what;
  std::optional<std::string> recipe;
  bool remove_colors;
  std::map<std::string, std::uint64_t> contents;
  std::vector<std::string> expected;
};

TEST(DespawnQueue, RefundsRecipesAndSpillsContents) {
  // The refund of the recipe comes first, then the inventory spills in std::map key order: the
  // cabinet spills concrete before metal, and soil with a count of 0 spills nothing.
  const Case cases[] = {
      {"a pump refunds its metal", "pump", false, {}, repeat({{"metal", 16}})},
      {"a shrinker gives metal for its boxes", "shrinker", true, {}, repeat({{"metal", 4}})},
      {"a gabion refunds in input order", "gabion", false, {}, repeat({{"metal", 2}, {"concrete", 1}})},
      {"a cabinet refunds, then spills in key order",
       "cabinet",
       false,
       {{"metal", 2}, {"concrete", 3}, {"soil", 0}},
       repeat({{"metal", 16}, {"concrete", 3}, {"metal", 2}})},
      {"only the refund is recoloured", "converter", true, {{"red_box", 5}}, repeat({{"metal", 4}, {"red_box", 5}})},
      {"a missing recipe refunds nothing", "no_such_recipe", false, {{"soil", 1}}, repeat({{"soil", 1}})},
      {"an item the table lacks is not spilled", std::nullopt, false, {{"ghost", 2}}, {}},
      {"a plain object drops nothing", std::nullopt, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::test::GameHarness h;
    game::Game& g = *h.game;
    const glm::vec3 p(3.0f, 2.0f, 1.0f);
    const auto e = g.world.spawn(Base{"object", glm::translate(glm::mat4(1.0f), p)});
    if (c.recipe) g.world.add(e, Shrinkable{c.recipe});
    if (c.remove_colors) g.world.add(e, RemoveColors{});
    if (!c.contents.empty()) g.world.add(e, Inventory{c.contents, 100});
    // The same entity queued twice must be removed once and refunded once.
    g.despawn_queue = {e, e};  // queued twice: handled once
    const std::size_t before = g.world.size();
    g.flush_despawn_queue();
    EXPECT_FALSE(g.world.alive(e));
    EXPECT_TRUE(g.despawn_queue.empty());
    EXPECT_EQ(items_near(g, p), c.expected);
    // The world loses the removed entity and gains one entity per dropped item, e.g. a pump:
    // before - 1 + 16.
    EXPECT_EQ(g.world.size(), before - 1 + c.expected.size());
  }
}

TEST(DespawnQueue, ReleasesTheMeshesKeptForRemovedEntitiesAfterTheNextFramesData) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // Draining first keeps startup render commands out of the checks below.
  h.drain();
  // A MeshRender without a mesh name holds its own mesh, which must be released; one naming
  // "test_cube" must not be.
  const auto own = g.world.spawn(Base{}, game::components::MeshRender{{}, {}, std::nullopt, true});
  const auto named = g.world.spawn(Base{}, game::components::MeshRender{{}, {}, "test_cube", true});
  g.despawn_queue = {own, named};
  g.frame(game::player_input::PlayerInput{});
  EXPECT_FALSE(g.world.alive(own));
  EXPECT_FALSE(g.world.alive(named));
  // Not with the frame that still shows the entity: the renderer takes that frame's commands in
  // one batch and would drop the mesh before drawing it. The next frame's data comes first.
  for (const auto& c : h.drain())
    EXPECT_FALSE(std::holds_alternative<game::render::RenderCommand::ReleaseMesh>(c.value));
  g.frame(game::player_input::PlayerInput{});
  const auto commands = h.drain();
  std::vector<std::size_t> releases;
  // Starting `frame` at commands.size() makes the ordering check fail when no FrameData is sent.
  std::size_t frame = commands.size();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (const auto* r = std::get_if<game::render::RenderCommand::ReleaseMesh>(&commands[i].value)) {
      EXPECT_NE(r->target, game::render::MeshTarget::by_entity(named)) << "a named mesh stays";
      if (r->target == game::render::MeshTarget::by_entity(own)) releases.push_back(i);
    }
    if (std::holds_alternative<game::render::RenderCommand::FrameData>(commands[i].value)) frame = i;
  }
  ASSERT_EQ(releases.size(), 1u);
  // The release must follow the second frame's FrameData, the first data that no longer shows the
  // entity.
  EXPECT_GT(releases[0], frame) << "after the first frame that no longer shows the entity";
}

TEST(LooseItems, CreateWithTransformMakesTheItemsComponents) {
  game::test::GameHarness h;
  game::Game& g = *h.game;
  // A loose item gets a Base and an Item of the given kind, a zero pickup timer and the shared bag
  // mesh.
  const auto e = game::items::create_with_transform(g, glm::mat4(1.0f), "soil");
  EXPECT_EQ(g.world.get<Base>(e)->name, "soil");
  EXPECT_EQ(g.world.get<Item>(e)->kind, "soil");
  EXPECT_EQ(g.world.get<Item>(e)->pickup_timer, 0u);
  EXPECT_EQ(g.world.get<game::components::MeshRender>(e)->mesh_name, "items/Bag_Cube.002");
}

}  // namespace
