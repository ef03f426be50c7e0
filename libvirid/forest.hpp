// libvirid/forest.hpp
// The tree container of a species' stems, roots and rhizome nodes: many trees of one organ kind,
// the links (parent, first child, next sibling) in a slot map that issues the keys, the node
// values in a secondary map under the same keys. Keys are stable handles stored in other
// records and in saves; they go stale for good when their node is removed. Walks keep their own
// queue or stack, so tree depth is bounded by memory, not by the call stack.
// Part of a species record: changed only on the plant worker's thread; readers on other threads
// (the light passes) only while nobody writes.
#pragma once

#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/cbor_checked.hpp"
#include "base/fatal.hpp"
#include "base/reflect.hpp"
#include "libvirid/plant/rhizome.hpp"
#include "libvirid/slot_map.hpp"

namespace libvirid::forest {

using plant::rhizome::RhizomeIndex;

// What a node hangs on: alternative 0 ("Parent") a node of the same forest, alternative 1
// ("Rhizome") a rhizome node, which makes the node a root of its forest (in the rhizome forest
// itself the roots carry the null key). Use the helpers below rather than std::get.
template <typename K>
using Parent = std::variant<K, RhizomeIndex>;

template <typename K>
Parent<K> on_node(K parent) {
  return Parent<K>(std::in_place_index<0>, parent);
}
template <typename K>
Parent<K> on_rhizome(RhizomeIndex rhizome) {
  return Parent<K>(std::in_place_index<1>, rhizome);
}
// The parent node's key, or null for a root.
template <typename K>
const K* parent_node(const Parent<K>& p) {
  return p.index() == 0 ? &std::get<0>(p) : nullptr;
}
// The rhizome key of a root, or null for a node that hangs on another node.
template <typename K>
const RhizomeIndex* parent_rhizome(const Parent<K>& p) {
  return p.index() == 1 ? &std::get<1>(p) : nullptr;
}

// The links of one node.
template <typename K>
struct Relatives {
  Parent<K> parent;
  std::optional<K> first_child;   // first of the node's children, in insertion order
  std::optional<K> next_sibling;  // next child of the same parent

  static constexpr std::string_view record_name = "Relatives";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("parent", &Relatives::parent), field("first_child", &Relatives::first_child),
                      field("next_sibling", &Relatives::next_sibling)};
  }
  bool operator==(const Relatives&) const = default;
};

template <typename K, typename V>
class Forest;

// The children of a live node in list order, followed lazily; a stale link met on the way is
// fatal.
template <typename K>
class ChildRange {
 public:
  class iterator {
   public:
    using value_type = K;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const SlotMap<K, Relatives<K>>* map, std::optional<K> at) : map_(map), at_(at) {}
    K operator*() const { return *at_; }
    iterator& operator++() {
      at_ = map_->at(*at_).next_sibling;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const SlotMap<K, Relatives<K>>* map_ = nullptr;
    std::optional<K> at_;
  };

  ChildRange(const SlotMap<K, Relatives<K>>& map, std::optional<K> first) : map_(&map), first_(first) {}
  iterator begin() const { return {map_, first_}; }
  iterator end() const { return {map_, std::nullopt}; }

 private:
  const SlotMap<K, Relatives<K>>* map_;
  std::optional<K> first_;
};

// A breadth-first walk. It holds only its queue and borrows the forest during each call, so the
// caller may change the forest between calls.
template <typename K>
class Bfs {
 public:
  explicit Bfs(K start) : queue_{start} {}
  explicit Bfs(const std::vector<K>& starts) : queue_(starts.begin(), starts.end()) {}

  // The next key, whose children are already queued, or none when the walk is over. The popped
  // key must be live.
  template <typename V>
  std::optional<K> next(const Forest<K, V>& forest) {
    if (queue_.empty()) return std::nullopt;
    const K k = queue_.front();
    queue_.pop_front();
    for (K c : forest.children(k)) queue_.push_back(c);
    return k;
  }

 private:
  std::deque<K> queue_;
};

template <typename K, typename V>
class Forest {
 public:
  using key_type = K;
  using value_type = V;

  SlotMap<K, Relatives<K>> relatives;  // the links; a node exists exactly while its key is live here
  SecondaryMap<K, V> data;             // the node values under the same keys

