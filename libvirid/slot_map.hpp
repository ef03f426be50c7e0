// libvirid/slot_map.hpp
// The two maps a forest is made of: a slot map that issues versioned keys (a key goes stale for
// good when its value is removed, even after its slot is reused) and a secondary map that keeps
// values under keys issued elsewhere. Both are arrays of slots indexed by the key's slot index,
// with slot 0 a vacant sentinel; both only grow. Stored as the array of their slots, each the
// map {"value": the value or null, "version": the slot's version}.
// Plain values owned by a species record, changed only on the plant worker's thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/cbor.hpp"
#include "base/cbor_checked.hpp"
#include "base/fatal.hpp"
#include "base/reflect.hpp"

namespace libvirid::forest {

// The slot index of the null key, which is never live.
inline constexpr std::uint32_t kNullIdx = 0xffffffff;

// A key of the slot map of one kind of organ. `Tag::name` names the kind in messages. Live
// versions are odd; the default key is the null key (slot index 4294967295, version 1).
template <typename Tag>
struct Key {
  using tag = Tag;
  std::uint32_t idx = kNullIdx;
  std::uint32_t version = 1;

  static constexpr Key null() { return Key{}; }
  constexpr bool is_null() const { return idx == kNullIdx; }
  auto operator<=>(const Key&) const = default;
};

// "{idx 5, version 3}", for messages.
template <typename Tag>
std::string to_string(Key<Tag> k) {
  return "{idx " + std::to_string(k.idx) + ", version " + std::to_string(k.version) + "}";
}

// The stored form of every key: the map {"idx", "version"}.
struct StoredKey {
  std::uint32_t idx = 0;
  std::uint32_t version = 0;

  static constexpr std::string_view record_name = "Key";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("idx", &StoredKey::idx), field("version", &StoredKey::version)};
  }
};

// One slot of either map. `next_free` links a vacant slot of a slot map to the next vacant one
// and is not stored. A slot read with an odd version must hold a value, one with an even
// version must not.
template <typename V>
struct Slot {
  std::optional<V> value;
  std::uint32_t version = 0;
  std::uint32_t next_free = 0;

  static constexpr std::string_view record_name = "Slot";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("value", &Slot::value), field("version", &Slot::version)};
  }
  std::optional<std::string> check_stored() const {
    if (((version & 1) != 0) != value.has_value()) return "inconsistent occupation in Slot";
    return std::nullopt;
  }
  bool operator==(const Slot&) const = default;
};

// Values under keys it issues. Inserting reuses the most recently vacated slot (its version goes
// up by one and becomes odd) before it appends a slot with version 1.
template <typename K, typename V>
class SlotMap {
 public:
  // At most this many values are live at once.
  static constexpr std::uint32_t kMaxLive = 0xfffffffe;

  SlotMap() : slots_(1) {}

  K insert(V value) {
    base::check(live_ < kMaxLive, "slot map: too many live values");
    std::uint32_t idx = free_head_;
    if (idx < slots_.size()) {
      Slot<V>& s = slots_[idx];
      free_head_ = s.next_free;
      s.version += 1;
      s.value.emplace(std::move(value));
    } else {
      slots_.push_back(Slot<V>{std::move(value), 1, 0});
      idx = static_cast<std::uint32_t>(slots_.size() - 1);
      free_head_ = static_cast<std::uint32_t>(slots_.size());
    }
    ++live_;
    return K{idx, slots_[idx].version};
  }

  bool contains(K k) const {
    return k.idx < slots_.size() && slots_[k.idx].version == k.version && slots_[k.idx].value.has_value();
  }
  V* get(K k) { return contains(k) ? &*slots_[k.idx].value : nullptr; }
  const V* get(K k) const { return contains(k) ? &*slots_[k.idx].value : nullptr; }
  // The value of a live key; a stale key is a broken invariant of the caller and fatal.
  V& at(K k) {
    if (!contains(k)) stale(k);
    return *slots_[k.idx].value;
  }
  const V& at(K k) const {
    if (!contains(k)) stale(k);
    return *slots_[k.idx].value;
  }

  // Takes the value of a live key out; its slot becomes the head of the free list.
  std::optional<V> remove(K k) {
    if (!contains(k)) return std::nullopt;
    Slot<V>& s = slots_[k.idx];
    std::optional<V> out = std::move(s.value);
    s.value.reset();
    s.version += 1;
    s.next_free = free_head_;
    free_head_ = k.idx;
    --live_;
    return out;
  }

  // Live values.
  std::uint32_t size() const { return live_; }
  // Slots, the sentinel and vacant ones included.
  std::size_t slot_count() const { return slots_.size(); }
  // The slot the next insert takes (slot_count() when it appends).
  std::uint32_t free_head() const { return free_head_; }
  // The key of the live value in slot `idx`, if any.
  std::optional<K> key_at(std::size_t idx) const {
    if (idx >= slots_.size() || !slots_[idx].value) return std::nullopt;
    return K{static_cast<std::uint32_t>(idx), slots_[idx].version};
  }

  // Calls f(key, value) for every live value in ascending slot order.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 1; i < slots_.size(); ++i)
      if (slots_[i].value) f(K{static_cast<std::uint32_t>(i), slots_[i].version}, *slots_[i].value);
  }
  template <typename F>
  void for_each(F&& f) {
    for (std::size_t i = 1; i < slots_.size(); ++i)
      if (slots_[i].value) f(K{static_cast<std::uint32_t>(i), slots_[i].version}, *slots_[i].value);
  }

  bool operator==(const SlotMap&) const = default;

 private:
  friend struct base::cbor::Codec<SlotMap>;

  [[noreturn]] static void stale(K k) {
    base::fatal(std::string("invalid ") + std::string(K::tag::name) + " key " + to_string(k));
  }

  std::vector<Slot<V>> slots_;
  std::uint32_t free_head_ = 1;
  std::uint32_t live_ = 0;
};

