#include "game/save_load/saveload/entity_rows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "game/save_load/saveload/entity_rows_internal.hpp"

namespace {

namespace saveload = game::save_load::saveload;
using base::notation::ErrorCode;
using game::components::Base;
using game::components::DisableSave;
using game::components::MeshRender;
using game::ecs::Entity;
using game::ecs::EntityStore;
using game::physics::Physics;
using saveload::ComponentId;
using saveload::Saved;

// Stand-ins for kinds whose components other parts of the game define, one of each form: a
// record with an entity reference, a unit, a record without fields, a wrapper of an integer.
struct Pipe {
  // Entity references are written as the plain numeric id of the referenced entity, whether or not
  // that entity is still alive.
  Entity start;
  Entity end;
  float velocity = 0.0f;
  bool operator==(const Pipe&) const = default;
  // The reader matches this name against a record name put before the parentheses, as in
  // "Base(...)"; any other name fails with WrongRecordName.
  static constexpr std::string_view record_name = "Pipe";
  // Fields are written in this tuple's order, and each field's name is its key in the text.
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("start", &Pipe::start), field("end", &Pipe::end), field("velocity", &Pipe::velocity)};
  }
};
// A unit kind is written as "()". The reader also takes the bare name, but refuses "( )" with a
// space inside and "WaterSpawner()".
struct WaterSpawner {
  bool operator==(const WaterSpawner&) const = default;
  static constexpr std::string_view record_name = "WaterSpawner";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};
// With no record_kind this is an ordinary record with no fields. It accepts "()", "Ladder ( )" and
// a comment inside the parentheses, but refuses the bare name "Ladder".
struct Ladder {
  bool operator==(const Ladder&) const = default;
  static constexpr std::string_view record_name = "Ladder";
  static constexpr auto fields() { return std::tuple{}; }
};
// A newtype is written as its one value in parentheses, for example "(-3)". Its single field is
// named "0", and a second value in the parentheses fails with TupleLength.
struct Shrinker {
  std::int32_t level = 0;
  bool operator==(const Shrinker&) const = default;
  static constexpr std::string_view record_name = "Shrinker";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{base::reflect::field("0", &Shrinker::level)}; }
};

using TestComponents =
    saveload::SavedList<Saved<ComponentId::Base, Base>, Saved<ComponentId::MeshRender, MeshRender>,
                        Saved<ComponentId::Physics, Physics>, Saved<ComponentId::Pipe, Pipe>,
                        Saved<ComponentId::WaterSpawner, WaterSpawner>, Saved<ComponentId::Ladder, Ladder>,
                        Saved<ComponentId::Shrinker, Shrinker>>;

std::string write(const EntityStore& s) { return saveload::detail::world_to_text<TestComponents>(s); }
// Returns an expected store; its error carries a code, a message, and the line and column of the
// fault.
auto read(std::string_view text) { return saveload::detail::world_from_text<TestComponents>(text); }

