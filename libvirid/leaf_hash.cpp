/*
 * Builds and casts rays through the bucket light world, a dense brick grid in which every cell
 * lists indices into one occluder vector and also holds an attenuation density. from_garden makes
 * two passes over the exposed terrain and the leaf spheres, both in the same order. The first pass
 * counts registrations per cell, writes densities and pushes occluders. The second pass fills the
 * per-cell lists from a running sum of those counts, so each listed index matches its occluder.
 * The two casters share leaf_share and hits_box: raycast walks cells with a Dda, while
 * raycast_no_alloc walks bricks through leaf_hash2's walk and skips untouched ones.
 */
#include "libvirid/leaf_hash.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/light_grid_internal.hpp"

namespace libvirid::leaf_hash {
namespace {

using base::terrain_cell::TerrainCell;
using base::types::Aabb3;
using base::types::IVec3;
using base::types::Vec3;
using leaf_hash2::detail::finite;

// Returned by brick_number for a brick outside the grid, and used in from_fn as the bound that
// keeps the brick count times 512 within size_t.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Written into every exposed terrain cell, so a density step over more than 0.0009 of parameter
// makes 1 − step·density at most 0.1 and ends raycast with 0.
constexpr float kTerrainDensity = 1000.0f;
// The opacity of every leaf occluder, so a ray through a leaf's centre keeps half its light.
constexpr float kLeafOpacity = 0.5f;

// Kinds that let light through: a neighbour of one of these exposes a cell.
bool passes_light(TerrainCell c) {
  switch (c) {
    case TerrainCell::Air:
    case TerrainCell::Soil:
    case TerrainCell::Walkway:
    case TerrainCell::BeamX:
    case TerrainCell::BeamY:
    case TerrainCell::BeamZ:
      return true;
    // Every kind not named above, including any byte without a case, blocks light.
    default:
      return false;
  }
}

// The occluder of an exposed terrain cell at voxel v.
Occluder terrain_occluder(TerrainCell kind, const IVec3& v) {
  // Boxes are placed from the voxel's lower corner in world metres, and centre is that corner plus
  // 0.16 on each axis.
  const Vec3 corner = Vec3(v) * base::types::kVoxelSize;
  const Vec3 centre = corner + Vec3(0.16f);
  switch (kind) {
    case TerrainCell::Soil:
      // Soil fills the voxel with loss 0, so crossing it lists an occluder but removes no light.
      return Occluder::terrain_box(0.0f, {corner, corner + Vec3(0.32f)});
    case TerrainCell::Walkway:
      // Walkway is the upper part of the voxel (y from corner + 0.16) and halves the light it
      // meets.
      return Occluder::terrain_box(0.5f, {corner + Vec3(0.0f, 0.16f, 0.0f), corner + Vec3(0.32f)});
    case TerrainCell::BeamX:
      // Each beam is a thin box through the voxel centre, long along its axis; loss 1 removes all
      // light.
      return Occluder::terrain_box(1.0f,
                                   {centre - Vec3(0.16f, 0.0515f, 0.02725f), centre + Vec3(0.16f, 0.0515f, 0.02725f)});
    case TerrainCell::BeamY:
      return Occluder::terrain_box(1.0f,
                                   {centre - Vec3(0.0878f, 0.16f, 0.0878f), centre + Vec3(0.0878f, 0.16f, 0.0878f)});
    case TerrainCell::BeamZ:
      return Occluder::terrain_box(1.0f,
                                   {centre - Vec3(0.02725f, 0.0515f, 0.16f), centre + Vec3(0.02725f, 0.0515f, 0.16f)});
    default:
      // raycast ignores Solid occluders, while raycast_no_alloc returns 0 on meeting one.
      return Occluder::solid();
  }
}

// Whether a face neighbour of (x, y, z) lets light through; outside the array counts as Air.
bool exposed(const base::Array3<TerrainCell>& t, std::size_t x, std::size_t y, std::size_t z) {
  const auto open = [&](std::size_t nx, std::size_t ny, std::size_t nz) {
    if (nx >= t.nx() || ny >= t.ny() || nz >= t.nz()) return true;  // wraps below 0 as well
    return passes_light(t(nx, ny, nz));
  };
  // A cell on the array's border always counts as exposed, because its outer neighbour lies
  // outside.
  return open(x - 1, y, z) || open(x + 1, y, z) || open(x, y - 1, z) || open(x, y + 1, z) || open(x, y, z - 1) ||
         open(x, y, z + 1);
}

// The exact attenuation share of a leaf for a ray, as both casters compute it.
float leaf_share(const Occluder& o, const Vec3& origin, const Vec3& d) {
  const Vec3 q = o.centre - origin;
  const float proj = d.x * q.x + d.y * q.y + d.z * q.z;
  // dist2 is the squared distance from the centre to the ray's line only when d has unit length; d
  // is not normalised here.
  const float dist2 = (q.x * q.x + q.y * q.y + q.z * q.z) - proj * proj;
  const float r2 = o.radius * o.radius;
  // A centre behind the origin gives 0; otherwise the share falls linearly in dist2 from 1 on the
  // line to 0 at the radius. Example: r = 0.1 and dist2 = 0.0025 give a = 0.75 and a share of
  // 0.375.
  const float a = proj < 0.0f ? 0.0f : (r2 > dist2 ? 1.0f - dist2 / r2 : 0.0f);
  return o.opacity * a;
}

bool hits_box(const Aabb3& box, const Vec3& o, const Vec3& inv) {
  float t_near = -std::numeric_limits<float>::infinity();
  float t_far = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    // A zero component of d gives an infinite inv; a 0 × inf NaN is then dropped, because fmin and
    // fmax return the non-NaN argument.
    const float t1 = (box.min[a] - o[a]) * inv[a];
    const float t2 = (box.max[a] - o[a]) * inv[a];
    t_near = std::fmax(t_near, std::fmin(t1, t2));
    t_far = std::fmin(t_far, std::fmax(t1, t2));
  }
  // The ray hits when the exit lies past both the entry and the origin, so a box wholly behind the
  // origin misses and one containing it hits.
  return t_far >= std::fmax(t_near, 0.0f);
}

bool usable_ray(const Vec3& o, const Vec3& d) {
  return finite(o) && finite(d) && !(d.x == 0.0f && d.y == 0.0f && d.z == 0.0f);
}

// Whether every component of a walk's start lies inside the 32-bit cell range.
bool in_cell_range(const Vec3& p) {
  return std::fabs(p.x) < 2147483520.0f && std::fabs(p.y) < 2147483520.0f && std::fabs(p.z) < 2147483520.0f;
}

}  // namespace

