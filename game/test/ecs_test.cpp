/*
 * Tests the entity store, where an id packs a generation in its upper 32 bits above a slot index
 * and each spawn takes the lowest free slot with the next generation. Ids whose generation no
 * longer matches their slot reach nothing, so operations on them do nothing. Queries take
 * required, Optional and Without components and visit entities in ascending slot order; spawns,
 * despawns, adds and removes made inside a query are recorded and applied in order when the
 * outermost query ends. spawn_at places an entity at a chosen id and returns a typed error for ids
 * it refuses. EntityBuilder collects components for a spawn, and ComponentKinds numbers a list of
 * types for visit_row and visit_kind.
 */
#include "game/ecs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/random.hpp"

namespace {

using game::ecs::ComponentKinds;
using game::ecs::Entity;
using game::ecs::EntityBuilder;
using game::ecs::EntityStore;
using game::ecs::Optional;
using game::ecs::SpawnAtError;
using game::ecs::Without;
using ::testing::ElementsAre;

// Pos and Vel hold a value that queries can check; Tag is empty; Name holds a string so
// replacement shows in its text.
struct Pos {
  int v = 0;
};
struct Vel {
  int v = 0;
};
struct Tag {};
struct Name {
  std::string text;
};

// An Entity-only visitor reaches every live entity whatever its components, giving the slot order
// of the whole store.
std::vector<std::uint32_t> indices_of(const EntityStore& store) {
  std::vector<std::uint32_t> out;
  store.each([&](Entity e) { out.push_back(e.index()); });
  return out;
}

TEST(EntityId, IsGenerationTimesTwoToThe32PlusIndex) {
  // Generation 1 at index 0 is 2^32; generation 2 at index 1 is 2 * 2^32 + 1, which from_bits
  // splits back apart.
  EXPECT_EQ(Entity(1, 0).to_bits(), 4294967296u);
  EXPECT_EQ(Entity(2, 1).to_bits(), 8589934593u);
  const Entity e = Entity::from_bits(8589934593u);
  EXPECT_EQ(e.generation(), 2u);
  EXPECT_EQ(e.index(), 1u);
  EXPECT_EQ(Entity().generation(), 0u);
}

// Slots 0, 1 and 2 start at generation 1.
TEST(EntityStore, ReusesTheLowestFreeSlotWithTheNextGeneration) {
  EntityStore store;
  const Entity a = store.spawn(), b = store.spawn(), c = store.spawn();
  EXPECT_EQ(a, Entity(1, 0));
  EXPECT_EQ(b, Entity(1, 1));
  EXPECT_EQ(c, Entity(1, 2));

  // Slot 2 is freed first, yet d takes slot 0, the lower one, at generation 2; e then takes slot
  // 2; freeing d again gives slot 0 generation 3.
  store.despawn(c);
  store.despawn(a);
  const Entity d = store.spawn();
  EXPECT_EQ(d, Entity(2, 0)) << "slot 0 is the lowest free slot";
  const Entity e = store.spawn();
  EXPECT_EQ(e, Entity(2, 2));
  store.despawn(d);
  EXPECT_EQ(store.spawn(), Entity(3, 0));
  // With no free slot left the store grows by slot 3 at generation 1, leaving four live entities.
  EXPECT_EQ(store.spawn(), Entity(1, 3));
  EXPECT_EQ(store.size(), 4u);
}

TEST(EntityStore, StaleIdsNameNothing) {
  EntityStore store;
  const Entity old = store.spawn(Pos{1});
  store.despawn(old);
  const Entity fresh = store.spawn(Pos{2});
  // fresh reuses old's slot with a higher generation, so every call below with old must leave
  // fresh untouched.
  ASSERT_EQ(fresh.index(), old.index());

  EXPECT_FALSE(store.alive(old));
  EXPECT_EQ(store.get<Pos>(old), nullptr);
  EXPECT_FALSE(store.has<Pos>(old));
  EXPECT_EQ(store.take<Pos>(old), std::nullopt);
  store.remove<Pos>(old);
  store.despawn(old);
  ASSERT_TRUE(store.alive(fresh)) << "a stale id must not reach the slot's new entity";
  EXPECT_EQ(store.get<Pos>(fresh)->v, 2);

  // Generation 0 never names a live entity, nor does an index past the store; entity_at gives a
  // slot's current live id, or nullopt for a slot never used.
  EXPECT_FALSE(store.alive(Entity()));
  EXPECT_FALSE(store.alive(Entity(1, 999)));
  EXPECT_FALSE(store.alive(Entity(0, fresh.index())));
  EXPECT_EQ(store.entity_at(fresh.index()), fresh);
  EXPECT_EQ(store.entity_at(999), std::nullopt);
}

TEST(EntityStoreDeathTest, AddingToADeadEntityIsAProgrammersError) {
  EntityStore store;
  const Entity e = store.spawn();
  store.despawn(e);
  // Unlike the stale-id calls above, add on a dead entity aborts with a message containing "not
  // alive".
  EXPECT_DEATH(store.add(e, Pos{1}), "not alive");
}

// add on a held type replaces the value; take moves the component out; removing an absent type,
// even one never stored, does nothing.
TEST(EntityStore, AddReplacesAndRemoveOfAnAbsentComponentDoesNothing) {
  EntityStore store;
  const Entity e = store.spawn(Pos{1});
  store.add(e, Pos{2});
  EXPECT_EQ(store.get<Pos>(e)->v, 2);
  store.remove<Vel>(e);
  store.remove<Name>(e);  // a type the store has never held
  EXPECT_TRUE(store.has<Pos>(e));
  EXPECT_EQ(store.take<Pos>(e)->v, 2);
  EXPECT_FALSE(store.has<Pos>(e));
  store.remove<Pos>(e);
  EXPECT_TRUE(store.alive(e)) << "an entity without components stays alive";
}

TEST(EntityStore, ComponentsAreDestroyedExactlyOnce) {
  // use_count counts the token plus each stored copy: 1 + 3 = 4 after three spawns.
  auto token = std::make_shared<int>(0);
  {
    EntityStore store;
    const Entity a = store.spawn(token);
    const Entity b = store.spawn(token);
    store.spawn(token);
    EXPECT_EQ(token.use_count(), 4);
    // Replacing a's component drops one copy and despawning b drops another, so each copy is
    // destroyed once.
    store.add(a, std::make_shared<int>(1));  // replaces a's copy
    EXPECT_EQ(token.use_count(), 3);
    store.despawn(b);
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1) << "the store's destruction releases the rest";
}

TEST(EntityStore, QueriesMatchRequiredOptionalAndExcludedComponents) {
  EntityStore store;
  const Entity both = store.spawn(Pos{1}, Vel{10});
  const Entity pos_only = store.spawn(Pos{2});
  const Entity vel_only = store.spawn(Vel{30});
  const Entity tagged = store.spawn(Pos{4}, Vel{40}, Tag{});

  std::vector<std::pair<Entity, int>> seen;
  // A query visits only entities holding every required type, in slot order; pos_only and vel_only
  // are skipped.
  store.each<Pos, Vel>([&](Entity e, Pos& p, Vel& v) { seen.emplace_back(e, p.v + v.v); });
  EXPECT_THAT(seen, ElementsAre(std::pair{both, 11}, std::pair{tagged, 44}));

  std::vector<std::pair<int, int>> optional;
  // Optional passes a null pointer when the component is absent, so pos_only is visited with v ==
  // nullptr.
  store.each<const Pos, Optional<const Vel>>(
      [&](const Pos& p, const Vel* v) { optional.emplace_back(p.v, v ? v->v : -1); });
  EXPECT_THAT(optional, ElementsAre(std::pair{1, 10}, std::pair{2, -1}, std::pair{4, 40}));

  std::vector<Entity> untagged;
  // Without<Tag> keeps the tagged entity out even though it has a Vel.
  store.each<Vel, Without<Tag>>([&](Entity e, Vel&) { untagged.push_back(e); });
  EXPECT_THAT(untagged, ElementsAre(both, vel_only));

  std::vector<Entity> with_tag_only;
  // An Optional type is not required, so Tag alone decides the match here; tagged has a Pos, so p
  // is not null.
  store.each<Optional<Pos>, Tag>([&](Entity e, Pos* p, Tag&) {
    EXPECT_NE(p, nullptr);
    with_tag_only.push_back(e);
  });
  EXPECT_THAT(with_tag_only, ElementsAre(tagged));

  // A visitor on a non-const store writes through; the const store then reads the changed values.
  store.each<Pos>([](Pos& p) { p.v *= 100; });
  const EntityStore& read_only = store;
  std::vector<int> changed;
  read_only.each<const Pos>([&](const Pos& p) { changed.push_back(p.v); });
  EXPECT_THAT(changed, ElementsAre(100, 200, 400));

  int visited = 0;
  // A type the store has never held matches no entity.
  store.each<Name>([&](Name&) { ++visited; });
  EXPECT_EQ(visited, 0) << "a type that no entity ever had matches nothing";
  (void)pos_only;
}

TEST(EntityStore, AVisitorReturningFalseStopsTheWalk) {
  EntityStore store;
  for (int i = 0; i < 100; ++i) store.spawn(Pos{i});
  std::vector<int> seen;
  // A visitor may return bool; the call that returns false is still counted, so values 0 to 70
  // give 71 visits.
  store.each<Pos>([&](Pos& p) {
    seen.push_back(p.v);
    return p.v < 70;
  });
  EXPECT_EQ(seen.size(), 71u);
  EXPECT_EQ(seen.back(), 70);
}

TEST(EntityStore, IterationFollowsSlotIndexAfterDespawnAndRespawn) {
  EntityStore store;
  std::vector<Entity> es;
  // Slots 0, 3, 64, 65, 100 and 139 are freed; the three respawns refill 0, 3 and 64, and 65, 100
  // and 139 stay empty.
  for (int i = 0; i < 140; ++i) es.push_back(store.spawn(Pos{i}));
  for (int i : {0, 3, 64, 65, 100, 139}) store.despawn(es[i]);
  // Respawns take the lowest free slots: 0, 3 and 64.
  const Entity r0 = store.spawn(Pos{1000}), r1 = store.spawn(Pos{1001}), r2 = store.spawn(Pos{1002});
  EXPECT_EQ(r0.index(), 0u);
  EXPECT_EQ(r1.index(), 3u);
  EXPECT_EQ(r2.index(), 64u);

  std::vector<int> values;
  store.each<Pos>([&](Pos& p) { values.push_back(p.v); });
  // The expected list walks slots in order, taking the respawned values at 0, 3 and 64 and
  // skipping the slots left free.
  std::vector<int> expected;
  for (int i = 0; i < 140; ++i) {
    if (i == 0) expected.push_back(1000);
    else if (i == 3) expected.push_back(1001);
    else if (i == 64) expected.push_back(1002);
    else if (i != 65 && i != 100 && i != 139) expected.push_back(i);
  }
  EXPECT_EQ(values, expected);
}

// Random spawns, despawns, adds and removes, checked against a plain model after every step: the
// queries must visit exactly the model's entities, in ascending slot index.
TEST(EntityStore, QueriesAgreeWithAPlainModelUnderRandomChanges) {
  struct Row {
    Entity id;
    std::optional<int> pos, vel;
  };
  EntityStore store;
  // std::map keeps slot indices sorted, matching the order in which the store's queries visit.
  std::map<std::uint32_t, Row> model;  // by slot index
  // A fixed seed makes any failing step reproducible.
  base::random::Rng rng(7);
  // Picks a live row by a random offset into the map; it is only called when the model is not
  // empty.
  auto pick = [&]() -> Row& {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng.next_u64() % model.size()));
    return it->second;
  };
  for (int step = 0; step < 3000; ++step) {
    // Operations 0 and 1 spawn with Pos or Vel, 2 despawns, 3 and 4 add Pos or Vel, 5 removes Pos;
    // an empty model always spawns.
    const std::uint64_t op = model.empty() ? 0 : rng.next_u64() % 6;
    const int value = static_cast<int>(rng.next_u32() % 1000);
    if (op <= 1) {
      const Entity e = op == 0 ? store.spawn(Pos{value}) : store.spawn(Vel{value});
      // The store must never hand out a slot that is still live.
      ASSERT_FALSE(model.contains(e.index()));
      model[e.index()] = op == 0 ? Row{e, value, {}} : Row{e, {}, value};
    } else if (op == 2) {
      Row& row = pick();
      store.despawn(row.id);
      model.erase(row.id.index());
    } else if (op == 3) {
      Row& row = pick();
      store.add(row.id, Pos{value});
      row.pos = value;
    } else if (op == 4) {
      Row& row = pick();
      store.add(row.id, Vel{value});
      row.vel = value;
    } else {
      Row& row = pick();
      store.remove<Pos>(row.id);
      row.pos.reset();
    }

    std::vector<std::tuple<std::uint64_t, int, int>> got, want;
    // The two queries together cover every entity with Pos or Vel exactly once; to_bits compares
    // generations as well as slots.
    store.each<const Pos, Optional<const Vel>>(
        [&](Entity e, const Pos& p, const Vel* v) { got.emplace_back(e.to_bits(), p.v, v ? v->v : -1); });
    store.each<const Vel, Without<Pos>>([&](Entity e, const Vel& v) { got.emplace_back(e.to_bits(), -1, v.v); });
    for (const auto& [index, row] : model)
      if (row.pos) want.emplace_back(row.id.to_bits(), *row.pos, row.vel.value_or(-1));
    for (const auto& [index, row] : model)
      if (!row.pos && row.vel) want.emplace_back(row.id.to_bits(), -1, *row.vel);
    ASSERT_EQ(got, want) << "after step " << step;
    // Entities left with neither component appear in no query but still count in size.
    ASSERT_EQ(store.size(), model.size());
  }
}