  static constexpr std::string_view record_name = "Forest";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("relatives", &Forest::relatives), field("data", &Forest::data)};
  }

  // An empty forest: both maps hold only their sentinel slot.
  Forest() = default;

  // Adds a node under `parent` and returns its key. A node under another node is appended at
  // the end of that node's child list; a node on a rhizome is a new root. A stale parent is fatal.
  K insert(Parent<K> parent, V value) {
    const K* p = parent_node(parent);
    if (p != nullptr) (void)relatives.at(*p);
    const K k = relatives.insert(Relatives<K>{parent, std::nullopt, std::nullopt});
    if (p != nullptr) {
      Relatives<K>& pr = relatives.at(*p);
      if (!pr.first_child) {
        pr.first_child = k;
      } else {
        K last = *pr.first_child;
        while (const std::optional<K> n = relatives.at(last).next_sibling) last = *n;
        relatives.at(last).next_sibling = k;
      }
    }
    data.insert(k, std::move(value));
    return k;
  }

  bool contains(K k) const { return relatives.contains(k); }
  // The value of a node; a key without one is fatal.
  V& operator[](K k) { return data.at(k); }
  const V& operator[](K k) const { return data.at(k); }
  // The value of a node, or null.
  V* get(K k) { return data.get(k); }
  const V* get(K k) const { return data.get(k); }
  // The links of a live node (fatal when stale).
  const Relatives<K>& relatives_of(K k) const { return relatives.at(k); }
  // Live nodes.
  std::uint32_t size() const { return relatives.size(); }

  // The children of a live node, in list order.
  ChildRange<K> children(K k) const { return {relatives, relatives.at(k).first_child}; }

  // The roots (nodes on a rhizome), in slot order.
  std::vector<K> roots() const {
    std::vector<K> out;
    relatives.for_each([&](K k, const Relatives<K>& r) {
      if (r.parent.index() == 1) out.push_back(k);
    });
    return out;
  }

  // Calls f(key, value) for every node in slot order; a live node without a value is fatal.
  template <typename F>
  void for_each(F&& f) {
    relatives.for_each([&](K k, const Relatives<K>&) { f(k, data.at(k)); });
  }
  template <typename F>
  void for_each(F&& f) const {
    relatives.for_each([&](K k, const Relatives<K>&) { f(k, data.at(k)); });
  }

  // Every live key once, depth first: read from the back, every node comes after all its
  // descendants, siblings in list order, and the trees in the slot order of their roots.
  std::deque<K> dfs_post_order() const {
    std::deque<K> out;
    std::vector<K> stack;
    relatives.for_each([&](K k, const Relatives<K>& r) {
      if (r.parent.index() == 1) stack.push_back(k);
    });
    while (!stack.empty()) {
      const K t = stack.back();
      stack.pop_back();
      out.push_back(t);
      for (K c : children(t)) stack.push_back(c);
    }
    return out;
  }

  // The values of a node and of its parent, both writable, or none for a root or when either
  // value is missing. The key must be live.
  std::optional<std::pair<V&, V&>> get_mut_parent(K k) {
    const K* p = parent_node(relatives.at(k).parent);
    if (p == nullptr) return std::nullopt;
    V* node = data.get(k);
    V* parent = data.get(*p);
    if (node == nullptr || parent == nullptr) return std::nullopt;
    return std::pair<V&, V&>(*node, *parent);
  }

  // Removes a live node and its whole subtree, breadth first, parents before children, so the
  // next insert takes the slot of the last node removed. Nothing outside the forest is touched.
  void remove_recursive(K k) {
    const Relatives<K>& r = relatives.at(k);
    if (const K* p = parent_node(r.parent)) unlink(k, *p, r.next_sibling);
    Bfs<K> walk(k);
    while (const std::optional<K> n = walk.next(*this)) {
      relatives.remove(*n);
      data.remove(*n);
    }
  }

  // Removes one live node; each of its children becomes a root on the null rhizome key, keeping
  // its own subtree.
  void remove(K k) {
    const Relatives<K> r = relatives.at(k);
    if (const K* p = parent_node(r.parent)) unlink(k, *p, r.next_sibling);
    std::optional<K> c = r.first_child;
    while (c) {
      Relatives<K>& cr = relatives.at(*c);
      const std::optional<K> next = cr.next_sibling;
      cr.parent = on_rhizome<K>(RhizomeIndex::null());
      cr.next_sibling.reset();
      c = next;
    }
    relatives.remove(k);
    data.remove(k);
  }

  // Why a forest read from a save cannot be used, or none: every live node has a value and
  // every value a live node; links name live nodes; every node that hangs on another is listed
  // exactly once, in that node's child list; roots are in no list; and every node belongs to a
  // tree (no loops), so every walk ends.
  std::optional<std::string> check_stored() const;

  bool operator==(const Forest&) const = default;

 private:
  // Takes `k` out of the child list of `p`, linking its predecessor to `next`.
  void unlink(K k, K p, std::optional<K> next) {
    Relatives<K>& pr = relatives.at(p);
    if (!pr.first_child) base::fatal("forest: a node's parent has no children");
    K at = *pr.first_child;
    for (;;) {
      Relatives<K>& ar = relatives.at(at);
      if (ar.next_sibling == k) {
        ar.next_sibling = next;
        continue;
      }
      if (!ar.next_sibling) break;
      at = *ar.next_sibling;
    }
    if (pr.first_child == k) pr.first_child = next;
  }
};

