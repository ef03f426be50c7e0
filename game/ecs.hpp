// game/ecs.hpp
// The entity store: every object of the world is an entity id with a set of typed components.
// An id is generation × 2^32 + slot index. Queries visit entities in ascending slot index, so
// every system that walks the store does so in a reproducible order. While a query runs, spawns,
// despawns, adds and removes are recorded and applied in request order when the outermost query
// ends; reading and changing components in place work at once.
// Owned by the game thread (one store per game, or one being loaded); not thread-safe.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "game/ecs_internal.hpp"

namespace game::ecs {

// An entity's id: generation × 2^32 + slot index. Generation 0 is never alive, so the default
// id names no entity.
class Entity {
 public:
  constexpr Entity() = default;
  constexpr Entity(std::uint32_t generation, std::uint32_t index)
      : bits_(static_cast<std::uint64_t>(generation) << 32 | index) {}
  static constexpr Entity from_bits(std::uint64_t bits) {
    Entity e;
    e.bits_ = bits;
    return e;
  }

  constexpr std::uint64_t to_bits() const { return bits_; }
  constexpr std::uint32_t index() const { return static_cast<std::uint32_t>(bits_); }
  constexpr std::uint32_t generation() const { return static_cast<std::uint32_t>(bits_ >> 32); }

  friend constexpr bool operator==(Entity, Entity) = default;
  friend constexpr auto operator<=>(Entity, Entity) = default;

 private:
  std::uint64_t bits_ = 0;
};

// The most slots a store holds. A spawn beyond it is fatal; an id beyond it given to spawn_at
// (read from a save) is refused, so a bad save cannot make the store allocate without bound.
inline constexpr std::uint32_t kMaxSlots = 1u << 20;

// Query terms besides a plain component type T (visited as T&) or const T (as const T&):
// Optional<T> visits entities with or without T and passes a T* that is null when T is absent;
// Without<T> visits only entities that lack T and passes nothing.
template <typename T>
struct Optional {};
template <typename T>
struct Without {};

// Why spawn_at refused an id.
struct SpawnAtError {
  enum class Kind {
    NullGeneration,  // the id's generation is 0
    IndexTooLarge,   // the slot index is kMaxSlots or more
    SlotInUse,       // a live entity holds the slot
  };
  Kind kind;
  Entity id;
  Entity occupant;  // the live entity holding the slot, for SlotInUse

  std::string message() const;
};

class EntityStore;

namespace detail {
// One component value held by a builder.
struct BuilderValue {
  explicit BuilderValue(std::uint32_t t) : type(t) {}
  BuilderValue(const BuilderValue&) = delete;
  BuilderValue& operator=(const BuilderValue&) = delete;
  virtual ~BuilderValue() = default;
  virtual void move_into(EntityStore& store, std::uint32_t slot) = 0;
  std::uint32_t type;  // component_type_id of the value
};
template <typename T>
struct BuilderValueOf;
}  // namespace detail

// Collects the components of one entity before it is spawned, at most one value per component
// type: adding a type it already holds replaces the held value. Spawning from it empties it, so
// one builder serves a whole file of entities.
class EntityBuilder {
 public:
  template <typename T>
  void add(T value);

  bool empty() const { return values_.empty(); }
  void clear() { values_.clear(); }

 private:
  friend class EntityStore;
  std::vector<std::unique_ptr<detail::BuilderValue>> values_;
};

// An ordered list of component kinds, such as the kinds a save writes, in their write order.
template <typename... Ts>
struct ComponentKinds {
  static constexpr std::size_t size = sizeof...(Ts);
};

class EntityStore {
 public:
  EntityStore() = default;
  EntityStore(const EntityStore&) = delete;
  EntityStore& operator=(const EntityStore&) = delete;
  EntityStore(EntityStore&&) noexcept = default;
  EntityStore& operator=(EntityStore&&) noexcept = default;
  ~EntityStore() = default;

  // Spawns an entity with the given components in the lowest free slot (a new slot when none is
  // free) and returns its id. During a query the id is reserved at once and the entity appears,
  // with its components, when the outermost query ends.
  template <typename... Ts>
  Entity spawn(Ts&&... components);
  Entity spawn(EntityBuilder& builder);

  // Spawns an entity under a given id, as loading a save needs. Slots below the index that no
  // entity holds become free. Refuses an id of generation 0, an index of kMaxSlots or more, and a
  // slot held by a live entity (despawn that one first to replace it). Not allowed during a query.
  template <typename... Ts>
  std::expected<void, SpawnAtError> spawn_at(Entity id, Ts&&... components);
  std::expected<void, SpawnAtError> spawn_at(Entity id, EntityBuilder& builder);

