#include "libvirid/leaf_hash2.hpp"

#include <algorithm>
#include <bit>
#include <immintrin.h>
#include <cmath>
#include <limits>
#include <numbers>

#include <glm/geometric.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/sun.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/light_grid_internal.hpp"
#include "libvirid/sample_directions.hpp"

namespace libvirid::leaf_hash2 {
namespace {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Vec3;

// Per kind byte: whether it blocks light. Air, Soil, Walkway and the three beams pass light
// (the mask 0x7601 over kinds 0–14); every other byte value blocks.
constexpr std::array<bool, 256> kBlocksLight = [] {
  std::array<bool, 256> t{};
  for (std::size_t k = 0; k < t.size(); ++k) t[k] = k > 14 || ((0x7601u >> k) & 1u) == 0;
  return t;
}();

using detail::finite;
using detail::for_each_cell_of;

// Marks the cells of light-blocking terrain in `map` (bit kCellSolid), creating bricks in the
// order the cells are met: x outermost, then y, z innermost. Cells beyond the grid are skipped.
void terrain_pass(const base::Array3<TerrainCell>& terrain, const IVec3& offset,
                  brickmap::BrickMap<std::uint32_t>& map, std::vector<CastBrick>& cast) {
  const std::array<std::int64_t, 3> cells = {static_cast<std::int64_t>(map.index.nx()) * 8,
                                             static_cast<std::int64_t>(map.index.ny()) * 8,
                                             static_cast<std::int64_t>(map.index.nz()) * 8};
  // The terrain range on an axis whose grid coordinates fall inside the grid.
  const auto range = [&](int axis, std::size_t n) {
    const std::int64_t lo = std::max<std::int64_t>(0, -static_cast<std::int64_t>(offset[axis]));
    const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(n), cells[axis] - offset[axis]);
    return std::pair{lo, hi};
  };
  const auto [x0, x1] = range(0, terrain.nx());
  const auto [y0, y1] = range(1, terrain.ny());
  const auto [z0, z1] = range(2, terrain.nz());
  const TerrainCell* data = terrain.data().data();
  for (std::int64_t x = x0; x < x1; ++x) {
    const std::int32_t gx = static_cast<std::int32_t>(x + offset.x);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int32_t gy = static_cast<std::int32_t>(y + offset.y);
      const TerrainCell* row = data + terrain.index(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0);
      // One brick lookup per run of up to eight cells that share a brick.
      for (std::int64_t z = z0; z < z1;) {
        const std::int32_t gz = static_cast<std::int32_t>(z + offset.z);
        const std::int64_t run_end = std::min<std::int64_t>(z1, z + (8 - (gz & 7)));
        // Which cells of the run block light, as bits from the run's first cell.
        unsigned mask = 0;
        for (std::int64_t k = z; k < run_end; ++k)
          mask |= static_cast<unsigned>(kBlocksLight[static_cast<std::uint8_t>(row[k])]) << (k - z);
        if (mask != 0) {
          const std::uint32_t start = map.ensure_brick(IVec3(gx >> 3, gy >> 3, gz >> 3));
          const std::size_t brick = start / brickmap::kBrickCells;
          if (brick >= cast.size()) cast.resize(brick + 1);
          CastRow* rows = cast[brick].rows.data() + (gz & 7);
          const std::uint64_t bit = std::uint64_t{1} << ((gx & 7) + 8 * (gy & 7));
          // Consecutive z in one brick are 64 elements apart.
          std::uint32_t* cell = map.bricks.data() + start + brickmap::cell_of(IVec3(gx, gy, gz));
          for (; mask != 0; mask &= mask - 1) {
            const int k = std::countr_zero(mask);
            cell[64 * k] |= kCellSolid;
            rows[k].solid |= bit;
          }
        }
        z = run_end;
      }
    }
  }
}

// Whether any of the 16 codes from `c` has a bit below kCellSolid set: a leaf count, a lane
// counter or a leaf code. Cells that are only empty or solid need nothing from the layout.
bool any_leaf_bits(const std::uint32_t* c) {
  const __m128i low = _mm_set1_epi32(static_cast<int>(~kCellSolid));
  const auto* v = reinterpret_cast<const __m128i*>(c);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, low), _mm_setzero_si128())) != 0xFFFF;
}

