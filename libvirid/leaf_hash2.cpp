#include "libvirid/leaf_hash2.hpp"

#include <algorithm>
#include <bit>
#include <immintrin.h>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <utility>

#include <fmt/format.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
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

// Whether a kind byte passes light (the vector test below relies on this form): Air (0) and the
// kinds 9…14 but 11 (Soil, Walkway, the three beams).
constexpr bool passes_light(std::uint32_t k) { return k == 0 || (k >= 9 && k <= 14 && k != 11); }
static_assert([] {
  for (std::uint32_t k = 0; k < 256; ++k)
    if (passes_light(k) == kBlocksLight[k]) return false;
  return true;
}());

// Bit k set when the byte p[k] (k < 16) is a kind that blocks light.
inline unsigned blocking_mask16(const TerrainCell* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i from9 = _mm_sub_epi8(v, _mm_set1_epi8(9));  // 9…14 → 0…5, others above 5 unsigned
  const __m128i in_9_14 = _mm_cmpeq_epi8(_mm_min_epu8(from9, _mm_set1_epi8(5)), from9);
  const __m128i pass = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                    _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)), in_9_14));
  return ~static_cast<unsigned>(_mm_movemask_epi8(pass)) & 0xFFFFu;
}

// Bit k set when terrain cell row[k] (k < count ≤ 64) blocks light.
inline std::uint64_t blocking_mask(const TerrainCell* row, std::int64_t count) {
  std::uint64_t mask = 0;
  std::int64_t k = 0;
  for (; k + 16 <= count; k += 16) mask |= static_cast<std::uint64_t>(blocking_mask16(row + k)) << k;
  for (; k < count; ++k) mask |= static_cast<std::uint64_t>(kBlocksLight[static_cast<std::uint8_t>(row[k])]) << k;
  return mask;
}

// The first code of brick b of `map` (fatal outside the grid), numbering it as the next of
// `bricks` when it is new. The passes that find the bricks only number them; the codes of all
// are made at once afterwards, so the list is neither grown brick by brick nor copied.
inline std::uint32_t number_brick(CodeMap& map, const IVec3& b, std::uint32_t& bricks) {
  if (!map.contains_brick(b)) base::fatal(fmt::format("brick ({}, {}, {}) lies outside the brick grid", b.x, b.y, b.z));
  std::uint32_t& start = map.index.data()[map.index.index(static_cast<std::size_t>(b.x), static_cast<std::size_t>(b.y),
                                                          static_cast<std::size_t>(b.z))];
  if (start == brickmap::kNoBrick) {
    base::check(bricks < brickmap::kNoBrick / brickmap::kBrickCells, "brick map holds too many bricks");
    start = bricks++ * brickmap::kBrickCells;
  }
  return start;
}

// Marks the cells of light-blocking terrain, creating their bricks in the order the cells are
// met (x outermost, then y, z innermost). What it marks, per brick and per column x + 8 y of it,
// is a byte of bit z; the codes and the cast's rows are written later from these. Cells beyond
// the grid are skipped.
void terrain_pass(const base::Array3<TerrainCell>& terrain, const IVec3& offset,
                  CodeMap& map, std::uint32_t& bricks,
                  std::vector<std::array<std::uint8_t, 64>>& columns) {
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
      const std::size_t column = static_cast<std::size_t>((gx & 7) + 8 * (gy & 7));
      const TerrainCell* row = data + terrain.index(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0);
      // 64 cells at a time, then one brick lookup per run of blocking cells that share a brick.
      for (std::int64_t zc = z0; zc < z1; zc += 64) {
        std::uint64_t mask = blocking_mask(row + zc, std::min<std::int64_t>(64, z1 - zc));
        while (mask != 0) {
          const int k = std::countr_zero(mask);
          const std::int32_t gz = static_cast<std::int32_t>(zc + k + offset.z);
          const int run = 8 - (gz & 7);  // cells from k to the end of the brick
          const std::uint64_t in_run = run + k >= 64 ? mask : mask & ((std::uint64_t{1} << (k + run)) - 1);
          mask &= ~in_run;
          const std::uint32_t start = number_brick(map, IVec3(gx >> 3, gy >> 3, gz >> 3), bricks);
          const std::size_t brick = start / brickmap::kBrickCells;
          if (brick >= columns.size()) columns.resize(brick + 1, std::array<std::uint8_t, 64>{});
          columns[brick][column] |= static_cast<std::uint8_t>((in_run >> k) << (gz & 7));
        }
      }
    }
  }
}

