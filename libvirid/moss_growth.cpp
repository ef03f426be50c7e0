// libvirid/moss_growth.cpp
// The moss's daily light and growth (members of moss::Species) and their helpers.
#include "libvirid/moss_growth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::moss {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;

namespace {

// Smoothing weight of the daily light: light = 0.9 × old + 0.1 × sample, so an old 0.5 under a
// sample of 1.0 becomes 0.55.
constexpr float kLightKeep = 0.9f;
// Share of the gap to the target closed per day: density 0.2 moving toward 1.0 becomes 0.24.
constexpr float kGrowthRate = 0.05f;
constexpr float kSurvival = 0.05f;   // a cell at this density or below goes
// Density of a fresh spread, just above kSurvival so the new cell outlives the sweep at the end of
// update.
constexpr float kSpreadDensity = 0.051f;
// A mean Air-voxel water above this makes the growth target 0.
constexpr float kWaterCap = 0.5f;

// A moss spread candidate: the cell and the value it gets.
struct MossSpread {
  IVec3 cell;
  Moss moss;
};

constexpr std::array<IVec3, 6> kNeighbours{IVec3(-1, 0, 0), IVec3(1, 0, 0), IVec3(0, -1, 0),
                                           IVec3(0, 1, 0),  IVec3(0, 0, -1), IVec3(0, 0, 1)};

// Calls f(voxel) for the eight voxels of the block of c, x outermost, then y, then z.
template <typename F>
void for_block(const IVec3& c, F&& f) {
  // The block of c is the 2 × 2 × 2 voxels from c − 1 to c, so cell c sits at their shared corner.
  for (int x = c.x - 1; x <= c.x; ++x)
    for (int y = c.y - 1; y <= c.y; ++y)
      for (int z = c.z - 1; z <= c.z; ++z) f(IVec3(x, y, z));
}

std::size_t u(int v) { return static_cast<std::size_t>(v); }

}  // namespace

namespace detail {

Kind kind_of(TerrainCell cell) {
  switch (cell) {
    case TerrainCell::Air:
      return Kind::Air;
    case TerrainCell::Soil:
    case TerrainCell::Walkway:
    case TerrainCell::BeamX:
    case TerrainCell::BeamY:
    case TerrainCell::BeamZ:
      return Kind::Support;
    default:
      return Kind::HardSolid;
  }
}

// Both block corners must lie in the terrain, and the moisture and water grids must match its
// shape, since update indexes all three with the same voxel coordinates.
bool block_inside(const terrain::Terrain& terrain, const IVec3& c) {
  const auto& cells = terrain.cells;
  return cells.contains(c - IVec3(1)) && cells.contains(c) && terrain.moisture.shape() == cells.shape() &&
         terrain.water.shape() == cells.shape();
}

// A bell in light centred on 0.3 that grows wider and higher with humidity h: at h = 1 and light
// 0.3 it is 1; at h = 0 and light 0.5, s = 0.1 and the result is exp(−2) × 0.1 ≈ 0.014.
float target(float light, float h, float w) {
  const float s = 0.3f * h + 0.1f;
  const float d = light - 0.3f;
  const float g = std::exp(-(d * d) / (2.0f * s * s));
  const float cap = w > kWaterCap ? 0.0f : 1.0f;
  const float t = g * (0.9f * h + 0.1f);
  return std::isnan(t) ? cap : std::min(t, cap);
}

// Voxels outside the terrain count as open.
bool accepts_spread(const terrain::Terrain& terrain, const IVec3& q) {
  bool support = false, solid = false, open = false;
  for_block(q, [&](const IVec3& v) {
    if (!terrain.cells.contains(v)) {
      open = true;
      return;
    }
    switch (kind_of(terrain.cells(u(v.x), u(v.y), u(v.z)))) {
      case Kind::Support: support = true; break;
      case Kind::HardSolid: solid = true; break;
      case Kind::Air: open = true; break;
    }
  });
  return support || (solid && open);
}

}  // namespace detail

// The keys are listed first so that the samples line up with them by index.
void Species::calculate_light(const leaf_hash2::CollisionWorld& world, std::uint64_t seed) {
  PROFILE_SCOPE("moss::Species::calculate_light");
  const std::vector<IVec3> keys = cell_keys();
  const std::vector<CellLight> samples = calculate_light(world, keys, seed);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Moss& m = chunks.at(keys[i]);
    m.light = kLightKeep * m.light + (1.0f - kLightKeep) * samples[i].total;
    m.max_intensity = samples[i].max_intensity;
  }
}

void Species::update(const terrain::Terrain& terrain) {
  PROFILE_SCOPE("moss::Species::update");
  std::vector<MossSpread> spreads;
  for (auto& [c, m] : chunks) {
    // The block of a cell on the terrain's border reaches outside it: nothing to read there.
    if (!detail::block_inside(terrain, c)) continue;
    float humid = 0.0f, wet = 0.0f;
    int humid_n = 0, wet_n = 0;
    for_block(c, [&](const IVec3& v) {
      const detail::Kind k = detail::kind_of(terrain.cells(u(v.x), u(v.y), u(v.z)));
      if (k == detail::Kind::HardSolid) return;
      humid += terrain.moisture(u(v.x), u(v.y), u(v.z));
      ++humid_n;
      if (k == detail::Kind::Air) {
        wet += terrain.water(u(v.x), u(v.y), u(v.z));
        ++wet_n;
      }
    });
    // With no voxel counted these are 0 / 0, not a number, which lifts the target to its cap.
    const float h = humid / static_cast<float>(humid_n);
    const float w = wet / static_cast<float>(wet_n);
    const float t = detail::target(m.light, h, w);
    m.density = std::clamp(m.density + kGrowthRate * (t - m.density), 0.0f, 1.0f);

    // The spread chance is the density just computed; a cell skipped above never spreads.
    if (!base::utility::random_chance(m.density)) continue;
    const IVec3 q = c + kNeighbours[base::utility::random_index(kNeighbours.size())];
    if (detail::block_inside(terrain, q) && detail::accepts_spread(terrain, q))
      spreads.push_back({q, Moss{kSpreadDensity, 1.0f, 0.0f, 0.0f}});
  }
  // Spreads are added after the loop so that the map is not changed while it is walked.
  for (const MossSpread& s : spreads) chunks.try_emplace(s.cell, s.moss);
  // The negated test also removes a cell whose density is not a number.
  std::erase_if(chunks, [](const auto& e) { return !(e.second.density > kSurvival); });
}

}  // namespace libvirid::moss