// Walks the codes of the bricks marked in `leafy`, brick after brick and cell after cell (the
// packets' order): row(brick, z) at the start of each row of 64 cells, cell(brick, code, cell)
// for every cell of the blocks of 16 that hold leaf bits (the others are only empty or solid).
template <typename Row, typename Cell>
void scan_leafy_bricks(const std::vector<std::uint8_t>& leafy, std::uint32_t* codes, Row&& row, Cell&& cell) {
  for (std::size_t b = 0; b < leafy.size(); ++b) {
    if (leafy[b] == 0) continue;
    std::uint32_t* brick = codes + b * brickmap::kBrickCells;
    for (std::uint32_t i = 0; i < brickmap::kBrickCells; i += 16) {
      if (i % 64 == 0) row(b, i / 64);
      if (!any_leaf_bits(brick + i)) continue;
      for (std::uint32_t k = i; k < i + 16; ++k) cell(b, brick[k], k);
    }
  }
}

// The factor of one leaf for the ray from o along d (origin pushed by `push`): 1 − 0.8 (1 −
// dist² / r²) for a sphere ahead whose centre passes within r, else 1. The order of the
// arithmetic is fixed: the light of a garden must not change with the build.
inline float leaf_factor(const LeafSphere& s, const Vec3& o, const Vec3& push, const Vec3& d) {
  const float qx = (s.centre.x - push.x) - o.x;
  const float qy = (s.centre.y - push.y) - o.y;
  const float qz = (s.centre.z - push.z) - o.z;
  const float proj = (d.x * qx + d.y * qy) + d.z * qz;
  const float len2 = (qx * qx + qy * qy) + qz * qz;
  const float dist2 = len2 - proj * proj;
  const float r2 = s.radius * s.radius;
  if (!(proj > 0.0f && dist2 < r2)) return 1.0f;
  return 1.0f - 0.8f * (1.0f - dist2 / r2);
}

}  // namespace

bool blocks_light(TerrainCell kind) { return kBlocksLight[static_cast<std::uint8_t>(kind)]; }

LeafSphere leaf_sphere(const Vec3& position, const Vec3& petiole_direction, float leaf_size, float petiole_length) {
  const float r = leaf_size * 0.5f;
  return {position + petiole_direction * (petiole_length + r), r};
}

LeafSphere leaf_sphere(const plant::leaf::Leaf& leaf, const params::Params& params) {
  const Vec3 t(leaf.transform[3][0], leaf.transform[3][1], leaf.transform[3][2]);
  return leaf_sphere(t, leaf.rotation.petiole_direction, params.leaf_size,
                     params.growth_habit.leaf_alignment.petiole_length);
}

std::array<std::size_t, 3> CollisionWorld::brick_counts(const IVec3& bounds_min, const IVec3& bounds_max) {
  std::array<std::size_t, 3> n{};
  for (int a = 0; a < 3; ++a) {
    // In 64 bits: a box read from a save may span more than the 32-bit range.
    const std::int64_t extent = static_cast<std::int64_t>(bounds_max[a]) - bounds_min[a] + 1;
    n[static_cast<std::size_t>(a)] = extent <= 0 ? 0 : static_cast<std::size_t>((extent >> 3) + 1);
  }
  return n;
}

std::vector<LeafSphere> leaf_spheres(const garden::Garden& garden) {
  std::vector<LeafSphere> spheres;
  std::size_t leaves = 0;
  garden.species.for_each([&](std::uint64_t, const plant::species::Species& s) { leaves += s.leaves.size(); });
  spheres.reserve(leaves);
  garden.species.for_each([&](std::uint64_t, const plant::species::Species& s) {
    for (const plant::leaf::Leaf& leaf : s.leaves) spheres.push_back(leaf_sphere(leaf, s.params));
  });
  return spheres;
}

std::size_t drop_unusable(std::vector<LeafSphere>& spheres) {
  const auto bad = [](const LeafSphere& s) { return !finite(s.centre) || !std::isfinite(s.radius); };
  const std::size_t before = spheres.size();
  std::erase_if(spheres, bad);
  return before - spheres.size();
}

CollisionWorld CollisionWorld::build(const base::Array3<TerrainCell>& terrain, const garden::Garden& garden) {
  CollisionWorld world;
  world.rebuild(terrain, garden);
  return world;
}