// The solid rows of the cast from the columns of the terrain pass: bit z of column c becomes
// bit c of row z.
void solid_rows(const std::vector<std::array<std::uint8_t, 64>>& columns, std::vector<CastBrick>& cast) {
  for (std::size_t b = 0; b < columns.size(); ++b) {
    const auto* v = reinterpret_cast<const __m128i*>(columns[b].data());
    const __m128i c0 = _mm_loadu_si128(v), c1 = _mm_loadu_si128(v + 1), c2 = _mm_loadu_si128(v + 2),
                  c3 = _mm_loadu_si128(v + 3);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3)),
                                         _mm_setzero_si128())) == 0xFFFF)
      continue;
    // Shifting the 16-bit lanes left by 7 − z brings bit z of every byte to its top bit.
    const auto row = [](__m128i c, int z) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(c, _mm_cvtsi32_si128(7 - z)))));
    };
    for (int z = 0; z < 8; ++z)
      cast[b].rows[static_cast<std::size_t>(z)].solid =
          row(c0, z) | (row(c1, z) << 16) | (row(c2, z) << 32) | (row(c3, z) << 48);
  }
}

// The box (inclusive, in brick coordinates) of the bricks that exist; lo > hi when none does.
void brick_box(const base::Array3<std::uint32_t>& index, IVec3& lo, IVec3& hi) {
  lo = IVec3(std::numeric_limits<std::int32_t>::max());
  hi = IVec3(-1);
  const std::uint32_t* entry = index.data().data();
  for (std::size_t x = 0; x < index.nx(); ++x)
    for (std::size_t y = 0; y < index.ny(); ++y)
      for (std::size_t z = 0; z < index.nz(); ++z, ++entry) {
        if (*entry == brickmap::kNoBrick) continue;
        const IVec3 b(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z));
        lo = glm::min(lo, b);
        hi = glm::max(hi, b);
      }
}

// Per four bits: the four codes they stand for (a set bit is a solid cell, else empty).
alignas(16) constexpr std::array<std::array<std::uint32_t, 4>, 16> kSolidCodes = [] {
  std::array<std::array<std::uint32_t, 4>, 16> t{};
  for (std::size_t m = 0; m < 16; ++m)
    for (std::size_t k = 0; k < 4; ++k) t[m][k] = ((m >> k) & 1u) != 0 ? kCellSolid : kCellEmpty;
  return t;
}();

// Writes all 512 codes of a brick as its rows' solid bits say: kCellSolid or kCellEmpty.
inline void write_row_codes(const CastBrick& brick, std::uint32_t* codes) {
  for (std::size_t z = 0; z < 8; ++z) {
    const std::uint64_t solid = brick.rows[z].solid;
    auto* out = reinterpret_cast<__m128i*>(codes + z * 64);
    for (std::size_t q = 0; q < 16; ++q)
      _mm_storeu_si128(out + q, _mm_load_si128(reinterpret_cast<const __m128i*>(kSolidCodes[(solid >> (4 * q)) & 15].data())));
  }
}

// The end of the run of listings from `i` that share its cell.
inline std::size_t group_end(const detail::ListingList& listings, std::size_t i) {
  const std::uint32_t cell = listings[i].cell;
  std::size_t end = i + 1;
  while (end < listings.size() && listings[end].cell == cell) ++end;
  return end;
}

// Sorts the listings by cell (stable: each cell's leaves stay in the order they were listed),
// using `scratch` as the second buffer. `key_bits` bounds the keys.
void sort_listings(detail::ListingList& listings, detail::ListingList& scratch, int key_bits) {
  constexpr int kDigit = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
  constexpr int kDigits = (32 + kDigit - 1) / kDigit;
  scratch.resize(listings.size());
  // The counts of every digit in one reading of the list.
  std::array<std::array<std::uint32_t, kBuckets>, kDigits> count{};
  for (const detail::Listing& l : listings)
    for (int d = 0; d < kDigits; ++d) ++count[static_cast<std::size_t>(d)][(l.cell >> (kDigit * d)) & (kBuckets - 1)];
  for (int d = 0; d * kDigit < key_bits; ++d) {
    std::array<std::uint32_t, kBuckets>& at = count[static_cast<std::size_t>(d)];
    std::uint32_t sum = 0;
    for (std::uint32_t& c : at) sum += std::exchange(c, sum);
    const int shift = kDigit * d;
    for (const detail::Listing& l : listings) scratch[at[(l.cell >> shift) & (kBuckets - 1)]++] = l;
    listings.swap(scratch);
  }
}