Occluder Occluder::leaf(const Vec3& centre, float radius, float opacity) {
  Occluder o;
  o.kind = Kind::Leaf;
  o.centre = centre;
  o.radius = radius;
  o.opacity = opacity;
  return o;
}

Occluder Occluder::terrain_box(float loss, const Aabb3& box) {
  Occluder o;
  o.kind = Kind::Box;
  o.loss = loss;
  o.box = box;
  return o;
}

// A default record has kind Solid and all other fields zero.
Occluder Occluder::solid() { return Occluder{}; }

template <typename T>
BrickMap<T> BrickMap<T>::from_fn(const std::array<std::size_t, 3>& bricks, const T& init) {
  BrickMap<T> m;
  m.size = bricks;
  const auto n = base::Array3<std::uint8_t>::checked_count(bricks);
  // The check keeps n·512 from overflowing size_t before the assign below.
  base::check(n.has_value() && *n <= kNone / 512, "bucket light world too large");
  m.elements.assign(*n * 512, init);
  m.touched.assign(*n, 0);
  return m;
}

template <typename T>
std::size_t BrickMap<T>::brick_number(const IVec3& b) const {
  // The cast to uint32 turns negative coordinates into huge values, so one compare per axis
  // rejects both sides of the grid.
  if (static_cast<std::uint32_t>(b.x) >= size[0] || static_cast<std::uint32_t>(b.y) >= size[1] ||
      static_cast<std::uint32_t>(b.z) >= size[2])
    return kNone;
  // x is outermost. Example: size {2, 3, 4} and b = (1, 2, 3) give (1·3 + 2)·4 + 3 = 23.
  return (static_cast<std::size_t>(b.x) * size[1] + static_cast<std::size_t>(b.y)) * size[2] +
         static_cast<std::size_t>(b.z);
}

