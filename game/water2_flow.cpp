// The water model's flow step (Water2::update): the column passes and the edge passes, on four
// columns or edges at a time, or eight where the processor has AVX2.
#include "game/water2.hpp"
#include "game/water2_internal.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>
#include <limits>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"

namespace game::water2 {

namespace {

using detail::clamp01;
using detail::max_of;
using detail::min_of;

// The (x, z) unit vector of every direction value; 4 to 7 (never valid) have none.
constexpr glm::vec2 kDirectionVectors[8] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};

// `c ? if_true : if_false` without a branch, for decisions that follow the water's level or the
// sign of a flow and would be mispredicted half of the time.
inline float select(bool c, float if_true, float if_false) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(if_true) & m) |
                              (std::bit_cast<std::uint32_t>(if_false) & ~m));
}

// select() on four lanes: each lane of `if_true` where `mask` is all ones, else of `if_false`.
inline __m128 pick(__m128 mask, __m128 if_true, __m128 if_false) {
  return _mm_or_ps(_mm_and_ps(mask, if_true), _mm_andnot_ps(mask, if_false));
}

// The column passes of the flow step read a column in three pieces: start and height, the four
// amounts from water to pressure, and max_height with foam.
static_assert(offsetof(Column, height) == 12 && offsetof(Column, water) == 16 && offsetof(Column, flow) == 20 &&
              offsetof(Column, alpha) == 24 && offsetof(Column, pressure) == 28 &&
              offsetof(Column, max_height) == 32 && offsetof(Column, foam) == 36);
static_assert(sizeof(Surface) == 12 && offsetof(Surface, alpha) == 4 && offsetof(Surface, foam) == 8);

// Unsigned integers to floats, rounded as static_cast<float> rounds them: both 16-bit halves
// convert exactly, so the sum is the one rounding.
inline __m128 to_float(__m128i x) {
  const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(x, 16));
  const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(x, _mm_set1_epi32(0xffff)));
  return _mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0f)), low);
}

// Two floats at p as the low (or high) half of a vector, and back.
inline __m128 load_pair(__m128 v, const float* p) { return _mm_loadl_pi(v, reinterpret_cast<const __m64*>(p)); }
inline __m128 load_pair_high(__m128 v, const float* p) { return _mm_loadh_pi(v, reinterpret_cast<const __m64*>(p)); }
inline void store_pair(float* p, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
inline void store_pair_high(float* p, __m128 v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), v); }

// The fields of four columns, one column per lane.
struct FourColumns {
  __m128 water, flow, alpha, pressure;
  __m128 floor, height;  // start.y and height
  __m128 max_height, foam;
};

inline FourColumns load_four(Column* const (&c)[4]) {
  FourColumns f;
  __m128 r0 = _mm_loadu_ps(&c[0]->water), r1 = _mm_loadu_ps(&c[1]->water);
  __m128 r2 = _mm_loadu_ps(&c[2]->water), r3 = _mm_loadu_ps(&c[3]->water);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  f.water = r0;
  f.flow = r1;
  f.alpha = r2;
  f.pressure = r3;
  // x, y, z and height of each column.
  const auto start = [&](int j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c[j]->start)); };
  const __m128i s0 = start(0), s1 = start(1), s2 = start(2), s3 = start(3);
  const __m128i xy = _mm_unpacklo_epi32(s0, s1), xy2 = _mm_unpacklo_epi32(s2, s3);
  const __m128i zh = _mm_unpackhi_epi32(s0, s1), zh2 = _mm_unpackhi_epi32(s2, s3);
  f.floor = _mm_cvtepi32_ps(_mm_unpackhi_epi64(xy, xy2));
  f.height = to_float(_mm_unpackhi_epi64(zh, zh2));
  const __m128 m01 = load_pair_high(load_pair(_mm_setzero_ps(), &c[0]->max_height), &c[1]->max_height);
  const __m128 m23 = load_pair_high(load_pair(_mm_setzero_ps(), &c[2]->max_height), &c[3]->max_height);
  f.max_height = _mm_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0));
  f.foam = _mm_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1));
  return f;
}

// Flags of a column for the edges of one step.
constexpr std::uint32_t kDry = 1;   // no water at all
constexpr std::uint32_t kWet = 2;   // some head, or a surface still visible
constexpr std::uint32_t kRoom = 4;  // its head below its top

// Across a touching edge each side's foam moves towards the other's by k = 0.1 + 0.2 u times
// the difference, u the velocity into that side. The factor is held to [0, 0.5]: below 0 (a
// fast current out of the side) the foam would move away from the other's and grow without
// bound, above 0.5 the exchange overshoots. Where k fits, the step keeps its own form of the
// sum, 0.1 d + (v d) 0.2, bit for bit.
inline bool foam_factor_fits(float k) { return (k >= 0.0f) & (k <= 0.5f); }
inline float foam_factor(float k) { return min_of(max_of(k, 0.0f), 0.5f); }

// Edges are worked on in blocks of this many: first what each adds to its columns, into a
// buffer that stays in the L1 cache, then the sums.
constexpr std::size_t kBlock = 64;

// Adds what one edge gives a column to that column's sums.
[[gnu::always_inline]] inline void add_terms(detail::Scratch::Sums& m, __m128 terms, float flow_z) {
  _mm_store_ps(&m.foam_change, _mm_add_ps(_mm_load_ps(&m.foam_change), terms));
  m.flow_z += flow_z;
}

// Whether the flow step's passes take eight edges or columns at a time (AVX2); tests turn it
// off to check the four-lane forms on processors that have AVX2.
std::atomic<bool>& wide_edge_pass() {
  static std::atomic<bool> on{__builtin_cpu_supports("avx2") != 0};
  return on;
}

}  // namespace

void detail::allow_wide_edge_pass(bool allow) {
  wide_edge_pass().store(allow && __builtin_cpu_supports("avx2") != 0, std::memory_order_relaxed);
}

namespace {

// Helpers of the eight-lane passes below, compiled for AVX2 as they are.
#define GARDEN_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// select() on eight lanes.
GARDEN_AVX2 __m256 pick8(__m256 mask, __m256 if_true, __m256 if_false) {
  return _mm256_or_ps(_mm256_and_ps(mask, if_true), _mm256_andnot_ps(mask, if_false));
}

// Four rows per 128-bit half turned into four lanes of each field: edges 0 to 3 in the low
// half, 4 to 7 in the high half.
GARDEN_AVX2 void transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
  r0 = _mm256_shuffle_ps(t0, t1, 0x44);
  r1 = _mm256_shuffle_ps(t0, t1, 0xee);
  r2 = _mm256_shuffle_ps(t2, t3, 0x44);
  r3 = _mm256_shuffle_ps(t2, t3, 0xee);
}

// The flags of the eight columns `ids` names.
GARDEN_AVX2 __m256i flags8(const std::uint32_t* flags, const ColumnId (&ids)[8]) {
  return _mm256_setr_epi32(static_cast<int>(flags[ids[0]]), static_cast<int>(flags[ids[1]]),
                           static_cast<int>(flags[ids[2]]), static_cast<int>(flags[ids[3]]),
                           static_cast<int>(flags[ids[4]]), static_cast<int>(flags[ids[5]]),
                           static_cast<int>(flags[ids[6]]), static_cast<int>(flags[ids[7]]));
}