// Writes one packet of up to eight leaves, the rest of its lanes empty.
inline void write_packet(LeafPacket& p, const std::vector<LeafSphere>& spheres, const detail::Listing* first,
                         std::size_t count, bool more) {
  if (count == 1) {  // most cells: one leaf, written lane 0 and zeros a vector at a time
    const LeafSphere& s = spheres[first->leaf];
    const __m128 zero = _mm_setzero_ps();
    const auto lane0 = [&](std::array<float, 8>& lanes, float v) {
      _mm_store_ps(lanes.data(), _mm_set_ss(v));
      _mm_store_ps(lanes.data() + 4, zero);
    };
    lane0(p.x, s.centre.x);
    lane0(p.y, s.centre.y);
    lane0(p.z, s.centre.z);
    lane0(p.radius, s.radius);
    p.more = more;
    return;
  }
  for (std::size_t l = 0; l < 8; ++l) {
    const LeafSphere s = l < count ? spheres[first[l].leaf] : LeafSphere{};
    p.x[l] = s.centre.x;
    p.y[l] = s.centre.y;
    p.z[l] = s.centre.z;
    p.radius[l] = s.radius;
  }
  p.more = more;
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
  PROFILE_SCOPE("libvirid::leaf_hash2::CollisionWorld::new");
  PROFILE_PHASES(brick_map, "libvirid::brickmap::BrickMap<T>::new");
  const std::array<std::size_t, 3> n = brick_counts(bounds_min, bounds_max);
  for (int a = 0; a < 3; ++a)
    base::check(bounds_min[a] != std::numeric_limits<std::int32_t>::min(), "garden box starts at the 32-bit limit");
  offset = -bounds_min;
  CodeMap& map = cells;
  // Keep the lists' memory from the previous build: a garden step rebuilds a world of about the
  // same size every time.
  if (map.index.shape() == n)
    std::fill(map.index.data().begin(), map.index.data().end(), brickmap::kNoBrick);
  else
    map.index = base::Array3<std::uint32_t>(n, brickmap::kNoBrick);
  map.bricks.clear();
  map.default_value = kCellEmpty;
  cast_bricks.clear();
  cast_cells.clear();
  cast_more.clear();
  brick_map.end();
  cast_spheres.assign(spheres.begin(), spheres.end());
  const std::array<std::size_t, 3> grid_cells = {n[0] * 8, n[1] * 8, n[2] * 8};

  // Terrain, then every cell of every leaf box as a listing (cell, leaf), leaf after leaf.
  columns_.clear();
  std::uint32_t bricks = 0;
  terrain_pass(terrain, offset, map, bricks, columns_);
  listing_.clear();
  if (listing_.capacity() == 0) listing_.reserve(spheres.size() * 8);  // a leaf of up to a voxel
  for (std::size_t j = 0; j < spheres.size(); ++j)
    for_each_cell_of(spheres[j], offset, grid_cells, [&](const IVec3& g) {
      const std::uint32_t start = number_brick(map, brickmap::brick_of(g), bricks);
      listing_.push_back({start + brickmap::cell_of(g), static_cast<std::uint32_t>(j)});
    });
  const std::size_t brick_count = bricks;
  map.bricks.resize(brick_count * brickmap::kBrickCells);  // every code is written below
  brick_box(map.index, cast_lo, cast_hi);
  cast_bricks.resize(brick_count);
  solid_rows(columns_, cast_bricks);

  // In cell order (the packets' order), each cell's listings in leaf order: a solid cell drops
  // its leaves; a cell with leaves gets ⌈count / 8⌉ packets, every lane written, the code of its
  // first packet and its cast entry.
  sort_listings(listing_, listing_scratch_, std::bit_width(map.bricks.size()));
  // Room for the packets and cast entries of every listed cell; the solid ones need none, so the
  // lists are cut to what was written at the end.
  std::size_t packet_room = 0;
  std::size_t cell_room = 0;
  for (std::size_t i = 0; i < listing_.size();) {
    const std::size_t end = group_end(listing_, i);
    packet_room += (end - i + 7) / 8;
    ++cell_room;
    i = end;
  }
  base::check(packet_room < kCellLeaves / 8, "leaf light world holds too many leaf packets");
  packets.resize(packet_room);
  cast_cells.resize(cell_room);
  std::size_t next_packet = 0;
  std::uint32_t next_cell = 0;
  std::size_t i = 0;
  std::uint32_t* codes = map.bricks.data();
  // Brick after brick: the codes of its solid and empty cells, then those of its leaf cells.
  for (std::size_t b = 0; b < brick_count; ++b) {
    CastBrick& brick = cast_bricks[b];
    std::uint32_t* brick_codes = codes + b * brickmap::kBrickCells;
    write_row_codes(brick, brick_codes);
    const std::uint32_t brick_first = static_cast<std::uint32_t>(b * brickmap::kBrickCells);
    if (i == listing_.size() || listing_[i].cell >= brick_first + brickmap::kBrickCells) continue;
    for (std::uint32_t z = 0; z < 8; ++z) {
      brick.first_cell[z] = next_cell;  // the cast entry of the row's first leaf cell
      CastRow& row = brick.rows[z];
      const std::uint32_t row_end = brick_first + 64 * (z + 1);
      while (i < listing_.size() && listing_[i].cell < row_end) {
        const std::size_t begin = i;
        const std::size_t end = group_end(listing_, i);
        i = end;
        // The leaves come in cell order, so their spheres in no order: ask for one a few cells on.
        __builtin_prefetch(&spheres[listing_[std::min(begin + 16, listing_.size() - 1)].leaf]);
        const std::uint32_t in_brick = listing_[begin].cell - brick_first;
        const std::uint64_t bit = std::uint64_t{1} << (in_brick % 64);
        if ((row.solid & bit) != 0) continue;
        brick_codes[in_brick] = kCellLeaves + static_cast<std::uint32_t>(next_packet);
        row.leaves |= bit;
        for (std::size_t first = begin; first < end; first += 8)
          write_packet(packets[next_packet++], spheres, listing_.data() + first, std::min<std::size_t>(8, end - first),
                       first + 8 < end);
        if (end - begin == 1) {
          cast_cells[next_cell++] = listing_[begin].leaf;
        } else {
          base::check(cast_more.size() < kCastMore, "leaf light world lists too many leaves");
          cast_cells[next_cell++] = kCastMore + static_cast<std::uint32_t>(cast_more.size());
          cast_more.push_back(static_cast<std::uint32_t>(end - begin));
          for (std::size_t k = begin; k < end; ++k) cast_more.push_back(listing_[k].leaf);
        }
      }
    }
  }
  packets.resize(next_packet);
  cast_cells.resize(next_cell);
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
         (cast_cells.capacity() + cast_more.capacity()) * sizeof(std::uint32_t) +
         (listing_.capacity() + listing_scratch_.capacity()) * sizeof(detail::Listing) +
         columns_.capacity() * 64 +
         cast_spheres.capacity() * sizeof(LeafSphere);
}