template <typename T>
std::size_t BrickMap<T>::element_of(const IVec3& g) const {
  // g must lie in the grid. Example: g = (9, 2, 17) is brick (1, 0, 2), and its offset inside the
  // brick is 1 + 8·2 + 64·1 = 81.
  return brick_number(IVec3(g.x >> 3, g.y >> 3, g.z >> 3)) * 512 + ((g.x & 7) + 8 * (g.y & 7) + 64 * (g.z & 7));
}

// Explicit instantiation, so the float map's members defined here can be linked from other files.
template struct BrickMap<float>;

CollisionWorld CollisionWorld::from_garden(const garden::Garden& garden, const base::Array3<TerrainCell>& terrain) {
  PROFILE_SCOPE("libvirid::leaf_hash::CollisionWorld::from_garden");
  PROFILE_PHASES(phase, "alloc");
  CollisionWorld w;
  const std::array<std::size_t, 3> bricks =
      leaf_hash2::CollisionWorld::brick_counts(garden.bounds_min, garden.bounds_max);
  // The check keeps the negation below from overflowing int32.
  base::check(garden.bounds_min.x != std::numeric_limits<std::int32_t>::min() &&
                  garden.bounds_min.y != std::numeric_limits<std::int32_t>::min() &&
                  garden.bounds_min.z != std::numeric_limits<std::int32_t>::min(),
              "garden box starts at the 32-bit limit");
  w.offset = -garden.bounds_min;
  w.density = BrickMap<float>::from_fn(bricks, 0.0f);
  w.cells_touched.assign(w.density.touched.size(), 0);
  const std::array<std::size_t, 3> cells = {bricks[0] * 8, bricks[1] * 8, bricks[2] * 8};
  const std::size_t element_count = w.density.elements.size();

  // Registrations as (element, occluder) in order; counted first, then laid out per cell.
  std::vector<std::uint32_t> counts(element_count + 1, 0);
  // The sum is done in 64 bits so offset plus index cannot overflow; cells beyond the grid give
  // nullopt and are clipped.
  const auto grid_of = [&](std::size_t x, std::size_t y, std::size_t z) -> std::optional<IVec3> {
    const std::int64_t g[3] = {static_cast<std::int64_t>(x) + w.offset.x, static_cast<std::int64_t>(y) + w.offset.y,
                               static_cast<std::int64_t>(z) + w.offset.z};
    for (int a = 0; a < 3; ++a)
      if (g[a] < 0 || g[a] >= static_cast<std::int64_t>(cells[static_cast<std::size_t>(a)])) return std::nullopt;
    return IVec3(static_cast<int>(g[0]), static_cast<int>(g[1]), static_cast<int>(g[2]));
  };
  const auto touch = [&](const IVec3& g) {
    const std::size_t brick = w.density.brick_number(IVec3(g.x >> 3, g.y >> 3, g.z >> 3));
    w.density.touched[brick] = 1;
    w.cells_touched[brick] = 1;
  };

  phase.next("terrain");
  // Every exposed terrain cell that is not Air and lies inside the grid, x outermost.
  const auto for_each_exposed = [&](auto&& visit) {
    for (std::size_t x = 0; x < terrain.nx(); ++x)
      for (std::size_t y = 0; y < terrain.ny(); ++y)
        for (std::size_t z = 0; z < terrain.nz(); ++z) {
          const TerrainCell kind = terrain(x, y, z);
          if (kind == TerrainCell::Air || !exposed(terrain, x, y, z)) continue;
          if (const std::optional<IVec3> g = grid_of(x, y, z)) visit(*g, kind, IVec3(x, y, z));
        }
  };
  for_each_exposed([&](const IVec3& g, TerrainCell kind, const IVec3& voxel) {
    const std::size_t e = w.density.element_of(g);
    touch(g);
    // Assigned rather than added, so leaf shares registered later add on top of the terrain
    // density.
    w.density.elements[e] = kTerrainDensity;
    ++counts[e];
    w.occluders.push_back(terrain_occluder(kind, voxel));
  });
  const std::size_t terrain_occluders = w.occluders.size();

  phase.next("plants");
  // Plants: every leaf sphere, and its share of density in every cell of its box.
  std::vector<leaf_hash2::LeafSphere> spheres = leaf_hash2::leaf_spheres(garden);
  // Dropping spheres before either pass keeps leaf occluder j at index terrain_occluders + j in
  // both passes.
  leaf_hash2::drop_unusable(spheres);
  for (const leaf_hash2::LeafSphere& s : spheres) {
    // Added to every cell of the sphere's box whatever the overlap. Example: radius 0.1 gives
    // about 0.0307.
    const float share = s.radius * s.radius * 3.14f * 0.5f / 0.1024f * 0.2f;
    w.occluders.push_back(Occluder::leaf(s.centre, s.radius, kLeafOpacity));
    leaf_hash2::detail::for_each_cell_of(s, w.offset, cells, [&](const IVec3& g) {
      const std::size_t e = w.density.element_of(g);
      touch(g);
      ++counts[e];
      w.density.elements[e] += share;
    });
  }
  base::check(w.occluders.size() < std::numeric_limits<std::uint32_t>::max(), "too many occluders");

  // Lay the lists out: list_start is the running sum of the counts.
  w.list_start.assign(element_count + 1, 0);
  std::uint64_t total = 0;
  // This is an exclusive running sum. Example: counts {2, 0, 3} give starts {0, 2, 2} and a final
  // entry of 5.
  for (std::size_t e = 0; e < element_count; ++e) {
    w.list_start[e] = static_cast<std::uint32_t>(total);
    total += counts[e];
    base::check(total < std::numeric_limits<std::uint32_t>::max(), "too many occluder listings");
  }
  w.list_start[element_count] = static_cast<std::uint32_t>(total);
  w.list_items.resize(total);
  // Reset so counts serves as each cell's write cursor inside its slice.
  std::fill(counts.begin(), counts.end(), 0u);  // now the number written per cell
  const auto put = [&](std::size_t e, std::size_t occluder) {
    w.list_items[w.list_start[e] + counts[e]++] = static_cast<std::uint32_t>(occluder);
  };
  std::size_t next = 0;
  // next reproduces the indices of the first pass's push_back calls; the check below fails if the
  // terrain walk found a different number of cells.
  for_each_exposed([&](const IVec3& g, TerrainCell, const IVec3&) { put(w.density.element_of(g), next++); });
  base::check(next == terrain_occluders, "terrain registrations changed between passes");
  for (const leaf_hash2::LeafSphere& s : spheres) {
    const std::size_t occluder = next++;
    leaf_hash2::detail::for_each_cell_of(s, w.offset, cells,
                                         [&](const IVec3& g) { put(w.density.element_of(g), occluder); });
  }
  return w;
}