TEST(EntityStore, SpawnsAndDespawnsDuringAQueryWaitForItsEnd) {
  EntityStore store;
  const Entity a = store.spawn(Pos{1});
  const Entity b = store.spawn(Pos{2});
  std::vector<int> visited;
  Entity spawned;
  // While the query runs, spawn returns an id reserved at once, yet the entity is not alive until
  // the query ends.
  store.each<Pos>([&](Entity e, Pos& p) {
    visited.push_back(p.v);
    if (e == a) {
      spawned = store.spawn(Pos{3});
      EXPECT_FALSE(store.alive(spawned)) << "not yet spawned";
      store.despawn(b);
      EXPECT_TRUE(store.alive(b)) << "despawn waits for the query's end";
    }
  });
  EXPECT_THAT(visited, ElementsAre(1, 2)) << "b is still visited, the new entity is not";
  EXPECT_FALSE(store.alive(b));
  ASSERT_TRUE(store.alive(spawned));
  EXPECT_EQ(store.get<Pos>(spawned)->v, 3);
  // b was still alive when the id was reserved, so the new entity took slot 2; after the query
  // only slots 0 and 2 are live.
  EXPECT_EQ(spawned.index(), 2u) << "b's slot was not free when the id was reserved";
  EXPECT_THAT(indices_of(store), ElementsAre(0u, 2u));
}

