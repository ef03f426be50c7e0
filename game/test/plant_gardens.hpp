// game/test/plant_gardens.hpp
// Hand-built gardens for the plant worker's tests: the meadowsweet test species with plants whose organs
// are inserted directly into the forests and lists, and small worlds to step them on.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "base/fatal.hpp"
#include "game/terrain_data.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/utility.hpp"

namespace plant_gardens {

using base::terrain_cell::TerrainCell;
using base::types::Vec3;
using libvirid::plant::stem::Stem;
using libvirid::plant::stem::StemIndex;

inline libvirid::params::Params meadowsweet() {
  auto p = libvirid::utility::read_species_file("libvirid/test/fixtures/meadowsweet.ron");
  base::check(p.has_value(), "the meadowsweet test species does not read");
  return *p;
}

// A stem whose tip is at `tip`, axis +Y.
inline Stem stem_at(const Vec3& tip, float radius, float distance = 0.0f) {
  Stem s;
  s.transform = glm::translate(glm::mat4(1.0f), tip);
  s.radius = radius;
  s.distance = distance;
  return s;
}

// A plant: a rhizome node at `base`, a base stem there and `segments` stems above it, 0.1
// apart, each the child of the one below. Returns the stem keys from the base up.
inline std::vector<StemIndex> add_plant(libvirid::plant::species::Species& species, const Vec3& base, int segments,
                                        float radius = 0.02f) {
  using libvirid::forest::on_node;
  using libvirid::forest::on_rhizome;
  const auto rhizome = species.rhizomes.insert(on_rhizome<libvirid::plant::rhizome::RhizomeIndex>(
                                                   libvirid::plant::rhizome::RhizomeIndex::null()),
                                               libvirid::plant::rhizome::Rhizome{base, 0.0f});
  std::vector<StemIndex> keys{species.stems.insert(on_rhizome<StemIndex>(rhizome), stem_at(base, radius))};
  for (int i = 1; i <= segments; ++i)
    keys.push_back(species.stems.insert(on_node(keys.back()), stem_at(base + Vec3(0, 0.1f * static_cast<float>(i), 0), radius)));
  return keys;
}

inline libvirid::plant::leaf::Leaf leaf_on(StemIndex stem, const Vec3& position) {
  libvirid::plant::leaf::Leaf l;
  l.parent = stem;
  l.transform = glm::translate(glm::mat4(1.0f), position);
  return l;
}

inline libvirid::plant::Flower flower_on(StemIndex stem, const Vec3& position) {
  libvirid::plant::Flower f;
  f.parent = stem;
  f.transform = glm::translate(glm::mat4(1.0f), position);
  return f;
}

// A garden of `species_count` meadowsweet species and `moss_count` moss species, no plants, over
// a world of `size` voxels per axis.
inline libvirid::garden::Garden garden(int species_count, int moss_count, int size = 16) {
  libvirid::garden::Garden g;
  const auto p = meadowsweet();
  for (int i = 0; i < species_count; ++i) g.species.put(libvirid::plant::species::Species(p));
  for (int i = 0; i < moss_count; ++i) {
    libvirid::moss::Params m;
    m.name = "moss" + std::to_string(i);
    g.moss_species.put(libvirid::moss::Species(m));
  }
  g.size = base::types::IVec3(size);
  g.bounds_min = base::types::IVec3(0);
  g.bounds_max = g.size;
  return g;
}

// Crowds the first species of `g` far past what growth makes, so that one garden day takes many
// minutes: `leaves` leaves on one stem node over one rhizome node at (2.5, 0.6, 2.5), every
// light sample walking past all the others. No save holds such a garden.
inline void crowd_one_spot(libvirid::garden::Garden& g, std::size_t leaves = 100000) {
  using libvirid::forest::on_rhizome;
  using libvirid::plant::rhizome::RhizomeIndex;
  libvirid::plant::species::Species& species = *g.species.get(0);
  const auto rhizome = species.rhizomes.insert(on_rhizome<RhizomeIndex>(RhizomeIndex::null()),
                                               libvirid::plant::rhizome::Rhizome{{2.5f, 0.6f, 2.5f}, 0.0f});
  Stem base_stem;
  base_stem.transform = glm::translate(glm::mat4(1.0f), glm::vec3(2.5f, 0.7f, 2.5f));
  base_stem.length = 0.05f;
  base_stem.radius = 0.01f;
  const auto stem = species.stems.insert(on_rhizome<StemIndex>(rhizome), base_stem);
  libvirid::plant::leaf::Leaf leaf;
  leaf.parent = stem;
  leaf.transform = base_stem.transform;
  leaf.health = 1.0f;
  leaf.alive = true;
  species.leaves.assign(leaves, leaf);
}

// A world of `size` voxels per axis: soil below y = 2, air above, moisture `wet` everywhere.
inline game::terrain_data::TerrainData world(std::size_t size, float wet = 0.5f) {
  game::terrain_data::TerrainData t;
  t.material = base::Array3<TerrainCell>({size, size, size}, TerrainCell::Air);
  for (std::size_t x = 0; x < size; ++x)
    for (std::size_t y = 0; y < std::min<std::size_t>(2, size); ++y)
      for (std::size_t z = 0; z < size; ++z) t.material(x, y, z) = TerrainCell::Soil;
  t.moisture = base::Array3<float>({size, size, size}, wet);
  t.water2 = game::water2::Water2(t.material);
  return t;
}

}  // namespace plant_gardens
