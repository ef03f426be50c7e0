// libvirid/terrain.hpp
// The plant simulation's own copy of the voxel world for one worker command: the kind of every
// cell, the soil moisture and where standing water stands, plus two geometric queries against the
// solid box of each cell (base::terrain_cell::cell_box, the box ray casts meet too): the nearest
// solid point around a position, and the turning of a growth direction so that shoots creep along
// walls. Built on the plant worker's thread and read without locks by the step's parallel passes;
// the queries keep no state and allocate nothing.
#pragma once

#include <optional>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace libvirid::terrain {

using base::types::Vec3;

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
};

}  // namespace libvirid::terrain
