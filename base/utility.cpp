#include "base/utility.hpp"

#include <cmath>
#include <limits>

#include "base/fatal.hpp"
#include "base/random.hpp"
#include "base/types.hpp"

namespace base::utility {
// lo + f * (hi - lo), kept below hi where rounding would reach it.
float random_range(random::Rng& rng, float lo, float hi) {
  const float v = lo + rng.next_f32() * (hi - lo);
  return v < hi ? v : std::nextafter(hi, lo);
}

std::uint64_t random_index(std::uint64_t n) { return random_index(random::thread_rng(), n); }

std::uint64_t random_index(random::Rng& rng, std::uint64_t n) {
  check(n > 0, "cannot draw a random index from an empty range");
  // Multiply-shift with rejection (Lemire): unbiased and without division in the common case.
  __uint128_t m = static_cast<__uint128_t>(rng.next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<__uint128_t>(rng.next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

glm::vec3 random_vector(float r) {
  if (std::isnan(r)) fatal("cannot draw a random vector: the radius is not a number");
  if (std::isinf(r)) fatal("cannot draw a random vector: the radius is infinite");
  if (r == 0.0f) return glm::vec3(0.0f);
  const float a = std::fabs(r);
  random::Rng& rng = random::thread_rng();
  const float x = random_range(rng, -a, a);
  const float y = random_range(rng, -a, a);
  const float z = random_range(rng, -a, a);
  return {x, y, z};
}

bool random_chance(float p) {
  const double limited = std::fmax(std::fmin(static_cast<double>(p), 1.0), 0.0);
  if (limited == 1.0) return true;
  return random::thread_rng().next_f64() < limited;
}

namespace {

// +1 or -1 by the sign bit of a direction component; a NaN component is fatal.
int step_of(float d) {
  if (std::isnan(d)) fatal("ray direction component is not a number");
  return std::signbit(d) ? -1 : 1;
}

}  // namespace

Dda Dda::new_inv_dir(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& inv_direction) {
  Dda dda;
  for (int a = 0; a < 3; ++a) dda.cell[a] = types::checked_voxel_coordinate(std::floor(origin[a]));
  for (int a = 0; a < 3; ++a) dda.step[a] = step_of(direction[a]);
  for (int a = 0; a < 3; ++a) {
    const float cell = static_cast<float>(dda.cell[a]);
    dda.boundary_dist[a] = dda.step[a] > 0 ? cell + 1.0f - origin[a] : origin[a] - cell;
    dda.t_delta[a] = std::fabs(inv_direction[a]);
    // An infinite t_delta times a zero boundary distance (a -0.0 component from a point on a
    // cell boundary) would be NaN and win every comparison's fallback: keep such axes at +inf.
    dda.t_max[a] = direction[a] == 0.0f ? std::numeric_limits<float>::infinity() : dda.t_delta[a] * dda.boundary_dist[a];
  }
  return dda;
}

std::optional<TerrainHit> raycast_terrain(const Array3<terrain_cell::TerrainCell>& cells, const Ray& ray,
                                          float max_distance) {
  const glm::vec3 origin = ray.origin / types::kVoxelSize;
  Dda dda = Dda::new_inv_dir(origin, ray.direction, 1.0f / ray.direction);
  if (!(max_distance >= 0.0f)) return std::nullopt;
  const glm::ivec3 size(static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz()));
  for (;;) {
    const glm::ivec3 v = dda.cell;
    if (v.x < 0 || v.y < 0 || v.z < 0) return std::nullopt;
    const bool inside = v.x < size.x && v.y < size.y && v.z < size.z;
    if (inside) {
      const terrain_cell::TerrainCell cell = cells.data()[cells.index(v.x, v.y, v.z)];
      if (const auto box = terrain_cell::cell_box(cell, v)) {
        if (const auto hit = intersect_ray_aabb_t(ray, *box))
          return TerrainHit{hit->t, ray.origin + ray.direction * hit->t, v, hit->normal};
      }
    } else {
      // Past the upper end on an axis the walk moves up on, it can never come back: nothing
      // more can be hit, so stop instead of walking (and counting) on to the limit.
      for (int a = 0; a < 3; ++a)
        if (v[a] >= size[a] && dda.step[a] > 0) return std::nullopt;
    }
    const float m = std::fmin(std::fmin(dda.t_max.x, dda.t_max.y), dda.t_max.z);
    // A walk that moves on no axis never enters another voxel.
    if (std::isinf(m)) return std::nullopt;
    dda.advance();
    if (max_distance < m) return std::nullopt;
  }
}

std::optional<AabbHit> intersect_ray_aabb_t(const Ray& ray, const types::Aabb3& box) {
  const glm::vec3& o = ray.origin;
  if (box.min.x < o.x && o.x < box.max.x && box.min.y < o.y && o.y < box.max.y && box.min.z < o.z &&
      o.z < box.max.z)
    return AabbHit{0.0f, {0.0f, 1.0f, 0.0f}};
  glm::vec3 near, far;
  for (int a = 0; a < 3; ++a) {
    const float inv = 1.0f / ray.direction[a];
    const float t1 = (box.min[a] - o[a]) * inv;
    const float t2 = (box.max[a] - o[a]) * inv;
    near[a] = std::fmin(t1, t2);
    far[a] = std::fmax(t1, t2);
  }
  const float tmin = std::fmax(std::fmax(near.x, near.y), near.z);
  const float tmax = std::fmin(std::fmin(far.x, far.y), far.z);
  if ((tmin < 0.0f && tmax < 0.0f) || tmin > tmax) return std::nullopt;
  const float t = tmin >= 0.0f ? tmin : tmax;
  int axis = 0;
  if (near.z > std::fmax(near.x, near.y))
    axis = 2;
  else if (near.y > near.x)
    axis = 1;
  glm::vec3 normal(0.0f);
  normal[axis] = std::signbit(ray.direction[axis]) ? 1.0f : -1.0f;
  return AabbHit{t, normal};
}

}  // namespace base::utility