float CollisionWorld::raycast(const Vec3& o, const Vec3& d) const {
  if (!usable_ray(o, d)) return 0.0f;
  float transmission = 1.0f;
  const Vec3 inv = 1.0f / d;
  // start is in grid coordinates (voxels plus offset), the space the Dda walks.
  const Vec3 start = o * base::types::kVoxelsPerUnit + Vec3(offset);
  if (!in_cell_range(start)) return transmission;
  base::utility::Dda walk = base::utility::Dda::new_inv_dir(start, d, inv);
  // Allocated on each call; raycast_no_alloc uses the caller's stamps instead.
  std::vector<std::uint32_t> seen;  // leaves that already attenuated this ray
  float t_prev = 0.0f;
  for (int counter = 1;; ++counter) {
    const IVec3 c = walk.cell;
    walk.advance();
    const float exit = walk.t;
    const std::size_t brick = density.brick_number(IVec3(c.x >> 3, c.y >> 3, c.z >> 3));
    if (brick == kNone) return transmission;
    // This is the same element number element_of gives, with the brick already checked against
    // kNone.
    const std::size_t e = brick * 512 + static_cast<std::size_t>((c.x & 7) + 8 * (c.y & 7) + 64 * (c.z & 7));
    if (counter <= 3) {
      for (const std::uint32_t i : list(e)) {
        const Occluder& oc = occluders[i];
        if (oc.kind == Occluder::Kind::Leaf) {
          // A leaf centred exactly at the origin, such as the one a ray is cast from, is skipped.
          if (oc.centre == o) continue;
          const float share = leaf_share(oc, o, d);
          // seen makes each leaf attenuate once, even when it is listed in several of the first
          // three cells.
          if (share > 0.0f && std::find(seen.begin(), seen.end(), i) == seen.end()) {
            seen.push_back(i);
            transmission *= 1.0f - share;
          }
        } else if (oc.kind == Occluder::Kind::Box) {
          if (hits_box(oc.box, o, inv)) transmission *= 1.0f - oc.loss;
        }
        if (transmission < 0.1f) return 0.0f;
      }
    } else {
      // Example: density 0.03 crossed over 0.5 of parameter multiplies transmission by 0.985.
      transmission *= 1.0f - (exit - t_prev) * density.elements[e];
      if (transmission < 0.1f) return 0.0f;
    }
    t_prev = exit;
    if (exit > 60.0f) return transmission;
  }
}