// The foam factor k fits [0, 0.5], and k held to it (foam_factor_fits and foam_factor).
GARDEN_AVX2 __m256 fits8(__m256 k) {
  return _mm256_and_ps(_mm256_cmp_ps(k, _mm256_setzero_ps(), _CMP_GE_OS), _mm256_cmp_ps(k, _mm256_set1_ps(0.5f), _CMP_LE_OS));
}
GARDEN_AVX2 __m256 factor8(__m256 k) { return _mm256_min_ps(_mm256_max_ps(k, _mm256_setzero_ps()), _mm256_set1_ps(0.5f)); }

// 1 where `dir` is `plus`, -1 where it is `minus`, else 0.
GARDEN_AVX2 __m256 unit8(__m256i dir, int plus, int minus) {
  return _mm256_or_ps(_mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(dir, _mm256_set1_epi32(plus))), _mm256_set1_ps(1.0f)),
                      _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(dir, _mm256_set1_epi32(minus))), _mm256_set1_ps(-1.0f)));
}

// The fields of eight columns, one column per lane (load_four on eight lanes).
struct EightColumns {
  __m256 water, flow, alpha, pressure;
  __m256 floor, height;
  __m256 max_height, foam;
};

// Two halves as one vector: columns 0 to 3 low, 4 to 7 high.
GARDEN_AVX2 __m256 join(__m128 low, __m128 high) { return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1); }
GARDEN_AVX2 __m256i join(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

GARDEN_AVX2 EightColumns load_eight(Column* const (&c)[8]) {
  EightColumns f;
  __m256 r[4];
  for (int j = 0; j < 4; ++j) r[j] = join(_mm_loadu_ps(&c[j]->water), _mm_loadu_ps(&c[j + 4]->water));
  transpose8(r[0], r[1], r[2], r[3]);
  f.water = r[0];
  f.flow = r[1];
  f.alpha = r[2];
  f.pressure = r[3];
  __m256i starts[4];
  for (int j = 0; j < 4; ++j)
    starts[j] = join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c[j]->start)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c[j + 4]->start)));
  const __m256i s0 = starts[0], s1 = starts[1], s2 = starts[2], s3 = starts[3];
  const __m256i xy = _mm256_unpacklo_epi32(s0, s1), xy2 = _mm256_unpacklo_epi32(s2, s3);
  const __m256i zh = _mm256_unpackhi_epi32(s0, s1), zh2 = _mm256_unpackhi_epi32(s2, s3);
  f.floor = _mm256_cvtepi32_ps(_mm256_unpackhi_epi64(xy, xy2));
  const __m256i height = _mm256_unpackhi_epi64(zh, zh2);
  f.height = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(height, 16)), _mm256_set1_ps(65536.0f)),
                           _mm256_cvtepi32_ps(_mm256_and_si256(height, _mm256_set1_epi32(0xffff))));
  const auto pairs = [&](int j) {
    return load_pair_high(load_pair(_mm_setzero_ps(), &c[j]->max_height), &c[j + 1]->max_height);
  };
  const __m256 m01 = join(pairs(0), pairs(4)), m23 = join(pairs(2), pairs(6));
  f.max_height = _mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0));
  f.foam = _mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1));
  return f;
}

// The column passes of the flow step on eight occupied slots at a time, for processors with
// AVX2: the operations of their four-lane forms in Water2::update on eight lanes.
[[gnu::target("avx2")]] void start_eight(Column* const (&c)[8], detail::Scratch::PerColumn* columns,
                                         std::uint32_t* flags, detail::Scratch::Sums* sums) {
  const EightColumns f = load_eight(c);
  const __m256 zero = _mm256_setzero_ps();
  __m256 floor = f.floor, head = _mm256_max_ps(f.water, f.pressure);
  __m256 level = _mm256_add_ps(floor, head), foam = f.foam;
  const __m256 dry = _mm256_cmp_ps(f.water, zero, _CMP_EQ_OQ);
  const __m256 wet =
      _mm256_or_ps(_mm256_cmp_ps(head, zero, _CMP_GT_OS), _mm256_cmp_ps(f.alpha, _mm256_set1_ps(0.001f), _CMP_GT_OS));
  const __m256 room = _mm256_cmp_ps(f.height, head, _CMP_GT_OS);
  const __m256i flag_lanes = _mm256_or_si256(
      _mm256_and_si256(_mm256_castps_si256(dry), _mm256_set1_epi32(kDry)),
      _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(wet), _mm256_set1_epi32(kWet)),
                      _mm256_and_si256(_mm256_castps_si256(room), _mm256_set1_epi32(kRoom))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(flags), flag_lanes);
  transpose8(level, floor, head, foam);
  const __m256 rows[4] = {level, floor, head, foam};
  for (int j = 0; j < 4; ++j) {
    _mm_store_ps(&columns[j].level, _mm256_castps256_ps128(rows[j]));
    _mm_store_ps(&columns[j + 4].level, _mm256_extractf128_ps(rows[j], 1));
  }
  // The sums start at zero, flow at the column's flow, both limits at 1.
  const __m256 ones = _mm256_set1_ps(1.0f);
  const __m256 flow01 = _mm256_unpacklo_ps(zero, f.flow), flow23 = _mm256_unpackhi_ps(zero, f.flow);
  const __m256 rest[4] = {_mm256_shuffle_ps(flow01, ones, _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm256_shuffle_ps(flow01, ones, _MM_SHUFFLE(3, 2, 3, 2)),
                          _mm256_shuffle_ps(flow23, ones, _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm256_shuffle_ps(flow23, ones, _MM_SHUFFLE(3, 2, 3, 2))};
  for (int j = 0; j < 4; ++j) {
    _mm256_store_ps(&sums[j].foam_change, join(_mm_setzero_ps(), _mm256_castps256_ps128(rest[j])));
    _mm256_store_ps(&sums[j + 4].foam_change, join(_mm_setzero_ps(), _mm256_extractf128_ps(rest[j], 1)));
  }
}

// Returns the lanes whose column marks the soil.
[[gnu::target("avx2")]] int results_eight(Column* const (&c)[8], detail::Scratch::Sums* m, Surface* surfaces,
                                          glm::vec2* flows) {
  const EightColumns f = load_eight(c);
  const __m256 zero = _mm256_setzero_ps(), ones = _mm256_set1_ps(1.0f), tenth = _mm256_set1_ps(0.1f);
  __m256 sum[4];
  for (int j = 0; j < 4; ++j) sum[j] = join(_mm_load_ps(&m[j].foam_change), _mm_load_ps(&m[j + 4].foam_change));
  transpose8(sum[0], sum[1], sum[2], sum[3]);
  const __m256 foam_change = sum[0], net = sum[2], flow_x = sum[3];
  const __m256 foam =
      _mm256_mul_ps(_mm256_max_ps(_mm256_add_ps(f.foam, _mm256_mul_ps(tenth, foam_change)), zero), _mm256_set1_ps(0.98f));
  const __m256 level = _mm256_add_ps(f.floor, _mm256_max_ps(f.water, _mm256_set1_ps(0.01f)));
  const __m256 q = _mm256_mul_ps(tenth, net);
  const __m256 giving = _mm256_cmp_ps(q, zero, _CMP_LT_OS);
  const __m256 limit = _mm256_max_ps(
      _mm256_min_ps(_mm256_div_ps(pick8(giving, f.water, _mm256_sub_ps(f.height, f.water)),
                                  pick8(giving, _mm256_xor_ps(q, _mm256_set1_ps(-0.0f)), q)),
                    ones),
      zero);
  const __m256 outflow = pick8(giving, limit, ones), inflow = pick8(giving, ones, limit);
  const __m256 rising = _mm256_cmp_ps(f.water, f.max_height, _CMP_GT_OS);
  const __m256 max_height = pick8(rising, _mm256_add_ps(f.water, _mm256_set1_ps(0.5f)), f.max_height);
  const __m256 kept01 = _mm256_unpacklo_ps(max_height, foam), kept23 = _mm256_unpackhi_ps(max_height, foam);
  const __m256 limits01 = _mm256_unpacklo_ps(inflow, outflow), limits23 = _mm256_unpackhi_ps(inflow, outflow);
  const __m128 kept[2][2] = {{_mm256_castps256_ps128(kept01), _mm256_castps256_ps128(kept23)},
                             {_mm256_extractf128_ps(kept01, 1), _mm256_extractf128_ps(kept23, 1)}};
  const __m128 limits[2][2] = {{_mm256_castps256_ps128(limits01), _mm256_castps256_ps128(limits23)},
                               {_mm256_extractf128_ps(limits01, 1), _mm256_extractf128_ps(limits23, 1)}};
  for (int h = 0; h < 2; ++h) {
    Column* const* const d = c + 4 * h;
    detail::Scratch::Sums* const mh = m + 4 * h;
    store_pair(&d[0]->max_height, kept[h][0]);
    store_pair_high(&d[1]->max_height, kept[h][0]);
    store_pair(&d[2]->max_height, kept[h][1]);
    store_pair_high(&d[3]->max_height, kept[h][1]);
    store_pair(&mh[0].inflow_limit, limits[h][0]);
    store_pair_high(&mh[1].inflow_limit, limits[h][0]);
    store_pair(&mh[2].inflow_limit, limits[h][1]);
    store_pair_high(&mh[3].inflow_limit, limits[h][1]);
  }
  // Eight surfaces (level, alpha, foam) are twenty-four floats in a row; each half as in the
  // four-lane form.
  const __m256 la01 = _mm256_unpacklo_ps(level, f.alpha), la23 = _mm256_unpackhi_ps(level, f.alpha);
  const __m256 af01 = _mm256_unpacklo_ps(f.alpha, foam), af23 = _mm256_unpackhi_ps(f.alpha, foam);
  const __m256 fl01 = _mm256_unpacklo_ps(foam, level), fl23 = _mm256_unpackhi_ps(foam, level);
  const __m256 s0 = _mm256_shuffle_ps(la01, fl01, _MM_SHUFFLE(3, 0, 1, 0));
  const __m256 s1 = _mm256_shuffle_ps(af01, la23, _MM_SHUFFLE(1, 0, 3, 2));
  const __m256 s2 = _mm256_shuffle_ps(fl23, af23, _MM_SHUFFLE(3, 2, 3, 0));
  float* const out = &surfaces[0].level;
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(s0, s1, 0x20));
  _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(s2, s0, 0x30));
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(s1, s2, 0x31));
  // Flows (x, z), eight pairs in a row.
  const __m256 flow_z = _mm256_setr_ps(m[0].flow_z, m[1].flow_z, m[2].flow_z, m[3].flow_z, m[4].flow_z, m[5].flow_z,
                                       m[6].flow_z, m[7].flow_z);
  const __m256 xz01 = _mm256_unpacklo_ps(flow_x, flow_z), xz23 = _mm256_unpackhi_ps(flow_x, flow_z);
  _mm256_storeu_ps(&flows[0].x, _mm256_permute2f128_ps(xz01, xz23, 0x20));
  _mm256_storeu_ps(&flows[4].x, _mm256_permute2f128_ps(xz01, xz23, 0x31));
  return _mm256_movemask_ps(rising);
}

