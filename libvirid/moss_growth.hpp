// libvirid/moss_growth.hpp
// The pieces of the moss's daily growth that tests reach directly: how the voxels of a moss
// cell's block count, and the density target of a cell. The growth itself is
// moss::Species::calculate_light and moss::Species::update (moss.hpp); both run on the plant
// worker's thread inside the garden step, the light samples on the thread pool.
#pragma once

#include <optional>

#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace libvirid::terrain {
struct Terrain;
}

namespace libvirid::moss::detail {

// Hard solids carry no moss of their own; supports (Soil, Walkway, the beams) do; Air is open.
enum class Kind { HardSolid, Support, Air };
Kind kind_of(base::terrain_cell::TerrainCell cell);

// Whether the eight voxels of the block of cell c (c - 1 … c on each axis) all lie inside.
bool block_inside(const terrain::Terrain& terrain, const base::types::IVec3& c);

// The density target of a cell with smoothed light `light`, humidity h and wetness w (either
// may be NaN when no voxel counted): min(gauss(light; 0.3, 0.3h + 0.1) × (0.9h + 0.1), cap), the
// cap 0 when w > 0.5 and 1 otherwise; a target that is not a number is the cap.
float target(float light, float h, float w);

// Whether moss may spread to cell q: its block (voxels outside the terrain skipped) holds a
// support, or both a hard solid and an open voxel. The caller refuses cells whose block leaves
// the terrain before asking.
bool accepts_spread(const terrain::Terrain& terrain, const base::types::IVec3& q);

}  // namespace libvirid::moss::detail