TEST(EntityStore, OperationsRecordedInNestedQueriesApplyInOrderAtTheOutermostEnd) {
  EntityStore store;
  const Entity a = store.spawn(Pos{1});
  Entity short_lived, later;
  // Recorded steps apply in order at the end: Vel added to a, short_lived spawned, given Pos and
  // despawned, later spawned and tagged, a despawned, then Name added to a dead entity and
  // dropped.
  store.each<Pos>([&](Entity e, Pos&) {
    store.each<Pos>([&](Pos&) {});
    store.add(e, Vel{5});
    store.each<Pos>([&](Pos&) {
      // A default Entity has generation 0, so the block runs only until short_lived is assigned.
      if (!short_lived.generation()) {
        short_lived = store.spawn(Name{"gone"});
        store.add(short_lived, Pos{9});
        store.despawn(short_lived);
        later = store.spawn();
        store.add(later, Tag{});
        store.despawn(e);
        store.add(e, Name{"after despawn"});  // dropped: e is gone when it applies
      }
    });
    EXPECT_FALSE(store.has<Vel>(e)) << "nothing applies before the outermost query ends";
    EXPECT_TRUE(store.alive(e));
  });
  EXPECT_FALSE(store.alive(a));
  EXPECT_FALSE(store.alive(short_lived));
  ASSERT_TRUE(store.alive(later));
  EXPECT_TRUE(store.has<Tag>(later));
  EXPECT_EQ(store.size(), 1u);
}

