// libvirid/terrain.cpp
#include "libvirid/terrain.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/geometric.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/utility.hpp"

namespace libvirid::terrain {

using base::terrain_cell::TerrainCell;
using base::types::Aabb3;

namespace {

// How far ahead the clinging looks for solids, as the ray cast's limit.
constexpr float kLookAhead = 0.5f;

bool hits(const base::Array3<TerrainCell>& cells, const Vec3& p, const Vec3& d) {
  return base::utility::raycast_terrain(cells, {p, d}, kLookAhead).has_value();
}

}  // namespace

Terrain::Terrain(base::Array3<TerrainCell> cells_in, base::Array3<float> moisture_in, base::Array3<float> water_in)
    : cells(std::move(cells_in)), moisture(std::move(moisture_in)), water(std::move(water_in)) {}

std::optional<Vec3> Terrain::closest_point(const Vec3& position) const {
  const base::types::IVec3 c = base::types::world_to_voxel(position);
  std::optional<Vec3> best;
  float best_d2 = 0.0f;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        // Cells are visited in i64 so the neighbours of a cell at the edge of the i32 range do
        // not overflow; they lie outside any grid anyway.
        const long long x = static_cast<long long>(c.x) + dx, y = static_cast<long long>(c.y) + dy,
                        z = static_cast<long long>(c.z) + dz;
        if (x < 0 || y < 0 || z < 0 || x >= static_cast<long long>(cells.nx()) ||
            y >= static_cast<long long>(cells.ny()) || z >= static_cast<long long>(cells.nz()))
          continue;
        const base::types::IVec3 v(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        const auto box = base::terrain_cell::cell_box(cells(static_cast<std::size_t>(x), static_cast<std::size_t>(y),
                                                            static_cast<std::size_t>(z)),
                                                      v);
        if (!box) continue;
        const Vec3 &lo = box->min, &hi = box->max;
        Vec3 q;
        for (int a = 0; a < 3; ++a) q[a] = std::fmin(std::fmax(position[a], lo[a]), hi[a]);
        const Vec3 w = q - position;
        const float d2 = glm::dot(w, w);
        if (!best || d2 < best_d2) {
          best = q;
          best_d2 = d2;
        }
      }
  return best;
}

Vec3 Terrain::cling_to_wall(const Vec3& position, const Vec3& direction) const {
  const float len = glm::length(direction);
  if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 1.0f, 0.0f};
  Vec3 d = direction / len;

  const auto c = closest_point(position);
  if (!c) {
    const Vec3 down = d - Vec3(0.0f, 1.0f, 0.0f);
    const float l = glm::length(down);
    return l > 0.0f ? down / l : d;
  }

  // Look ahead: a face in the way bends the shoot along it, a little off the face.
  if (const auto hit = base::utility::raycast_terrain(cells, {position, d}, kLookAhead)) {
    Vec3 v;
    for (int a = 0; a < 3; ++a)
      v[a] = hit->normal[a] != 0.0f ? hit->distance * d[a] + 0.05f * hit->normal[a] : 0.5f * d[a];
    const float l = glm::length(v);
    if (l > 0.001f) d = v / l;
  }

  const Vec3 w = *c - position;
  const float wl = glm::length(w);
  if (wl > 0.1f) return glm::normalize(d + 12.0f * w);
  if (glm::dot(w, w) < 0.001f) return d;

  // Near a wall: try directions from d turned by the angle between d and the way off the wall
  // into the wall, through d, up to 0.9 of that angle away from it; the first free one wins.
  const Vec3 u = -w / wl;
  const float cos_a = std::fmin(std::fmax(glm::dot(d, u), -1.0f), 1.0f);
  const float alpha = std::acos(cos_a);
  Vec3 perp = u - cos_a * d;
  float pl = glm::length(perp);
  if (!(pl > 1e-6f)) {
    // d lies along u: when it points straight at the wall any plane through d is as good as
    // another; take the one with the axis of d's smallest component.
    if (cos_a > 0.0f) return d;  // no angle to turn by: every try would be d itself
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (std::fabs(d[a]) < std::fabs(d[axis])) axis = a;
    Vec3 e(0.0f);
    e[axis] = 1.0f;
    perp = e - glm::dot(e, d) * d;
    pl = glm::length(perp);
  }
  perp /= pl;
  for (int i = -10; i <= 9; ++i) {
    const float angle = static_cast<float>(i) / 10.0f * alpha;
    const Vec3 di = std::cos(angle) * d + std::sin(angle) * perp;
    if (!hits(cells, position, di)) return di;
  }
  return d;
}