CollisionWorld CollisionWorld::build(const base::Array3<TerrainCell>& terrain, const std::vector<LeafSphere>& spheres,
                                     const IVec3& bounds_min, const IVec3& bounds_max) {
  CollisionWorld world;
  world.rebuild(terrain, spheres, bounds_min, bounds_max);
  return world;
}

void CollisionWorld::rebuild(const base::Array3<TerrainCell>& terrain, const garden::Garden& garden) {
  std::vector<LeafSphere> spheres = leaf_spheres(garden);
  if (const std::size_t skipped = drop_unusable(spheres); skipped > 0)
    base::log::get("libvirid::leaf_hash2")
        .warn("{} leaves with a position that is not finite were left out of the light world", skipped);
  rebuild(terrain, spheres, garden.bounds_min, garden.bounds_max);
}

void CollisionWorld::rebuild(const base::Array3<TerrainCell>& terrain, const std::vector<LeafSphere>& spheres,
                             const IVec3& bounds_min, const IVec3& bounds_max) {
  const std::array<std::size_t, 3> n = brick_counts(bounds_min, bounds_max);
  for (int a = 0; a < 3; ++a)
    base::check(bounds_min[a] != std::numeric_limits<std::int32_t>::min(), "garden box starts at the 32-bit limit");
  offset = -bounds_min;
  brickmap::BrickMap<std::uint32_t>& map = cells;
  // Keep the lists' memory from the previous build: a garden step rebuilds a world of about the
  // same size every time.
  if (map.index.shape() == n)
    std::fill(map.index.data().begin(), map.index.data().end(), brickmap::kNoBrick);
  else
    map.index = base::Array3<std::uint32_t>(n, brickmap::kNoBrick);
  map.bricks.clear();
  if (map.bricks.capacity() == 0) map.bricks.reserve(100 * brickmap::kBrickCells);
  map.default_value = kCellEmpty;
  cast_bricks.clear();
  cast_cells.clear();
  cast_more.clear();
  cast_spheres.assign(spheres.begin(), spheres.end());
  leafy_.clear();
  const std::array<std::size_t, 3> grid_cells = {n[0] * 8, n[1] * 8, n[2] * 8};

  // Count: solid terrain sets bit 31, every listing of a leaf adds one to the low bits.
  terrain_pass(terrain, offset, map, cast_bricks);
  for (const LeafSphere& s : spheres)
    for_each_cell_of(s, offset, grid_cells, [&](const IVec3& g) {
      const std::uint32_t start = map.ensure_brick(brickmap::brick_of(g));
      ++map.bricks[start + brickmap::cell_of(g)];
      const std::size_t brick = start / brickmap::kBrickCells;
      if (brick >= leafy_.size()) leafy_.resize(brick + 1, 0);
      leafy_[brick] = 1;
    });
  const std::size_t brick_count = map.brick_count();
  cast_bricks.resize(brick_count);
  leafy_.resize(brick_count, 0);
  std::uint32_t* codes = map.bricks.data();

  // Lay out, brick after brick and cell after cell (the packets' order): a solid cell drops its
  // leaves; a cell with leaves gets ⌈count / 8⌉ packets and, until the fill is done, its low
  // bits count its listings from the first of them on. Only bricks with leaves hold such cells.
  std::size_t listings = 0;
  std::size_t packet_count = 0;
  std::size_t leaf_cells = 0;
  scan_leafy_bricks(
      leafy_, codes,
      [&](std::size_t b, std::uint32_t z) { cast_bricks[b].first_cell[z] = static_cast<std::uint32_t>(leaf_cells); },
      [&](std::size_t b, std::uint32_t& code, std::uint32_t k) {
        if ((code & kCellSolid) != 0) {
          code = kCellSolid;
        } else if (code != 0) {
          const std::size_t count = code;
          base::check(listings + count < kCellLeaves && (packet_count + (count + 7) / 8) < kCellLeaves / 8,
                      "leaf light world holds too many leaf packets");
          code = kCellLeaves + static_cast<std::uint32_t>(listings);
          listings += count;
          packet_count += (count + 7) / 8;
          ++leaf_cells;
          cast_bricks[b].rows[k / 64].leaves |= std::uint64_t{1} << (k % 64);
        }
      });

  // Fill: every listing takes the next free place of its cell, so a cell's leaves stay in the
  // order they were listed, and its counter ends where the next cell's listings begin.
  listing_.resize(listings);
  for (std::size_t j = 0; j < spheres.size(); ++j)
    for_each_cell_of(spheres[j], offset, grid_cells, [&](const IVec3& g) {
      std::uint32_t& code = codes[map.brick_start(brickmap::brick_of(g)) + brickmap::cell_of(g)];
      if ((code & kCellSolid) != 0) return;
      listing_[code & kPacketIndexMask] = static_cast<std::uint32_t>(j);
      ++code;
    });

  // Pack: in the layout's order again, write each cell's packets and its cast entry, and give
  // it the code of its first packet. Every lane of every packet is written, so the packets
  // reuse the last build's memory without clearing it first.
  packets.resize(packet_count);
  cast_cells.resize(leaf_cells);
  std::size_t next_listing = 0;
  std::size_t next_packet = 0;
  std::size_t next_cell = 0;
  scan_leafy_bricks(
      leafy_, codes, [](std::size_t, std::uint32_t) {},
      [&](std::size_t, std::uint32_t& code, std::uint32_t) {
        if ((code & kCellSolid) != 0 || code < kCellLeaves) return;
        const std::size_t begin = next_listing;
        const std::size_t end = code & kPacketIndexMask;
        next_listing = end;
        code = kCellLeaves + static_cast<std::uint32_t>(next_packet);
        for (std::size_t first = begin; first < end; first += 8) {
          LeafPacket& p = packets[next_packet++];
          for (std::size_t l = 0; l < 8; ++l) {
            const LeafSphere s = first + l < end ? spheres[listing_[first + l]] : LeafSphere{};
            p.x[l] = s.centre.x;
            p.y[l] = s.centre.y;
            p.z[l] = s.centre.z;
            p.radius[l] = s.radius;
          }
          p.more = first + 8 < end;
        }
        std::uint32_t& cast = cast_cells[next_cell++];
        if (end - begin == 1) {
          cast = listing_[begin];
        } else {
          base::check(cast_more.size() < kCastMore, "leaf light world lists too many leaves");
          cast = kCastMore + static_cast<std::uint32_t>(cast_more.size());
          cast_more.push_back(static_cast<std::uint32_t>(end - begin));
          cast_more.insert(cast_more.end(), listing_.begin() + static_cast<std::ptrdiff_t>(begin),
                           listing_.begin() + static_cast<std::ptrdiff_t>(end));
        }
      });
}

