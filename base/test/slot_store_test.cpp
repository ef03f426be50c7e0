/*
 * Checks how SlotStore reuses indices: put fills the most recently freed slot before growing, and
 * the CBOR form is an array with null at each vacancy. Reading that array rebuilds the vacancy
 * chain from the highest vacant slot down, so the reuse order after a round trip can differ from
 * the order before it, while a copy keeps it.
 */
#include "base/slot_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::slot_store::SlotStore;
using Bytes = std::vector<std::uint8_t>;

// Returns the indices of n puts in call order, so a whole reuse order compares as one vector.
std::vector<std::uint64_t> puts(SlotStore<std::string>& s, int n) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(s.put("new"));
  return out;
}

SlotStore<std::string> read(const Bytes& b) {
  auto r = base::cbor::from_bytes<SlotStore<std::string>>(b);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r.value_or(SlotStore<std::string>{});
}

TEST(SlotStore, ReusesFreedIndicesLastFreedFirst) {
  SlotStore<std::string> s;
  EXPECT_EQ(puts(s, 6), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(s.remove(2), "new");
  s.remove(5);
  EXPECT_EQ(s.count(), 4u);
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s.get(2), nullptr);
  EXPECT_EQ(s.get(6), nullptr);
  // 5 was freed last so it returns first, then 2; with no vacancy left, the third put grows the
  // store to index 6.
  EXPECT_EQ(puts(s, 3), (std::vector<std::uint64_t>{5, 2, 6}));
  EXPECT_EQ(s.count(), 7u);
}

TEST(SlotStore, IteratesOccupiedSlotsInIndexOrder) {
  SlotStore<std::string> s;
  s.put("a");
  s.put("b");
  s.put("c");
  s.remove(1);
  std::vector<std::pair<std::uint64_t, std::string>> seen;
  s.for_each([&](std::uint64_t i, const std::string& v) { seen.emplace_back(i, v); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "a"}, {2, "c"}}));
}

TEST(SlotStore, WritesVacantSlotsAsNull) {
  SlotStore<std::string> s;
  EXPECT_EQ(base::cbor::to_bytes(s), Bytes{0x80});
  s.put("a");
  s.put("b");
  s.remove(0);
  // After removing slot 0, the two-slot array holds null (0xf6) and then the one-byte text "b";
  // the empty store was the empty array 0x80.
  EXPECT_EQ(base::cbor::to_bytes(s), (Bytes{0x82, 0xf6, 0x61, 'b'}));
}

TEST(SlotStore, RebuildsTheVacantChainFromTheHighestSlotDown) {
  // [value, null, value, null]
  SlotStore<std::string> s = read({0x84, 0x61, 'a', 0xf6, 0x61, 'c', 0xf6});
  EXPECT_EQ(s.count(), 2u);
  // The chain runs 3, then 1, then 4, which is the size and so means a fresh slot; occupied slot 0
  // has no link.
  EXPECT_EQ(s.head(), 3u);
  EXPECT_EQ(s.link(3), 1u);
  EXPECT_EQ(s.link(1), 4u);
  EXPECT_EQ(s.link(0), std::nullopt);
  EXPECT_EQ(*s.get(2), "c");
  EXPECT_EQ(puts(s, 3), (std::vector<std::uint64_t>{3, 1, 4}));

  // [null, null, value, null]
  SlotStore<std::string> t = read({0x84, 0xf6, 0xf6, 0x61, 'c', 0xf6});
  EXPECT_EQ(t.count(), 1u);
  EXPECT_EQ(puts(t, 4), (std::vector<std::uint64_t>{3, 1, 0, 4}));

  // The indefinite form reads the same.
  SlotStore<std::string> u = read({0x9f, 0xf6, 0xf6, 0x61, 'c', 0xf6, 0xff});
  EXPECT_EQ(u, read({0x84, 0xf6, 0xf6, 0x61, 'c', 0xf6}));
}

TEST(SlotStore, ReuseOrderBeforeAndAfterARoundTrip) {
  SlotStore<std::string> s;
  puts(s, 5);
  s.remove(3);
  s.remove(1);
  SlotStore<std::string> loaded = read(base::cbor::to_bytes(s));
  EXPECT_EQ(puts(s, 3), (std::vector<std::uint64_t>{1, 3, 5}));       // last freed first
  EXPECT_EQ(puts(loaded, 3), (std::vector<std::uint64_t>{3, 1, 5}));  // highest vacant first
}

TEST(SlotStore, CopyKeepsVacantSlotsAndTheirOrder) {
  SlotStore<std::string> s;
  puts(s, 5);
  s.remove(3);
  s.remove(1);
  s.remove(4);
  SlotStore<std::string> copy = s;
  EXPECT_EQ(copy.get(1), nullptr);
  EXPECT_EQ(*copy.get(2), "new");
  EXPECT_EQ(puts(copy, 4), puts(s, 4));
}

}  // namespace