[[gnu::target("avx2")]] void end_eight(Column* const (&c)[8], const detail::Scratch::Sums* m) {
  const EightColumns f = load_eight(c);
  const __m256 zero = _mm256_setzero_ps(), ones = _mm256_set1_ps(1.0f);
  __m256 alpha = pick8(_mm256_cmp_ps(f.water, _mm256_set1_ps(0.01f), _CMP_GT_OS), ones,
                       _mm256_mul_ps(f.alpha, _mm256_set1_ps(0.96f)));
  const __m256 flow =
      _mm256_setr_ps(m[0].flow, m[1].flow, m[2].flow, m[3].flow, m[4].flow, m[5].flow, m[6].flow, m[7].flow);
  __m256 water = _mm256_max_ps(_mm256_add_ps(f.water, _mm256_mul_ps(_mm256_set1_ps(0.1f), flow)), zero);
  const __m256 pressure = _mm256_add_ps(
      f.pressure, _mm256_setr_ps(m[0].pressure_change, m[1].pressure_change, m[2].pressure_change,
                                 m[3].pressure_change, m[4].pressure_change, m[5].pressure_change,
                                 m[6].pressure_change, m[7].pressure_change));
  const __m256 held = pick8(
      _mm256_cmp_ps(f.height, water, _CMP_GT_OS),
      _mm256_mul_ps(pressure, _mm256_max_ps(_mm256_min_ps(_mm256_div_ps(water, f.height), ones), zero)), pressure);
  __m256 result = pick8(_mm256_cmp_ps(f.height, held, _CMP_GT_OS), water, held);
  __m256 flow_out = zero;
  transpose8(water, flow_out, alpha, result);
  const __m256 rows[4] = {water, flow_out, alpha, result};
  for (int j = 0; j < 4; ++j) {
    _mm_storeu_ps(&c[j]->water, _mm256_castps256_ps128(rows[j]));
    _mm_storeu_ps(&c[j + 4]->water, _mm256_extractf128_ps(rows[j], 1));
  }
}