  // Removes a live entity with all its components; a dead or stale id does nothing. The slot is
  // reused with the next generation.
  void despawn(Entity e);

  // Whether e names a live entity: its slot holds an entity of e's generation.
  bool alive(Entity e) const;
  // The live entity in a slot, if any.
  std::optional<Entity> entity_at(std::uint32_t index) const;
  // The number of live entities.
  std::size_t size() const { return live_count_; }

  // Adds a component, replacing one of the same type that the entity has. Adding to an entity
  // that is neither alive nor reserved by a spawn in the running query is a programmer's error.
  // Deferred during a query; dropped then if the entity is gone by the time it applies.
  template <typename T>
  void add(Entity e, T component);
  // Removes a component; removing one the entity lacks, or from a dead entity, does nothing.
  // Deferred during a query.
  template <typename T>
  void remove(Entity e);
  // Removes a component and returns it (nothing when absent). Not allowed during a query.
  template <typename T>
  std::optional<T> take(Entity e);

  // The entity's component, or null when the entity is dead or lacks it.
  template <typename T>
  T* get(Entity e);
  template <typename T>
  const T* get(Entity e) const;
  template <typename T>
  bool has(Entity e) const {
    return get<T>(e) != nullptr;
  }

  // Visits every live entity that matches all terms, in ascending slot index. f takes the
  // entity id (optional) and then one argument per term: T& for T, const T& for const T, T* for
  // Optional<T>, nothing for Without<T>. f may return bool; false stops the walk. With no terms
  // it visits every live entity. A const store allows only read-only terms.
  template <typename... Qs, typename F>
  void each(F&& f);
  template <typename... Qs, typename F>
  void each(F&& f) const;

  // Whether a query is running.
  bool in_query() const { return query_depth_ > 0; }

 private:
  template <typename T>
  friend struct detail::BuilderValueOf;

  struct Slot {
    std::uint32_t generation = 0;  // of the live entity, or of the last one (0: never used)
    bool reserved = false;         // taken by a spawn that waits for the query's end
    bool in_free_heap = false;     // listed in free_; checked again when taken
  };

  // Ends a query level; the outermost one applies the recorded operations.
  struct QueryScope {
    explicit QueryScope(EntityStore& s) : store(s) { ++store.query_depth_; }
    ~QueryScope() {
      if (--store.query_depth_ == 0 && !store.pending_.empty()) store.apply_pending();
    }
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;
    EntityStore& store;
  };

  bool slot_alive(std::uint32_t index) const {
    const std::size_t w = index / detail::kPageSize;
    return w < alive_.size() && (alive_[w] >> (index % detail::kPageSize) & 1) != 0;
  }
  bool alive_or_reserved(Entity e) const;

  // Takes the lowest free slot (or a new one) and gives it the next generation.
  Entity allocate();
  // Makes an allocated or given id live, without components.
  void activate(Entity e);
  // Grows the slot tables to hold `count` slots; new slots below the last one become free.
  void grow_slots(std::uint32_t count);
  // Checks an id for spawn_at and makes room for its slot.
  std::expected<void, SpawnAtError> prepare_spawn_at(Entity id);
  void despawn_now(Entity e);
  void defer(std::move_only_function<void()> op) { pending_.push_back(std::move(op)); }
  void apply_pending();
  void put_builder(EntityBuilder& builder, std::uint32_t slot);

  template <typename T>
  detail::Storage<T>* find_storage() const {
    const std::uint32_t id = detail::component_type_id<T>();
    return id < storages_.size() ? static_cast<detail::Storage<T>*>(storages_[id].get()) : nullptr;
  }
  template <typename T>
  detail::Storage<T>& storage() {
    const std::uint32_t id = detail::component_type_id<T>();
    if (id >= storages_.size()) storages_.resize(id + 1);
    if (!storages_[id]) storages_[id] = std::make_unique<detail::Storage<T>>();
    return static_cast<detail::Storage<T>&>(*storages_[id]);
  }