std::uint32_t CollisionWorld::code_at(const IVec3& voxel) const {
  const std::int64_t gx = static_cast<std::int64_t>(voxel.x) + offset.x;
  const std::int64_t gy = static_cast<std::int64_t>(voxel.y) + offset.y;
  const std::int64_t gz = static_cast<std::int64_t>(voxel.z) + offset.z;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (gx < lo || gx > hi || gy < lo || gy > hi || gz < lo || gz > hi) return kCellEmpty;
  const std::uint32_t* code = cells.get(IVec3(gx, gy, gz));
  return code == nullptr ? kCellEmpty : *code;
}

std::size_t CollisionWorld::memory_bytes() const {
  return cells.bricks.capacity() * sizeof(std::uint32_t) + cells.index.size() * sizeof(std::uint32_t) +
         packets.capacity() * sizeof(LeafPacket) + cast_bricks.capacity() * sizeof(CastBrick) +
         (cast_cells.capacity() + cast_more.capacity() + listing_.capacity()) * sizeof(std::uint32_t) +
         cast_spheres.capacity() * sizeof(LeafSphere) + leafy_.capacity();
}

namespace {

// The ray cast's walk, written out for speed: the brick walk and the cell walk of
// detail::walk_bricks (the same cells in the same order, entered a hair past each brick's face),
// with the cell steps free of branches and the cast's mirror read directly. `ob` is the origin
// in brick units, already checked to lie in the 32-bit range.
[[gnu::always_inline]] inline float cast(const CollisionWorld& w, const Vec3& o, const Vec3& d, const Vec3& ob) {
  const Vec3 inv = 1.0f / d;
  // The lane test pushes the origin 0.01 along the ray: q = p − 0.01 d − o.
  const Vec3 push = 0.01f * d;
  const brickmap::BrickMap<std::uint32_t>& map = w.cells;
  const std::uint32_t* cast_cell = w.cast_cells.data();
  const std::uint32_t* more = w.cast_more.data();
  const LeafSphere* leaf = w.cast_spheres.data();
  const CastBrick* bricks = w.cast_bricks.data();

  // Per axis of the cell walk: the step, and as a vector the parameter to cross one cell.
  const __m128 t_delta = _mm_setr_ps(std::fabs(inv.x), std::fabs(inv.y), std::fabs(inv.z), 0.0f);
  const std::int32_t sx = std::signbit(d.x) ? -1 : 1;
  const std::int32_t sy = std::signbit(d.y) ? -1 : 1;
  const std::int32_t sz = std::signbit(d.z) ? -1 : 1;
  // What a step along each axis adds to the packed cell x + 256 y + 65536 z, by the mask of the
  // stepping lane (1, 2 or 4).
  const std::array<std::int32_t, 5> advance = {0, sx, sy * 256, 0, sz * 65536};

  float transmission = 1.0f;
  detail::GridWalk walk_b = detail::GridWalk::start(ob, d, inv);
  float entry = 0.0f;
  for (;;) {
    const IVec3 b = walk_b.cell;
    walk_b.advance();
    const float exit = walk_b.t;
    if (!map.contains_brick(b)) return transmission;
    const std::uint32_t start = map.brick_start(b);
    if (start != brickmap::kNoBrick) {
      const CastBrick& brick = bricks[start / brickmap::kBrickCells];
      const Vec3 local = ((entry * 1.00001f) * d + ob - Vec3(b)) * 8.0f;
      if (!finite(local)) return transmission;
      const detail::GridWalk first = detail::GridWalk::start(local, d, inv);
      __m128 t = _mm_setr_ps(first.t_max.x, first.t_max.y, first.t_max.z, 0.0f);
      // x + 256 y + 65536 z: a coordinate leaving 0…7 sets a bit of 0xF8 in its byte.
      std::int32_t cell = first.cell.x + 256 * first.cell.y + 65536 * first.cell.z;
      while ((cell & 0xF8F8F8) == 0) {
        const CastRow& row = brick.rows[static_cast<std::size_t>(cell >> 16)];
        const unsigned at = static_cast<unsigned>((cell & 7) | ((cell >> 5) & 56));
        // The next cell: x when its boundary comes strictly first, y when it comes no later
        // than x and strictly before z, else z.
        const __m128 yzx = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128 zxy = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 0, 2));
        const __m128 before_next = _mm_cmplt_ps(t, yzx);  // x < y, y < z, z < x
        const int a = _mm_movemask_ps(before_next);
        const int b_lt = _mm_movemask_ps(_mm_cmplt_ps(t, zxy));  // x < z
        const int c_le = _mm_movemask_ps(_mm_cmple_ps(t, zxy));  // y <= x
        const int x_or_y = (a & b_lt & 1) | (a & c_le & 2);
        const int lane = x_or_y | (((x_or_y - 1) >> 31) & 4);
        const __m128 lane_mask = _mm_castsi128_ps(_mm_cmpeq_epi32(
            _mm_and_si128(_mm_set1_epi32(lane), _mm_setr_epi32(1, 2, 4, 8)), _mm_setr_epi32(1, 2, 4, 8)));
        t = _mm_add_ps(t, _mm_and_ps(lane_mask, t_delta));
        cell += advance[static_cast<std::size_t>(lane)];

        const std::uint64_t bit = std::uint64_t{1} << at;
        if (((row.solid | row.leaves) & bit) == 0) continue;
        if ((row.solid & bit) != 0) return 0.0f;
        const std::uint32_t i = brick.first_cell[static_cast<std::size_t>(&row - brick.rows.data())] +
                                static_cast<std::uint32_t>(std::popcount(row.leaves & (bit - 1)));
        const std::uint32_t listed = cast_cell[i];
        if (listed < CollisionWorld::kCastMore) {
          transmission *= leaf_factor(leaf[listed], o, push, d);
        } else {
          // The leaves in the order of the cell's lanes, checked for the early exit where each
          // packet of eight ends.
          const std::uint32_t* list = more + (listed - CollisionWorld::kCastMore);
          const std::uint32_t count = list[0];
          for (std::uint32_t k = 0; k < count; ++k) {
            if (k != 0 && k % 8 == 0 && transmission < 0.1f) return 0.0f;
            transmission *= leaf_factor(leaf[list[k + 1]], o, push, d);
          }
        }
        if (transmission < 0.1f) return 0.0f;
      }
    }
    entry = exit;
  }
}