TEST(EntityStore, RemovalsDuringAQueryWaitForItsEnd) {
  EntityStore store;
  for (int i = 0; i < 3; ++i) store.spawn(Pos{i}, Vel{i});
  int visited = 0;
  // A remove inside a query is recorded, so the visit's reference to the component stays usable.
  store.each<Pos, Vel>([&](Entity e, Pos&, Vel& v) {
    ++visited;
    store.remove<Vel>(e);
    EXPECT_EQ(v.v, static_cast<int>(e.index())) << "the component stays valid for the rest of the visit";
  });
  EXPECT_EQ(visited, 3);
  int left = 0;
  store.each<Vel>([&](Vel&) { ++left; });
  EXPECT_EQ(left, 0);
}

TEST(EntityStoreDeathTest, TakingOrSpawningAtAnIdDuringAQueryIsAProgrammersError) {
  EntityStore store;
  const Entity e = store.spawn(Pos{1});
  // take and spawn_at are not deferred like spawn, despawn, add and remove; calling them inside a
  // query aborts.
  EXPECT_DEATH(store.each<Pos>([&](Pos&) { (void)store.take<Pos>(e); }), "during a query");
  EXPECT_DEATH(store.each<Pos>([&](Pos&) { (void)store.spawn_at(Entity(1, 5)); }), "during a query");
}

