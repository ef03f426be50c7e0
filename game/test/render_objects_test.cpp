/*
 * Tests that get_render_objects turns an entity store and a material store into draw groups. An
 * entity is drawn only when it has both Base and an enabled MeshRender whose material exists in
 * the store. Groups come out in material id order, and each group keeps the entities in store
 * order. An object's mesh target is its mesh name when one is given, and otherwise its entity. An
 * empty material store gives no groups at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/render.hpp"

namespace {

using game::components::Base;
using game::components::MeshRender;
using game::material::Material;
using game::material::MaterialId;
using game::render::MeshTarget;

// Gives each material only a distinct pipeline string, so a group can be told apart by
// `material.pipeline`.
Material named(std::string pipeline) {
  Material m;
  m.pipeline = std::move(pipeline);
  return m;
}

TEST(RenderObjects, EnabledEntitiesAreGroupedByMaterialInIdOrder) {
  game::material::MaterialStore materials;
  const MaterialId a = materials.put(named("a"));
  // No entity uses this material, so it yields no group. It still takes an id between a and b, so
  // b's id sits one past a gap.
  const MaterialId unused = materials.put(named("unused"));
  const MaterialId b = materials.put(named("b"));
  // Only the disabled entity uses this material, so its group must not appear.
  const MaterialId hidden = materials.put(named("hidden"));
  (void)unused;

  game::ecs::EntityStore world;
  const auto at = [](float x) { return glm::translate(glm::mat4(1.0f), {x, 0.0f, 0.0f}); };
  // Has no mesh name and carries aux {1, 2, 3, 4}; both are checked on the first object of b's
  // group.
  const auto e0 = world.spawn(Base{"0", at(0)}, MeshRender{b, {1, 2, 3, 4}, std::nullopt, true});
  world.spawn(Base{"1", at(1)}, MeshRender{a, {}, std::string("tree/leaf"), true});
  world.spawn(Base{"2", at(2)}, MeshRender{hidden, {}, std::nullopt, false});
  const auto e3 = world.spawn(Base{"3", at(3)}, MeshRender{b, {}, std::string("rock"), true});
  world.spawn(MeshRender{a, {}, std::nullopt, true});               // no Base: not drawn
  world.spawn(Base{"5", at(5)}, MeshRender{MaterialId{9}, {}, std::nullopt, true});  // no such material
  (void)e3;

  const auto groups = game::render::get_render_objects(world, materials);
  // Six entities give two groups: hidden's only user is disabled, unused has no user, one entity
  // lacks Base, and id 9 names no stored material.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].material_id, a.value);
  EXPECT_EQ(groups[0].material.pipeline, "a");
  ASSERT_EQ(groups[0].objects.size(), 1u);
  EXPECT_EQ(groups[0].objects[0].mesh, MeshTarget::by_name("tree/leaf"));

  EXPECT_EQ(groups[1].material_id, b.value) << "ids are not renumbered over the gap";
  ASSERT_EQ(groups[1].objects.size(), 2u);
  // e0 was spawned before e3, so store order puts it first in b's group.
  EXPECT_EQ(groups[1].objects[0].mesh, MeshTarget::by_entity(e0)) << "store order; no name draws by entity";
  EXPECT_EQ(groups[1].objects[0].transform, at(0));
  EXPECT_EQ(groups[1].objects[0].aux, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(groups[1].objects[1].mesh, MeshTarget::by_name("rock"));
}

TEST(RenderObjects, AnEmptyStoreGivesNoGroups) {
  game::ecs::EntityStore world;
  // Whatever the default entity holds, a material store with no entries has nothing for it to
  // match.
  world.spawn(Base{}, MeshRender{});
  EXPECT_TRUE(game::render::get_render_objects(world, {}).empty());
}

}  // namespace