[[gnu::target("popcnt,sse4.2")]] float cast_with_popcnt(const CollisionWorld& w, const Vec3& o, const Vec3& d,
                                                 const Vec3& ob) {
  return cast(w, o, d, ob);
}
float cast_without_popcnt(const CollisionWorld& w, const Vec3& o, const Vec3& d, const Vec3& ob) {
  return cast(w, o, d, ob);
}
// The cast counts leaf cells with popcount in every cell it finds leaves in and rounds down at
// every brick it enters: the instructions for both where the processor has them (the results
// are the same either way).
const bool kHasPopcnt = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");

}  // namespace

float CollisionWorld::raycast(const Vec3& o, const Vec3& d) const {
  if (!finite(o) || !finite(d) || (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)) return 0.0f;
  const Vec3 ob = (Vec3(offset) + o * base::types::kVoxelsPerUnit) * 0.125f;
  // A start beyond the 32-bit brick range lies outside the grid.
  for (int a = 0; a < 3; ++a)
    if (!(std::fabs(ob[a]) < 2147483520.0f)) return 1.0f;
  return kHasPopcnt ? cast_with_popcnt(*this, o, d, ob) : cast_without_popcnt(*this, o, d, ob);
}

SunSample sun_at(float seconds) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(base::saturating_cast<std::int64_t>(seconds), std::int64_t{1000}, &ms))
    ms = seconds < 0.0f ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  constexpr double kLatitude = 42.0;
  constexpr double kLongitude = 0.0;
  const base::sun::Position pos = base::sun::position(ms, kLatitude, kLongitude);
  const float az = static_cast<float>(pos.azimuth);
  const float alt = static_cast<float>(pos.altitude);
  const float h = std::numbers::pi_v<float> / 2.0f - alt;
  const float sin_alt = std::cos(h);
  const float cos_alt = std::sin(h);
  return {{std::cos(az) * cos_alt, sin_alt, std::sin(az) * cos_alt}, sin_alt};
}

