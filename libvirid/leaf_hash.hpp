// libvirid/leaf_hash.hpp
// The bucket light world: the older occlusion structure, kept beside the leaf light world
// (leaf_hash2) so the lighting benchmark can compare the two. Every brick of the garden box is
// stored; each cell lists indices into one list of occluders (leaf spheres, boxes of terrain
// that lets light through, solid terrain), and a second grid holds an attenuation density per
// cell. Two casters read it: raycast (exact tests in the first three cells, then the densities)
// and raycast_no_alloc (exact tests in every touched brick, with the caller's stamp list).
// Built and read on one thread (the benchmark's); read-only once built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"

namespace libvirid::garden {
struct Garden;
}

namespace libvirid::leaf_hash {

// One occluder: a tagged record whose fields depend on its kind.
struct Occluder {
  enum class Kind : std::uint8_t { Leaf = 0, Box = 1, Solid = 2 };
  Kind kind = Kind::Solid;
  base::types::Vec3 centre{0.0f};  // Leaf: the sphere's centre
  float radius = 0.0f;             // Leaf
  float opacity = 0.0f;            // Leaf: the share of light a central crossing removes (0.5)
  float loss = 0.0f;               // Box: the share of light a crossing removes
  base::types::Aabb3 box;          // Box: world metres

  static Occluder leaf(const base::types::Vec3& centre, float radius, float opacity);
  static Occluder terrain_box(float loss, const base::types::Aabb3& box);
  static Occluder solid();
};

// A dense brick grid: every brick of the grid present, 512 elements each (x fastest, then y,
// then z), and per brick whether the build wrote to it.
template <typename T>
struct BrickMap {
  std::array<std::size_t, 3> size{0, 0, 0};  // bricks per axis
  std::vector<T> elements;                   // brick (bx, by, bz) starts at ((bx·ny + by)·nz + bz)·512
  std::vector<std::uint8_t> touched;         // per brick, in the same order

  // A map of `bricks` bricks per axis, every element `init`, nothing touched.
  static BrickMap from_fn(const std::array<std::size_t, 3>& bricks, const T& init);

  // The linear number of brick b, or none (SIZE_MAX) outside the grid.
  std::size_t brick_number(const base::types::IVec3& b) const;
  // The element of grid coordinate g inside the grid.
  std::size_t element_of(const base::types::IVec3& g) const;
};

class CollisionWorld {
 public:
  std::vector<Occluder> occluders;
  // Per cell the indices of its occluders in registration order: the list of cell i is
  // list_items[list_start[i] … list_start[i + 1]). Cells follow BrickMap's element order.
  std::vector<std::uint32_t> list_start;
  std::vector<std::uint32_t> list_items;
  std::vector<std::uint8_t> cells_touched;  // per brick: an occluder was listed in it
  BrickMap<float> density;                  // attenuation per unit of ray parameter
  base::types::IVec3 offset{0};             // grid coordinate = voxel coordinate + offset

  // Builds the world from the garden's leaves (bounds as for the leaf light world) and the
  // exposed terrain cells. Terrain and leaf boxes beyond the grid are clipped; leaves whose sphere
  // is not finite are left out.
  static CollisionWorld from_garden(const garden::Garden& garden,
                                    const base::Array3<base::terrain_cell::TerrainCell>& terrain);

  // The occluder indices listed in cell `element`.
  std::span<const std::uint32_t> list(std::size_t element) const {
    return {list_items.data() + list_start[element], list_items.data() + list_start[element + 1]};
  }

  // The transmission along a ray: exact occluder tests in the first three cells (each leaf once
  // per call), then the density of each further cell over the parameter spent in it, for at most
  // 60 voxels of parameter. A ray with a non-finite origin or a zero or non-finite direction
  // carries no light; one starting outside the grid keeps it all.
  float raycast(const base::types::Vec3& origin, const base::types::Vec3& direction) const;

  // The transmission with exact tests in every touched brick until the ray leaves the grid; a
  // solid occluder stops it. `stamps` holds one entry per occluder (all 0 before the first ray);
  // `ray_id` differs for every ray cast with the same stamps and is never 0. An occluder index
  // beyond the stamps is fatal.
  float raycast_no_alloc(const base::types::Vec3& origin, const base::types::Vec3& direction,
                         std::span<std::uint32_t> stamps, std::uint32_t ray_id) const;
};

// Times the lighting of a garden: builds both light worlds and casts ten rays from every leaf
// with each of the three casters, logging six timers ("old init", "new init ", "old rt",
// "old rt2", "new rt", "ray generation") and writing one "New sum:" line per caster to `out`.
// Single-threaded; draws from the calling thread's generator.
void benchmark_lighting(const garden::Garden& garden, const base::Array3<base::terrain_cell::TerrainCell>& terrain,
                        std::ostream& out);
// The same, writing to standard output.
void benchmark_lighting(const garden::Garden& garden, const base::Array3<base::terrain_cell::TerrainCell>& terrain);

}  // namespace libvirid::leaf_hash
