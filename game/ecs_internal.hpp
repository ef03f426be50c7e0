// game/ecs_internal.hpp
// Internal to the entity store (game/ecs.hpp): the typed storage of one component type. A
// component lives at its entity's slot index in pages of 64 slots, with one presence bit per
// slot, so a query walks 64 slots per bitmask word and reaches components without indirection.
// Pages are made on first use and kept until the store goes; components never move.
// Owned by its entity store; not thread-safe.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/fatal.hpp"

namespace game::ecs::detail {

inline constexpr std::uint32_t kPageSize = 64;  // slots per page and per bitmask word

// A process-wide number per component type, given out on first use.
std::uint32_t next_component_type_id();

template <typename T>
std::uint32_t component_type_id() {
  static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "component types are plain value types");
  static const std::uint32_t id = next_component_type_id();
  return id;
}

class StorageBase {
 public:
  StorageBase() = default;
  StorageBase(const StorageBase&) = delete;
  StorageBase& operator=(const StorageBase&) = delete;
  virtual ~StorageBase() = default;

  // Destroys the component at `slot`, if there is one.
  virtual void erase(std::uint32_t slot) = 0;

  // The presence bits of slots 64·w to 64·w + 63.
  std::uint64_t word(std::size_t w) const { return w < bits_.size() ? bits_[w] : 0; }
  bool contains(std::uint32_t slot) const { return (word(slot / kPageSize) >> (slot % kPageSize) & 1) != 0; }

 protected:
  std::vector<std::uint64_t> bits_;
};

template <typename T>
class Storage final : public StorageBase {
 public:
  Storage() = default;
  ~Storage() override {
    for (std::size_t w = 0; w < bits_.size(); ++w)
      for (std::uint64_t m = bits_[w]; m != 0; m &= m - 1) std::destroy_at(page(w) + std::countr_zero(m));
  }

  // The first component of page w; only slots whose bit is set hold one.
  T* page(std::size_t w) const { return std::launder(reinterpret_cast<T*>(pages_[w]->bytes)); }

  T* get(std::uint32_t slot) { return contains(slot) ? page(slot / kPageSize) + slot % kPageSize : nullptr; }

  // Stores a component at `slot`, replacing the one there.
  template <typename U>
  T& put(std::uint32_t slot, U&& value) {
    const std::size_t w = slot / kPageSize;
    const std::uint64_t bit = std::uint64_t{1} << (slot % kPageSize);
    if (w >= bits_.size()) {
      bits_.resize(w + 1, 0);
      pages_.resize(w + 1);
    }
    if (!pages_[w]) pages_[w] = std::make_unique_for_overwrite<Page>();
    T* at = page(w) + slot % kPageSize;
    if (bits_[w] & bit) std::destroy_at(at);
    bits_[w] &= ~bit;  // stays clear should the construction below not finish
    std::construct_at(at, std::forward<U>(value));
    bits_[w] |= bit;
    return *at;
  }

  std::optional<T> take(std::uint32_t slot) {
    T* at = get(slot);
    if (!at) return std::nullopt;
    std::optional<T> out(std::move(*at));
    erase(slot);
    return out;
  }

  void erase(std::uint32_t slot) override {
    if (!contains(slot)) return;
    std::destroy_at(page(slot / kPageSize) + slot % kPageSize);
    bits_[slot / kPageSize] &= ~(std::uint64_t{1} << (slot % kPageSize));
  }

 private:
  struct Page {
    alignas(T) std::byte bytes[kPageSize * sizeof(T)];
  };
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace game::ecs::detail
