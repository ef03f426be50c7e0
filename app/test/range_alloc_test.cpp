/*
 * Tests RangeAllocator over uint64_t ranges. Allocation takes the first exact fit, otherwise the
 * shortest longer free range (the earliest on ties), and splits off its low end. A failed
 * allocation reports the total free length and leaves the free list as it was. Freeing merges with
 * touching neighbours, and misuse dies with the allocator's assertion text. Fixed cases build
 * their free list by allocating everything and then freeing chosen ranges, and a seeded random run
 * checks every step against a model with one bit per unit.
 */
#include "app/render/range_alloc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using app::render::range_alloc::debug_string;
using app::render::range_alloc::RangeAllocationError;
using Range = app::render::range_alloc::Range<std::uint64_t>;
using Allocator = app::render::range_alloc::RangeAllocator<std::uint64_t>;
using Ranges = std::vector<Range>;

// An allocator over [0, end) whose free list is exactly `free`.
Allocator with_free_list(std::uint64_t end, const Ranges& free) {
  // Allocating the whole interval empties the free list, so afterwards it holds just the freed
  // ranges. `free` must be sorted and its ranges must not touch, or merging would break the
  // equality check.
  Allocator a({0, end});
  EXPECT_TRUE(a.allocate_range(end).has_value());
  for (const Range& r : free) a.free_range(r);
  EXPECT_EQ(a.free_ranges(), free);
  return a;
}

TEST(RangeAllocator, AllocatesFromTheLowEndUntilFull) {
  Allocator a({0, 100});
  EXPECT_EQ(a.allocate_range(30), Range(0, 30));
  EXPECT_EQ(a.free_ranges(), (Ranges{{30, 100}}));
  EXPECT_EQ(a.allocate_range(70), Range(30, 100));
  EXPECT_TRUE(a.free_ranges().empty());
  // With nothing free, the error carries a fragmented_free_length of 0.
  EXPECT_EQ(a.allocate_range(1), std::unexpected(RangeAllocationError<std::uint64_t>{0}));
}

struct AllocCase {
  const char* name;
  Ranges free;
  std::uint64_t request;
  Range result;
  Ranges free_after;
};

TEST(RangeAllocator, PicksTheBestFit) {
  // First case: no range has length 4, and [20,26) and [30,36) tie as the shortest longer ranges
  // at length 6. The earlier one is split into [20,24), which leaves [24,26).
  const AllocCase cases[] = {
      {"shortest longer range, earlier on ties", {{0, 10}, {20, 26}, {30, 36}}, 4, {20, 24}, {{0, 10}, {24, 26}, {30, 36}}},
      {"exact fit wins over an earlier longer range", {{0, 10}, {20, 24}}, 4, {20, 24}, {{0, 10}}},
      {"first exact fit wins over a later one", {{0, 4}, {10, 14}}, 4, {0, 4}, {{10, 14}}},
  };
  for (const AllocCase& c : cases) {
    Allocator a = with_free_list(40, c.free);
    EXPECT_EQ(a.allocate_range(c.request), c.result) << c.name;
    EXPECT_EQ(a.free_ranges(), c.free_after) << c.name;
  }
}

TEST(RangeAllocator, ReportsFragmentedFreeSpaceAndStaysUnchanged) {
  Allocator a = with_free_list(10, {{0, 3}, {5, 8}});
  const auto result = a.allocate_range(4);
  ASSERT_FALSE(result.has_value());
  // No single free range holds 4 units, yet 3 + 3 = 6 units are free in total; that sum is the
  // reported length.
  EXPECT_EQ(result.error().fragmented_free_length, 6u);
  EXPECT_EQ(debug_string(result.error()), "RangeAllocationError { fragmented_free_length: 6 }");
  EXPECT_EQ(a.free_ranges(), (Ranges{{0, 3}, {5, 8}}));
}

struct FreeCase {
  const char* name;
  Ranges free;
  Range freed;
  Ranges free_after;
};

TEST(RangeAllocator, FreeingMergesTouchingNeighbours) {
  const FreeCase cases[] = {
      {"both sides", {{0, 10}, {20, 30}}, {10, 20}, {{0, 30}}},
      {"right side", {{20, 30}}, {15, 20}, {{15, 30}}},
      {"left side", {{20, 30}}, {30, 35}, {{20, 35}}},
      {"no neighbour, after", {{20, 30}}, {40, 50}, {{20, 30}, {40, 50}}},
      {"no neighbour, before", {{20, 30}}, {5, 10}, {{5, 10}, {20, 30}}},
      {"no neighbour, between", {{0, 5}, {20, 30}}, {10, 12}, {{0, 5}, {10, 12}, {20, 30}}},
      {"into an empty list", {}, {0, 100}, {{0, 100}}},
  };
  for (const FreeCase& c : cases) {
    Allocator a = with_free_list(100, c.free);
    a.free_range(c.freed);
    EXPECT_EQ(a.free_ranges(), c.free_after) << c.name;
  }
}

TEST(RangeAllocator, AllocatedRunsAreTheGapsOfTheFreeList) {
  // allocated_ranges is the complement of the free list within [0,100): the gaps before, between
  // and after the free ranges.
  EXPECT_EQ(with_free_list(100, {{10, 20}, {50, 60}}).allocated_ranges(), (Ranges{{0, 10}, {20, 50}, {60, 100}}));
  EXPECT_EQ(with_free_list(100, {{0, 100}}).allocated_ranges(), Ranges{});
  EXPECT_EQ(with_free_list(100, {}).allocated_ranges(), (Ranges{{0, 100}}));
}