// The first edge pass on eight edges at a time, for processors with AVX2 (chosen at run time):
// the operations of the four-lane form in edge_terms on eight lanes, in the same order, so every
// lane rounds as there (no fused multiply-add: only AVX2 is enabled). Each edge's terms go
// straight into the sums of its columns, in edge order; a falling edge's terms first go through
// `fall(edge, velocity before the step, terms)`. Works on the whole groups of eight in
// [0, count) and returns where it stopped.
template <typename Fall>
[[gnu::target("avx2")]] std::size_t edge_pass_8(const detail::Scratch::PerColumn* columns, const std::uint32_t* flags,
                                                Edge* edges, std::size_t count, detail::Scratch::Sums* sums,
                                                Fall&& fall) {
  const __m256 zero = _mm256_setzero_ps(), sign = _mm256_set1_ps(-0.0f), ones = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f), tenth = _mm256_set1_ps(0.1f), fifth = _mm256_set1_ps(0.2f);
  const __m256i dry = _mm256_set1_epi32(kDry), wet = _mm256_set1_epi32(kWet), room = _mm256_set1_epi32(kRoom);
  const __m256i izero = _mm256_setzero_si256(), all = _mm256_set1_epi32(-1);
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    Edge* const e = &edges[k];
    __m256 row_a[4], row_b[4];
    for (int j = 0; j < 4; ++j) {
      row_a[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&columns[e[j].a].level)),
                                      _mm_load_ps(&columns[e[j + 4].a].level), 1);
      row_b[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&columns[e[j].b].level)),
                                      _mm_load_ps(&columns[e[j + 4].b].level), 1);
    }
    transpose8(row_a[0], row_a[1], row_a[2], row_a[3]);
    transpose8(row_b[0], row_b[1], row_b[2], row_b[3]);
    const __m256 level_a = row_a[0], floor_a = row_a[1], head_a = row_a[2], foam_a0 = row_a[3];
    const __m256 level_b = row_b[0], floor_b = row_b[1], head_b = row_b[2], foam_b0 = row_b[3];
    const ColumnId ids_a[8] = {e[0].a, e[1].a, e[2].a, e[3].a, e[4].a, e[5].a, e[6].a, e[7].a};
    const ColumnId ids_b[8] = {e[0].b, e[1].b, e[2].b, e[3].b, e[4].b, e[5].b, e[6].b, e[7].b};
    const __m256i fa = flags8(flags, ids_a), fb = flags8(flags, ids_b);
    // Velocity and mask lie side by side: one pair per edge, two edges per half.
    const auto velocity_and_mask = [&](int j) {
      return load_pair_high(load_pair(_mm_setzero_ps(), &e[j].velocity), &e[j + 1].velocity);
    };
    const __m256 vm01 = join(velocity_and_mask(0), velocity_and_mask(4));
    const __m256 vm23 = join(velocity_and_mask(2), velocity_and_mask(6));
    const __m256 v = _mm256_shuffle_ps(vm01, vm23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256i mask_in = _mm256_castps_si256(_mm256_shuffle_ps(vm01, vm23, _MM_SHUFFLE(3, 1, 3, 1)));

    const __m256 d = _mm256_mul_ps(_mm256_sub_ps(level_b, level_a), half);
    __m256 f = pick8(_mm256_cmp_ps(level_a, level_b, _CMP_GT_OS), _mm256_max_ps(d, _mm256_xor_ps(head_a, sign)),
                     _mm256_min_ps(d, head_b));
    const __m256i any = _mm256_or_si256(fa, fb), both = _mm256_and_si256(fa, fb);
    const __m256 some_dry =
        _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(any, dry), izero), all));
    const __m256 trickle = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, f), tenth, _CMP_LT_OS), some_dry);
    f = _mm256_andnot_ps(trickle, f);

    const __m256i inactive = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(both, room), izero),
                                             _mm256_cmpeq_epi32(_mm256_and_si256(any, wet), izero));
    const __m256 active = _mm256_castsi256_ps(_mm256_andnot_si256(inactive, all));
    const __m256 touch =
        _mm256_and_ps(_mm256_cmp_ps(level_a, floor_b, _CMP_GE_OS), _mm256_cmp_ps(level_b, floor_a, _CMP_GE_OS));
    const __m256 contact = _mm256_and_ps(active, touch);
    const __m256 falls_now = _mm256_andnot_ps(touch, active);
    const __m256 vf = _mm256_mul_ps(v, fifth);
    const __m256 ka = _mm256_add_ps(tenth, vf), kb = _mm256_sub_ps(tenth, vf);
    const __m256 da = _mm256_sub_ps(foam_b0, foam_a0), db = _mm256_sub_ps(foam_a0, foam_b0);
    const __m256 foam_a = _mm256_and_ps(
        contact, pick8(fits8(ka), _mm256_add_ps(_mm256_mul_ps(tenth, da), _mm256_mul_ps(_mm256_mul_ps(v, da), fifth)),
                       _mm256_mul_ps(factor8(ka), da)));
    const __m256 foam_b = _mm256_and_ps(
        contact, _mm256_xor_ps(sign, pick8(fits8(kb),
                                           _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-0.1f), db),
                                                         _mm256_mul_ps(_mm256_mul_ps(v, db), fifth)),
                                           _mm256_xor_ps(sign, _mm256_mul_ps(factor8(kb), db)))));
    const int fall_lanes = _mm256_movemask_ps(_mm256_andnot_ps(_mm256_cmp_ps(f, zero, _CMP_EQ_OQ), falls_now));

    const __m256i mask = _mm256_or_si256(
        _mm256_and_si256(mask_in, _mm256_set1_epi32(static_cast<int>(~(EDGE_CONTACT | EDGE_FALL)))),
        _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(contact), _mm256_set1_epi32(EDGE_CONTACT)),
                        _mm256_and_si256(_mm256_castps_si256(falls_now), _mm256_set1_epi32(EDGE_FALL))));
    const __m256 nv = _mm256_add_ps(
        _mm256_mul_ps(_mm256_mul_ps(v, _mm256_set1_ps(0.996f)), pick8(falls_now, _mm256_set1_ps(0.95f), ones)),
        _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(tenth, f)));
    // The direction's unit vector: 0 = +x, 1 = -x, 2 = +z, 3 = -z, none for 4 to 7.
    const __m256i dir = _mm256_and_si256(mask, _mm256_set1_epi32(EDGE_DIRECTION));
    const __m256 flow_x = _mm256_mul_ps(nv, unit8(dir, 0, 1));
    alignas(32) float flow_z[8];
    _mm256_store_ps(flow_z, _mm256_mul_ps(nv, unit8(dir, 2, 3)));
    const __m256 pressure = _mm256_mul_ps(fifth, f);
    __m256 ta0 = foam_a, ta1 = pressure, ta2 = nv, ta3 = flow_x;
    transpose8(ta0, ta1, ta2, ta3);
    __m256 tb0 = foam_b, tb1 = _mm256_xor_ps(pressure, sign), tb2 = _mm256_xor_ps(nv, sign), tb3 = flow_x;
    transpose8(tb0, tb1, tb2, tb3);
    const __m256 ta[4] = {ta0, ta1, ta2, ta3}, tb[4] = {tb0, tb1, tb2, tb3};
    if (fall_lanes == 0) {
      for (int j = 0; j < 4; ++j) {
        add_terms(sums[e[j].a], _mm256_castps256_ps128(ta[j]), flow_z[j]);
        add_terms(sums[e[j].b], _mm256_castps256_ps128(tb[j]), flow_z[j]);
      }
      for (int j = 0; j < 4; ++j) {
        add_terms(sums[e[j + 4].a], _mm256_extractf128_ps(ta[j], 1), flow_z[j + 4]);
        add_terms(sums[e[j + 4].b], _mm256_extractf128_ps(tb[j], 1), flow_z[j + 4]);
      }
    } else {
      alignas(16) detail::Scratch::EdgeTerms t[8];
      for (int j = 0; j < 4; ++j) {
        _mm_store_ps(t[j].a, _mm256_castps256_ps128(ta[j]));
        _mm_store_ps(t[j].b, _mm256_castps256_ps128(tb[j]));
        _mm_store_ps(t[j + 4].a, _mm256_extractf128_ps(ta[j], 1));
        _mm_store_ps(t[j + 4].b, _mm256_extractf128_ps(tb[j], 1));
      }
      for (int j = 0; j < 8; ++j) {
        if ((fall_lanes >> j) & 1) fall(k + static_cast<std::size_t>(j), e[j].velocity, t[j]);
        add_terms(sums[e[j].a], _mm_load_ps(t[j].a), flow_z[j]);
        add_terms(sums[e[j].b], _mm_load_ps(t[j].b), flow_z[j]);
      }
    }
    const __m256 out01 = _mm256_unpacklo_ps(nv, _mm256_castsi256_ps(mask));
    const __m256 out23 = _mm256_unpackhi_ps(nv, _mm256_castsi256_ps(mask));
    const __m128 pairs[4] = {_mm256_castps256_ps128(out01), _mm256_castps256_ps128(out23),
                             _mm256_extractf128_ps(out01, 1), _mm256_extractf128_ps(out23, 1)};
    for (int h = 0; h < 4; ++h) {
      store_pair(&e[2 * h].velocity, pairs[h]);
      store_pair_high(&e[2 * h + 1].velocity, pairs[h]);
    }
  }
  return k;
}