  template <typename... Qs, typename F>
  void run_query(F& f);

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> alive_;  // one bit per slot
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_;
  std::size_t live_count_ = 0;
  std::vector<std::unique_ptr<detail::StorageBase>> storages_;  // by component type id
  int query_depth_ = 0;
  std::vector<std::move_only_function<void()>> pending_;
};

// Calls f(kind_index, const T&) for every kind of the list that the live entity e has, in list
// order: the per-entity row that a save writes.
template <typename... Ts, typename F>
void visit_row(const EntityStore& store, Entity e, ComponentKinds<Ts...>, F&& f);

// Calls f(std::type_identity<T>{}) for the list's kind at `index`, as reading a save's component
// names needs; returns false, calling nothing, when the index is out of range.
template <typename... Ts, typename F>
bool visit_kind(ComponentKinds<Ts...>, std::size_t index, F&& f);

// ---------------------------------------------------------------------------------------------
// Template definitions.

namespace detail {

// Per-query state of one term; each binds to its storage, narrows a word's mask of candidate
// slots, loads the word's page and yields the callback's arguments for one slot of the word.
template <typename Q>
struct RequiredTerm {
  using C = std::remove_const_t<Q>;
  static constexpr bool read_only = std::is_const_v<Q>;
  Storage<C>* storage = nullptr;
  Q* page = nullptr;

  bool bind(Storage<C>* s) {
    storage = s;
    return s != nullptr;
  }
  std::uint64_t mask(std::size_t w) const { return storage->word(w); }
  void load(std::size_t w) { page = storage->page(w); }
  std::tuple<Q&> args(unsigned j) const { return {page[j]}; }
};

template <typename Q>
struct OptionalTerm {
  using C = std::remove_const_t<Q>;
  static constexpr bool read_only = std::is_const_v<Q>;
  Storage<C>* storage = nullptr;
  Q* page = nullptr;
  std::uint64_t bits = 0;

  bool bind(Storage<C>* s) {
    storage = s;
    return true;
  }
  std::uint64_t mask(std::size_t) const { return ~std::uint64_t{0}; }
  void load(std::size_t w) {
    bits = storage ? storage->word(w) : 0;
    page = bits ? storage->page(w) : nullptr;
  }
  std::tuple<Q*> args(unsigned j) const { return {(bits >> j & 1) ? page + j : nullptr}; }
};

template <typename T>
struct WithoutTerm {
  using C = std::remove_const_t<T>;
  static constexpr bool read_only = true;
  Storage<C>* storage = nullptr;

  bool bind(Storage<C>* s) {
    storage = s;
    return true;
  }
  std::uint64_t mask(std::size_t w) const { return storage ? ~storage->word(w) : ~std::uint64_t{0}; }
  void load(std::size_t) {}
  std::tuple<> args(unsigned) const { return {}; }
};

template <typename Q>
struct TermFor {
  using type = RequiredTerm<Q>;
};
template <typename T>
struct TermFor<Optional<T>> {
  using type = OptionalTerm<T>;
};
template <typename T>
struct TermFor<Without<T>> {
  using type = WithoutTerm<T>;
};

template <typename F, typename Tuple>
struct InvocableWithEntity;
template <typename F, typename... As>
struct InvocableWithEntity<F, std::tuple<As...>> : std::is_invocable<F&, Entity, As...> {};

// Calls f and tells whether the walk goes on: a bool result decides, any other result means yes.
template <typename F, typename... As>
bool call_visitor(F& f, As&&... as) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, As...>, bool>)
    return f(std::forward<As>(as)...);
  else {
    f(std::forward<As>(as)...);
    return true;
  }
}

}  // namespace detail

namespace detail {
template <typename T>
struct BuilderValueOf final : BuilderValue {
  explicit BuilderValueOf(T v) : BuilderValue(component_type_id<T>()), value(std::move(v)) {}
  void move_into(EntityStore& store, std::uint32_t slot) override { store.storage<T>().put(slot, std::move(value)); }
  T value;
};
}  // namespace detail

template <typename T>
void EntityBuilder::add(T value) {
  auto held = std::make_unique<detail::BuilderValueOf<T>>(std::move(value));
  for (auto& v : values_) {
    if (v->type == held->type) {
      v = std::move(held);
      return;
    }
  }
  values_.push_back(std::move(held));
}

template <typename... Ts>
Entity EntityStore::spawn(Ts&&... components) {
  static_assert(!(std::is_same_v<std::decay_t<Ts>, EntityBuilder> || ...), "spawn from a builder takes it by lvalue");
  const Entity e = allocate();
  if (in_query()) {
    slots_[e.index()].reserved = true;
    defer([this, e, values = std::tuple<std::decay_t<Ts>...>(std::forward<Ts>(components)...)]() mutable {
      activate(e);
      std::apply([&](auto&... v) { (storage<std::decay_t<decltype(v)>>().put(e.index(), std::move(v)), ...); },
                 values);
    });
    return e;
  }
  activate(e);
  (storage<std::decay_t<Ts>>().put(e.index(), std::forward<Ts>(components)), ...);
  return e;
}