TEST(RangeAllocatorDeathTest, MisuseIsFatal) {
  const char* overlap =
      "assertion failed: (i == 0 || self.free_ranges[i - 1].end < range.start) &&\n"
      "    (i >= self.free_ranges.len() || range.end < self.free_ranges[i].start)";
  // Freeing [25,27) inside the free [20,30) fails the check that the freed range lies strictly
  // between its neighbours.
  EXPECT_DEATH(with_free_list(100, {{20, 30}}).free_range({25, 27}), ::testing::HasSubstr(overlap));
  // A range that touches a free neighbour on one side and reaches into free space on the other.
  struct Case {
    Ranges free;
    Range freed;
    const char* message;
  };
  // For example, [5,15) touches [0,5) at 5 but ends past the start of [12,20) at 12, so the
  // right-hand check fails.
  const Case merging[] = {
      {{{0, 5}, {12, 20}}, {5, 15}, "range.end <= self.free_ranges[i].start"},
      {{{0, 5}, {12, 20}}, {5, 25}, "range.end <= self.free_ranges[i].start"},
      {{{0, 5}, {12, 20}}, {3, 12}, "self.free_ranges[i - 1].end < range.start"},
      {{{12, 20}, {30, 40}}, {15, 30}, "self.free_ranges[i - 1].end < range.start"},
      {{{12, 20}, {30, 40}}, {12, 30}, "self.free_ranges[i - 1].end < range.start"},
  };
  for (const Case& c : merging)
    EXPECT_DEATH(with_free_list(100, c.free).free_range(c.freed), ::testing::HasSubstr(c.message))
        << c.freed.start << ".." << c.freed.end;
  // An empty range, an end past the initial range and a zero-length request are each fatal.
  EXPECT_DEATH(with_free_list(100, {{20, 30}}).free_range({5, 5}),
               ::testing::HasSubstr("assertion failed: range.start < range.end"));
  EXPECT_DEATH(
      with_free_list(100, {}).free_range({90, 110}),
      ::testing::HasSubstr(
          "assertion failed: self.initial_range.start <= range.start && range.end <= self.initial_range.end"));
  EXPECT_DEATH(Allocator({0, 10}).allocate_range(0), ::testing::HasSubstr("assertion failed"));
}

// A model of the interval as one bit per unit; the free list must always be its maximal
// free runs, and every allocation must be the best fit among them.
class BitmapModel {
 public:
  explicit BitmapModel(std::size_t size) : used_(size, false) {}

  Ranges free_runs() const {
    Ranges runs;
    for (std::size_t i = 0; i < used_.size();) {
      if (used_[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < used_.size() && !used_[j]) ++j;
      runs.push_back({i, j});
      i = j;
    }
    return runs;
  }

  // Applies the allocator's rule independently: it returns on the first exact fit, otherwise keeps
  // the first strictly shorter longer run, so ties go to the earlier one. total reaches the error
  // only when no exact fit was found, so it always sums every free run; runs of 3 and 3 with a
  // request of 4 give 6.
  std::expected<Range, RangeAllocationError<std::uint64_t>> expected_allocation(std::uint64_t length) const {
    std::optional<Range> best;
    std::uint64_t total = 0;
    for (const Range& r : free_runs()) {
      total += r.length();
      if (r.length() == length) return Range{r.start, r.start + length};
      if (r.length() > length && (!best || r.length() < best->length())) best = r;
    }
    if (!best) return std::unexpected(RangeAllocationError<std::uint64_t>{total});
    return Range{best->start, best->start + length};
  }

  void mark(Range r, bool used) {
    for (std::uint64_t i = r.start; i < r.end; ++i) {
      // A unit already in the target state would mean the allocator handed out used space or the
      // test freed free space.
      ASSERT_NE(used_[i], used) << "unit " << i << " is already " << (used ? "used" : "free");
      used_[i] = used;
    }
  }

 private:
  std::vector<bool> used_;
};

TEST(RangeAllocator, RandomSequenceMatchesABitmapModel) {
  constexpr std::uint64_t kSize = 512;
  // The fixed seed makes every run replay the same sequence.
  std::mt19937_64 rng(12345);
  Allocator a({0, kSize});
  BitmapModel model(kSize);
  std::vector<Range> held;

  for (int step = 0; step < 20000; ++step) {
    // The test always allocates when nothing is held, and otherwise 55 times in 100, so the
    // interval fills and fragments; lengths run from 1 to 48.
    const bool allocate = held.empty() || rng() % 100 < 55;
    if (allocate) {
      const std::uint64_t length = 1 + rng() % 48;
      const auto want = model.expected_allocation(length);
      const auto got = a.allocate_range(length);
      // The allocator and the model must agree on the range and also on failures, including the
      // fragmented length.
      ASSERT_EQ(got, want) << "step " << step << " length " << length;
      if (got) {
        model.mark(*got, true);
        held.push_back(*got);
      }
    } else {
      // Free a whole allocation, or a piece of it and keep the rest.
      const std::size_t k = rng() % held.size();
      Range whole = held[k];
      Range freed = whole;
      // One time in three, a range longer than 1 is split. cut lies strictly inside it, so [10,15)
      // gives a cut from 11 to 14 and both parts are non-empty.
      if (whole.length() > 1 && rng() % 3 == 0) {
        const std::uint64_t cut = whole.start + 1 + rng() % (whole.length() - 1);
        if (rng() % 2) {
          freed = {whole.start, cut};
          held[k] = {cut, whole.end};
        } else {
          freed = {cut, whole.end};
          held[k] = {whole.start, cut};
        }
      } else {
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
      }
      a.free_range(freed);
      model.mark(freed, false);
    }
    // Checking the whole free list after every step catches missed or wrong merges as soon as they
    // happen.
    ASSERT_EQ(a.free_ranges(), model.free_runs()) << "step " << step;
  }
}

}  // namespace