// The text with "\n" turned into CR LF.
std::string crlf(std::string_view text) {
  // The writer ends each line with CR LF, so expected texts are written with "\n" and converted
  // here.
  std::string out;
  for (char c : text) {
    // A CR is put before every LF, so a text that already has CR LF would come out with two CRs.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Column 3 of a glm matrix is its translation, so the written transform ends with x, y, z, 1.0.
glm::mat4 placed(float x, float y, float z) {
  glm::mat4 m(1.0f);
  m[3] = glm::vec4(x, y, z, 1.0f);
  return m;
}

// An empty store writes "{}" with no line break. Once an entity exists the braces get a line break
// even when DisableSave keeps every entity out of the text.
TEST(EntityRows, EmptyStoresAndEntitiesWithoutSavedComponents) {
  EntityStore store;
  EXPECT_EQ(saveload::serialize_world(store), "{}");
  const Entity hidden = store.spawn(DisableSave{}, Base{"hidden", glm::mat4(1.0f)});
  EXPECT_EQ(saveload::serialize_world(store), "{\r\n}");
  // Sleeping is not in the program's saved list, but the entity is still written, as an empty map
  // under id 2^32 + 1 (slot 1, generation 1).
  store.spawn(game::physics::Sleeping{});
  EXPECT_EQ(saveload::serialize_world(store), "{\r\n    4294967297: {\r\n    },\r\n}");
  store.despawn(hidden);
  store.spawn();  // slot 0 again, generation 2
  // Entries come out by slot index, so the reused slot 0 (id 2 * 2^32) comes before slot 1.
  EXPECT_EQ(saveload::serialize_world(store), crlf("{\n    8589934592: {\n    },\n    4294967297: {\n    },\n}"));
  // Both empty forms read back as a store with no entities.
  for (std::string_view text : {"{}", "{\r\n}"}) {
    auto back = saveload::deserialize_world(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->size(), 0u);
  }
}

// Six spawns fill slots 0 to 5 and the pipe takes slot 6. Despawning slots 0 to 4 leaves only
// second (2^32 + 5) and the pipe (2^32 + 6).
TEST(EntityRows, WritesTheExactPrettyText) {
  EntityStore store;
  store.spawn();
  store.spawn();
  store.spawn();
  store.spawn();
  const Entity first = store.spawn();
  const Entity second = store.spawn(Physics{game::physics::shape::Capsule{1.8f, 0.3f}, {0.0f, -0.5f, 0.0f}, {0.0f, 0.0f, 0.0f},
                                            0.9f, true, false},
                                    Shrinker{-3}, WaterSpawner{}, Ladder{});
  // Components are spawned here in a different order from the list. The text below shows them in
  // list order: Base, MeshRender, Pipe.
  const Entity pipe = store.spawn(Pipe{first, second, 0.0f},
                                  MeshRender{{2}, {0.0f, 0.0f, 0.0f, 0.0f}, std::nullopt, true},
                                  Base{"pipe", placed(3.5f, 2.0f, -1.25f)});
  // entity_at(i) gives the live entity in slot i, which is dereferenced to despawn it.
  for (std::uint32_t i = 0; i < 4; ++i) store.despawn(*store.entity_at(i));
  // Pipe.start now points at this despawned entity, and it is still written as its id 4294967300.
  store.despawn(first);
  (void)pipe;
  const std::string expected = crlf(R"({
    4294967301: {
        Physics: (
            shape: Capsule(
                height: 1.8,
                radius: 0.3,
            ),
            velocity: (
                x: 0.0,
                y: -0.5,
                z: 0.0,
            ),
            acceleration: (
                x: 0.0,
                y: 0.0,
                z: 0.0,
            ),
            damping: 0.9,
            use_stairs: true,
            sleep: false,
        ),
        WaterSpawner: (),
        Ladder: (),
        Shrinker: (-3),
    },
    4294967302: {
        Base: (
            name: "pipe",
            transform: (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 3.5, 2.0, -1.25, 1.0),
        ),
        MeshRender: (
            material: (2),
            aux: (0.0, 0.0, 0.0, 0.0),
            mesh_name: None,
            enabled: true,
        ),
        Pipe: (
            start: 4294967300,
            end: 4294967301,
            velocity: 0.0,
        ),
    },
})");
  EXPECT_EQ(write(store), expected);

  // A Box shape is a variant holding one vec3 record, so it is written with doubled parentheses,
  // "Box((...))".
  Physics boxed;
  boxed.shape = game::physics::shape::Box{{0.5f, 0.5f, 0.5f}};
  EntityStore one;
  one.spawn(boxed);
  EXPECT_NE(write(one).find(crlf(R"(
            shape: Box((
                x: 0.5,
                y: 0.5,
                z: 0.5,
            )),
)")), std::string::npos) << write(one);
}

// Floats are written in a short form that reads back to the same bits, always with a fraction or a
// dot and never with an exponent; infinities and NaNs are spelled out with their sign.
TEST(EntityRows, FloatsAndStringsTakeTheirWrittenForms) {
  struct FloatCase {
    float value;
    const char* text;
  };
  const FloatCase floats[] = {
      {1.0f, "1.0"},   {0.1f, "0.1"},   {-0.0f, "-0.0"}, {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000.0"},
      {std::numeric_limits<float>::infinity(), "inf"},   {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},  {-std::numeric_limits<float>::quiet_NaN(), "-NaN"},
      {16777216.0f, "16777216.0"}, {3.4028235e38f, "340282350000000000000000000000000000000.0"},
  };
  for (const FloatCase& c : floats) {
    EntityStore store;
    // Entity(1, 0) is the slot-0 entity that this spawn creates, so the Pipe points at itself.
    store.spawn(Pipe{Entity(1, 0), Entity(1, 0), c.value});
    const std::string text = write(store);
    EXPECT_NE(text.find(std::string("velocity: ") + c.text + ",\r\n"), std::string::npos) << c.text << "\n" << text;
    auto back = read(text);
    ASSERT_TRUE(back) << back.error().to_string();
    const float v = back->get<Pipe>(Entity(1, 0))->velocity;
    // NaN payloads need not survive, so only NaN-ness and sign are compared; every other value
    // must keep its exact bits.
    ASSERT_EQ(std::isnan(v), std::isnan(c.value)) << c.text;
    if (std::isnan(v)) {
      EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(c.value)) << c.text;
    }
  }

  struct StringCase {
    std::string value;
    const char* text;
  };
  const StringCase strings[] = {
      {"a\"b\\c'd", R"("a\"b\\c\'d")"},
      {std::string("\0\t\n\r", 4), R"("\0\t\n\r")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"\u00e9\u4e2d \u00a0\u2028\u2029\u200b\ue000", "\"\u00e9\u4e2d \\u{a0}\\u{2028}\\u{2029}\\u{200b}\\u{e000}\""},
      {"e\u0301\u0300", "\"e\\u{301}\\u{300}\""},           // grapheme extenders above U+02FF
      {"\u02b0\u0378", "\"\u02b0\\u{378}\""},                // a modifier letter stays; unassigned is escaped
  };
  for (const StringCase& c : strings) {
    EntityStore store;
    store.spawn(Base{c.value, glm::mat4(1.0f)});
    const std::string text = write(store);
    EXPECT_NE(text.find(std::string("name: ") + c.text + ",\r\n"), std::string::npos) << c.text << "\n" << text;
    auto back = read(text);
    ASSERT_TRUE(back) << back.error().to_string();
    // Whatever escape was written, reading it back must give the original bytes.
    EXPECT_EQ(back->get<Base>(Entity(1, 0))->name, c.value);
  }
}

// A world with every component of the test list, and every registered one of the program.
EntityStore full_world() {
  // Slot 0 holds three kinds, including a mesh name and a Box shape.
  EntityStore store;
  const Entity a = store.spawn(Base{"first", placed(1.0f, 2.0f, 3.0f)},
                               MeshRender{{7}, {0.25f, 1.0f, -2.0f, 1e-3f}, std::string("leaf.glb"), false},
                               Physics{game::physics::shape::Box{{0.2f, 0.7f, 0.2f}}, {1.0f, 2.0f, 3.0f},
                                       {0.5f, 0.0f, -9.8f}, 0.1f, false, true});
  // Slot 1 refers to slot 0 and also to Entity(3, 9), which is not in the store. Its name has a
  // non-ASCII letter and a quote that needs escaping.
  store.spawn(Pipe{a, Entity(3, 9), 2.5f}, WaterSpawner{}, Ladder{}, Shrinker{42}, Base{"\u00e9\"", glm::mat4(2.0f)});
  store.spawn(MeshRender{{0}, {}, std::nullopt, true});
  // Slot 3 carries DisableSave, so it is left out of the text. That is why the read-back store has
  // three entities and no slot 3.
  store.spawn(DisableSave{}, Base{"skipped", glm::mat4(1.0f)});
  return store;
}

TEST(EntityRows, EveryWrittenWorldReadsBackByteForByte) {
  const EntityStore store = full_world();
  const std::string text = write(store);
  auto back = read(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // Writing the read-back store must give the same bytes again, which also shows that the order,
  // escapes and float forms are stable.
  EXPECT_EQ(write(*back), text);
  EXPECT_EQ(back->size(), 3u);
  EXPECT_EQ(*back->get<MeshRender>(Entity(1, 0)), *store.get<MeshRender>(Entity(1, 0)));
  EXPECT_EQ(*back->get<Physics>(Entity(1, 0)), *store.get<Physics>(Entity(1, 0)));
  EXPECT_EQ(*back->get<Pipe>(Entity(1, 1)), *store.get<Pipe>(Entity(1, 1)));
  EXPECT_EQ(*back->get<Shrinker>(Entity(1, 1)), Shrinker{42});
  EXPECT_TRUE(back->has<WaterSpawner>(Entity(1, 1)) && back->has<Ladder>(Entity(1, 1)));
  EXPECT_FALSE(back->alive(Entity(1, 3)));

  // The program's own list writes its kinds the same way.
  const std::string program = saveload::serialize_world(store);
  auto program_back = saveload::deserialize_world(program);
  ASSERT_TRUE(program_back) << program_back.error().to_string();
  EXPECT_EQ(saveload::serialize_world(*program_back), program);
}

// Breakable is one of the program's saved kinds: written in its place between StaticCollider and
// Anchor, with the seed as an optional value, and read back with or without the seed.
TEST(EntityRows, BreakableIsSavedWithItsOptionalSeed) {
  using game::components::Breakable;
  // The first entity also has Base and Anchor, so the text check can see where Breakable sits
  // among its neighbours.
  EntityStore store;
  store.spawn(Breakable{2.5f, std::string("oek")}, Base{"crate", glm::mat4(1.0f)},
              game::objects::pipes::Anchor{{0.0f, 0.5f, 0.0f}, 0.25f});
  store.spawn(Breakable{0.75f, std::nullopt});
  const std::string text = saveload::serialize_world(store);
  // The snippet starts with the ")," that closes the component before Breakable and ends at
  // Anchor, which fixes Breakable's place in the written order.
  EXPECT_NE(text.find(crlf(R"(
        ),
        Breakable: (
            impulse_threshold: 2.5,
            seed: Some("oek"),
        ),
        Anchor: (
)")), std::string::npos) << text;
  EXPECT_NE(text.find(crlf(R"(
        Breakable: (
            impulse_threshold: 0.75,
            seed: None,
        ),
)")), std::string::npos) << text;
  auto back = saveload::deserialize_world(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(saveload::serialize_world(*back), text);
  EXPECT_EQ(*back->get<Breakable>(Entity(1, 0)), (Breakable{2.5f, std::string("oek")}));
  EXPECT_EQ(*back->get<Breakable>(Entity(1, 1)), (Breakable{0.75f, std::nullopt}));

  struct Case {
    const char* text;
    Breakable expected;
  };
  // An integer is taken for a float, a missing optional seed becomes nullopt, and a record name,
  // fields in any order and a trailing comma are all accepted.
  const Case cases[] = {
      {"{4294967296: {Breakable: (impulse_threshold: 3)}}", {3.0f, std::nullopt}},
      {"{4294967296: {Breakable: Breakable(seed: Some(\"fan\"), impulse_threshold: 1.5,)}}", {1.5f, "fan"}},
      {"{4294967296: {Breakable: (seed: None, impulse_threshold: 0)}}", {0.0f, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto read_back = saveload::deserialize_world(c.text);
    ASSERT_TRUE(read_back) << c.text << ": " << read_back.error().to_string();
    EXPECT_EQ(*read_back->get<Breakable>(Entity(1, 0)), c.expected) << c.text;
  }
  // Leaving out the one required field fails with MissingField, and the message names the field.
  auto missing = saveload::deserialize_world("{4294967296: {Breakable: (seed: Some(\"fan\"))}}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::MissingField);
  EXPECT_NE(missing.error().to_string().find("impulse_threshold"), std::string::npos) << missing.error().to_string();
}

TEST(EntityRows, ReaderAcceptsWhatTheWriterNeverWrites) {
  // The writer never produces this form: whole numbers for floats, no trailing commas, and a
  // single line.
  const std::string base_entity = R"({ 4294967296: { Base: (name: "n", transform: (1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1)) } })";
  struct Case {
    const char* what;
    std::string text;
    std::function<void(const EntityStore&)> check;
  };
  const auto has_base = [](const EntityStore& s) { EXPECT_EQ(s.get<Base>(Entity(1, 0))->name, "n"); };
  // Each case gives a reason, a text and a check on the store that is read.
  const Case cases[] = {
      {"whole numbers as floats, no trailing commas", base_entity, has_base},
      {"comments, nested block comments and trailing commas",
       "// a save\n{ /* an /* inner */ entity */ 4294967296: { Base: (name: \"n\", transform: "
       "(1.0,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,),), // end\n }, }",
       has_base},
      {"record names and fields in any order, unknown fields skipped",
       R"({4294967296: {Base: Base(other: [1, {"a": (b: 2)}], transform: (1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1), name: "n")}})",
       has_base},
      {"text after the final brace", base_entity + " trailing { second: map } \xff\xfe", has_base},
      {"a second Base keeps the later value",
       R"({4294967296: {Base: (name: "x", transform: (1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)), )"
       R"(Base: (name: "n", transform: (1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))}})",
       has_base},
      {"components in reverse order, optional field left out, Some with spaces",
       R"({4294967296: {Shrinker: Shrinker(0x10,), Pipe: (velocity: inf, end: 4294967296, start: 0b1_0000_0000_0000_0000_0000_0000_0000_0000),
         MeshRender: MeshRender(enabled: false, aux: (1, 2, 3, 4), material: MaterialId(3))}})",
       [](const EntityStore& s) {
         // Shrinker's 0x10 is 16. The binary start value is a 1 followed by 32 zeros, which is
         // 2^32, the id of Entity(1, 0) itself.
         const Entity e(1, 0);
         EXPECT_EQ(s.get<Shrinker>(e)->level, 16);
         EXPECT_EQ(s.get<Pipe>(e)->start, e);
         EXPECT_TRUE(std::isinf(s.get<Pipe>(e)->velocity));
         EXPECT_EQ(s.get<MeshRender>(e)->material.value, 3u);
         // mesh_name was left out, so it reads as nullopt instead of failing as a missing field.
         EXPECT_EQ(s.get<MeshRender>(e)->mesh_name, std::nullopt);
       }},
      {"Some followed by spaces, -NaN",
       R"({4294967296: {MeshRender: (mesh_name: Some   ("m"), enabled: true, aux: (-NaN, +inf, 1_000.5, 1e3), material: (0))}})",
       [](const EntityStore& s) {
         const MeshRender& m = *s.get<MeshRender>(Entity(1, 0));
         EXPECT_EQ(m.mesh_name, std::optional<std::string>("m"));
         EXPECT_TRUE(std::isnan(m.aux[0]) && std::signbit(m.aux[0]));
         // Underscores inside numbers are skipped, so "1_000.5" is 1000.5, and "1e3" gives 1000.
         EXPECT_EQ(m.aux[2], 1000.5f);
         EXPECT_EQ(m.aux[3], 1000.0f);
       }},
      {"unit and empty records in their forms",
       R"({4294967296: {WaterSpawner: WaterSpawner, Ladder: ()}, 4294967297: {WaterSpawner: (), Ladder: Ladder ( )},
          4294967298: {WaterSpawner: WaterSpawner , Ladder: ( /* empty */ )}})",
       [](const EntityStore& s) {
         // The three entities take slots 0, 1 and 2, each with generation 1.
         for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(s.has<WaterSpawner>(Entity(1, i)) && s.has<Ladder>(Entity(1, i)));
       }},
      {"a repeated slot index replaces the earlier entity",
       R"({4294967296: {Shrinker: (1)}, 4294967301: {}, 8589934592: {Ladder: ()}})",
       [](const EntityStore& s) {
         // 2^32 and 2 * 2^32 both name slot 0, so the later generation-2 entity replaces the first
         // one and its Shrinker. With slot 5 that leaves two entities.
         EXPECT_EQ(s.size(), 2u);
         EXPECT_FALSE(s.alive(Entity(1, 0)));
         EXPECT_TRUE(s.alive(Entity(2, 0)));
         EXPECT_FALSE(s.has<Shrinker>(Entity(2, 0)));
         EXPECT_TRUE(s.has<Ladder>(Entity(2, 0)));
         EXPECT_TRUE(s.alive(Entity(1, 5)));
       }},
      {"whitespace of every kind and identifiers of any script",
       "\v\f\u0085\u200e\u200f\u2028\u2029{4294967296:{Base:(name:\"n\",\u00e9t\u00e9_x\u0301:1,transform:"
       "(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))}}",
       has_base},
  };
  // A case that fails to read stops the test and shows its reason and the reader's error.
  for (const Case& c : cases) {
    auto store = read(c.text);
    ASSERT_TRUE(store) << c.what << ": " << store.error().to_string();
    c.check(*store);
  }
  // Later entities fill the slots that no entry used.
  auto store = read(R"({4294967299: {}})");
  // Only slot 3 was used, so slots 0 to 2 stay free and the next spawn takes slot 0.
  ASSERT_TRUE(store);
  EXPECT_EQ(store->spawn().index(), 0u);
}

TEST(EntityRows, ReaderRefusesMalformedText) {
  // A valid 16-float transform, used where a case needs every other field to be correct.
  const std::string m16 = "(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)";
  const auto base_with = [&](std::string fields) { return "{4294967296: {Base: (" + fields + ")}}"; };
  struct Case {
    std::string text;
    ErrorCode code;
    std::string message;  // a part of the message
  };
  // Ids 0 and 7 have generation 0 and are refused; entity references inside components, like
  // Pipe's start of 5, are checked the same way. The all-ones id is refused over its index, and a
  // value above the u64 range fails while the integer is being read.
  const Case cases[] = {
      {"{0: {}}", ErrorCode::InvalidValue, "invalid entity id 0"},
      {"{7: {}}", ErrorCode::InvalidValue, "invalid entity id 7"},
      {"{4294967296: {Pipe: (start: 5, end: 4294967296, velocity: 0)}}", ErrorCode::InvalidValue, "invalid entity id 5"},
      {"{4294967296: {Bass: ()}}", ErrorCode::UnknownVariant, "unknown component name `Bass`, expected one of `Base`, `MeshRender`"},
      {"{4294967296: {Bass: ()}}", ErrorCode::UnknownVariant, "`ExpandingCube`, `RemoveColors`, `SeedMarker` (`ComponentId`)"},
      {"{4294967296: {Player: ()}}", ErrorCode::UnknownVariant, "`Player` cannot be loaded"},
      {base_with("name: \"n\""), ErrorCode::MissingField, "missing field `transform` in record `Base`"},
      {base_with("name: \"n\", name: \"m\", transform: " + m16), ErrorCode::DuplicateField, "duplicate field `name` in record `Base`"},
      {"{4294967296: {Physics: (shape: Box((x: 1, y: 1, z: 1, w: 1)))}}", ErrorCode::UnknownField, "unknown field `w`"},
      {"{4294967296: {Physics: (shape: Sphere(1))}}", ErrorCode::UnknownVariant, "`Box`, `Capsule`"},
      {"{4294967296: {MeshRender: (aux: (1, 2, 3))}}", ErrorCode::TupleLength, "found 3"},
      {"{4294967296: {MeshRender: (aux: (1, 2, 3, 4, 5))}}", ErrorCode::TupleLength, "found more"},
      {base_with("name: \"n\", transform: (1,0,0,0,0,1,0,0,0,0,1,0,0,0,0)"), ErrorCode::TupleLength,
       "expected tuple of 16 floats, found 15"},
      {"{4294967296: {WaterSpawner: ( )}}", ErrorCode::ExpectedComma, "unit component `WaterSpawner`"},
      {"{4294967296: {WaterSpawner: WaterSpawner()}}", ErrorCode::ExpectedComma, "expected `,` or `}`"},
      {"{4294967296: {Ladder: Ladder}}", ErrorCode::ExpectedRecord, "expected record `Ladder`"},
      {"{4294967296: {Base: (\"n\", " + m16 + ")}}", ErrorCode::QuotedFieldName, ""},
      {"{4294967296: {Shrinker: (1, 2)}}", ErrorCode::TupleLength, "found more"},
      {"{4294967296: {Base: {name: \"n\"}}}", ErrorCode::ExpectedRecord, "expected record `Base`"},
      {"{4294967296: {Base: Item(name: \"n\")}}", ErrorCode::WrongRecordName, "expected record `Base`, found `Item`"},
      {"{4294967296: {Ladder: () WaterSpawner: ()}}", ErrorCode::ExpectedComma, ""},
      {"{4294967296: {} 4294967297: {}}", ErrorCode::ExpectedComma, ""},
      {"{4294967296: {}", ErrorCode::ExpectedComma, "the end of the text"},
      {"{4294967296: {Shrinker: (99999999999)}}", ErrorCode::IntegerOutOfRange, "out of range for i32"},
      {"{4294967296: {Shrinker: (_1)}}", ErrorCode::WrongKind, ""},
      {"{4294967296: {MeshRender: (enabled: truely)}}", ErrorCode::WrongKind, "a boolean"},
      {"{4294967296: {Base: (name: \"\\q\")}}", ErrorCode::BadEscape, ""},
      {"{4294967296: {Base: (name: \"open)}}", ErrorCode::BadString, ""},
      {"{ /* open", ErrorCode::UnclosedComment, ""},
      {"{ / }", ErrorCode::StraySlash, ""},
      {"{4294967296: {Base: (name: \"\xff\")}}", ErrorCode::InvalidUtf8, ""},
      {"", ErrorCode::WrongKind, "expected `{`"},
      {"[]", ErrorCode::WrongKind, "expected `{`"},
      {"{18446744073709551615: {}}", ErrorCode::InvalidValue, "index"},
      {"{4294967296: {Ladder: ()}, 4294967297: {}, 4294967296: {}}", ErrorCode::InvalidValue,
       "duplicate entity id 4294967296"},
      {"{18446744073709551616: {}}", ErrorCode::IntegerOutOfRange, ""},
      {"{4294967296: {Base: (x: " + std::string(200, '[') + std::string(200, ']') + ")}}", ErrorCode::NestingLimit, ""},
  };
  for (const Case& c : cases) {
    auto store = read(c.text);
    ASSERT_FALSE(store) << c.text;
    EXPECT_EQ(store.error().code, c.code) << c.text << "\n" << store.error().to_string();
    // An empty expected message matches any message, because find("") returns 0.
    EXPECT_NE(store.error().message.find(c.message), std::string::npos) << c.text << "\n" << store.error().to_string();
  }
  // Positions: line and column (in characters) of the fault.
  auto e = read("{\r\n    4294967296: {\r\n        \u00e9l\u00e9: ()\r\n    },\r\n}");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().line, 3u);
  EXPECT_EQ(e.error().column, 9u);
}

TEST(EntityRows, FileErrorsNameTheFile) {
  // The process id keeps the file name apart from other runs of this test.
  const auto path = std::filesystem::temp_directory_path() / ("entity_rows_test_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "{\n  7: {}\n}";
  auto store = saveload::read_entity_rows(path);
  std::filesystem::remove(path);
  ASSERT_FALSE(store);
  // The file reader's error is a plain string that begins with the file path, followed by the
  // reader's message and its position.
  EXPECT_EQ(store.error().rfind("file " + path.string() + ": invalid entity id 7", 0), 0u) << store.error();
  EXPECT_NE(store.error().find("at line 2, column 3"), std::string::npos) << store.error();
  // The file has been removed by now, so a missing file must also give an error.
  EXPECT_FALSE(saveload::read_entity_rows(path));
}

}  // namespace
