// libvirid/spatial_hash.hpp
// A sparse grid of voxel cells, each holding a list of spheres: the garden keeps one for the
// rhizome nodes and one for the roots of every species, and asks it whether a new organ would
// come too close to an existing one. A node is listed in every cell that its bounding cube
// touches. Used only by the plant worker's thread during a step.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/reflect.hpp"
#include "base/types.hpp"
#include "libvirid/cell_map.hpp"

namespace libvirid::spatial_hash {

using base::types::IVec3;
using base::types::Vec3;

// A sphere standing for the organ `id`.
template <typename T>
struct Node {
  Vec3 position{0.0f};  // centre, world units
  float radius = 0.0f;
  T id{};

  static constexpr std::string_view record_name = "Node";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("position", &Node::position), field("radius", &Node::radius), field("id", &Node::id)};
  }
};

template <typename T>
struct SpatialHash {
  cell_map::CellHashMap<std::vector<Node<T>>> hash;  // a cell may hold an empty list

  static constexpr std::string_view record_name = "SpatialHash";
  static constexpr auto fields() { return std::tuple{base::reflect::field("hash", &SpatialHash::hash)}; }

  // Appends the node to every cell its cube [position - radius, position + radius] touches. A
  // position whose cell does not convert (not finite, outside the 32-bit range) is fatal.
  void insert(const Node<T>& node) {
    const Vec3 s(node.radius);
    for_cells(node.position - s, node.position + s, [&](const IVec3& c) {
      hash[c].push_back(node);
      return false;
    });
  }

  // Whether some node that passes `filter(id)` overlaps the sphere (p, r): its squared distance
  // from p is strictly below the square of the two radii's sum.
  template <typename Filter>
  bool query(const Vec3& p, float r, Filter&& filter) const {
    const Vec3 s(r);
    return for_cells(p - s, p + s, [&](const IVec3& c) {
      const auto it = hash.find(c);
      if (it == hash.end()) return false;
      for (const Node<T>& n : it->second) {
        if (!filter(n.id)) continue;
        const Vec3 d = n.position - p;
        const float reach = n.radius + r;
        if (d.x * d.x + d.y * d.y + d.z * d.z < reach * reach) return true;
      }
      return false;
    });
  }

  // Keeps, in their order, the nodes whose id passes `live(id)`; cells left empty stay.
  template <typename Live>
  void retain(Live&& live) {
    for (auto& [cell, nodes] : hash) std::erase_if(nodes, [&](const Node<T>& n) { return !live(n.id); });
  }

 private:
  // Calls f(cell) for the cells from the cell of lo to the cell of hi, x outermost, until f
  // returns true; returns whether it did.
  template <typename F>
  static bool for_cells(const Vec3& lo, const Vec3& hi, F&& f) {
    const IVec3 a = base::types::world_to_voxel(lo);
    const IVec3 b = base::types::world_to_voxel(hi);
    for (std::int64_t x = a.x; x <= b.x; ++x)
      for (std::int64_t y = a.y; y <= b.y; ++y)
        for (std::int64_t z = a.z; z <= b.z; ++z)
          if (f(IVec3(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)))) return true;
    return false;
  }
};

}  // namespace libvirid::spatial_hash
