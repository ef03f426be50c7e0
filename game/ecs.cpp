/*
 * Holds the out-of-line parts of the entity store: slot allocation, spawning, despawning and
 * carrying out the operations that queries defer. Free slots sit in a min-heap, so allocate reuses
 * the lowest listed index first. Each slot keeps its last generation, so an old id stops matching
 * once the slot is reused. Liveness is one bit per slot in the words of alive_. Spawns and
 * despawns made while a query runs are queued through defer, and apply_pending carries them out in
 * request order.
 */
#include "game/ecs.hpp"

#include <atomic>

#include <fmt/format.h>

namespace game::ecs {

namespace detail {

std::uint32_t next_component_type_id() {
  static std::atomic<std::uint32_t> next{0};
  // Relaxed order is enough here, because only that each call returns a distinct number matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

std::string SpawnAtError::message() const {
  switch (kind) {
    case Kind::NullGeneration:
      return fmt::format("entity id {} is not valid: its generation (upper 32 bits) is 0", id.to_bits());
    case Kind::IndexTooLarge:
      return fmt::format("entity id {}: slot index {} is beyond the entity store's limit of {} slots", id.to_bits(),
                         id.index(), kMaxSlots);
    case Kind::SlotInUse:
      return fmt::format("entity id {}: slot {} is already held by the live entity {}", id.to_bits(), id.index(),
                         occupant.to_bits());
  }
  return "unknown spawn error";
}

Entity EntityStore::spawn(EntityBuilder& builder) {
  const Entity e = allocate();
  if (in_query()) {
    // Reserving the slot lets add() accept this id during the query. It also keeps allocate from
    // handing the slot out again before the queued spawn activates it.
    slots_[e.index()].reserved = true;
    defer([this, e, values = std::move(builder.values_)]() mutable {
      activate(e);
      for (auto& value : values) value->move_into(*this, e.index());
    });
    // The builder's values were moved into the queued operation; clearing it leaves it empty for
    // the next entity.
    builder.clear();
    return e;
  }
  activate(e);
  put_builder(builder, e.index());
  return e;
}

std::expected<void, SpawnAtError> EntityStore::spawn_at(Entity id, EntityBuilder& builder) {
  if (auto ok = prepare_spawn_at(id); !ok) return ok;
  activate(id);
  put_builder(builder, id.index());
  return {};
}

void EntityStore::put_builder(EntityBuilder& builder, std::uint32_t slot) {
  for (auto& value : builder.values_) value->move_into(*this, slot);
  builder.clear();
}

void EntityStore::despawn(Entity e) {
  if (in_query()) {
    // An entity spawned earlier in the same query is reserved, not alive, so its despawn is queued
    // behind the spawn and removes it once both apply.
    if (alive_or_reserved(e)) defer([this, e] { despawn_now(e); });
    return;
  }
  despawn_now(e);
}

bool EntityStore::alive(Entity e) const {
  return e.index() < slots_.size() && slots_[e.index()].generation == e.generation() && e.generation() != 0 &&
         slot_alive(e.index());
}

bool EntityStore::alive_or_reserved(Entity e) const {
  return alive(e) || (e.index() < slots_.size() && slots_[e.index()].reserved &&
                      slots_[e.index()].generation == e.generation());
}

std::optional<Entity> EntityStore::entity_at(std::uint32_t index) const {
  if (!slot_alive(index)) return std::nullopt;
  return Entity(slots_[index].generation, index);
}

Entity EntityStore::allocate() {
  std::uint32_t index = 0;
  for (;;) {
    if (free_.empty()) {
      base::check(slots_.size() < kMaxSlots, "the entity store is full");
      index = static_cast<std::uint32_t>(slots_.size());
      grow_slots(index + 1);
      break;
    }
    index = free_.top();
    free_.pop();
    Slot& slot = slots_[index];
    slot.in_free_heap = false;
    // spawn_at may have taken a listed slot since it was listed.
    if (!slot_alive(index) && !slot.reserved) break;
  }
  Slot& slot = slots_[index];
  // A fresh slot goes from generation 0 to 1, and wrapping from UINT32_MAX also lands on 1, so no
  // id handed out has generation 0.
  slot.generation = slot.generation == UINT32_MAX ? 1 : slot.generation + 1;
  return Entity(slot.generation, index);
}

void EntityStore::activate(Entity e) {
  Slot& slot = slots_[e.index()];
  // For spawn_at this adopts the given id's generation, such as one read from a save, in place of
  // the slot's own.
  slot.generation = e.generation();
  slot.reserved = false;
  alive_[e.index() / detail::kPageSize] |= std::uint64_t{1} << (e.index() % detail::kPageSize);
  ++live_count_;
}

void EntityStore::grow_slots(std::uint32_t count) {
  const auto old = static_cast<std::uint32_t>(slots_.size());
  if (count <= old) return;
  slots_.resize(count);
  alive_.resize((count + detail::kPageSize - 1) / detail::kPageSize, 0);
  // Every new slot but the last is a gap left by spawn_at; allocate() and spawn_at take the last.
  for (std::uint32_t i = old; i + 1 < count; ++i) {
    // Example: with 3 slots, spawn_at of index 6 grows the table to 7 slots and lists 3, 4 and 5
    // as free.
    slots_[i].in_free_heap = true;
    free_.push(i);
  }
}

std::expected<void, SpawnAtError> EntityStore::prepare_spawn_at(Entity id) {
  base::check(!in_query(), "an entity is spawned at a given id during a query");
  if (id.generation() == 0) return std::unexpected(SpawnAtError{SpawnAtError::Kind::NullGeneration, id, {}});
  if (id.index() >= kMaxSlots) return std::unexpected(SpawnAtError{SpawnAtError::Kind::IndexTooLarge, id, {}});
  if (auto occupant = entity_at(id.index()))
    return std::unexpected(SpawnAtError{SpawnAtError::Kind::SlotInUse, id, *occupant});
  grow_slots(id.index() + 1);
  return {};
}

void EntityStore::despawn_now(Entity e) {
  if (!alive(e)) return;
  for (auto& storage : storages_)
    if (storage) storage->erase(e.index());
  alive_[e.index() / detail::kPageSize] &= ~(std::uint64_t{1} << (e.index() % detail::kPageSize));
  --live_count_;
  Slot& slot = slots_[e.index()];
  // A slot that spawn_at took while it was still listed stays in the heap; the flag keeps it from
  // being pushed a second time.
  if (!slot.in_free_heap) {
    slot.in_free_heap = true;
    free_.push(e.index());
  }
}

void EntityStore::apply_pending() {
  // Operations apply one by one with no query running, so each takes effect at once; none of
  // them records further operations.
  std::vector<std::move_only_function<void()>> ops;
  ops.swap(pending_);
  for (auto& op : ops) op();
}

}  // namespace game::ecs
