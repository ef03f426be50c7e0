// libvirid/test/species_trial.hpp
// One species grown alone on a small test bed, for the shipped-species tests and for the picture
// tool (tools/grow_species.cpp): a soil bed with a concrete wall beside the seed (climbers find
// something to cling to, the others a little shade on one side), a seeded garden of that species,
// and the organ counts of a day. Everything runs on the calling thread's generator.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/terrain.hpp"

namespace species_trial {

using base::terrain_cell::TerrainCell;
using base::types::Vec3;

// The bed: kSize voxels each way, soil below kSoil voxels with moisture `wet`, a concrete wall one
// voxel thick and kWallHeight voxels tall in the plane x = kWallX.
inline constexpr std::size_t kSize = 20;
inline constexpr std::size_t kSoil = 3;
inline constexpr std::size_t kWallX = 12;
inline constexpr std::size_t kWallHeight = 12;

inline constexpr float kMoisture = 0.5f;

// The soil moisture of a species' niche: waterfruit wants wet ground, the others do with damp.
inline float niche_moisture(std::string_view species) { return species == "waterfruit" ? 0.9f : kMoisture; }

inline libvirid::terrain::Terrain bed(float wet = kMoisture) {
  const base::Array3<TerrainCell>::Shape shape{kSize, kSize, kSize};
  libvirid::terrain::Terrain t(base::Array3<TerrainCell>(shape, TerrainCell::Air), base::Array3<float>(shape, 0.0f),
                               base::Array3<float>(shape, 0.0f));
  for (std::size_t x = 0; x < kSize; ++x)
    for (std::size_t z = 0; z < kSize; ++z) {
      for (std::size_t y = 0; y < kSoil; ++y) {
        t.cells(x, y, z) = TerrainCell::Soil;
        t.moisture(x, y, z) = wet;
      }
      if (x == kWallX)
        for (std::size_t y = kSoil; y < kSoil + kWallHeight; ++y) t.cells(x, y, z) = TerrainCell::Concrete;
    }
  return t;
}

// Where the seeds go: as sowing puts them, in top soil voxels just in front of the wall (the
// voxel's centre across, 0.048 below the soil's surface), the middle one halfway along the wall
// and the others kSeedSpacing voxels to either side. A seedling starves on its first days and
// sometimes dies; three seeds make a trial that does not hang on one of them.
inline constexpr int kSeeds = 3;
inline constexpr int kSeedSpacing = 3;

inline Vec3 seed_position(int i = 0) {
  const float k = base::types::kVoxelSize;
  const int z = static_cast<int>(kSize / 2) + (i == 0 ? 0 : (i % 2 == 1 ? -1 : 1) * ((i + 1) / 2) * kSeedSpacing);
  return {static_cast<float>(kWallX - 1) * k + 0.16f, static_cast<float>(kSoil - 1) * k + 0.272f,
          static_cast<float>(z) * k + 0.16f};
}

// The height of the soil's surface.
inline float ground() { return static_cast<float>(kSoil) * base::types::kVoxelSize; }

// A garden holding `params` as its only species with kSeeds seeds.
inline libvirid::garden::Garden sown(const libvirid::params::Params& params) {
  libvirid::garden::Garden g;
  g.species.put(libvirid::plant::species::Species(params));
  for (int i = 0; i < kSeeds; ++i) g.new_plants.push_back({{0}, seed_position(i)});
  return g;
}

// A garden holding `params` as its only species with n x n seeds one voxel apart in the top
// soil, centred on the middle seed.
inline libvirid::garden::Garden sown_densely(const libvirid::params::Params& params, int n) {
  libvirid::garden::Garden g;
  g.species.put(libvirid::plant::species::Species(params));
  const Vec3 middle = seed_position();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      g.new_plants.push_back(
          {{0}, middle + base::types::kVoxelSize * Vec3(static_cast<float>(i - n / 2), 0.0f, static_cast<float>(j - n / 2))});
  return g;
}

struct Counts {
  std::size_t plants = 0;  // shoot systems (base stems)
  std::size_t stems = 0;
  std::size_t live_stems = 0;
  std::size_t leaves = 0;
  std::size_t flowers = 0;
  std::size_t buds = 0;
  std::size_t roots = 0;
  std::size_t rhizomes = 0;
  float height = 0.0f;  // highest stem tip above the soil's surface
  float spread = 0.0f;  // farthest stem tip from the middle seed, across the ground

  std::string to_string() const {
    return fmt::format("plants {} stems {} (live {}) leaves {} flowers {} buds {} roots {} rhizomes {} height {:.2f} spread {:.2f}",
                       plants, stems, live_stems, leaves, flowers, buds, roots, rhizomes, height, spread);
  }
};

inline Counts count(const libvirid::plant::species::Species& s) {
  Counts c;
  c.plants = s.stems.roots().size();
  c.stems = s.stems.size();
  c.leaves = s.leaves.size();
  c.flowers = s.flowers.size();
  c.buds = s.buds.size();
  c.roots = s.roots.size();
  c.rhizomes = s.rhizomes.size();
  const Vec3 seed = seed_position();
  s.stems.for_each([&](libvirid::plant::stem::StemIndex, const libvirid::plant::stem::Stem& st) {
    if (st.alive) ++c.live_stems;
    const Vec3 tip(st.transform[3]);
    c.height = std::max(c.height, tip.y - ground());
    c.spread = std::max(c.spread, std::hypot(tip.x - seed.x, tip.z - seed.z));
  });
  return c;
}

}  // namespace species_trial
