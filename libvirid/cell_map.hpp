// libvirid/cell_map.hpp
// Maps keyed by voxel cells: a hash map for lookups (the spatial hashes) and an ordered map where
// the order of visits shows in results (moss). Both are stored as a map from the cell {"x", "y",
// "z"} to the value, entries in ascending cell order (x, then y, then z), so one state is always
// written as the same bytes; reading takes entries in any order, a cell named twice keeping the
// later value. Plain values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/cbor.hpp"
#include "base/types.hpp"

namespace libvirid::cell_map {

using base::types::IVec3;

struct CellHash {
  std::size_t operator()(const IVec3& c) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(c.x) * 0x9e3779b97f4a7c15ull;
    h ^= static_cast<std::uint32_t>(c.y) * 0xc2b2ae3d27d4eb4full;
    h ^= static_cast<std::uint32_t>(c.z) * 0x165667b19e3779f9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// Cells in the order x, then y, then z.
struct CellLess {
  bool operator()(const IVec3& a, const IVec3& b) const noexcept {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  }
};

template <typename V>
using CellHashMap = std::unordered_map<IVec3, V, CellHash>;

template <typename V>
using CellMap = std::map<IVec3, V, CellLess>;

}  // namespace libvirid::cell_map

namespace base::cbor {

template <typename V>
struct Codec<libvirid::cell_map::CellHashMap<V>> {
  using Map = libvirid::cell_map::CellHashMap<V>;

  static void write(Writer& w, const Map& m) {
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return libvirid::cell_map::CellLess{}(a->first, b->first); });
    w.write_map_header(entries.size());
    for (const auto* e : entries) {
      write_value(w, e->first);
      write_value(w, e->second);
      if (w.failed()) return;
    }
  }

  static bool read(Reader& r, Map& m) { return detail::read_map_entries(r, m); }
};

}  // namespace base::cbor
