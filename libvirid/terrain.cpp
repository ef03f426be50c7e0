// libvirid/terrain.cpp
#include "libvirid/terrain.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/geometric.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"

namespace libvirid::terrain {

using base::terrain_cell::TerrainCell;
using base::types::Aabb3;

namespace {

// How far ahead the clinging looks for solids, as the ray cast's limit.
constexpr float kLookAhead = 0.5f;

bool hits(const base::Array3<TerrainCell>& cells, const Vec3& p, const Vec3& d) {
  return base::utility::raycast_terrain(cells, {p, d}, kLookAhead).has_value();
}

// One row of the diffusion (z from 1 to nz - 2) at cell index 0 of the row: `out` the moisture
// to write, `p` the moisture before the day, `o` the open mask, sx and sy the strides of x and
// y. Neighbours are
// taken in the order -x, +x, -z, +z, -y, +y; a blocking neighbour adds +0 and counts 0, and a
// blocking cell adds 0 × its exchange: the same sums as skipping them, without branches, so the
// row vectorises.
void diffuse_row(float* __restrict out, const float* __restrict p, const std::uint8_t* __restrict o, std::size_t sx,
                 std::size_t sy, std::size_t nz) {
  const float *pxm = p - sx, *pxp = p + sx, *pym = p - sy, *pyp = p + sy;
  const std::uint8_t *oxm = o - sx, *oxp = o + sx, *oym = o - sy, *oyp = o + sy;
  for (std::size_t z = 1; z + 1 < nz; ++z) {
    const float w0 = oxm[z], w1 = oxp[z], w2 = o[z - 1], w3 = o[z + 1], w4 = oym[z], w5 = oyp[z];
    float sum = 0.0f;
    sum += w0 * pxm[z];
    sum += w1 * pxp[z];
    sum += w2 * p[z - 1];
    sum += w3 * p[z + 1];
    sum += w4 * pym[z];
    sum += w5 * pyp[z];
    const float n = ((((w0 + w1) + w2) + w3) + w4) + w5;
    const float own = o[z];
    out[z] = p[z] * 0.98f + own * (0.1f * (sum - n * p[z]));
  }
}

}  // namespace

}  // namespace libvirid::terrain

namespace libvirid::garden {

terrain::Terrain Garden::create_terrain(base::Array3<base::terrain_cell::TerrainCell> cells,
                                        base::Array3<float> moisture, base::Array3<float> water) {
  PROFILE_SCOPE("libvirid::garden::Garden::create_terrain");
  return terrain::Terrain(std::move(cells), std::move(moisture), std::move(water));
}

}  // namespace libvirid::garden

namespace libvirid::terrain {

Terrain::Terrain(base::Array3<TerrainCell> cells_in, base::Array3<float> moisture_in, base::Array3<float> water_in)
    : cells(std::move(cells_in)), moisture(std::move(moisture_in)), water(std::move(water_in)) {
  PROFILE_SCOPE("libvirid::terrain::Terrain::new");
}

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
  DiffusionScratch scratch;
  diffuse_water(scratch);
}

void Terrain::diffuse_water(DiffusionScratch& scratch) {
  PROFILE_SCOPE("libvirid::terrain::Terrain::diffuse_water");
  base::check(moisture.shape() == cells.shape(), "the moisture grid differs in shape from the cell grid");
  const std::size_t nx = cells.nx(), ny = cells.ny(), nz = cells.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  scratch.snapshot.resize(moisture.size());
  scratch.open.resize(cells.size());
  const TerrainCell* c = cells.data().data();
  const float* p = moisture.data().data();
  float* out = scratch.snapshot.data();
  std::uint8_t* o = scratch.open.data();
  const std::size_t sx = ny * nz, sy = nz;
  // Slabs of x on the oneTBB pool: first the open mask (1 where moisture passes, 0 where the
  // cell blocks it: the rows below run without branches) and the boundary cells, which stay as
  // they are, into the scratch grid; then, once every slab is in, the rows, which read only the
  // grid before the day and write only their own cells of the scratch grid. The scratch grid
  // then becomes the moisture grid, and the grid before the day the scratch for the next day:
  // nothing is copied but the boundary.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nx), [&](const tbb::blocked_range<std::size_t>& r) {
    const std::size_t begin = r.begin() * sx, end = r.end() * sx;
    for (std::size_t i = begin; i < end; ++i) o[i] = blocks_moisture(c[i]) ? 0 : 1;
    for (std::size_t x = r.begin(); x < r.end(); ++x) {
      if (x == 0 || x + 1 == nx) {
        std::copy(p + x * sx, p + (x + 1) * sx, out + x * sx);
        continue;
      }
      for (std::size_t y = 0; y < ny; ++y) {
        const std::size_t row = x * sx + y * sy;
        if (y == 0 || y + 1 == ny) {
          std::copy(p + row, p + row + nz, out + row);
        } else {
          out[row] = p[row];
          out[row + nz - 1] = p[row + nz - 1];
        }
      }
    }
  });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(1, nx - 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t x = r.begin(); x < r.end(); ++x)
      for (std::size_t y = 1; y + 1 < ny; ++y) {
        const std::size_t row = x * sx + y * sy;
        diffuse_row(out + row, p + row, o + row, sx, sy, nz);
      }
  });
  moisture.data().swap(scratch.snapshot);
}