TEST(EntityStore, SpawnAtBeyondTheEndLeavesTheGapFree) {
  EntityStore store;
  // Placing slot 5 first leaves slots 0 to 4 free; later spawns fill them lowest first at
  // generation 1, then skip the held slot 5 and take 6.
  ASSERT_TRUE(store.spawn_at(Entity(3, 5), Pos{5}));
  EXPECT_TRUE(store.alive(Entity(3, 5)));
  EXPECT_EQ(store.get<Pos>(Entity(3, 5))->v, 5);
  EXPECT_EQ(store.size(), 1u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(store.spawn(), Entity(1, i));
  EXPECT_EQ(store.spawn(), Entity(1, 6));
  EXPECT_THAT(indices_of(store), ElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u));
}

TEST(EntityStore, SpawnAtAFreeSlotInsideTheStore) {
  EntityStore store;
  // spawn_at(Entity(1, 4)) leaves slots 0 to 3 free; spawn_at can then take free slot 2 at
  // generation 7, so spawn skips it.
  ASSERT_TRUE(store.spawn_at(Entity(1, 4)));
  ASSERT_TRUE(store.spawn_at(Entity(7, 2)));  // a gap slot, still listed as free
  EXPECT_EQ(store.spawn(), Entity(1, 0));
  EXPECT_EQ(store.spawn(), Entity(1, 1));
  EXPECT_EQ(store.spawn(), Entity(1, 3)) << "slot 2 is skipped: spawn_at took it";
  EXPECT_EQ(store.spawn(), Entity(1, 5));
  store.despawn(Entity(7, 2));
  // The slot's next generation follows the one spawn_at gave it: 7 then 8.
  EXPECT_EQ(store.spawn(), Entity(8, 2));
}