#undef GARDEN_AVX2

}  // namespace

WaterUpdate Water2::update(float time) {
  WaterUpdate out;
  update(time, out);
  return out;
}

void Water2::update(float time, WaterUpdate& out) {
  PROFILE_SCOPE("game::water2::Water2::update");
  update_borders(time);
  PROFILE_PHASES(phase, "alloc");

  // Per-column results and scratch, one element per slot. The scratch starts with a dense copy
  // of what the edges read of each column; vacant slots get zeros.
  using PerColumn = detail::Scratch::PerColumn;
  using Sums = detail::Scratch::Sums;
  const std::size_t n = columns_.size();
  const std::size_t edge_count = edges_.size();
  out.surfaces.resize(n);
  out.flows.resize(n);
  out.moisture_marks.clear();
  out.moisture_marks.reserve(n / 2);
  detail::Scratch& s = scratch_;
  s.columns.resize(n);
  s.flags.resize(n);
  s.sums.resize(n);
  // The columns of slots i to i + 3, and whether all four are occupied.
  const auto get_four = [&](ColumnId i, Column* (&c)[4]) {
    for (ColumnId j = 0; j < 4; ++j) c[j] = columns_.get(i + j);
    return (c[0] != nullptr) & (c[1] != nullptr) & (c[2] != nullptr) & (c[3] != nullptr);
  };
  // With AVX2 the column passes take eight occupied slots at a time where they come so; other
  // groups go through their four-lane forms.
  const bool wide = wide_edge_pass().load(std::memory_order_relaxed);
  const auto get_eight = [&](ColumnId i, Column* (&c)[8]) {
    bool all = true;
    for (ColumnId j = 0; j < 8; ++j) {
      c[j] = columns_.get(i + j);
      all &= c[j] != nullptr;
    }
    return all;
  };
  const auto column_start = [&](ColumnId i, const Column* c) {
    if (c == nullptr) {
      s.columns[i] = PerColumn{};
      s.flags[i] = 0;
      s.sums[i] = Sums{};
      return;
    }
    const float head = max_of(c->water, c->pressure);
    const float bottom = static_cast<float>(c->start.y);
    s.columns[i] = PerColumn{bottom + head, bottom, head, c->foam};
    s.flags[i] = (c->water == 0.0f ? kDry : 0) | (((head > 0.0f) | (c->alpha > 0.001f)) ? kWet : 0) |
                 (static_cast<float>(c->height) > head ? kRoom : 0);
    s.sums[i] = Sums{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, c->flow, 1.0f, 1.0f};
  };
  for (ColumnId i = 0; i < n; i += 4) {
    if (wide && i % 8 == 0 && i + 8 <= n) {
      Column* c8[8];
      if (get_eight(i, c8)) {
        start_eight(c8, s.columns.data() + i, s.flags.data() + i, s.sums.data() + i);
        i += 4;
        continue;
      }
    }
    Column* c[4] = {};
    if (i + 4 > n || !get_four(i, c)) {
      for (ColumnId j = i; j < std::min<ColumnId>(i + 4, n); ++j) column_start(j, columns_.get(j));
      continue;
    }
    const FourColumns f = load_four(c);
    __m128 floor = f.floor, head = _mm_max_ps(f.water, f.pressure);
    __m128 level = _mm_add_ps(floor, head), foam = f.foam;
    const __m128 dry = _mm_cmpeq_ps(f.water, _mm_setzero_ps());
    const __m128 wet =
        _mm_or_ps(_mm_cmpgt_ps(head, _mm_setzero_ps()), _mm_cmpgt_ps(f.alpha, _mm_set1_ps(0.001f)));
    const __m128 room = _mm_cmpgt_ps(f.height, head);
    const __m128i flags = _mm_or_si128(
        _mm_and_si128(_mm_castps_si128(dry), _mm_set1_epi32(kDry)),
        _mm_or_si128(_mm_and_si128(_mm_castps_si128(wet), _mm_set1_epi32(kWet)),
                     _mm_and_si128(_mm_castps_si128(room), _mm_set1_epi32(kRoom))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.flags.data() + i), flags);
    _MM_TRANSPOSE4_PS(level, floor, head, foam);
    _mm_store_ps(&s.columns[i].level, level);
    _mm_store_ps(&s.columns[i + 1].level, floor);
    _mm_store_ps(&s.columns[i + 2].level, head);
    _mm_store_ps(&s.columns[i + 3].level, foam);
    // The sums start at zero, flow at the column's flow, both limits at 1.
    const __m128 ones = _mm_set1_ps(1.0f);
    const __m128 flow01 = _mm_unpacklo_ps(_mm_setzero_ps(), f.flow), flow23 = _mm_unpackhi_ps(_mm_setzero_ps(), f.flow);
    const __m128 rest[4] = {_mm_movelh_ps(flow01, ones), _mm_movehl_ps(ones, flow01), _mm_movelh_ps(flow23, ones),
                            _mm_movehl_ps(ones, flow23)};
    for (ColumnId j = 0; j < 4; ++j) {
      _mm_store_ps(&s.sums[i + j].foam_change, _mm_setzero_ps());
      _mm_store_ps(&s.sums[i + j].flow_z, rest[j]);
    }
  }

  phase.next("process edges");
  // Edges, a block at a time: the transfer each edge wants, foam, falls, pressure and the new
  // velocity, worked out for the block; then what each edge adds to its columns, added in edge
  // order (the first four sums with one add, as separate lanes). So every sum takes the same
  // terms in the same order as adding them edge by edge; an edge whose surfaces neither touch
  // nor fall adds +0 foam, which changes nothing (a sum that starts at +0 never becomes -0).
  // With AVX2, eight edges at a time add their terms straight from the registers (the rest
  // goes below).
  alignas(16) detail::Scratch::EdgeTerms terms[kBlock];
  float flow_z[kBlock];
  Sums* const sums = s.sums.data();
  std::size_t done = 0;
  if (wide_edge_pass().load(std::memory_order_relaxed))
    done = edge_pass_8(s.columns.data(), s.flags.data(), edges_.data(), edge_count, sums,
                       [&](std::size_t k, float v, detail::Scratch::EdgeTerms& t) { fall(k, v, t, out.moisture_marks); });
  for (std::size_t begin = done; begin < edge_count; begin += kBlock) {
    const std::size_t end = std::min(begin + kBlock, edge_count);
    s.falls.clear();
    edge_terms(s, begin, end, terms, flow_z);
    for (const detail::Scratch::Fall& f : s.falls) fall(f.edge, f.velocity, terms[f.edge - begin], out.moisture_marks);
    for (std::size_t k = begin; k < end; ++k) {
      const Edge& e = edges_[k];
      add_terms(sums[e.a], _mm_load_ps(terms[k - begin].a), flow_z[k - begin]);
      add_terms(sums[e.b], _mm_load_ps(terms[k - begin].b), flow_z[k - begin]);
    }
  }

  phase.next("process columns");
  // Columns: foam, surfaces, wet marks, and how much each may give (when its edges take water
  // out) or take (otherwise) this step. Four occupied slots at a time where they come so.
  const auto column_results = [&](ColumnId i, Column* c) {
    if (c == nullptr) {
      out.surfaces[i] = Surface{};
      out.flows[i] = glm::vec2(0.0f);
      return;
    }
    Sums& m = sums[i];
    out.flows[i] = glm::vec2(m.flow_x, m.flow_z);
    const float foam = max_of(c->foam + 0.1f * m.foam_change, 0.0f) * 0.98f;
    c->foam = foam;
    out.surfaces[i] = Surface{static_cast<float>(c->start.y) + max_of(c->water, 0.01f), c->alpha, foam};
    if (c->water > c->max_height) {
      c->max_height = c->water + 0.5f;
      out.moisture_marks.push_back(moisture_mark(c->start, c->water + 0.5f));
    }
    const float q = 0.1f * m.net_velocity;
    const bool giving = q < 0.0f;
    const float limit =
        clamp01(select(giving, c->water, static_cast<float>(c->height) - c->water) / select(giving, -q, q));
    m.outflow_limit = select(giving, limit, 1.0f);
    m.inflow_limit = select(giving, 1.0f, limit);
  };
  for (ColumnId i = 0; i < n; i += 4) {
    if (wide && i % 8 == 0 && i + 8 <= n) {
      Column* c8[8];
      if (get_eight(i, c8)) {
        if (const int marks = results_eight(c8, sums + i, out.surfaces.data() + i, out.flows.data() + i); marks != 0)
          for (int j = 0; j < 8; ++j)
            if ((marks >> j) & 1) out.moisture_marks.push_back(moisture_mark(c8[j]->start, c8[j]->max_height));
        i += 4;
        continue;
      }
    }
    Column* c[4] = {};
    if (i + 4 > n || !get_four(i, c)) {
      for (ColumnId j = i; j < std::min<ColumnId>(i + 4, n); ++j) column_results(j, columns_.get(j));
      continue;
    }
    const FourColumns f = load_four(c);
    Sums* const m = sums + i;
    __m128 foam_change = _mm_load_ps(&m[0].foam_change), pressure_change = _mm_load_ps(&m[1].foam_change);
    __m128 net = _mm_load_ps(&m[2].foam_change), flow_x = _mm_load_ps(&m[3].foam_change);
    _MM_TRANSPOSE4_PS(foam_change, pressure_change, net, flow_x);
    const __m128 foam = _mm_mul_ps(
        _mm_max_ps(_mm_add_ps(f.foam, _mm_mul_ps(_mm_set1_ps(0.1f), foam_change)), _mm_setzero_ps()),
        _mm_set1_ps(0.98f));
    const __m128 level = _mm_add_ps(f.floor, _mm_max_ps(f.water, _mm_set1_ps(0.01f)));
    const __m128 q = _mm_mul_ps(_mm_set1_ps(0.1f), net);
    const __m128 giving = _mm_cmplt_ps(q, _mm_setzero_ps());
    const __m128 limit = _mm_max_ps(
        _mm_min_ps(_mm_div_ps(pick(giving, f.water, _mm_sub_ps(f.height, f.water)),
                              pick(giving, _mm_xor_ps(q, _mm_set1_ps(-0.0f)), q)),
                   _mm_set1_ps(1.0f)),
        _mm_setzero_ps());
    const __m128 outflow = pick(giving, limit, _mm_set1_ps(1.0f)), inflow = pick(giving, _mm_set1_ps(1.0f), limit);
    // A column whose water stands above its wet height marks the soil.
    const __m128 rising = _mm_cmpgt_ps(f.water, f.max_height);
    const __m128 max_height = pick(rising, _mm_add_ps(f.water, _mm_set1_ps(0.5f)), f.max_height);
    const __m128 kept01 = _mm_unpacklo_ps(max_height, foam), kept23 = _mm_unpackhi_ps(max_height, foam);
    store_pair(&c[0]->max_height, kept01);
    store_pair_high(&c[1]->max_height, kept01);
    store_pair(&c[2]->max_height, kept23);
    store_pair_high(&c[3]->max_height, kept23);
    if (const int marks = _mm_movemask_ps(rising); marks != 0)
      for (int j = 0; j < 4; ++j)
        if ((marks >> j) & 1) out.moisture_marks.push_back(moisture_mark(c[j]->start, c[j]->max_height));
    // Four surfaces (level, alpha, foam) are twelve floats in a row.
    const __m128 la01 = _mm_unpacklo_ps(level, f.alpha), la23 = _mm_unpackhi_ps(level, f.alpha);
    const __m128 af01 = _mm_unpacklo_ps(f.alpha, foam), af23 = _mm_unpackhi_ps(f.alpha, foam);
    const __m128 fl01 = _mm_unpacklo_ps(foam, level), fl23 = _mm_unpackhi_ps(foam, level);
    float* const surfaces = &out.surfaces[i].level;
    _mm_storeu_ps(surfaces, _mm_shuffle_ps(la01, fl01, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(surfaces + 4, _mm_shuffle_ps(af01, la23, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(surfaces + 8, _mm_shuffle_ps(fl23, af23, _MM_SHUFFLE(3, 2, 3, 0)));
    const __m128 limits01 = _mm_unpacklo_ps(inflow, outflow), limits23 = _mm_unpackhi_ps(inflow, outflow);
    store_pair(&m[0].inflow_limit, limits01);
    store_pair_high(&m[1].inflow_limit, limits01);
    store_pair(&m[2].inflow_limit, limits23);
    store_pair_high(&m[3].inflow_limit, limits23);
    for (int j = 0; j < 4; ++j) out.flows[i + j] = glm::vec2(m[j].flow_x, m[j].flow_z);
  }

  phase.next("sum and limit flows");
  // Edges again: scale every velocity by the limits of its giving and taking column.
  // Both pairs of limits are read at once: (a's inflow, a's outflow) against b's turned round.
  for (Edge& e : edges_) {
    Sums& a = sums[e.a];
    Sums& b = sums[e.b];
    const __m128 limits_a = load_pair(_mm_setzero_ps(), &a.inflow_limit);
    const __m128 limits_b = load_pair(_mm_setzero_ps(), &b.inflow_limit);
    // (to a, to b): min_of(a inflow, b outflow) and min_of(a outflow, b inflow).
    const __m128 to = _mm_min_ps(limits_a, _mm_shuffle_ps(limits_b, limits_b, _MM_SHUFFLE(3, 2, 0, 1)));
    const __m128 velocity = _mm_set_ss(e.velocity);
    const __m128 towards_a = _mm_cmpgt_ss(velocity, _mm_setzero_ps());
    const __m128 limit = pick(towards_a, to, _mm_shuffle_ps(to, to, _MM_SHUFFLE(1, 1, 1, 1)));
    const float v = _mm_cvtss_f32(_mm_mul_ss(velocity, limit));
    e.velocity = v;
    a.flow += v;
    b.flow -= v;
  }

  phase.next("apply flows");
  // Columns again: apply the flows, fade dry surfaces, and carry pressure forward; four
  // occupied slots at a time where they come so.
  const auto column_end = [&](ColumnId i, Column& c) {
    const Sums& m = sums[i];
    const float height = static_cast<float>(c.height);
    c.alpha = select(c.water > 0.01f, 1.0f, c.alpha * 0.96f);
    const float water = max_of(c.water + 0.1f * m.flow, 0.0f);
    c.water = water;
    c.flow = 0.0f;
    const float pressure = c.pressure + m.pressure_change;
    const float held = select(height > water, pressure * clamp01(water / height), pressure);
    c.pressure = select(height > held, water, held);
  };
  for (ColumnId i = 0; i < n; i += 4) {
    if (wide && i % 8 == 0 && i + 8 <= n) {
      Column* c8[8];
      if (get_eight(i, c8)) {
        end_eight(c8, sums + i);
        i += 4;
        continue;
      }
    }
    Column* c[4] = {};
    if (i + 4 > n || !get_four(i, c)) {
      for (ColumnId j = i; j < std::min<ColumnId>(i + 4, n); ++j)
        if (Column* one = columns_.get(j)) column_end(j, *one);
      continue;
    }
    const Sums* const m = sums + i;
    const FourColumns f = load_four(c);
    __m128 alpha = pick(_mm_cmpgt_ps(f.water, _mm_set1_ps(0.01f)), _mm_set1_ps(1.0f),
                        _mm_mul_ps(f.alpha, _mm_set1_ps(0.96f)));
    const __m128 flow = _mm_setr_ps(m[0].flow, m[1].flow, m[2].flow, m[3].flow);
    __m128 water = _mm_max_ps(_mm_add_ps(f.water, _mm_mul_ps(_mm_set1_ps(0.1f), flow)), _mm_setzero_ps());
    const __m128 pressure = _mm_add_ps(
        f.pressure, _mm_setr_ps(m[0].pressure_change, m[1].pressure_change, m[2].pressure_change, m[3].pressure_change));
    const __m128 held =
        pick(_mm_cmpgt_ps(f.height, water),
             _mm_mul_ps(pressure, _mm_max_ps(_mm_min_ps(_mm_div_ps(water, f.height), _mm_set1_ps(1.0f)), _mm_setzero_ps())),
             pressure);
    __m128 result = pick(_mm_cmpgt_ps(f.height, held), water, held);
    // Back as water, flow (0), alpha and pressure of each column.
    __m128 zero = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(water, zero, alpha, result);
    _mm_storeu_ps(&c[0]->water, water);
    _mm_storeu_ps(&c[1]->water, zero);
    _mm_storeu_ps(&c[2]->water, alpha);
    _mm_storeu_ps(&c[3]->water, result);
  }
}


void Water2::edge_terms(detail::Scratch& s, std::size_t begin, std::size_t end, detail::Scratch::EdgeTerms* terms,
                        float* flow_z) {
  const detail::Scratch::PerColumn* const columns = s.columns.data();
  const std::uint32_t* const flags = s.flags.data();
  // Four edges at a time: the same operations on four lanes, so every lane rounds as the
  // scalar form below does (no sum is reordered; SSE2 has no fused multiply-add).
  const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
  const __m128 half = _mm_set1_ps(0.5f), tenth = _mm_set1_ps(0.1f), fifth = _mm_set1_ps(0.2f);
  const __m128i dry = _mm_set1_epi32(kDry), wet = _mm_set1_epi32(kWet), room = _mm_set1_epi32(kRoom);
  const __m128i izero = _mm_setzero_si128();
  std::size_t k = begin;
  for (; k + 4 <= end; k += 4) {
    Edge* const e = &edges_[k];
    // Lanes are built from the values themselves: four scalar stores read back as one vector
    // would stall the load.
    __m128 row_a[4], row_b[4];
    for (int j = 0; j < 4; ++j) {
      row_a[j] = _mm_load_ps(&columns[e[j].a].level);
      row_b[j] = _mm_load_ps(&columns[e[j].b].level);
    }
    _MM_TRANSPOSE4_PS(row_a[0], row_a[1], row_a[2], row_a[3]);
    _MM_TRANSPOSE4_PS(row_b[0], row_b[1], row_b[2], row_b[3]);
    const __m128 level_a = row_a[0], floor_a = row_a[1], head_a = row_a[2], foam_a0 = row_a[3];
    const __m128 level_b = row_b[0], floor_b = row_b[1], head_b = row_b[2], foam_b0 = row_b[3];
    const auto lanes = [](std::uint32_t x0, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3) {
      return _mm_setr_epi32(static_cast<int>(x0), static_cast<int>(x1), static_cast<int>(x2), static_cast<int>(x3));
    };
    const __m128i fa = lanes(flags[e[0].a], flags[e[1].a], flags[e[2].a], flags[e[3].a]);
    const __m128i fb = lanes(flags[e[0].b], flags[e[1].b], flags[e[2].b], flags[e[3].b]);
    const __m128i mask_in = lanes(e[0].mask, e[1].mask, e[2].mask, e[3].mask);
    const __m128 v = _mm_setr_ps(e[0].velocity, e[1].velocity, e[2].velocity, e[3].velocity);

    const __m128 d = _mm_mul_ps(_mm_sub_ps(level_b, level_a), half);
    __m128 f = pick(_mm_cmpgt_ps(level_a, level_b), _mm_max_ps(d, _mm_xor_ps(head_a, sign)), _mm_min_ps(d, head_b));
    const __m128i any = _mm_or_si128(fa, fb), both = _mm_and_si128(fa, fb);
    const __m128 some_dry = _mm_castsi128_ps(_mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(any, dry), izero),
                                                           _mm_set1_epi32(-1)));
    const __m128 trickle = _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, f), tenth), some_dry);
    f = _mm_andnot_ps(trickle, f);

    const __m128i inactive = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(both, room), izero),
                                          _mm_cmpeq_epi32(_mm_and_si128(any, wet), izero));
    const __m128 active = _mm_andnot_ps(_mm_castsi128_ps(inactive), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 touch = _mm_and_ps(_mm_cmpge_ps(level_a, floor_b), _mm_cmpge_ps(level_b, floor_a));
    const __m128 contact = _mm_and_ps(active, touch);
    const __m128 falls = _mm_andnot_ps(touch, active);
    const __m128 vf = _mm_mul_ps(v, fifth);
    const __m128 ka = _mm_add_ps(tenth, vf), kb = _mm_sub_ps(tenth, vf);
    const __m128 da = _mm_sub_ps(foam_b0, foam_a0), db = _mm_sub_ps(foam_a0, foam_b0);
    const auto fits = [&](__m128 x) { return _mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmple_ps(x, half)); };
    const auto factor = [&](__m128 x) { return _mm_min_ps(_mm_max_ps(x, zero), half); };
    const __m128 foam_a =
        _mm_and_ps(contact, pick(fits(ka), _mm_add_ps(_mm_mul_ps(tenth, da), _mm_mul_ps(_mm_mul_ps(v, da), fifth)),
                                 _mm_mul_ps(factor(ka), da)));
    const __m128 foam_b = _mm_and_ps(
        contact, _mm_xor_ps(sign, pick(fits(kb),
                                       _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.1f), db),
                                                  _mm_mul_ps(_mm_mul_ps(v, db), fifth)),
                                       _mm_xor_ps(sign, _mm_mul_ps(factor(kb), db)))));
    if (const int fall_lanes = _mm_movemask_ps(_mm_andnot_ps(_mm_cmpeq_ps(f, zero), falls)); fall_lanes != 0)
      for (int j = 0; j < 4; ++j)
        if ((fall_lanes >> j) & 1) s.falls.push_back({k + j, e[j].velocity});

    const __m128i mask = _mm_or_si128(
        _mm_and_si128(mask_in,
                      _mm_set1_epi32(static_cast<int>(~(EDGE_CONTACT | EDGE_FALL)))),
        _mm_or_si128(_mm_and_si128(_mm_castps_si128(contact), _mm_set1_epi32(EDGE_CONTACT)),
                     _mm_and_si128(_mm_castps_si128(falls), _mm_set1_epi32(EDGE_FALL))));
    const __m128 nv = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(v, _mm_set1_ps(0.996f)), pick(falls, _mm_set1_ps(0.95f), _mm_set1_ps(1.0f))),
                                 _mm_mul_ps(_mm_set1_ps(2.0f), _mm_mul_ps(tenth, f)));
    // The direction's unit vector: 0 = +x, 1 = -x, 2 = +z, 3 = -z, none for 4 to 7.
    const __m128i dir = _mm_and_si128(mask, _mm_set1_epi32(EDGE_DIRECTION));
    const __m128 unit_x = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(dir, _mm_set1_epi32(0))), _mm_set1_ps(1.0f)),
                                    _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(dir, _mm_set1_epi32(1))), _mm_set1_ps(-1.0f)));
    const __m128 unit_z = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(dir, _mm_set1_epi32(2))), _mm_set1_ps(1.0f)),
                                    _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(dir, _mm_set1_epi32(3))), _mm_set1_ps(-1.0f)));
    __m128 flow_x = _mm_mul_ps(nv, unit_x);
    _mm_storeu_ps(flow_z + (k - begin), _mm_mul_ps(nv, unit_z));
    __m128 pressure = _mm_mul_ps(fifth, f);
    alignas(16) float nv_out[4];
    alignas(16) std::uint32_t mask_out[4];
    _mm_store_ps(nv_out, nv);
    _mm_store_si128(reinterpret_cast<__m128i*>(mask_out), mask);

    __m128 ta0 = foam_a, ta1 = pressure, ta2 = nv, ta3 = flow_x;
    _MM_TRANSPOSE4_PS(ta0, ta1, ta2, ta3);
    __m128 tb0 = foam_b, tb1 = _mm_xor_ps(pressure, sign), tb2 = _mm_xor_ps(nv, sign), tb3 = flow_x;
    _MM_TRANSPOSE4_PS(tb0, tb1, tb2, tb3);
    _mm_store_ps(terms[k - begin].a, ta0);
    _mm_store_ps(terms[k - begin].b, tb0);
    _mm_store_ps(terms[k - begin + 1].a, ta1);
    _mm_store_ps(terms[k - begin + 1].b, tb1);
    _mm_store_ps(terms[k - begin + 2].a, ta2);
    _mm_store_ps(terms[k - begin + 2].b, tb2);
    _mm_store_ps(terms[k - begin + 3].a, ta3);
    _mm_store_ps(terms[k - begin + 3].b, tb3);
    for (int j = 0; j < 4; ++j) {
      e[j].velocity = nv_out[j];
      e[j].mask = mask_out[j];
    }
  }
  for (; k < end; ++k) {
    Edge& e = edges_[k];
    const auto& a = columns[e.a];
    const auto& b = columns[e.b];
    const std::uint32_t fa = flags[e.a], fb = flags[e.b];
    const float v = e.velocity;
    const float d = (b.level - a.level) * 0.5f;
    float f = select(a.level > b.level, max_of(d, -a.head), min_of(d, b.head));
    // Water only spreads onto a dry column in steps of at least 0.1.
    const bool trickle = (std::fabs(f) < 0.1f) & (((fa | fb) & kDry) != 0);
    f = select(trickle, 0.0f, f);

    // Where both have room and one is wet, the surfaces touch (foam spreads across, faster with
    // the current) or the water falls.
    const bool active = ((fa & fb & kRoom) != 0) & (((fa | fb) & kWet) != 0);
    const bool touch = (a.level >= b.floor) & (b.level >= a.floor);
    const bool contact = active & touch;
    const bool falls = active & !touch;
    const float ka = 0.1f + v * 0.2f, kb = 0.1f - v * 0.2f;
    const float da = b.foam - a.foam, db = a.foam - b.foam;
    const float foam_a = select(contact, select(foam_factor_fits(ka), 0.1f * da + (v * da) * 0.2f, foam_factor(ka) * da), 0.0f);
    const float foam_b =
        select(contact, -select(foam_factor_fits(kb), -0.1f * db + (v * db) * 0.2f, -(foam_factor(kb) * db)), 0.0f);
    if (falls & (f != 0.0f)) s.falls.push_back({k, v});

    // The velocity decays (faster where water falls) and follows the transfer.
    const std::uint32_t mask = (e.mask & ~(EDGE_CONTACT | EDGE_FALL)) | (contact ? EDGE_CONTACT : 0u) |
                               (falls ? EDGE_FALL : 0u);
    const float nv = (v * 0.996f) * select(falls, 0.95f, 1.0f) + 2.0f * (0.1f * f);
    e.velocity = nv;
    e.mask = mask;
    const glm::vec2 flow = nv * kDirectionVectors[mask & EDGE_DIRECTION];
    const float pressure = 0.2f * f;
    terms[k - begin] = {{foam_a, pressure, nv, flow.x}, {foam_b, -pressure, -nv, flow.x}};
    flow_z[k - begin] = flow.y;
  }
}

void Water2::fall(std::size_t edge, float v, detail::Scratch::EdgeTerms& terms, std::vector<std::uint32_t>& marks) {
  const Edge& e = edges_[edge];
  const auto& a = scratch_.columns[e.a];
  const auto& b = scratch_.columns[e.b];
  // The water falls from the column whose floor stands above the other's surface.
  ColumnId landing = NO_COLUMN;
  float drop = 0.0f;
  if (b.floor > a.level + 0.01f) {
    drop = b.floor - a.level;
    landing = e.a;
  } else if (a.floor > b.level + 0.01f) {
    drop = a.floor - b.level;
    landing = e.b;
  } else {
    return;
  }
  const float splash = max_of(drop, 1.0f) * 0.2f;
  const float landing_foam = min_of(splash * splash, 1.0f);
  const float source_foam = std::fabs(v) * 0.1f;
  terms.a[0] = landing == e.a ? landing_foam : source_foam;
  terms.b[0] = landing == e.a ? source_foam : landing_foam;
  Column& c = *columns_.get(landing);
  if (drop > c.max_height) {
    c.max_height = drop + 0.5f;
    marks.push_back(moisture_mark(c.start, drop + 0.5f));
  }
}

}  // namespace game::water2