template <typename K, typename V>
std::optional<std::string> Forest<K, V>::check_stored() const {
  const std::string kind = std::string(K::tag::name) + " forest: ";
  const auto node = [](K k) { return "node " + to_string(k); };
  std::optional<std::string> fault;
  const auto fail = [&](std::string message) {
    if (!fault) fault = kind + message;
  };

  for (std::size_t i = 1; i < data.slot_count() && !fault; ++i)
    if (const std::optional<K> k = data.key_at(i); k && !relatives.contains(*k))
      fail("a value is stored under " + to_string(*k) + ", which names no node");
  relatives.for_each([&](K k, const Relatives<K>& r) {
    if (fault) return;
    if (!data.contains(k)) return fail(node(k) + " has no value");
    if (const K* p = parent_node(r.parent); p && *p == k) return fail(node(k) + " hangs on itself");
    if (const K* p = parent_node(r.parent); p && !relatives.contains(*p))
      return fail(node(k) + " hangs on " + to_string(*p) + ", which is not a live node");
    if (r.first_child && !relatives.contains(*r.first_child))
      return fail(node(k) + " has the first child " + to_string(*r.first_child) + ", which is not a live node");
    if (r.next_sibling && !relatives.contains(*r.next_sibling))
      return fail(node(k) + " has the next sibling " + to_string(*r.next_sibling) + ", which is not a live node");
    if (r.next_sibling && r.parent.index() == 1) return fail(node(k) + " is a root with a next sibling");
  });
  if (fault) return fault;

  // Each child list holds only children of its owner, each node at most once in all lists.
  std::vector<bool> listed(relatives.slot_count(), false);
  relatives.for_each([&](K p, const Relatives<K>& r) {
    for (std::optional<K> c = r.first_child; c && !fault; c = relatives.at(*c).next_sibling) {
      if (listed[c->idx]) return fail(node(*c) + " is listed twice in child lists");
      listed[c->idx] = true;
      const K* cp = parent_node(relatives.at(*c).parent);
      if (cp == nullptr || *cp != p) return fail(node(*c) + " is in the child list of " + to_string(p) + " but does not hang on it");
    }
  });
  if (fault) return fault;
  relatives.for_each([&](K k, const Relatives<K>& r) {
    if (r.parent.index() == 0 && !listed[k.idx]) fail(node(k) + " is missing from its parent's child list");
  });
  if (fault) return fault;

  // With every node in its parent's list, nodes that no walk from the roots reaches hang on
  // each other in a loop.
  Bfs<K> walk(roots());
  std::uint32_t reached = 0;
  while (walk.next(*this)) ++reached;
  if (reached != size()) fail("nodes hang on each other in a loop");
  return fault;
}

}  // namespace libvirid::forest

template <typename Tag>
struct base::reflect::VariantTraits<std::variant<libvirid::forest::Key<Tag>, libvirid::plant::rhizome::RhizomeIndex>> {
  static constexpr std::array<std::string_view, 2> names{"Parent", "Rhizome"};
};
