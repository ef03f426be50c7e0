// app/render/slot_table.hpp
// A growable table of slots addressed by index, each vacant or holding one value. Vacant slots
// form a free list, so an insertion reuses the most recently vacated slot before the table
// grows, and a value's index stays its name for as long as it lives. A plain single-threaded
// value owned by its user.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace app::render {

template <typename T>
class SlotTable {
 public:
  // Stores `value` in the most recently vacated slot, else in a new one; returns its index.
  std::size_t insert(T value) {
    ++occupied_;
    if (free_head_ == kNone) {
      slots_.emplace_back(std::in_place_index<0>, std::move(value));
      return slots_.size() - 1;
    }
    const std::size_t index = free_head_;
    free_head_ = std::get<1>(slots_[index]).next;
    slots_[index].template emplace<0>(std::move(value));
    return index;
  }

  // Takes the value out of slot `index` and vacates the slot; none when it holds no value.
  std::optional<T> remove(std::size_t index) {
    if (!get(index)) return std::nullopt;
    std::optional<T> value(std::move(std::get<0>(slots_[index])));
    slots_[index].template emplace<1>(Vacant{free_head_});
    free_head_ = index;
    --occupied_;
    return value;
  }

  // The value in slot `index`, or null when the slot is vacant or does not exist.
  T* get(std::size_t index) { return index < slots_.size() ? std::get_if<0>(&slots_[index]) : nullptr; }
  const T* get(std::size_t index) const {
    return index < slots_.size() ? std::get_if<0>(&slots_[index]) : nullptr;
  }

  // The number of slots holding a value.
  std::size_t size() const { return occupied_; }

  // Calls `f(index, value)` for every value, in index order.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (const T* value = std::get_if<0>(&slots_[i])) f(i, *value);
  }

  // Removes every value and every slot; the storage is kept.
  void clear() {
    slots_.clear();
    free_head_ = kNone;
    occupied_ = 0;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  struct Vacant {
    std::size_t next;  // the next vacant slot, or kNone
  };
  std::vector<std::variant<T, Vacant>> slots_;
  std::size_t free_head_ = kNone;
  std::size_t occupied_ = 0;
};

}  // namespace app::render