TEST(EntityStore, SpawnAtRefusesBadIdsWithAClearError) {
  EntityStore store;
  const Entity held = store.spawn(Pos{1});
  struct Case {
    Entity id;
    SpawnAtError::Kind kind;
    std::string text;
  };
  // The messages print ids as to_bits; from_bits(7) is generation 0 at index 7, and kMaxSlots is
  // the first index refused, as is 0xFFFFFFFF.
  const Case cases[] = {
      {Entity(2, held.index()), SpawnAtError::Kind::SlotInUse,
       "entity id 8589934592: slot 0 is already held by the live entity 4294967296"},
      {Entity::from_bits(7), SpawnAtError::Kind::NullGeneration,
       "entity id 7 is not valid: its generation (upper 32 bits) is 0"},
      {Entity(1, game::ecs::kMaxSlots), SpawnAtError::Kind::IndexTooLarge,
       "entity id 4296015872: slot index 1048576 is beyond the entity store's limit of 1048576 slots"},
      {Entity(1, 0xFFFFFFFFu), SpawnAtError::Kind::IndexTooLarge,
       "entity id 8589934591: slot index 4294967295 is beyond the entity store's limit of 1048576 slots"},
  };
  for (const Case& c : cases) {
    EntityBuilder builder;
    builder.add(Pos{99});
    auto result = store.spawn_at(c.id, builder);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message(), c.text);
  }
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get<Pos>(held)->v, 1) << "a refused spawn changes nothing";

  // Replacing an entity in the same slot, as a save with two ids of one slot asks: despawn first.
  store.despawn(*store.entity_at(0));
  EXPECT_TRUE(store.spawn_at(Entity::from_bits(4294967296u), Pos{2}));
  EXPECT_EQ(store.get<Pos>(Entity(1, 0))->v, 2) << "a lower generation than the slot's last is accepted";
}

TEST(EntityBuilder, HoldsOneValuePerTypeAndEmptiesOnSpawn) {
  EntityStore store;
  EntityBuilder builder;
  // The builder holds one value per type, so the second Name replaces the first.
  builder.add(Name{"first"});
  builder.add(Pos{1});
  builder.add(Name{"second"});
  const Entity e = store.spawn(builder);
  EXPECT_TRUE(builder.empty());
  EXPECT_EQ(store.get<Name>(e)->text, "second");
  EXPECT_EQ(store.get<Pos>(e)->v, 1);

  builder.add(Tag{});
  // spawn_at also empties the builder, so the Pos used before is not carried into the new entity.
  ASSERT_TRUE(store.spawn_at(Entity(4, 10), builder));
  EXPECT_TRUE(builder.empty());
  EXPECT_TRUE(store.has<Tag>(Entity(4, 10)));
  EXPECT_FALSE(store.has<Pos>(Entity(4, 10)));

  Entity deferred;
  // A spawn inside a query empties the builder at once, while the entity itself appears after the
  // query.
  store.each<Tag>([&](Tag&) {
    builder.add(Vel{3});
    deferred = store.spawn(builder);
  });
  EXPECT_TRUE(builder.empty());
  EXPECT_EQ(store.get<Vel>(deferred)->v, 3);
}

TEST(EntityRow, VisitsTheListedKindsAnEntityHasInListOrder) {
  using Saved = ComponentKinds<Name, Pos, Vel>;
  EntityStore store;
  const Entity e = store.spawn(Vel{3}, Tag{}, Name{"n"});
  std::vector<std::string> row;
  // visit_row passes only listed kinds the entity holds, in list order, with each kind's number;
  // Tag is left out.
  game::ecs::visit_row(store, e, Saved{}, [&](std::size_t kind, const auto& c) {
    using C = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<C, Name>)
      row.push_back(std::to_string(kind) + ":" + c.text);
    else
      row.push_back(std::to_string(kind) + ":" + std::to_string(c.v));
  });
  EXPECT_THAT(row, ElementsAre("0:n", "2:3")) << "Tag is not a listed kind; Pos is absent";

  EntityBuilder builder;
  for (std::size_t kind : {1u, 2u})
    EXPECT_TRUE(game::ecs::visit_kind(Saved{}, kind, [&]<typename T>(std::type_identity<T>) { builder.add(T{}); }));
  EXPECT_FALSE(game::ecs::visit_kind(Saved{}, 3, [&](auto) { FAIL(); }));
  const Entity read = store.spawn(builder);
  EXPECT_TRUE(store.has<Pos>(read));
  EXPECT_TRUE(store.has<Vel>(read));
  EXPECT_FALSE(store.has<Name>(read));
}

}  // namespace
