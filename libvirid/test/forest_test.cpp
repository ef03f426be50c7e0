/*
 * Tests the generational forest that stores a species' stems, roots and rhizome nodes. Each key is
 * a slot index with a version, slot 0 is a vacant sentinel, and each node keeps its parent, its
 * first child and its next sibling. A parent is either another node or a rhizome key, and a root
 * hangs on a rhizome key. The tests cover insertion, the post-order and breadth-first walks,
 * removal with slot reuse at later versions, and fatal use of stale keys. The stored-form tests
 * round-trip the CBOR form and check that reading refuses slots or links that break the slot rules
 * or the trees.
 */
#include "libvirid/forest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "libvirid/plant/root.hpp"
#include "libvirid/plant/stem.hpp"
#include "base/test/stored_bytes.hpp"

namespace {

using libvirid::forest::Forest;
using libvirid::forest::on_node;
using libvirid::forest::on_rhizome;
using libvirid::forest::parent_node;
using libvirid::forest::parent_rhizome;
using libvirid::forest::Relatives;
using libvirid::forest::Slot;
using libvirid::plant::rhizome::RhizomeIndex;
using libvirid::plant::stem::StemIndex;
using namespace stored_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using K = StemIndex;
using Tree = Forest<K, int>;

// Gathers the children through `children()` into a vector so that whole child lists can be
// compared with one `EXPECT_EQ`.
std::vector<K> kids(const Tree& f, K k) {
  std::vector<K> out;
  for (K c : f.children(k)) out.push_back(c);
  return out;
}

// The values of the keys, read from the back of the queue: the order a step processes them.
std::vector<int> from_back(const Tree& f, const std::deque<K>& q) {
  // Walks the deque in reverse and maps each key to its value, so the expectations are written in
  // the order a step pops keys off the back.
  std::vector<int> out;
  for (auto it = q.rbegin(); it != q.rend(); ++it) out.push_back(f[*it]);
  return out;
}

// A root hangs on a rhizome key, which defaults to the null rhizome, and a child hangs on a node;
// both return the key `insert` hands out.
K root(Tree& f, int value, RhizomeIndex on = RhizomeIndex::null()) { return f.insert(on_rhizome<K>(on), value); }
K child(Tree& f, K parent, int value) { return f.insert(on_node(parent), value); }

// Slot 0 is the sentinel, so the first insert lands in slot 1 at version 1 and the fourth lands in
// slot 4. Each new child is appended at the end of the sibling chain, not pushed in front of it.
TEST(Forest, AppendsChildrenInInsertionOrder) {
  Tree f;
  const K p = root(f, 0);
  const K a = child(f, p, 1);
  const K b = child(f, p, 2);
  const K c = child(f, p, 3);
  EXPECT_EQ(f.relatives_of(p).first_child, a);
  EXPECT_EQ(f.relatives_of(a).next_sibling, b);
  EXPECT_EQ(f.relatives_of(b).next_sibling, c);
  EXPECT_EQ(f.relatives_of(c).next_sibling, std::nullopt);
  EXPECT_EQ(*parent_node(f.relatives_of(b).parent), p);
  // `children()` follows `first_child` and then the `next_sibling` links, so it gives the same
  // insertion order.
  EXPECT_EQ(kids(f, p), (std::vector<K>{a, b, c}));
  EXPECT_EQ(p, (K{1, 1}));
  EXPECT_EQ(c, (K{4, 1}));
}

// An empty forest yields an empty queue. Read from the back, each subtree comes out children
// first: a's children 111 and 112 in insertion order, then 11. The two trees come in slot order,
// the tree at slot 1 before the one at slot 5.
TEST(Forest, PostOrderFromTheBackVisitsChildrenFirstAndTreesInSlotOrder) {
  EXPECT_TRUE(Tree{}.dfs_post_order().empty());

  Tree f;
  const K r1 = root(f, 10);           // slot 1
  const K a = child(f, r1, 11);       // slot 2
  const K b = child(f, r1, 12);       // slot 3
  child(f, a, 111);                   // slot 4
  const K r5 = root(f, 20);           // slot 5
  child(f, r5, 21);
  child(f, a, 112);
  child(f, b, 121);
  // Slots 1 to 4 are already taken by r1, a, b and 111, so the second root lands in slot 5.
  EXPECT_EQ(r5.idx, 5u);
  EXPECT_THAT(from_back(f, f.dfs_post_order()), ElementsAre(111, 112, 11, 121, 12, 10, 21, 20));
}

// The walk starts from both roots and goes level by level across trees: 1 and 3, then 2 and 5,
// then 4. `next` takes the forest on each call and returns nullopt once the queue is empty.
TEST(Forest, WalksBreadthFirst) {
  Tree f;
  const K r1 = root(f, 1);
  const K a = child(f, r1, 2);
  child(f, a, 4);
  const K r2 = root(f, 3);
  child(f, r2, 5);
  libvirid::forest::Bfs<K> all(f.roots());
  std::vector<int> seen;
  while (auto k = all.next(f)) seen.push_back(f[*k]);
  EXPECT_THAT(seen, ElementsAre(1, 3, 2, 5, 4));

  // A walk started at a single childless node yields that node once and then ends.
  const K leaf = child(f, a, 6);
  libvirid::forest::Bfs<K> one(leaf);
  EXPECT_EQ(one.next(f), leaf);
  EXPECT_EQ(one.next(f), std::nullopt);
}

// Each case removes one of the three children. Removing the first child moves the parent's
// `first_child`; removing the middle or last child relinks the previous sibling's `next_sibling`.
TEST(Forest, RemovingAChildRelinksItsSiblings) {
  struct Case {
    const char* what;
    int removed;  // which of the children a, b, c (0, 1, 2)
    std::vector<int> left;
  };
  for (const Case& c : {Case{"first", 0, {2, 3}}, Case{"middle", 1, {1, 3}}, Case{"last", 2, {1, 2}}}) {
    Tree f;
    const K p = root(f, 0);
    const K ks[] = {child(f, p, 1), child(f, p, 2), child(f, p, 3)};
    child(f, ks[c.removed], 9);  // a grandchild goes with it
    // The grandchild goes too, so the parent and two children remain. The matching `data` size
    // shows that values are freed along with links.
    f.remove_recursive(ks[c.removed]);
    std::vector<int> left;
    for (K k : kids(f, p)) left.push_back(f[k]);
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(f.size(), 3u) << c.what;
    EXPECT_EQ(f.data.size(), 3u) << c.what;
  }

  // Removing a parent's only child clears the parent's `first_child`.
  Tree only;
  const K p = root(only, 0);
  only.remove_recursive(child(only, p, 1));
  EXPECT_EQ(only.relatives_of(p).first_child, std::nullopt);
}

// A live slot has an odd version. Removal moves the slot to the next even version, and reuse moves
// it on again, so a slot at version 1 comes back at version 3. Freed slots are reused
// last-freed-first, before anything is appended.
TEST(Forest, RemovingATreeFreesItsSlotsLastRemovedFirst) {
  Tree f;
  const K r = root(f, 0);              // slot 1
  const K a = child(f, r, 1);          // slot 2
  const K b = child(f, r, 2);          // slot 3
  const K aa = child(f, a, 3);         // slot 4
  const K other = root(f, 4);          // slot 5
  child(f, other, 5);                  // slot 6
  f.remove_recursive(r);
  for (K k : {r, a, b, aa}) EXPECT_FALSE(f.contains(k));
  EXPECT_EQ(f.size(), 2u);
  // Only the untouched second tree is left, read children first: 5, then 4.
  EXPECT_EQ(from_back(f, f.dfs_post_order()), (std::vector<int>{5, 4}));
  // Removed breadth first (r, a, b, aa): aa's slot comes back first, two versions on.
  EXPECT_EQ(root(f, 7), (K{4, 3}));
  EXPECT_EQ(root(f, 8), (K{3, 3}));
  EXPECT_EQ(root(f, 9), (K{2, 3}));
  EXPECT_EQ(root(f, 10), (K{1, 3}));
  // Slots 1 to 4 are back in use and 5 and 6 hold the other tree, so the fifth insert appends slot
  // 7.
  EXPECT_EQ(root(f, 11), (K{7, 1}));
  // Slot 4 is live again, but only at version 3, so the old key at version 1 still names nothing.
  EXPECT_FALSE(f.contains(aa));
}

// `remove` takes out one node only. Its children become roots on the null rhizome with their
// sibling links cleared, and they keep their own subtrees. The node's former siblings stay under
// its parent.
TEST(Forest, RemovingOneNodeMakesItsChildrenRoots) {
  Tree f;
  const RhizomeIndex on{3, 1};
  const K r = root(f, 0, on);
  const K m = child(f, r, 1);
  const K sibling = child(f, r, 2);
  const K a = child(f, m, 3);
  const K b = child(f, m, 4);
  const K grandchild = child(f, a, 5);
  f.remove(m);
  EXPECT_FALSE(f.contains(m));
  EXPECT_EQ(kids(f, r), (std::vector<K>{sibling}));
  for (K k : {a, b}) {
    EXPECT_EQ(*parent_rhizome(f.relatives_of(k).parent), RhizomeIndex::null());
    EXPECT_EQ(f.relatives_of(k).next_sibling, std::nullopt);
  }
  EXPECT_EQ(kids(f, a), (std::vector<K>{grandchild}));
  // `roots()` lists roots by slot: r is in slot 1, a in slot 4, b in slot 5.
  EXPECT_EQ(f.roots(), (std::vector<K>{r, a, b}));
  EXPECT_EQ(*parent_rhizome(f.relatives_of(r).parent), on);
}

// A root has no parent node, so `get_mut_parent` gives nullopt. For a child it gives mutable
// access to the child (first) and its parent (second), and writes through both land in the forest.
TEST(Forest, GivesANodeWithItsParent) {
  Tree f;
  const K r = root(f, 1);
  const K c = child(f, r, 2);
  EXPECT_EQ(f.get_mut_parent(r), std::nullopt);
  auto both = f.get_mut_parent(c);
  ASSERT_TRUE(both);
  both->first += 10;
  both->second += 20;
  EXPECT_EQ(f[c], 12);
  EXPECT_EQ(f[r], 21);
}

// Once c is removed its slot is at an even version, so every use of the old key exits with code
// 101. The message names the key kind from the key type, here a stem key.
TEST(ForestDeathTest, StaleKeysAreFatal) {
  Tree f;
  const K r = root(f, 1);
  const K c = child(f, r, 2);
  f.remove_recursive(c);
  EXPECT_EXIT(f.remove_recursive(c), testing::ExitedWithCode(101), "invalid stem key \\{idx 2, version 1\\}");
  EXPECT_EXIT(f.insert(on_node(c), 3), testing::ExitedWithCode(101), "invalid stem key");
  EXPECT_EXIT((void)f.get_mut_parent(c), testing::ExitedWithCode(101), "invalid stem key");
  EXPECT_EXIT((void)f[c], testing::ExitedWithCode(101), "no value under the stem key");
}

// ---- stored form ----

using RootForest = Forest<libvirid::plant::root::RootIndex, libvirid::plant::root::Root>;

// An empty forest still writes its sentinel slot, vacant at version 0, in both the link map and
// the value map.
TEST(ForestStoredForm, WritesAnEmptyForestAsItsTwoSentinels) {
  EXPECT_EQ(hex_of(base::cbor::to_bytes(RootForest{})),
            hex_of(hex(R"(a2 69 "relatives" 81 a2 65 "value" f6 67 "version" 00
                                64 "data" 81 a2 65 "value" f6 67 "version" 00)")));
}

// The stored form holds only the slots, so the free list is rebuilt on reading. The round trip
// writes the same bytes, and reuse takes slot 3 and then slot 2, highest first, at version 3
// before slot 5 is appended.
TEST(ForestStoredForm, RoundTripsAndReusesVacantSlotsFromTheHighestDown) {
  Tree f;
  const K r = root(f, 1);
  const K a = child(f, r, 2);
  const K b = child(f, r, 3);
  child(f, r, 4);
  f.remove_recursive(a);
  f.remove_recursive(b);  // free list: b (3), then a (2)
  const Bytes bytes = base::cbor::to_bytes(f);
  Tree g = decode<Tree>(bytes);
  EXPECT_EQ(hex_of(base::cbor::to_bytes(g)), hex_of(bytes));
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(from_back(g, g.dfs_post_order()), (std::vector<int>{4, 1}));
  EXPECT_EQ(root(g, 5), (K{3, 3}));
  EXPECT_EQ(root(g, 6), (K{2, 3}));
  EXPECT_EQ(root(g, 7), (K{5, 1}));
}

// Keys read with their fields in either order. An even version reads as the next odd one (4
// becomes 5). An index of all ones reads as the null key whatever its version, and the null key
// writes with version 1. Both fields are required.
TEST(ForestStoredForm, ReadsKeysOddAndTheNullKey) {
  using libvirid::plant::root::RootIndex;
  EXPECT_EQ(decode<RootIndex>(hex(R"(a2 63 "idx" 05 67 "version" 04)")), (RootIndex{5, 5}));
  EXPECT_EQ(decode<RootIndex>(hex(R"(a2 67 "version" 07 63 "idx" 05)")), (RootIndex{5, 7}));
  EXPECT_EQ(decode<RootIndex>(hex(R"(a2 63 "idx" 1a ff ff ff ff 67 "version" 08)")), RootIndex::null());
  EXPECT_EQ(error_of<RootIndex>(hex(R"(a1 63 "idx" 05)")), "missing field `version`");
  EXPECT_EQ(hex_of(base::cbor::to_bytes(RootIndex::null())),
            hex_of(hex(R"(a2 63 "idx" 1a ff ff ff ff 67 "version" 01)")));
}

// `first_child` and `next_sibling` may be left out. The parent is a two-variant enum, written
// either by variant name or by variant index (0 is a node); index 2 is refused.
TEST(ForestStoredForm, ReadsRelativesWithoutTheOptionalLinks) {
  using R = Relatives<K>;
  const R r = decode<R>(hex(R"(a1 66 "parent" a1 67 "Rhizome" a2 63 "idx" 02 67 "version" 01)"));
  EXPECT_EQ(*parent_rhizome(r.parent), (RhizomeIndex{2, 1}));
  EXPECT_EQ(r.first_child, std::nullopt);
  EXPECT_EQ(r.next_sibling, std::nullopt);
  const R by_index = decode<R>(hex(R"(a1 66 "parent" a1 00 a2 63 "idx" 02 67 "version" 01)"));
  EXPECT_EQ(*parent_node(by_index.parent), (K{2, 1}));
  EXPECT_EQ(error_of<R>(hex(R"(a1 66 "parent" a1 02 f6)")), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(error_of<R>(hex(R"(a0)")), "missing field `parent`");
}

// A forest's stored form built slot by slot, consistent or not.
struct RawForest {
  std::vector<Slot<Relatives<K>>> relatives;
  std::vector<Slot<int>> data;
  static constexpr std::string_view record_name = "Forest";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("relatives", &RawForest::relatives), field("data", &RawForest::data)};
  }
};

// A live slot at version 1 with the given links.
Slot<Relatives<K>> node(libvirid::forest::Parent<K> parent, std::optional<K> first = {}, std::optional<K> next = {}) {
  return {Relatives<K>{parent, first, next}, 1};
}
// A root on the null rhizome.
Slot<Relatives<K>> on_root(std::optional<K> first = {}, std::optional<K> next = {}) {
  return node(on_rhizome<K>(RhizomeIndex::null()), first, next);
}
// A node under the live node in slot `parent` at version 1.
Slot<Relatives<K>> under(std::uint32_t parent, std::optional<K> first = {}, std::optional<K> next = {}) {
  return node(on_node(K{parent, 1}), first, next);
}
// A vacant slot, by default at version 0 as the sentinel needs.
template <typename V>
Slot<V> vacant(std::uint32_t version = 0) {
  return {std::nullopt, version};
}
Slot<int> value(int v, std::uint32_t version = 1) { return {v, version}; }

// Root 1 with the children 2 and 3, all with values.
RawForest small() {
  // Slot 1 is the root with first child 2, slot 2 hangs on 1 and links to sibling 3, and slot 3
  // hangs on 1 and ends the list. The value map has a value in each live slot.
  return {{vacant<Relatives<K>>(), on_root(K{2, 1}), under(1, {}, K{3, 1}), under(1)},
          {vacant<int>(), value(10), value(20), value(30)}};
}

// `error_of` reports "ok" when a store reads. The reader requires slot 0 to be present and vacant
// in both maps, and each slot's occupation to match its version: a live version needs a value, and
// a vacant slot needs an even version.
TEST(ForestStoredForm, EnforcesTheSlotRules) {
  RawForest f = small();
  EXPECT_EQ(error_of<Tree>(base::cbor::to_bytes(f)), "ok");

  f.relatives.clear();
  EXPECT_EQ(error_of<Tree>(base::cbor::to_bytes(f)), "first slot not empty");
  f = small();
  f.relatives[0] = on_root();
  EXPECT_EQ(error_of<Tree>(base::cbor::to_bytes(f)), "first slot not empty");
  f = small();
  f.data[0] = value(5);
  EXPECT_EQ(error_of<Tree>(base::cbor::to_bytes(f)), "first slot not empty");
  f = small();
  f.relatives[3].value.reset();
  EXPECT_EQ(error_of<Tree>(base::cbor::to_bytes(f)), "inconsistent occupation in Slot");
  f = small();
  f.data.push_back(vacant<int>(3));  // odd, but no value
  EXPECT_EQ(error_of<Tree>(base::cbor::to_bytes(f)), "inconsistent occupation in Slot");
  EXPECT_EQ(error_of<Tree>(hex(R"(a1 69 "relatives" 81 a1 65 "value" f6)")), "missing field `version`");
  // A sentinel written with another even version reads as version 0.
  f = small();
  f.relatives[0].version = 6;
  EXPECT_EQ(hex_of(base::cbor::to_bytes(decode<Tree>(base::cbor::to_bytes(f)))), hex_of(base::cbor::to_bytes(small())));
}

// Each case spoils a fresh copy of `small()`, and each error is matched as a substring because the
// full messages carry more context.
TEST(ForestStoredForm, RefusesLinksThatBreakTheTrees) {
  struct Case {
    const char* what;
    void (*spoil)(RawForest&);
    const char* error;
  };
  const Case cases[] = {
      {"a parent that is not live", [](RawForest& f) { f.relatives[2] = under(7, {}, K{3, 1}); },
       "stem forest: node {idx 2, version 1} hangs on {idx 7, version 1}, which is not a live node"},
      {"a node that hangs on itself", [](RawForest& f) { f.relatives[2] = under(2, {}, K{3, 1}); }, "hangs on itself"},
      {"a first child of an older version", [](RawForest& f) { f.relatives[1] = on_root(K{2, 3}); },
       "node {idx 1, version 1} has the first child {idx 2, version 3}, which is not a live node"},
      {"a sibling link that loops", [](RawForest& f) { f.relatives[3] = under(1, {}, K{2, 1}); },
       "node {idx 2, version 1} is listed twice in child lists"},
      {"a child missing from its parent's list", [](RawForest& f) { f.relatives[2] = under(1); },
       "node {idx 3, version 1} is missing from its parent's child list"},
      {"a child in another node's list",
       [](RawForest& f) {
         // Node 3 hangs on 2 but is still reached from 1's child list through 2's sibling link,
         // while 2 lists no children of its own.
         f.relatives[3] = under(2);
         f.relatives[2] = under(1);
         f.relatives[1] = on_root(K{2, 1});
         f.relatives[2].value->next_sibling = K{3, 1};
       },
       "node {idx 3, version 1} is in the child list of {idx 1, version 1} but does not hang on it"},
      {"a root with a sibling", [](RawForest& f) { f.relatives[1] = on_root(K{2, 1}, K{3, 1}); },
       "node {idx 1, version 1} is a root with a next sibling"},
      {"two nodes that hang on each other",
       [](RawForest& f) {
         // Slots 4 and 5 hang on each other and list each other as first child, so neither is
         // reachable from a root.
         f.relatives.push_back(under(5, K{5, 1}));
         f.relatives.push_back(under(4, K{4, 1}));
         f.data.push_back(value(40));
         f.data.push_back(value(50));
       },
       "nodes hang on each other in a loop"},
      {"a node without a value", [](RawForest& f) { f.data.pop_back(); }, "node {idx 3, version 1} has no value"},
      {"a value of an older version", [](RawForest& f) { f.data[2] = value(20, 3); },
       "a value is stored under {idx 2, version 3}, which names no node"},
      {"a value without a node", [](RawForest& f) { f.data.push_back(value(40)); },
       "a value is stored under {idx 4, version 1}, which names no node"},
  };
  for (const Case& c : cases) {
    RawForest f = small();
    c.spoil(f);
    EXPECT_THAT(error_of<Tree>(base::cbor::to_bytes(f)), HasSubstr(c.error)) << c.what;
  }
}

}  // namespace