namespace {

// Which boundary of a walk comes first, from the per-axis parameters (x, y, z, 0) of the next
// crossings: x when it comes strictly first, y when no later than x and strictly before z, else
// z (base::utility::Dda's tie order). The result has all bits set in the chosen axis's lane and
// none in the others; it is worked out without branches (the axis is a coin toss for the
// predictor) and without leaving the vector registers.
[[gnu::always_inline]] inline __m128 first_boundary(__m128 t) {
  const __m128 lane0 = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
  const __m128 lane1 = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
  const __m128 lane2 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
  const __m128 yzx = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 zxy = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 0, 2));
  // Lane 0: x < y and x < z. Lane 1: y < z and y <= x.
  const __m128 x_y = _mm_and_ps(_mm_cmplt_ps(t, yzx), _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(t, zxy), lane0),
                                                                 _mm_and_ps(_mm_cmple_ps(t, zxy), lane1)));
  // Lane 2: neither.
  const __m128 either = _mm_or_ps(_mm_shuffle_ps(x_y, x_y, _MM_SHUFFLE(3, 0, 3, 3)),
                                  _mm_shuffle_ps(x_y, x_y, _MM_SHUFFLE(3, 1, 3, 3)));
  return _mm_or_ps(x_y, _mm_andnot_ps(either, lane2));
}

