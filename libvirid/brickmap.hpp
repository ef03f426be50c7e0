// libvirid/brickmap.hpp
// A sparse 3-D grid of cells held in bricks of 8 × 8 × 8 that exist only where something was
// written: a dense index of bricks points into one list of elements, 512 per existing brick, in
// the order the bricks were created. Within a brick x varies fastest, then y, then z. A plain
// value; built on one thread, then read from any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/array3.hpp"
#include "base/fatal.hpp"
#include "base/types.hpp"

namespace libvirid::brickmap {

inline constexpr std::uint32_t kBrickCells = 512;
// The index entry of a brick that does not exist.
inline constexpr std::uint32_t kNoBrick = std::numeric_limits<std::uint32_t>::max();

// The brick of a grid coordinate.
inline base::types::IVec3 brick_of(const base::types::IVec3& c) { return {c.x >> 3, c.y >> 3, c.z >> 3}; }
// The position of a grid coordinate's cell within its brick.
inline std::uint32_t cell_of(const base::types::IVec3& c) {
  return static_cast<std::uint32_t>((c.x & 7) + 8 * (c.y & 7) + 64 * (c.z & 7));
}

// `Alloc` is the allocator of the element list.
template <typename T, typename Alloc = std::allocator<T>>
struct BrickMap {
  std::vector<T, Alloc> bricks;       // 512 elements per existing brick
  base::Array3<std::uint32_t> index;  // per brick: its first element in `bricks`, or kNoBrick
  T default_value{};                  // what every element of a new brick starts as

  BrickMap() = default;
  // An empty map of `size` bricks per axis; room for 100 bricks is reserved.
  BrickMap(const std::array<std::size_t, 3>& size, T fill) : index(size, kNoBrick), default_value(std::move(fill)) {
    bricks.reserve(100 * kBrickCells);
  }

  // Whether brick coordinate b lies inside the grid (negative coordinates never do).
  bool contains_brick(const base::types::IVec3& b) const {
    return static_cast<std::uint32_t>(b.x) < index.nx() && static_cast<std::uint32_t>(b.y) < index.ny() &&
           static_cast<std::uint32_t>(b.z) < index.nz();
  }

  // The index entry of brick b, which must lie inside the grid.
  std::uint32_t brick_start(const base::types::IVec3& b) const {
    return index.data()[index.index(static_cast<std::size_t>(b.x), static_cast<std::size_t>(b.y),
                                    static_cast<std::size_t>(b.z))];
  }

  // The element of grid coordinate c, or null when its brick does not exist or lies outside.
  const T* get(const base::types::IVec3& c) const {
    const base::types::IVec3 b = brick_of(c);
    if (!contains_brick(b)) return nullptr;
    const std::uint32_t start = brick_start(b);
    return start == kNoBrick ? nullptr : &bricks[start + cell_of(c)];
  }

  // The first element of brick b, creating the brick if needed. A brick outside the grid is a
  // broken precondition of the caller and fatal.
  std::uint32_t ensure_brick(const base::types::IVec3& b) {
    if (!contains_brick(b)) base::fatal(fmt::format("brick ({}, {}, {}) lies outside the brick grid", b.x, b.y, b.z));
    std::uint32_t& start = index.data()[index.index(static_cast<std::size_t>(b.x), static_cast<std::size_t>(b.y),
                                                    static_cast<std::size_t>(b.z))];
    if (start == kNoBrick) {
      base::check(bricks.size() <= kNoBrick - kBrickCells, "brick map holds too many bricks");
      start = static_cast<std::uint32_t>(bricks.size());
      bricks.resize(bricks.size() + kBrickCells, default_value);
    }
    return start;
  }

  // The element of grid coordinate c, creating its brick first if needed; fatal outside the grid.
  T& index_mut(const base::types::IVec3& c) { return bricks[ensure_brick(brick_of(c)) + cell_of(c)]; }

  // The number of existing bricks.
  std::size_t brick_count() const { return bricks.size() / kBrickCells; }
};

}  // namespace libvirid::brickmap
