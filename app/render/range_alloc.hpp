// app/render/range_alloc.hpp
// Hands out contiguous sub-ranges of one fixed integer interval and takes them back: best fit
// with an early exit on an exact fit, always from the low end of the chosen free range.
// A plain single-threaded value owned by its user (the mesh manager keeps one per shared GPU
// buffer); it knows nothing about what the numbers address, does no I/O and logs nothing.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "base/fatal.hpp"

namespace app::render::range_alloc {

// A half-open interval [start, end).
template <std::unsigned_integral T>
struct Range {
  T start{};
  T end{};

  T length() const { return end - start; }
  bool operator==(const Range&) const = default;
};

// A request that no single free range can meet. Every free range is shorter than the request;
// this is the free space that exists only in pieces too small to use.
template <std::unsigned_integral T>
struct RangeAllocationError {
  T fragmented_free_length{};

  bool operator==(const RangeAllocationError&) const = default;
};

// The error's debug form, as fatal messages show it:
// "RangeAllocationError { fragmented_free_length: 6 }".
template <std::unsigned_integral T>
std::string debug_string(const RangeAllocationError<T>& error) {
  return "RangeAllocationError { fragmented_free_length: " + std::to_string(error.fragmented_free_length) + " }";
}

template <std::unsigned_integral T>
class RangeAllocator {
 public:
  // An allocator whose whole non-empty `initial` range is free.
  explicit RangeAllocator(Range<T> initial) : initial_range_(initial), free_ranges_{initial} {
    base::check(initial.start < initial.end, "a range allocator needs a non-empty initial range");
  }

  // Takes `length` units (never 0) from the low end of the best-fitting free range: the first
  // free range of exactly that length, else the shortest longer one (the lowest on ties).
  // On failure the allocator is unchanged.
  std::expected<Range<T>, RangeAllocationError<T>> allocate_range(T length) {
    base::check(length != 0, "assertion failed: length != 0");
    T free_sum = 0;
    std::size_t best = free_ranges_.size();
    for (std::size_t i = 0; i < free_ranges_.size(); ++i) {
      const T len = free_ranges_[i].length();
      free_sum += len;
      if (len < length) continue;
      if (len == length) {
        best = i;
        break;
      }
      if (best == free_ranges_.size() || len < free_ranges_[best].length()) best = i;
    }
    if (best == free_ranges_.size()) return std::unexpected(RangeAllocationError<T>{free_sum});

    const T start = free_ranges_[best].start;
    if (free_ranges_[best].length() == length)
      free_ranges_.erase(free_ranges_.begin() + static_cast<std::ptrdiff_t>(best));
    else
      free_ranges_[best].start += length;
    return Range<T>{start, static_cast<T>(start + length)};
  }

  // Gives back a range that is wholly allocated now (a piece of an allocation, or several
  // adjacent allocations at once). Touching free neighbours merge with it.
  void free_range(Range<T> range) {
    base::check(initial_range_.start <= range.start && range.end <= initial_range_.end,
                "assertion failed: self.initial_range.start <= range.start && range.end <= self.initial_range.end");
    base::check(range.start < range.end, "assertion failed: range.start < range.end");

    const auto next = std::upper_bound(free_ranges_.begin(), free_ranges_.end(), range.start,
                                       [](T start, const Range<T>& r) { return start < r.start; });
    const auto i = static_cast<std::size_t>(next - free_ranges_.begin());
    const bool has_next = i < free_ranges_.size();

    // Each way of merging checks the side it does not touch, so a range that reaches into free
    // space on either side (a double free) always stops here.
    if (i > 0 && free_ranges_[i - 1].end == range.start) {
      base::check(!has_next || range.end <= free_ranges_[i].start,
                  "assertion failed: i >= self.free_ranges.len() || range.end <= self.free_ranges[i].start");
      Range<T>& left = free_ranges_[i - 1];
      left.end = range.end;
      if (has_next && free_ranges_[i].start == range.end) {
        left.end = free_ranges_[i].end;
        free_ranges_.erase(next);
      }
      return;
    }
    if (has_next && free_ranges_[i].start == range.end) {
      base::check(i == 0 || free_ranges_[i - 1].end < range.start,
                  "assertion failed: i == 0 || self.free_ranges[i - 1].end < range.start");
      free_ranges_[i].start = range.start;
      return;
    }
    base::check((i == 0 || free_ranges_[i - 1].end < range.start) && (!has_next || range.end < free_ranges_[i].start),
                "assertion failed: (i == 0 || self.free_ranges[i - 1].end < range.start) &&\n"
                "    (i >= self.free_ranges.len() || range.end < self.free_ranges[i].start)");
    free_ranges_.insert(next, range);
  }

  // The allocated runs in address order: the gaps between the free ranges inside the initial
  // range. Adjacent allocations show as one run.
  std::vector<Range<T>> allocated_ranges() const {
    std::vector<Range<T>> runs;
    if (free_ranges_.empty()) {
      runs.push_back(initial_range_);
      return runs;
    }
    if (free_ranges_.front().start > initial_range_.start)
      runs.push_back({initial_range_.start, free_ranges_.front().start});
    for (std::size_t i = 1; i < free_ranges_.size(); ++i)
      runs.push_back({free_ranges_[i - 1].end, free_ranges_[i].start});
    if (free_ranges_.back().end < initial_range_.end) runs.push_back({free_ranges_.back().end, initial_range_.end});
    return runs;
  }

  const Range<T>& initial_range() const { return initial_range_; }
  // The free pieces, sorted by start, non-empty, disjoint and never touching.
  const std::vector<Range<T>>& free_ranges() const { return free_ranges_; }

 private:
  Range<T> initial_range_;
  std::vector<Range<T>> free_ranges_;
};

}  // namespace app::render::range_alloc