template <typename... Ts>
std::expected<void, SpawnAtError> EntityStore::spawn_at(Entity id, Ts&&... components) {
  static_assert(!(std::is_same_v<std::decay_t<Ts>, EntityBuilder> || ...), "spawn from a builder takes it by lvalue");
  if (auto ok = prepare_spawn_at(id); !ok) return ok;
  activate(id);
  (storage<std::decay_t<Ts>>().put(id.index(), std::forward<Ts>(components)), ...);
  return {};
}

template <typename T>
void EntityStore::add(Entity e, T component) {
  if (in_query()) {
    base::check(alive_or_reserved(e), "a component is added to an entity that is not alive");
    defer([this, e, v = std::move(component)]() mutable {
      if (alive(e)) storage<T>().put(e.index(), std::move(v));
    });
    return;
  }
  base::check(alive(e), "a component is added to an entity that is not alive");
  storage<T>().put(e.index(), std::move(component));
}

template <typename T>
void EntityStore::remove(Entity e) {
  if (in_query()) {
    defer([this, e] { remove<T>(e); });
    return;
  }
  if (!alive(e)) return;
  if (auto* s = find_storage<T>()) s->erase(e.index());
}

template <typename T>
std::optional<T> EntityStore::take(Entity e) {
  base::check(!in_query(), "a component is taken out during a query");
  if (!alive(e)) return std::nullopt;
  auto* s = find_storage<T>();
  return s ? s->take(e.index()) : std::nullopt;
}

template <typename T>
T* EntityStore::get(Entity e) {
  if (!alive(e)) return nullptr;
  auto* s = find_storage<T>();
  return s ? s->get(e.index()) : nullptr;
}

template <typename T>
const T* EntityStore::get(Entity e) const {
  return const_cast<EntityStore*>(this)->get<T>(e);
}

template <typename... Qs, typename F>
void EntityStore::each(F&& f) {
  run_query<Qs...>(f);
}

template <typename... Qs, typename F>
void EntityStore::each(F&& f) const {
  static_assert((detail::TermFor<Qs>::type::read_only && ...),
                "a query of a const store takes const components only");
  // Sound: the terms hand out const access only, and the store changes only through operations
  // recorded by holders of a non-const reference, which apply_pending then carries out.
  const_cast<EntityStore*>(this)->run_query<Qs...>(f);
}

template <typename... Qs, typename F>
void EntityStore::run_query(F& f) {
  QueryScope scope(*this);
  std::tuple<typename detail::TermFor<Qs>::type...> terms;
  const bool bound = std::apply(
      [&](auto&... t) { return (t.bind(find_storage<typename std::remove_cvref_t<decltype(t)>::C>()) & ... & true); },
      terms);
  if (!bound) return;  // a required component type that no entity ever had

  using Args = decltype(std::apply([](auto&... t) { return std::tuple_cat(t.args(0)...); }, terms));
  constexpr bool with_entity = detail::InvocableWithEntity<F, Args>::value;

  // Re-reads the word count every turn: a spawn in the callback may add slots (not yet alive).
  for (std::size_t w = 0; w < alive_.size(); ++w) {
    std::uint64_t mask = alive_[w];
    std::apply([&](auto&... t) { ((mask &= t.mask(w)), ...); }, terms);
    if (mask == 0) continue;
    std::apply([&](auto&... t) { (t.load(w), ...); }, terms);
    const auto first = static_cast<std::uint32_t>(w * detail::kPageSize);
    auto visit = [&](unsigned j) {
      return std::apply(
          [&](auto&&... as) {
            if constexpr (with_entity)
              return detail::call_visitor(f, Entity(slots_[first + j].generation, first + j), as...);
            else
              return detail::call_visitor(f, as...);
          },
          std::apply([&](auto&... t) { return std::tuple_cat(t.args(j)...); }, terms));
    };
    if (mask == ~std::uint64_t{0}) {
      // A full word: a plain loop the compiler can keep tight.
      for (unsigned j = 0; j < detail::kPageSize; ++j)
        if (!visit(j)) return;
    } else {
      for (; mask != 0; mask &= mask - 1)
        if (!visit(static_cast<unsigned>(std::countr_zero(mask)))) return;
    }
  }
}

template <typename... Ts, typename F>
void visit_row(const EntityStore& store, Entity e, ComponentKinds<Ts...>, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (const Ts* c = store.get<Ts>(e)) f(I, *c);
        }(),
        ...);
  }(std::index_sequence_for<Ts...>{});
}

template <typename... Ts, typename F>
bool visit_kind(ComponentKinds<Ts...>, std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((index == I ? (f(std::type_identity<Ts>{}), true) : false) || ...);
  }(std::index_sequence_for<Ts...>{});
}

}  // namespace game::ecs

template <>
struct std::hash<game::ecs::Entity> {
  std::size_t operator()(game::ecs::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};
