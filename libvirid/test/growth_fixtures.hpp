// libvirid/test/growth_fixtures.hpp
// Small hand-built worlds for the growth phase tests: a terrain with one kind of cell and one
// moisture everywhere, and species records whose plants are put together organ by organ.
#pragma once

#include <cstddef>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/terrain.hpp"

namespace growth_fixtures {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Vec3;
using libvirid::plant::rhizome::RhizomeIndex;
using libvirid::plant::root::RootIndex;
using libvirid::plant::stem::StemIndex;
using libvirid::plant::species::Species;

// An n × n × n terrain of `cell` with `moisture` in every voxel and no standing water.
inline libvirid::terrain::Terrain terrain(std::size_t n, TerrainCell cell, float moisture) {
  const base::Array3<TerrainCell>::Shape shape{n, n, n};
  return libvirid::terrain::Terrain(base::Array3<TerrainCell>(shape, cell), base::Array3<float>(shape, moisture),
                                    base::Array3<float>(shape, 0.0f));
}

// The world position of the centre of voxel v.
inline Vec3 centre(const IVec3& v) { return (Vec3(v) + Vec3(0.5f)) * base::types::kVoxelSize; }

inline void set_cell(libvirid::terrain::Terrain& t, const IVec3& v, TerrainCell c) {
  t.cells(static_cast<std::size_t>(v.x), static_cast<std::size_t>(v.y), static_cast<std::size_t>(v.z)) = c;
}
inline void set_moisture(libvirid::terrain::Terrain& t, const IVec3& v, float m) {
  t.moisture(static_cast<std::size_t>(v.x), static_cast<std::size_t>(v.y), static_cast<std::size_t>(v.z)) = m;
}

// A species with one branch type (stiffness 1, break coefficient 0) and the given name.
inline Species species() {
  libvirid::params::Params p;
  p.name = "test";
  p.branch_types.resize(1);
  p.branch_types[0].stiffness = 1.0f;
  return Species(p);
}

inline RhizomeIndex rhizome_root(Species& s, const Vec3& p) {
  return s.rhizomes.insert(libvirid::forest::on_rhizome<RhizomeIndex>(RhizomeIndex::null()),
                           libvirid::plant::rhizome::Rhizome{p, 0.0f});
}
inline RhizomeIndex rhizome_child(Species& s, RhizomeIndex parent, const Vec3& p) {
  return s.rhizomes.insert(libvirid::forest::on_node(parent), libvirid::plant::rhizome::Rhizome{p, 0.0f});
}

inline RootIndex tree_root(Species& s, RhizomeIndex on, const Vec3& p) {
  return s.roots.insert(libvirid::forest::on_rhizome<RootIndex>(on), libvirid::plant::root::Root{p, 1.0f, 0.0f});
}
inline RootIndex root_child(Species& s, RootIndex parent, const Vec3& p) {
  return s.roots.insert(libvirid::forest::on_node(parent), libvirid::plant::root::Root{p, 1.0f, 0.0f});
}

// A stem of the given length and radius whose frame is `transform`.
inline libvirid::plant::stem::Stem stem(const base::types::Mat4& transform, float length, float radius) {
  libvirid::plant::stem::Stem s;
  s.transform = transform;
  s.length = length;
  s.radius = radius;
  return s;
}
inline StemIndex base_stem(Species& s, RhizomeIndex on, const libvirid::plant::stem::Stem& v) {
  return s.stems.insert(libvirid::forest::on_rhizome<StemIndex>(on), v);
}
inline StemIndex stem_child(Species& s, StemIndex parent, const libvirid::plant::stem::Stem& v) {
  return s.stems.insert(libvirid::forest::on_node(parent), v);
}

}  // namespace growth_fixtures
