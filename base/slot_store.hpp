// base/slot_store.hpp
// Values under small indices that never change while the value stays; removed values leave
// vacant slots whose indices are handed out again, last freed first. Holds the water columns
// (a column's id is its index) and the species and moss tables. A plain value owned by one
// holder; copies keep every slot, vacant ones with their links.
// Stored form: an array with one element per slot, null for a vacant slot.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/cbor.hpp"
#include "base/fatal.hpp"

namespace base::slot_store {

template <typename T>
class SlotStore {
 public:
  using Index = std::uint64_t;

  // Puts a value into the most recently vacated slot, or appends one when none is vacant.
  Index put(T value) {
    const Index i = head_;
    if (i == slots_.size()) {
      slots_.push_back(Slot{std::move(value), 0});
      head_ = slots_.size();
    } else {
      Slot& s = slots_[i];
      head_ = s.next;
      s.value.emplace(std::move(value));
    }
    ++count_;
    return i;
  }

  // Takes the value out of an occupied slot, which becomes vacant.
  T remove(Index i) {
    check(contains(i), "removing a slot that holds no value");
    Slot& s = slots_[i];
    T value = std::move(*s.value);
    s.value.reset();
    s.next = head_;
    head_ = i;
    --count_;
    return value;
  }

  // The value at an index, or null for a vacant slot or an index beyond the slots.
  T* get(Index i) { return contains(i) ? &*slots_[i].value : nullptr; }
  const T* get(Index i) const { return contains(i) ? &*slots_[i].value : nullptr; }
  bool contains(Index i) const { return i < slots_.size() && slots_[i].value.has_value(); }

  // Slots, occupied and vacant.
  Index size() const { return slots_.size(); }
  // Occupied slots.
  Index count() const { return count_; }
  // The index the next put returns.
  Index head() const { return head_; }
  // The link of a vacant slot (the next vacant slot of the chain, or size() at its end).
  std::optional<Index> link(Index i) const {
    if (i >= slots_.size() || slots_[i].value) return std::nullopt;
    return slots_[i].next;
  }

  // Calls f(index, value) for the occupied slots in ascending index order.
  template <typename F>
  void for_each(F&& f) {
    for (Index i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(i, *slots_[i].value);
  }
  template <typename F>
  void for_each(F&& f) const {
    for (Index i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(i, *slots_[i].value);
  }

  bool operator==(const SlotStore&) const = default;

 private:
  friend struct cbor::Codec<SlotStore>;

  struct Slot {
    std::optional<T> value;  // empty when vacant
    Index next = 0;          // a vacant slot's link
    bool operator==(const Slot&) const = default;
  };

  // After reading: the count, and the chain of vacant slots from the highest down to the
  // lowest, which links to the end.
  void rebuild_chain() {
    count_ = 0;
    head_ = slots_.size();
    for (Index i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      if (s.value) {
        ++count_;
      } else {
        s.next = head_;
        head_ = i;
      }
    }
  }

  std::vector<Slot> slots_;
  Index head_ = 0;
  Index count_ = 0;
};

}  // namespace base::slot_store

namespace base::cbor {

template <typename T>
struct Codec<slot_store::SlotStore<T>> {
  using Store = slot_store::SlotStore<T>;

  static void write(Writer& w, const Store& s) {
    w.write_array_header(s.slots_.size());
    for (const auto& slot : s.slots_) {
      write_value(w, slot.value);
      if (w.failed()) return;
    }
  }

  // Element n becomes slot n: null a vacant slot, anything else (undefined too) a value.
  static bool read(Reader& r, Store& s) {
    Head h;
    if (!r.read_head(h)) return false;
    if (h.major != 4) return r.invalid_type(h, "a sequence of optional values");
    Container c;
    if (!r.open(h, c)) return false;
    s = Store{};
    if (!detail::reserve_bounded(s.slots_, c, r)) return false;
    for (;;) {
      bool more = false;
      if (!r.next(c, more)) return false;
      if (!more) break;
      // A vacant slot is one byte here but a whole slot in memory: grow_one charges it so.
      auto* slot = detail::grow_one(s.slots_, c, r);
      if (slot == nullptr || !read_value(r, slot->value)) return false;
    }
    if (!r.close(c)) return false;
    s.rebuild_chain();
    return true;
  }
};

}  // namespace base::cbor
