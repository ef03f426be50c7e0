// libvirid/terrain.hpp
// The plant simulation's own copy of the voxel world for one worker command: the kind of every
// cell, the soil moisture and where standing water stands, plus two geometric queries against the
// solid box of each cell (base::terrain_cell::cell_box, the box ray casts meet too): the nearest
// solid point around a position, and the turning of a growth direction so that shoots creep along
// walls. Built on the plant worker's thread and read without locks by the step's parallel passes;
// the queries keep no state and allocate nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace libvirid::terrain {

using base::types::Vec3;

// Whether moisture cannot pass through a cell of this kind: the concrete kinds, the colours, metal
// and gabions. Air, soil, walkways and beams let it through.
constexpr bool blocks_moisture(base::terrain_cell::TerrainCell kind) {
  return ((0x9feu >> static_cast<unsigned>(kind)) & 1u) != 0;
}

// One corner point of the soil cells with its moisture: bits 0-7 the corner's x, 8-15 its y,
// 16-23 its z (each the low 8 bits of the corner coordinate), 24-31 the level 0..255.
constexpr std::uint32_t pack_vertex_moisture(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t level) {
  return (x & 0xffu) | (y & 0xffu) << 8 | (z & 0xffu) << 16 | (level & 0xffu) << 24;
}

// Working storage of the moisture diffusion, kept by a caller that diffuses again and again.
struct DiffusionScratch {
  std::vector<float> snapshot;       // the grid a day is written into; then the grid before it
  std::vector<std::uint8_t> open;    // 1 where moisture passes
};

struct Terrain {
  base::Array3<base::terrain_cell::TerrainCell> cells;
  base::Array3<float> moisture;  // soil dampness per cell
  base::Array3<float> water;     // 1 where a water column stands, else 0

  Terrain() = default;
  // Takes the three grids over without copying. They are expected to share one shape.
  Terrain(base::Array3<base::terrain_cell::TerrainCell> cells, base::Array3<float> moisture,
          base::Array3<float> water);

  // The point nearest to `position` on the solid boxes of the 27 cells around its cell (cells
  // outside the grid and Air cells are left out), or none when none of them has a box. A position
  // inside or on a box gives itself exactly. Among equally near boxes the first visited wins
  // (x outermost, then y, then z, each ascending). The position must be finite.
  std::optional<Vec3> closest_point(const Vec3& position) const;

  // The unit direction in which growth from `position` along `direction` continues: bent down
  // when no solid is near, bent along a face it is about to run into, pulled toward a wall a little
  // away, and kept as close along a near wall as 0.5 of free space ahead allows. The position must
  // be finite. A zero or non-finite direction gives straight up; straight up with no solid near
  // stays straight up (bending down has no direction there).
  Vec3 cling_to_wall(const Vec3& position, const Vec3& direction) const;

  // One day of soil moisture spreading: every interior cell decays to 0.98 of its moisture and,
  // unless it blocks moisture, exchanges 0.1 of the difference with each open neighbour among
  // its six. All reads come from the grid before the day and the new values go into the storage
  // kept in `scratch`, which then takes the moisture grid's place (the grid before the day goes
  // to `scratch`), so the visiting order does not matter. Boundary cells stay as they are; a
  // grid with fewer than three cells on an axis does not change. The moisture grid must have
  // the cells' shape (fatal otherwise).
  void diffuse_water(DiffusionScratch& scratch);
  void diffuse_water();

  // The moisture of every corner point of the soil cells, the mean over the soil cells that
  // share it, as packed records (pack_vertex_moisture; a mean of 1 or more is 255, of 0 or less
  // 0), in no defined order; empty without soil. Coordinates keep their low 8 bits only, so a
  // world wider than 256 corners would alias; the game builds none. The moisture grid must have
  // the cells' shape (fatal otherwise).
  std::vector<std::uint32_t> vertex_moisture() const;
};

}  // namespace libvirid::terrain