LightAmount CollisionWorld::light_amount2(const Vec3& p, std::uint32_t sky_samples, base::random::Rng& rng) const {
  base::check(sky_samples >= 1, "light_amount2 needs at least one sky sample");
  if (!finite(p)) return {};
  Vec3 acc(0.0f, 0.001f, 0.0f);
  float sky = 0.0f;
  for (std::uint32_t i = 0; i < sky_samples; ++i) {
    const Vec3 v = SAMPLE_DIRECTIONS[base::utility::random_index(rng, SAMPLE_DIRECTIONS.size())];
    const Vec3 d(v.x, std::fabs(v.y), v.z);
    const float t = raycast(p + 0.05f * d, d);
    sky += t;
    acc += t * d;
  }
  float sun_weighted = 0.0f;
  float sin_sum = 0.0f;
  float max_weighted = 0.0f;
  for (int k = 0; k < 5; ++k) {
    const float g = base::utility::random_range(rng, 0.0f, 0.2f);
    const float f = static_cast<float>(k) / 5.0f + g;
    const SunSample sun = sun_at(sun_time(f));
    const float t = raycast(p + 0.05f * sun.direction, sun.direction);
    const float w = t * sun.sin_altitude;
    sun_weighted += w;
    sin_sum += sun.sin_altitude;
    max_weighted = std::fmax(max_weighted, w);
  }
  LightAmount out;
  out.direction = acc / glm::length(acc);
  out.total = (sun_weighted / sin_sum) * 0.8f + (sky / static_cast<float>(sky_samples)) * 0.2f;
  out.max_intensity = max_weighted;
  return out;
}

LightAmount CollisionWorld::light_amount2(const Vec3& p, std::uint32_t sky_samples) const {
  return light_amount2(p, sky_samples, base::random::thread_rng());
}

}  // namespace libvirid::leaf_hash2