// The same choice when every parameter is a number ≥ 0 (none is NaN): such floats are ordered as
// their bit patterns are as integers, so "a ≤ b" is "a < b's next pattern up". The few integer
// steps make the walk's loop-carried chain shorter than the float compares and blends above.
[[gnu::always_inline]] inline __m128 first_boundary_ordered(__m128 t) {
  const __m128i ti = _mm_castps_si128(t);
  // (y, z, x + 1) and (z, x + 1, y + 1) against (x, y, z): x < y, y < z, z ≤ x and x < z, y ≤ x, z ≤ y.
  const __m128i a = _mm_shuffle_epi32(_mm_add_epi32(ti, _mm_setr_epi32(1, 0, 0, 0)), _MM_SHUFFLE(3, 0, 2, 1));
  const __m128i b = _mm_shuffle_epi32(_mm_add_epi32(ti, _mm_setr_epi32(1, 1, 0, 0)), _MM_SHUFFLE(3, 1, 0, 2));
  return _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(a, ti), _mm_cmpgt_epi32(b, ti)));
}

// The ray cast's walk, written out for speed: the brick walk and the cell walk of
// detail::walk_bricks (the same cells in the same order, entered a hair past each brick's face),
// with the steps free of branches and the cast's mirror read directly. `ob` is the origin in
// brick units, already checked to lie in the 32-bit range. `kOrdered`: the walk parameters are
// never NaN (see ordered_walk), so the shorter step choice gives the same cells.
template <bool kOrdered>
[[gnu::always_inline]] inline float cast(const CollisionWorld& w, const Vec3& o, const Vec3& d, const Vec3& ob) {
  const auto boundary = [](__m128 t) { return kOrdered ? first_boundary_ordered(t) : first_boundary(t); };
  const Vec3 inv = 1.0f / d;
  // The lane test pushes the origin 0.01 along the ray: q = p − 0.01 d − o.
  const Vec3 push = 0.01f * d;
  const CodeMap& map = w.cells;
  const std::uint32_t* cast_cell = w.cast_cells.data();
  const std::uint32_t* more = w.cast_more.data();
  const LeafSphere* leaf = w.cast_spheres.data();
  const CastBrick* bricks = w.cast_bricks.data();

  // Per axis of both walks: the step, and as a vector the parameter to cross one cell.
  const __m128 t_delta = _mm_setr_ps(std::fabs(inv.x), std::fabs(inv.y), std::fabs(inv.z), 0.0f);
  const std::int32_t sx = std::signbit(d.x) ? -1 : 1;
  const std::int32_t sy = std::signbit(d.y) ? -1 : 1;
  const std::int32_t sz = std::signbit(d.z) ? -1 : 1;
  // What a step along each axis adds to the packed cell x + 256 y + 65536 z, by the mask of the
  // stepping lane (1, 2 or 4).
  const std::array<std::int32_t, 5> advance = {0, sx, sy * 256, 0, sz * 65536};
  // Once the ray has passed the box of existing bricks on an axis it moves along, no brick it
  // meets exists: b ^ flip > limit says it has (flip is −1 on axes it runs down, b ^ −1 = −b − 1).
  const IVec3 flip(sx >> 1, sy >> 1, sz >> 1);
  const IVec3 limit(sx > 0 ? w.cast_hi.x : ~w.cast_lo.x, sy > 0 ? w.cast_hi.y : ~w.cast_lo.y,
                    sz > 0 ? w.cast_hi.z : ~w.cast_lo.z);

  float transmission = 1.0f;
  const detail::GridWalk start = detail::GridWalk::start(ob, d, inv);
  __m128 t_brick = _mm_setr_ps(start.t_max.x, start.t_max.y, start.t_max.z, 0.0f);
  IVec3 b = start.cell;
  float entry = 0.0f;
  for (;;) {
    if (!map.contains_brick(b) || ((b.x ^ flip.x) > limit.x) | ((b.y ^ flip.y) > limit.y) |
                                      ((b.z ^ flip.z) > limit.z))
      return transmission;
    const IVec3 here = b;
    const __m128 next = boundary(t_brick);
    alignas(16) std::array<float, 4> crossings;
    _mm_store_ps(crossings.data(), t_brick);
    const int next_lane = _mm_movemask_ps(next);
    const float exit = crossings[static_cast<std::size_t>(next_lane >> 1)];
    t_brick = _mm_add_ps(t_brick, _mm_and_ps(next, t_delta));
    b.x += sx & -(next_lane & 1);
    b.y += sy & -((next_lane >> 1) & 1);
    b.z += sz & -(next_lane >> 2);
    const std::uint32_t first_code = map.brick_start(here);
    if (first_code != brickmap::kNoBrick) {
      const CastBrick& brick = bricks[first_code / brickmap::kBrickCells];
      const Vec3 local = ((entry * 1.00001f) * d + ob - Vec3(here)) * 8.0f;
      if (!finite(local)) return transmission;
      const detail::GridWalk first = detail::GridWalk::start(local, d, inv);
      __m128 t = _mm_setr_ps(first.t_max.x, first.t_max.y, first.t_max.z, 0.0f);
      // x + 256 y + 65536 z: a coordinate leaving 0…7 sets a bit of 0xF8 in its byte.
      std::int32_t cell = first.cell.x + 256 * first.cell.y + 65536 * first.cell.z;
      while ((cell & 0xF8F8F8) == 0) {
        const CastRow& row = brick.rows[static_cast<std::size_t>(cell >> 16)];
        const unsigned at = static_cast<unsigned>((cell & 7) | ((cell >> 5) & 56));
        const __m128 step = boundary(t);
        t = _mm_add_ps(t, _mm_and_ps(step, t_delta));
        cell += advance[static_cast<std::size_t>(_mm_movemask_ps(step))];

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

[[gnu::target("popcnt,sse4.2,avx2,bmi,bmi2")]] float cast_with_popcnt(const CollisionWorld& w, const Vec3& o, const Vec3& d,
                                                 const Vec3& ob) {
  return cast<true>(w, o, d, ob);
}
float cast_without_popcnt(const CollisionWorld& w, const Vec3& o, const Vec3& d, const Vec3& ob) {
  return cast<true>(w, o, d, ob);
}
// For the rare ray that can meet NaN parameters.
float cast_unordered(const CollisionWorld& w, const Vec3& o, const Vec3& d, const Vec3& ob) {
  return cast<false>(w, o, d, ob);
}

// Whether every walk parameter of a ray along d stays a number ≥ 0: a parameter is the (finite,
// ≥ 0) distance to a boundary times |1 / d| per axis, or infinity where d is 0, and only an axis
// whose 1 / d overflows to infinity though d is not 0 (d far below 1e-38) can give infinity × 0.
inline bool ordered_walk(const Vec3& d) {
  for (int a = 0; a < 3; ++a)
    if (d[a] != 0.0f && !std::isfinite(1.0f / d[a])) return false;
  return true;
}
// The cast counts leaf cells with popcount in every cell it finds leaves in, rounds down at every
// brick it enters and shifts and compares all the way: the instructions for these (and the
// three-operand vector forms) where the processor has them. Only exact instructions, so the
// results are the same either way.
const bool kHasPopcnt = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2") &&
                        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                        __builtin_cpu_supports("bmi2");

}  // namespace

float CollisionWorld::raycast(const Vec3& o, const Vec3& d) const {
  if (!finite(o) || !finite(d) || (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)) return 0.0f;
  const Vec3 ob = (Vec3(offset) + o * base::types::kVoxelsPerUnit) * 0.125f;
  // A start beyond the 32-bit brick range lies outside the grid.
  for (int a = 0; a < 3; ++a)
    if (!(std::fabs(ob[a]) < 2147483520.0f)) return 1.0f;
  if (!ordered_walk(d)) return cast_unordered(*this, o, d, ob);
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