void Terrain::diffuse_water() {
  std::vector<float> snapshot;
  diffuse_water(snapshot);
}

void Terrain::diffuse_water(std::vector<float>& snapshot) {
  base::check(moisture.shape() == cells.shape(), "the moisture grid differs in shape from the cell grid");
  const std::size_t nx = cells.nx(), ny = cells.ny(), nz = cells.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  snapshot.assign(moisture.data().begin(), moisture.data().end());
  const float* p = snapshot.data();
  float* m = moisture.data().data();
  const TerrainCell* c = cells.data().data();
  // Strides of the [x][y][z] layout; neighbours in the order -x, +x, -z, +z, -y, +y.
  const std::size_t sx = ny * nz, sy = nz;
  const std::size_t offsets[6] = {sx, sx, 1, 1, sy, sy};
  for (std::size_t x = 1; x + 1 < nx; ++x)
    for (std::size_t y = 1; y + 1 < ny; ++y) {
      const std::size_t row = x * sx + y * sy;
      for (std::size_t z = 1; z + 1 < nz; ++z) {
        const std::size_t i = row + z;
        m[i] = m[i] * 0.98f;
        if (blocks_moisture(c[i])) continue;
        float sum = 0.0f;
        float n = 0.0f;
        for (int k = 0; k < 6; ++k) {
          const std::size_t j = (k % 2 == 0) ? i - offsets[k] : i + offsets[k];
          if (blocks_moisture(c[j])) continue;
          sum += p[j];
          n += 1.0f;
        }
        m[i] = m[i] + 0.1f * (sum - n * p[i]);
      }
    }
}

std::vector<std::uint32_t> Terrain::vertex_moisture() const {
  base::check(moisture.shape() == cells.shape(), "the moisture grid differs in shape from the cell grid");
  const std::size_t nx = cells.nx(), ny = cells.ny(), nz = cells.nz();
  std::vector<std::uint32_t> out;
  out.reserve(4);
  if (nx == 0 || ny == 0 || nz == 0) return out;
  // Corner plane a along x collects the soil cells x = a - 1 and x = a; one plane of (sum, count)
  // is reused for every a, so memory stays at one slice of corners.
  const std::size_t py = ny + 1, pz = nz + 1;
  std::vector<float> sum(py * pz), count(py * pz);
  const TerrainCell* c = cells.data().data();
  const float* m = moisture.data().data();
  for (std::size_t a = 0; a <= nx; ++a) {
    bool any = false;
    for (std::size_t x = (a == 0 ? 0 : a - 1); x <= a && x < nx; ++x)
      for (std::size_t y = 0; y < ny; ++y)
        for (std::size_t z = 0; z < nz; ++z) {
          const std::size_t i = cells.index(x, y, z);
          if (c[i] != TerrainCell::Soil) continue;
          if (!any) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            std::fill(count.begin(), count.end(), 0.0f);
            any = true;
          }
          const float v = m[i];
          for (std::size_t b = y; b <= y + 1; ++b)
            for (std::size_t cz = z; cz <= z + 1; ++cz) {
              sum[b * pz + cz] += v;
              count[b * pz + cz] += 1.0f;
            }
        }
    if (!any) continue;
    for (std::size_t b = 0; b < py; ++b)
      for (std::size_t cz = 0; cz < pz; ++cz) {
        const float n = count[b * pz + cz];
        if (n == 0.0f) continue;
        const float level = std::clamp(sum[b * pz + cz] / n * 255.0f, 0.0f, 255.0f);
        out.push_back(pack_vertex_moisture(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                           static_cast<std::uint32_t>(cz),
                                           base::saturating_cast<std::uint32_t>(level)));
      }
  }
  return out;
}

}  // namespace libvirid::terrain