float CollisionWorld::raycast_no_alloc(const Vec3& o, const Vec3& d, std::span<std::uint32_t> stamps,
                                       std::uint32_t ray_id) const {
  if (!usable_ray(o, d)) return 0.0f;
  float transmission = 1.0f;
  const Vec3 inv = 1.0f / d;
  // ob is in brick units, one eighth of grid coordinates, as walk_bricks expects.
  const Vec3 ob = (Vec3(offset) + o * base::types::kVoxelsPerUnit) * 0.125f;
  if (!in_cell_range(ob)) return transmission;
  std::size_t brick = 0;  // the brick being walked
  const std::optional<float> end = leaf_hash2::detail::walk_bricks(
      ob, d, inv, 1.0f,
      [&](const IVec3& b) {
        brick = density.brick_number(b);
        if (brick == kNone) return leaf_hash2::detail::BrickStep::Leave;
        // A brick outside the grid ends the walk, and a brick the build never wrote to is skipped
        // without visiting its cells.
        return density.touched[brick] == 0 ? leaf_hash2::detail::BrickStep::Skip : leaf_hash2::detail::BrickStep::Enter;
      },
      [&](const IVec3& c) -> std::optional<float> {
        // c is the cell's position inside the brick captured by the brick callback.
        for (const std::uint32_t i : list(brick * 512 + static_cast<std::size_t>(c.x + 8 * c.y + 64 * c.z))) {
          const Occluder& oc = occluders[i];
          if (oc.kind == Occluder::Kind::Leaf) {
            if (oc.centre == o) continue;
            const float share = leaf_share(oc, o, d);
            if (share > 0.0f) {
              if (i >= stamps.size()) base::fatal(fmt::format("occluder {} has no stamp ({} stamps)", i, stamps.size()));
              // A stamp equal to ray_id means this leaf already attenuated the current ray
              // anywhere along the walk, so the caller must use a new ray_id for each ray.
              if (stamps[i] == ray_id) continue;
              stamps[i] = ray_id;
              transmission *= 1.0f - share;
            }
          } else if (oc.kind == Occluder::Kind::Box) {
            if (hits_box(oc.box, o, inv)) transmission *= 1.0f - oc.loss;
          } else {
            return 0.0f;
          }
          if (transmission < 0.1f) return 0.0f;
        }
        return std::nullopt;
      });
  // end holds the first value a cell callback returned (a cutoff or a Solid occluder); otherwise
  // the ray left the grid with its accumulated transmission.
  return end ? *end : transmission;
}

}  // namespace libvirid::leaf_hash