// Values under keys issued by a slot map. A vacant slot has version 0; a lookup succeeds only
// when the slot's version equals the key's.
template <typename K, typename V>
class SecondaryMap {
 public:
  SecondaryMap() : slots_(1) {}

  // Stores `value` under `k`, growing the array with vacant slots up to the key's slot.
  void insert(K k, V value) {
    base::check(!k.is_null(), "secondary map: inserting under the null key");
    if (k.idx >= slots_.size()) slots_.resize(std::size_t{k.idx} + 1);
    Slot<V>& s = slots_[k.idx];
    if (!s.value) ++count_;
    s.value.emplace(std::move(value));
    s.version = k.version;
  }

  bool contains(K k) const {
    return k.idx < slots_.size() && slots_[k.idx].value.has_value() && slots_[k.idx].version == k.version;
  }
  V* get(K k) { return contains(k) ? &*slots_[k.idx].value : nullptr; }
  const V* get(K k) const { return contains(k) ? &*slots_[k.idx].value : nullptr; }
  // The value under a key that has one; anything else is a broken invariant and fatal.
  V& at(K k) {
    if (!contains(k)) missing(k);
    return *slots_[k.idx].value;
  }
  const V& at(K k) const {
    if (!contains(k)) missing(k);
    return *slots_[k.idx].value;
  }

  std::optional<V> remove(K k) {
    if (!contains(k)) return std::nullopt;
    Slot<V>& s = slots_[k.idx];
    std::optional<V> out = std::move(s.value);
    s.value.reset();
    s.version = 0;
    --count_;
    return out;
  }

  // Occupied slots.
  std::uint32_t size() const { return count_; }
  std::size_t slot_count() const { return slots_.size(); }
  // The key of the value in slot `idx`, if any.
  std::optional<K> key_at(std::size_t idx) const {
    if (idx >= slots_.size() || !slots_[idx].value) return std::nullopt;
    return K{static_cast<std::uint32_t>(idx), slots_[idx].version};
  }

  bool operator==(const SecondaryMap&) const = default;

 private:
  friend struct base::cbor::Codec<SecondaryMap>;

  [[noreturn]] static void missing(K k) {
    base::fatal(std::string("no value under the ") + std::string(K::tag::name) + " key " + to_string(k));
  }

  std::vector<Slot<V>> slots_;
  std::uint32_t count_ = 0;
};

}  // namespace libvirid::forest

namespace base::cbor {

// A key reads with its version made odd; slot index 4294967295 reads as the null key.
template <typename Tag>
struct Codec<libvirid::forest::Key<Tag>> {
  using K = libvirid::forest::Key<Tag>;
  static void write(Writer& w, const K& k) { write_value(w, libvirid::forest::StoredKey{k.idx, k.version}); }
  static bool read(Reader& r, K& k) {
    libvirid::forest::StoredKey s;
    if (!Codec<libvirid::forest::StoredKey>::read(r, s)) return false;
    k = s.idx == libvirid::forest::kNullIdx ? K::null() : K{s.idx, s.version | 1u};
    return true;
  }
};

namespace detail {

// The slot rules shared by both maps: fewer than `limit` slots, and slot 0 vacant.
template <typename V>
bool read_slots(Reader& r, std::vector<libvirid::forest::Slot<V>>& slots, std::uint64_t limit) {
  if (!read_value(r, slots)) return false;
  if (slots.size() >= limit) return r.fail(ErrorKind::Custom, "too many slots");
  if (slots.empty() || slots[0].value) return r.fail(ErrorKind::Custom, "first slot not empty");
  slots[0].version = 0;
  return true;
}

}  // namespace detail

// The free list is rebuilt from the vacant slots: the highest is reused first, then the next
// lower one, and once none is left slots are appended.
template <typename K, typename V>
struct Codec<libvirid::forest::SlotMap<K, V>> {
  using Map = libvirid::forest::SlotMap<K, V>;
  static void write(Writer& w, const Map& m) { write_value(w, m.slots_); }
  static bool read(Reader& r, Map& m) {
    if (!detail::read_slots(r, m.slots_, 0xffffffffu)) return false;
    m.free_head_ = static_cast<std::uint32_t>(m.slots_.size());
    m.live_ = 0;
    for (std::size_t i = 1; i < m.slots_.size(); ++i) {
      auto& s = m.slots_[i];
      if (s.value) {
        ++m.live_;
      } else {
        s.next_free = m.free_head_;
        m.free_head_ = static_cast<std::uint32_t>(i);
      }
    }
    return true;
  }
};

template <typename K, typename V>
struct Codec<libvirid::forest::SecondaryMap<K, V>> {
  using Map = libvirid::forest::SecondaryMap<K, V>;
  static void write(Writer& w, const Map& m) { write_value(w, m.slots_); }
  static bool read(Reader& r, Map& m) {
    if (!detail::read_slots(r, m.slots_, 0xfffffffeu)) return false;
    m.count_ = 0;
    for (auto& s : m.slots_) {
      if (s.value)
        ++m.count_;
      else
        s.version = 0;
    }
    return true;
  }
};

}  // namespace base::cbor