namespace {

// The corner records of the planes a in [first, last) along x, in the order of the whole scan
// (a, then b, then cz), appended to `out`. Plane a collects the soil cells x = a - 1 and x = a:
// each slab of cells is read once and adds to two planes of (sum, count), its own (a = x) and
// the next (a = x + 1); plane x is complete after slab x and is written out before its storage
// takes plane x + 2. A plane's sums take the cells in scan order whichever range it falls in,
// so ranges give the same records as one pass.
void corner_planes(const base::Array3<TerrainCell>& cells, const base::Array3<float>& moisture, std::size_t first,
                   std::size_t last, std::vector<std::uint32_t>& out) {
  const std::size_t nx = cells.nx(), ny = cells.ny(), nz = cells.nz();
  const std::size_t py = ny + 1, pz = nz + 1;
  std::vector<float> sums[2] = {std::vector<float>(py * pz), std::vector<float>(py * pz)};
  std::vector<float> counts[2] = {std::vector<float>(py * pz), std::vector<float>(py * pz)};
  // The rows b of each plane that hold a corner lie in [low, high): soil is a thin layer, so the
  // planes are read out and cleared over those rows only.
  std::size_t low[2] = {py, py}, high[2] = {0, 0};
  const TerrainCell* c = cells.data().data();
  const float* m = moisture.data().data();
  const auto emit = [&](std::size_t a, int k) {
    if (low[k] >= high[k]) return;
    if (a >= first)  // the plane before the range only primes the first plane's storage
      for (std::size_t b = low[k]; b < high[k]; ++b)
        for (std::size_t cz = 0; cz < pz; ++cz) {
          const float n = counts[k][b * pz + cz];
          if (n == 0.0f) continue;
          const float level = std::clamp(sums[k][b * pz + cz] / n * 255.0f, 0.0f, 255.0f);
          out.push_back(pack_vertex_moisture(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                             static_cast<std::uint32_t>(cz),
                                             base::saturating_cast<std::uint32_t>(level)));
        }
    const auto from = static_cast<std::ptrdiff_t>(low[k] * pz), to = static_cast<std::ptrdiff_t>(high[k] * pz);
    std::fill(sums[k].begin() + from, sums[k].begin() + to, 0.0f);
    std::fill(counts[k].begin() + from, counts[k].begin() + to, 0.0f);
    low[k] = py;
    high[k] = 0;
  };
  const std::size_t end = std::min(last, nx);
  for (std::size_t x = first == 0 ? 0 : first - 1; x < end; ++x) {
    const int here = static_cast<int>(x % 2), next = 1 - here;
    for (std::size_t y = 0; y < ny; ++y) {
      const std::size_t row = cells.index(x, y, 0);
      for (std::size_t z = 0; z < nz; ++z) {
        if (c[row + z] != TerrainCell::Soil) continue;
        const float v = m[row + z];
        for (int k : {here, next}) {
          low[k] = std::min(low[k], y);
          high[k] = std::max(high[k], y + 2);
        }
        for (int k : {here, next})
          for (std::size_t b = y; b <= y + 1; ++b)
            for (std::size_t cz = z; cz <= z + 1; ++cz) {
              sums[k][b * pz + cz] += v;
              counts[k][b * pz + cz] += 1.0f;
            }
      }
    }
    emit(x, here);
  }
  if (last > nx) emit(nx, static_cast<int>(nx % 2));
}

}  // namespace

std::vector<std::uint32_t> Terrain::vertex_moisture() const {
  base::check(moisture.shape() == cells.shape(), "the moisture grid differs in shape from the cell grid");
  const std::size_t nx = cells.nx(), ny = cells.ny(), nz = cells.nz();
  std::vector<std::uint32_t> out;
  if (nx == 0 || ny == 0 || nz == 0) return out;
  // Ranges of planes on the oneTBB pool, each into its own list, joined in range order. The
  // ranges are fixed by the grid's size, not by the pool, so the records come out in one order;
  // each range reads one slab before its own to prime its first plane.
  constexpr std::size_t kPlanesPerRange = 16;
  const std::size_t planes = nx + 1, ranges = (planes + kPlanesPerRange - 1) / kPlanesPerRange;
  std::vector<std::vector<std::uint32_t>> parts(ranges);
  tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
    corner_planes(cells, moisture, r * kPlanesPerRange, std::min(planes, (r + 1) * kPlanesPerRange), parts[r]);
  });
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace libvirid::terrain
