// base/utility.hpp
// Small helpers of the voxel world: random draws on the calling thread's generator, and ray
// casts through the cell grid (a voxel-by-voxel walk that tests each solid cell's box).
// Every function here may be called from any thread; none locks or allocates.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/random.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace base::utility {

// A number drawn uniformly from 0 to n - 1. n = 0 is fatal (nothing to draw from).
std::uint64_t random_index(std::uint64_t n);
// The same draw on a generator of the caller's own (a parallel pass's per-item generator).
std::uint64_t random_index(random::Rng& rng, std::uint64_t n);

// A float uniform in [lo, hi) on the caller's generator (lo < hi, both finite).
float random_range(random::Rng& rng, float lo, float hi);

// A vector whose x, y and z (drawn in that order) are each uniform in [-|r|, |r|).
// r = 0 gives the zero vector without drawing; a NaN or infinite r is fatal.
glm::vec3 random_vector(float r);

// True with probability p, limited to [0, 1] (NaN counts as 1). p >= 1 is true without a draw.
bool random_chance(float p);

// A ray: the points origin + t * direction for t >= 0. The direction need not be unit length.
struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f};
};

// The first solid thing a ray cast meets.
struct TerrainHit {
  float distance = 0.0f;      // the ray parameter t of the hit
  glm::vec3 position{0.0f};   // origin + direction * distance
  glm::ivec3 voxel{0};        // the voxel whose box was hit
  glm::vec3 normal{0.0f};     // outward normal of the face that was hit
};

struct AabbHit {
  float t = 0.0f;
  glm::vec3 normal{0.0f};
};

// The state of a walk through a grid of unit cells.
struct Dda {
  float t = 0.0f;                   // walk parameter at which the current cell was entered
  glm::vec3 boundary_dist{0.0f};    // per axis, distance from the start to the first boundary ahead
  glm::vec3 t_max{0.0f};            // per axis, walk parameter of the next boundary crossing
  glm::ivec3 cell{0};               // the current cell
  glm::ivec3 step{0};               // per axis, +1 or -1 by the direction's sign bit
  glm::vec3 t_delta{0.0f};          // per axis, walk parameter needed to cross one cell

  // The start state for a walk from `origin` (in cell units) along `direction`, whose per-axis
  // reciprocal the caller supplies. An axis the walk does not move on (a zero component of
  // either sign) never comes up for a step: its t_max is +infinity. A non-finite origin, one
  // outside the 32-bit cell range, or a NaN direction component is fatal.
  static Dda new_inv_dir(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& inv_direction);

  // Enters the next cell: the axis whose boundary comes first (ties go to z over y over x).
  // Inline: the light casts step through millions of cells per garden step.
  void advance() {
    const int axis = next_axis();
    // The chosen axis holds the smallest boundary parameter (its tie-break order included).
    t = t_max[axis];
    cell[axis] += step[axis];
    t_max[axis] += t_delta[axis];
  }

  // The axis advance() will step along: 0, 1 or 2.
  int next_axis() const {
    if (t_max.x < t_max.y && t_max.x < t_max.z) return 0;
    if (t_max.y <= t_max.x && t_max.y < t_max.z) return 1;
    return 2;
  }
};

// The first non-Air cell of `cells` whose box the world-space `ray` meets. `max_distance` limits
// the walk in voxel edges (one voxel edge is 0.32 world units of ray parameter): the start voxel
// is always tested, further voxels only when the walk enters them within the limit. A negative
// or NaN limit finds nothing; so does a walk that reaches a negative voxel coordinate.
std::optional<TerrainHit> raycast_terrain(const Array3<terrain_cell::TerrainCell>& cells, const Ray& ray,
                                          float max_distance);

// Where `ray` meets `box`: the entry parameter, or the exit parameter for a ray starting on the
// box's surface and pointing out; t = 0 with normal (0, 1, 0) for an origin strictly inside.
std::optional<AabbHit> intersect_ray_aabb_t(const Ray& ray, const types::Aabb3& box);

}  // namespace base::utility
