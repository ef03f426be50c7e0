#include "game/material.hpp"

#include <gtest/gtest.h>

#include "game/components.hpp"

namespace {

using game::components::get_material_id;
using namespace game::material;

Material plain(std::string pipeline) {
  Material m;
  m.pipeline = std::move(pipeline);
  return m;
}

Material forward_material() {
  Material m = plain("forward");
  add_texture_set(m.textures, "t", "concrete");
  return m;
}

TEST(Material, TextureSetAddsThreeSlots) {
  std::vector<TextureSlot> textures;
  add_texture_set(textures, "base", "metal");
  const std::vector<TextureSlot> expected{
      {"base_basecolor", {"metal_basecolor.png", true, AutoGenerate{}}},
      {"base_normal", {"metal_normal.png", false, AutoGenerate{}}},
      {"base_aux", {"metal_aux.png", false, AutoGenerate{}}},
  };
  EXPECT_EQ(textures, expected);
}

TEST(MaterialStore, EqualMaterialsShareOneId) {
  MaterialStore store;
  EXPECT_EQ(get_material_id(store, plain("sky")), MaterialId{0});
  EXPECT_EQ(get_material_id(store, forward_material()), MaterialId{1});
  EXPECT_EQ(get_material_id(store, forward_material()), MaterialId{1});
  EXPECT_EQ(get_material_id(store, plain("sky")), MaterialId{0});
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(*store.get(MaterialId{1}), forward_material());
  EXPECT_EQ(store.get(MaterialId{2}), nullptr);
}

TEST(MaterialStore, MaterialsDifferingInAnyFieldGetTheirOwnIds) {
  const Material base = [] {
    Material m = forward_material();
    m.textures.push_back({"leaf", {"leaf.png", true, PreserveCoverage{50}}});
    m.buffers.push_back({"stems", StemData{3}});
    return m;
  }();
  struct Case {
    const char* what;
    void (*change)(Material&);
  };
  const Case cases[] = {
      {"order", [](Material& m) { m.order = 1; }},
      {"pipeline", [](Material& m) { m.pipeline = "stem"; }},
      {"srgb of one texture", [](Material& m) { m.textures[1].texture.srgb = true; }},
      {"coverage percentage", [](Material& m) { m.textures[3].texture.mipmap = PreserveCoverage{51}; }},
      {"mipmap variant", [](Material& m) { m.textures[0].texture.mipmap = NoMipmaps{}; }},
      {"texture order", [](Material& m) { std::swap(m.textures[0], m.textures[1]); }},
      {"slot name", [](Material& m) { m.textures[2].name = "other"; }},
      {"buffer variant", [](Material& m) { m.buffers[0].buffer = LeafData{3}; }},
      {"buffer species", [](Material& m) { m.buffers[0].buffer = StemData{4}; }},
      {"no buffers", [](Material& m) { m.buffers.clear(); }},
  };
  MaterialStore store;
  ASSERT_EQ(get_material_id(store, base), MaterialId{0});
  for (const Case& c : cases) {
    Material changed = base;
    c.change(changed);
    const std::size_t before = store.size();
    EXPECT_EQ(get_material_id(store, changed), MaterialId{before}) << c.what;
    EXPECT_EQ(get_material_id(store, base), MaterialId{0}) << c.what;
  }
  Material copy = base;
  copy.textures[0].texture.path += "x";
  EXPECT_NE(copy, base) << "a copy is deep";
}

}  // namespace
