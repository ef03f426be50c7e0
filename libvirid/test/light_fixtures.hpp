// libvirid/test/light_fixtures.hpp
// Small gardens and terrains for the light world tests: a terrain of Air with cells set by hand,
// and a garden of one species whose leaves are spheres at given centres (petiole length 0 and a
// zero petiole direction put the sphere's centre on the leaf's position).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "libvirid/garden.hpp"

namespace light_fixtures {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Vec3;
using Terrain = base::Array3<TerrainCell>;

inline Terrain air(std::size_t n) { return Terrain({n, n, n}, TerrainCell::Air); }

inline libvirid::plant::leaf::Leaf leaf_at(const Vec3& centre) {
  libvirid::plant::leaf::Leaf leaf;
  leaf.transform[3][0] = centre.x;
  leaf.transform[3][1] = centre.y;
  leaf.transform[3][2] = centre.z;
  return leaf;
}

// A garden over the voxel box 0 … size with one species of leaves of diameter `leaf_size`.
inline libvirid::garden::Garden garden_with(float leaf_size, std::initializer_list<Vec3> centres, int size = 16) {
  libvirid::garden::Garden g;
  libvirid::params::Params p;
  p.name = "test";
  p.leaf_size = leaf_size;
  libvirid::plant::species::Species s(p);
  for (const Vec3& c : centres) s.leaves.push_back(leaf_at(c));
  g.species.put(std::move(s));
  g.bounds_min = IVec3(0);
  g.bounds_max = IVec3(size);
  return g;
}

// Puts concrete around voxel v on all 26 sides.
inline void enclose(Terrain& t, const IVec3& v) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        if (dx != 0 || dy != 0 || dz != 0)
          t(static_cast<std::size_t>(v.x + dx), static_cast<std::size_t>(v.y + dy), static_cast<std::size_t>(v.z + dz)) =
              TerrainCell::Concrete;
}

// A 16³ terrain of Air with voxel v walled in by concrete.
inline Terrain enclosed(const IVec3& v) {
  Terrain t = air(16);
  enclose(t, v);
  return t;
}

// The world-space centre of voxel v.
inline Vec3 voxel_centre(const IVec3& v) { return (Vec3(v) + Vec3(0.5f)) * base::types::kVoxelSize; }

}  // namespace light_fixtures
