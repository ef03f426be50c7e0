/*
 * Tests materials and the MaterialStore that hands out their ids. add_texture_set fills a
 * material's texture slots. get_material_id returns the id of an equal stored material, or stores
 * a new one; equality covers every field. Removing an entry leaves a vacant slot, and later puts
 * refill the most recently vacated slot first. The store's CBOR form keeps one array element per
 * slot and decodes back to an equal store.
 */
#include "game/material.hpp"

#include <gtest/gtest.h>

#include "base/test/stored_bytes.hpp"
#include "game/components.hpp"

namespace {

using game::components::get_material_id;
using namespace game::material;

// Only the pipeline is set; textures, buffers and order keep their defaults, so two calls with the
// same text compare equal.
Material plain(std::string pipeline) {
  Material m;
  m.pipeline = std::move(pipeline);
  return m;
}

// The texture set adds three slots, t_basecolor, t_normal and t_aux, all drawn from the concrete
// images.
Material forward_material() {
  Material m = plain("forward");
  add_texture_set(m.textures, "t", "concrete");
  return m;
}

TEST(Material, TextureSetAddsThreeSlots) {
  std::vector<TextureSlot> textures;
  add_texture_set(textures, "base", "metal");
  // Slot names join the prefix and a suffix, and paths join the set name and the same suffix with
  // .png. Only the base colour is sRGB, and every slot gets AutoGenerate mipmaps.
  const std::vector<TextureSlot> expected{
      {"base_basecolor", {"metal_basecolor.png", true, AutoGenerate{}}},
      {"base_normal", {"metal_normal.png", false, AutoGenerate{}}},
      {"base_aux", {"metal_aux.png", false, AutoGenerate{}}},
  };
  EXPECT_EQ(textures, expected);
}

// Ids follow first appearance. Asking again with an equal material returns the stored id and
// stores nothing.
TEST(MaterialStore, EqualMaterialsShareOneId) {
  MaterialStore store;
  EXPECT_EQ(get_material_id(store, plain("sky")), MaterialId{0});
  EXPECT_EQ(get_material_id(store, forward_material()), MaterialId{1});
  EXPECT_EQ(get_material_id(store, forward_material()), MaterialId{1});
  EXPECT_EQ(get_material_id(store, plain("sky")), MaterialId{0});
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(*store.get(MaterialId{1}), forward_material());
  // An id past the last slot reads as nullptr rather than failing.
  EXPECT_EQ(store.get(MaterialId{2}), nullptr);
}

// base has four textures (three from the set plus leaf) and one buffer, so indexes 0 to 3 and
// buffers[0] exist in every case.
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
    // Each case must get the next free id (1, 2, … 10). Looking up base again must still give 0,
    // so one differing field is enough to keep two materials apart.
    const std::size_t before = store.size();
    EXPECT_EQ(get_material_id(store, changed), MaterialId{before}) << c.what;
    EXPECT_EQ(get_material_id(store, base), MaterialId{0}) << c.what;
  }
  Material copy = base;
  copy.textures[0].texture.path += "x";
  EXPECT_NE(copy, base) << "a copy is deep";
}

// Puts give a, b, c and d the ids 0 to 3. Removing 1 and then 2 leaves 2 as the latest vacancy, so
// e gets 2, f gets 1, and g goes on the end at 4.
TEST(MaterialStore, NewMaterialsTakeTheMostRecentlyVacatedSlot) {
  MaterialStore store;
  for (const char* p : {"a", "b", "c", "d"}) store.put(plain(p));
  store.remove(MaterialId{1});
  store.remove(MaterialId{2});
  EXPECT_EQ(store.get(MaterialId{1}), nullptr);
  // The lookup finds the equal d and uses up no vacancy.
  EXPECT_EQ(get_material_id(store, plain("d")), MaterialId{3}) << "an equal material is found past vacant slots";
  EXPECT_EQ(get_material_id(store, plain("e")), MaterialId{2});
  EXPECT_EQ(store.put(plain("f")), MaterialId{1});
  EXPECT_EQ(store.put(plain("g")), MaterialId{4});
}

// size() counts vacant slots as well, so the decoded store reports 5 after slots 1 and 3 were
// removed.
TEST(MaterialStore, StoredFormIsOneArrayElementPerSlotWithNullForVacantOnes) {
  using stored_bytes::hex;
  using stored_bytes::hex_of;
  MaterialStore store;
  for (const char* p : {"a", "b", "c", "d", "e"}) store.put(plain(p));
  store.remove(MaterialId{1});
  store.remove(MaterialId{3});
  // These are the expected bytes of a plain material; only the pipeline text differs between
  // calls.
  const auto material = [](const char* p) {
    return stored_bytes::cat({hex(R"(a4 68 "pipeline" 61)"), hex(std::string("\"") + p + "\""),
                              hex(R"(68 "textures" 80 65 "order" 00 67 "buffers" 80)")});
  };
  const stored_bytes::Bytes expected =
      stored_bytes::cat({hex("85"), material("a"), hex("f6"), material("c"), hex("f6"), material("e")});
  EXPECT_EQ(hex_of(base::cbor::to_bytes(store)), hex_of(expected));

  auto back = base::cbor::from_bytes<MaterialStore>(expected);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->size(), 5u);
  EXPECT_EQ(back->get(MaterialId{1}), nullptr);
  EXPECT_EQ(back->get(MaterialId{3}), nullptr);
  EXPECT_EQ(*back->get(MaterialId{4}), plain("e"));
  EXPECT_EQ(hex_of(base::cbor::to_bytes(*back)), hex_of(expected));
  // The vacant slots are reused, the store never grows past them first.
  const MaterialId first = back->put(plain("x"));
  const MaterialId second = back->put(plain("y"));
  // After decoding, the order in which the two vacancies are reused is left open, but both are
  // used before the store grows.
  EXPECT_TRUE((first == MaterialId{1} && second == MaterialId{3}) || (first == MaterialId{3} && second == MaterialId{1}));
  EXPECT_EQ(back->put(plain("z")), MaterialId{5});

  EXPECT_EQ(hex_of(base::cbor::to_bytes(MaterialStore{})), "80");
}

// Covers a negative order, both non-default mipmap variants and a LeafMesh buffer in one round
// trip.
TEST(MaterialStore, StoredMaterialWithTexturesAndBuffers) {
  using stored_bytes::hex;
  using stored_bytes::hex_of;
  MaterialStore store;
  Material m = plain("leaf");
  m.order = -2;
  m.textures.push_back({"t", {"p.png", true, PreserveCoverage{50}}});
  m.textures.push_back({"n", {"q.png", false, NoMipmaps{}}});
  m.buffers.push_back({"s", LeafMesh{7}});
  store.put(m);
  const stored_bytes::Bytes expected = hex(R"(81 a4 68 "pipeline" 64 "leaf"
      68 "textures" 82
        82 61 "t" a3 64 "path" 65 "p.png" 64 "srgb" f5 66 "mipmap" a1 70 "PreserveCoverage" 18 32
        82 61 "n" a3 64 "path" 65 "q.png" 64 "srgb" f4 66 "mipmap" 69 "NoMipmaps"
      65 "order" 21
      67 "buffers" 81 82 61 "s" a1 68 "LeafMesh" 07)");
  EXPECT_EQ(hex_of(base::cbor::to_bytes(store)), hex_of(expected));
  auto back = base::cbor::from_bytes<MaterialStore>(expected);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, store);
}

}  // namespace
