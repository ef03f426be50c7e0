// game/water_mesh.cpp
#include "game/water_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <tuple>

#include <xmmintrin.h>
#include <emmintrin.h>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/types.hpp"
#include "base/utility.hpp"

namespace game::water2 {

namespace {

using base::types::kVoxelSize;

// MeshColumn::shown: a vacant slot, a column without water or a visible surface on top, a
// column full under pressure.
constexpr std::uint32_t kVacant = 1, kDryTop = 2, kCeiling = 4;

// A surface vertex while the columns meeting at it are summed up.
struct alignas(16) WaterVertex {
  float sums[4] = {};  // of the columns' surface levels (in voxels), how many columns, alpha, foam
  float flow[2] = {};  // sum of the columns' flows (x, z)
  std::int32_t vx = 0;  // voxel corner
  std::int32_t vz = 0;
};

// What the surface needs of one column slot.
struct alignas(64) MeshColumn {
  float values[4];  // what the column adds to a vertex's sums: its surface level, 1, alpha, foam
  float flow[2];
  std::int32_t x, z;  // where it stands
  std::uint32_t vertex[4];  // the vertex of each corner, NO_VERTEX before it has one
  std::uint32_t shown;      // kVacant, kDryTop, kCeiling
};

// A surface vertex before its shading: where it stands (x, y, z, 0), its texture coordinates,
// colour and extra bytes, laid out as in the vertex it becomes.
struct alignas(16) PlacedVertex {
  float position[4];
  float uv[2];
  std::uint32_t color;
  std::uint32_t extra;
};

// The sums a vertex gathers over the triangles that use it, in the first three lanes of four:
// face normals and the tangent directions along u and along v.
struct alignas(16) Shading {
  float normal[4] = {};
  float t1[4] = {};
  float t2[4] = {};
};

// What the particles of one fall need, taken while its edge is read: the higher column, whose
// corners on the edge are the lip, the edge's direction, and which side is higher.
struct FallRecord {
  std::uint32_t lip_column;
  std::uint32_t side;     // 0 to 3 as the edge's direction, plus kAHigher where column a is higher
  float velocity;         // the edge's
  float height;           // between the two surfaces, in voxels
};
constexpr std::uint32_t kAHigher = 4;

}  // namespace

struct MeshScratch::Storage {
  std::vector<MeshColumn> columns;  // per column slot
  std::vector<WaterVertex> vertices;
  std::vector<FallRecord> falls;
  std::vector<PlacedVertex> placed;  // per vertex
  std::vector<Shading> shading;      // per vertex
  std::vector<std::vector<render::ParticleInfo>> spare_particles;  // emptied lists of a refilled mesh
  std::array<std::uint32_t, 64> batch_of_class{};                  // index of a small fall class's batch
  // Particles of each small fall class in the last build: a new list reserves that many.
  std::array<std::uint32_t, 64> last_batch_size{};
};

MeshScratch::MeshScratch() = default;
MeshScratch::~MeshScratch() = default;
MeshScratch::MeshScratch(const MeshScratch&) {}
MeshScratch& MeshScratch::operator=(const MeshScratch&) { return *this; }
MeshScratch::MeshScratch(MeshScratch&&) noexcept = default;
MeshScratch& MeshScratch::operator=(MeshScratch&&) noexcept = default;

namespace {

using Storage = MeshScratch::Storage;


// Corner k of a column at (x, z) lies at voxel corner (x + kDx[k], z + kDz[k]).
constexpr std::array<std::int32_t, 4> kDx{0, 1, 1, 0};
constexpr std::array<std::int32_t, 4> kDz{0, 0, 1, 1};

// The two corners an edge's columns share, by the edge's direction: a's first corner meets b's
// first, a's second meets b's second; and the direction from a to b in (x, z).
struct Side {
  std::array<std::uint32_t, 2> a;
  std::array<std::uint32_t, 2> b;
  glm::vec2 direction;
  std::uint64_t step;  // where b stands from a, as a difference of stand_key
};
constexpr std::uint64_t kStepX = 1, kStepZ = std::uint64_t{1} << 32;
constexpr std::array<Side, 4> kSides{{
    {{1, 2}, {0, 3}, {1.0f, 0.0f}, kStepX},    // b at +x
    {{3, 0}, {2, 1}, {-1.0f, 0.0f}, -kStepX},  // b at -x
    {{2, 3}, {1, 0}, {0.0f, 1.0f}, kStepZ},    // b at +z
    {{0, 1}, {3, 2}, {0.0f, -1.0f}, -kStepZ},  // b at -z
}};

// Where a column stands as one number, z × 2^32 + x for x and z in [0, 2^24): two columns
// stand one step apart along x (z) exactly when their keys differ by kStepX (kStepZ).
inline std::uint64_t stand_key(const MeshColumn& m) {
  static_assert(offsetof(MeshColumn, z) == offsetof(MeshColumn, x) + 4);
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.z)) << 32 | static_cast<std::uint32_t>(m.x);
}

// A float uniform in [lo, hi) from 23 random bits; a result that rounds to hi is drawn again.
float uniform(base::random::Rng& rng, float lo, float hi) {
  for (;;) {
    const float f = static_cast<float>(rng.next_u32() >> 9) * 0x1p-23f;
    const float v = lo + f * (hi - lo);
    if (v < hi) return v;
  }
}

// A float in [lo, hi), drawn as base::utility::random_range draws it, without its call.
inline float range(base::random::Rng& rng, float lo, float hi) {
  const float v = lo + rng.next_f32() * (hi - lo);
  return v < hi ? v : std::nextafter(hi, lo);
}

// A vector with each component uniform in [-r, r), drawn x, y, z, as base::utility::random_vector
// draws it for a positive r.
inline glm::vec3 random_vector(base::random::Rng& rng, float r) {
  const float x = range(rng, -r, r);
  const float y = range(rng, -r, r);
  const float z = range(rng, -r, r);
  return {x, y, z};
}

// True with probability p, drawn from `rng` as base::utility::random_chance draws it from the
// thread's generator: p limited to [0, 1] (NaN counts as 1), and no draw when that gives 1.
// The limits are comparisons rather than the library's fmin and fmax calls; they differ only
// in the sign of a zero, which the comparison with the draw does not see.
inline bool chance(base::random::Rng& rng, float p) {
  const auto d = static_cast<double>(p);
  const double limited = d < 1.0 ? (d > 0.0 ? d : 0.0) : 1.0;
  if (limited == 1.0) return true;
  return rng.next_f64() < limited;
}

// Adds values laid out as a vertex's sums (surface, count, alpha, foam, then flow x and z) to
// a vertex's sums: the first four in one add, the flow in another. A MeshColumn's values and a
// WaterVertex's sums share that layout.
inline void add(WaterVertex& v, const float* values) {
  _mm_store_ps(v.sums, _mm_add_ps(_mm_load_ps(v.sums), _mm_load_ps(values)));
  _mm_storel_pi(reinterpret_cast<__m64*>(v.flow),
                _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(v.flow)),
                           _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(values + 4))));
}
static_assert(offsetof(MeshColumn, flow) == offsetof(MeshColumn, values) + 16 &&
              offsetof(WaterVertex, flow) == offsetof(WaterVertex, sums) + 16);

// The vertex store of one build, sized once for the most vertices the columns can have (one
// per column corner: every new vertex takes at least one corner that had none), so adding a
// vertex is a store and a count.
struct VertexStore {
  WaterVertex* data = nullptr;
  std::uint32_t size = 0;

  // A new vertex at voxel corner (vx, vz) whose sums are zero plus `values`, then plus `more`
  // where given.
  std::uint32_t add_new(std::int32_t vx, std::int32_t vz, const float* values, const float* more) {
    WaterVertex& v = data[size];
    const __m128 zero = _mm_setzero_ps();
    __m128 sums = _mm_add_ps(zero, _mm_load_ps(values));
    __m128 flow = _mm_add_ps(zero, _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(values + 4)));
    if (more != nullptr) {
      sums = _mm_add_ps(sums, _mm_load_ps(more));
      flow = _mm_add_ps(flow, _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(more + 4)));
    }
    _mm_store_ps(v.sums, sums);
    _mm_storel_pi(reinterpret_cast<__m64*>(v.flow), flow);
    v.vx = vx;
    v.vz = vz;
    return size++;
  }
};

// Merges corner ca of column a with corner cb of column b: a new vertex with a's values and
// then b's where neither has one; otherwise both take the vertex of b, or of a where b has
// none, which adds the values of the column that had none or, where both had one, the sums
// of a's vertex (where that is b's, its sums double: the averages stay, the alpha sum grows).
// The three last cases share one path, so the choice between them is not a branch.
inline void join(VertexStore& vertices, MeshColumn& a, std::uint32_t ca, MeshColumn& b, std::uint32_t cb) {
  std::uint32_t& va = a.vertex[ca];
  std::uint32_t& vb = b.vertex[cb];
  const bool a_none = va == NO_VERTEX, b_none = vb == NO_VERTEX;
  if (a_none & b_none) {
    const std::uint32_t v = vertices.add_new(a.x + kDx[ca], a.z + kDz[ca], a.values, b.values);
    va = v;
    vb = v;
    return;
  }
  const std::uint32_t to = b_none ? va : vb;
  const float* const from = a_none ? a.values : b_none ? b.values : vertices.data[a_none ? 0 : va].sums;
  add(vertices.data[to], from);
  va = to;
  vb = to;
}

// The shading of the triangles: the same operations in the same order as the mesh library's
// normal and tangent passes (update_triangle_normals_and_tangents), so every sum and every
// result is theirs bit for bit. Vectors are held in the first three of four lanes.

// a × b on the first three lanes: (a.y b.z - b.y a.z, a.z b.x - b.z a.x, a.x b.y - b.x a.y).
inline __m128 cross3(__m128 a, __m128 b) {
  const __m128 a_yzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 b_yzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 a_zxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 b_zxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  return _mm_sub_ps(_mm_mul_ps(a_yzx, b_zxy), _mm_mul_ps(b_yzx, a_zxy));
}

// What a triangle adds to the sums of each of its vertices: its face normal and its tangent
// directions along u and along v.
struct TriangleTerms {
  __m128 normal, sdir, tdir;
};

// The terms of triangle (i0, i1, i2). Where its uv steps are those of a unit square the
// determinant is 1, and so is its inverse k: multiplying by k changes no bits then (the
// products are never signalling NaNs), so the division and the product are left out.
inline TriangleTerms triangle_terms(const PlacedVertex* placed, std::uint32_t i0, std::uint32_t i1,
                                    std::uint32_t i2) {
  const PlacedVertex &v0 = placed[i0], &v1 = placed[i1], &v2 = placed[i2];
  const __m128 p0 = _mm_load_ps(v0.position);
  const __m128 e1 = _mm_sub_ps(_mm_load_ps(v1.position), p0);
  const __m128 e2 = _mm_sub_ps(_mm_load_ps(v2.position), p0);
  const float s1 = v1.uv[0] - v0.uv[0], r1 = v1.uv[1] - v0.uv[1];
  const float s2 = v2.uv[0] - v0.uv[0], r2 = v2.uv[1] - v0.uv[1];
  const float det = s1 * r2 - s2 * r1;
  __m128 sdir = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(r2), e1), _mm_mul_ps(_mm_set1_ps(r1), e2));
  __m128 tdir = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(s1), e2), _mm_mul_ps(_mm_set1_ps(s2), e1));
  if (det != 1.0f) {
    const __m128 k = _mm_set1_ps(1.0f / det);
    sdir = _mm_mul_ps(sdir, k);
    tdir = _mm_mul_ps(tdir, k);
  }
  return {cross3(e1, e2), sdir, tdir};
}

inline void add_terms(Shading& s, const TriangleTerms& t) {
  _mm_store_ps(s.normal, _mm_add_ps(_mm_load_ps(s.normal), t.normal));
  _mm_store_ps(s.t1, _mm_add_ps(_mm_load_ps(s.t1), t.sdir));
  _mm_store_ps(s.t2, _mm_add_ps(_mm_load_ps(s.t2), t.tdir));
}

// Terms a of triangle (c0, c1, c2) and b of (c2, c3, c0) added to their four distinct corners:
// c0 and c2 each take both in one load and one store, the first triangle's terms first.
inline void add_distinct_quad(Shading* sums, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                              const TriangleTerms& a, const TriangleTerms& b) {
  for (const std::uint32_t i : {c0, c2}) {
    Shading& s = sums[i];
    _mm_store_ps(s.normal, _mm_add_ps(_mm_add_ps(_mm_load_ps(s.normal), a.normal), b.normal));
    _mm_store_ps(s.t1, _mm_add_ps(_mm_add_ps(_mm_load_ps(s.t1), a.sdir), b.sdir));
    _mm_store_ps(s.t2, _mm_add_ps(_mm_add_ps(_mm_load_ps(s.t2), a.tdir), b.tdir));
  }
  add_terms(sums[c1], a);
  add_terms(sums[c3], b);
}

// The two triangles (c0, c1, c2) and (c2, c3, c0) of a quad, added to their vertices' sums in
// that order. Where c0 and c2 differ from every other corner, each takes both triangles'
// terms in one load and one store; each sum still adds the first triangle's terms first.
inline void add_quad(const PlacedVertex* placed, Shading* sums, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                     std::uint32_t c3) {
  const TriangleTerms a = triangle_terms(placed, c0, c1, c2);
  const TriangleTerms b = triangle_terms(placed, c2, c3, c0);
  if (c0 == c1 || c0 == c2 || c0 == c3 || c2 == c1 || c2 == c3) {
    for (const std::uint32_t i : {c0, c1, c2}) add_terms(sums[i], a);
    for (const std::uint32_t i : {c2, c3, c0}) add_terms(sums[i], b);
    return;
  }
  add_distinct_quad(sums, c0, c1, c2, c3, a, b);
}

// The two triangles of a quad whose corners stand where its column's corners do: corner k at
// voxel corner (x + kDx[k], z + kDz[k]), with x and z in [0, 2^24), so every uv step is
// exactly 0, 1 or -1 and both determinants are exactly 1. The terms are triangle_terms' with
// those steps put in: the same products and differences, less the products by 1 (as there).
// The four corners are distinct vertices, since they stand apart.
inline void add_unit_quad(const PlacedVertex* placed, Shading* sums, std::uint32_t c0, std::uint32_t c1,
                          std::uint32_t c2, std::uint32_t c3) {
  const __m128 p0 = _mm_load_ps(placed[c0].position), p1 = _mm_load_ps(placed[c1].position);
  const __m128 p2 = _mm_load_ps(placed[c2].position), p3 = _mm_load_ps(placed[c3].position);
  const __m128 zero = _mm_setzero_ps(), minus_one = _mm_set1_ps(-1.0f);
  // (c0, c1, c2): s1 = 1, r1 = 0, s2 = 1, r2 = 1.
  const __m128 e1 = _mm_sub_ps(p1, p0), e2 = _mm_sub_ps(p2, p0);
  const TriangleTerms a{cross3(e1, e2), _mm_sub_ps(e1, _mm_mul_ps(zero, e2)), _mm_sub_ps(e2, e1)};
  // (c2, c3, c0): s1 = -1, r1 = 0, s2 = -1, r2 = -1.
  const __m128 f1 = _mm_sub_ps(p3, p2), f2 = _mm_sub_ps(p0, p2);
  const TriangleTerms b{cross3(f1, f2), _mm_sub_ps(_mm_mul_ps(minus_one, f1), _mm_mul_ps(zero, f2)),
                        _mm_sub_ps(_mm_mul_ps(minus_one, f2), _mm_mul_ps(minus_one, f1))};
  add_distinct_quad(sums, c0, c1, c2, c3, a, b);
}

// Where a summed corner stands, its texture coordinates, its colour (foam, alpha, flow x and
// z) and no extra bytes: the four quotients by the count in one division, the four colour
// bytes limited, scaled and truncated together (maxps gives 0 for NaN, as maxss does).
inline void place(const WaterVertex& w, PlacedVertex& p) {
  const __m128 sums = _mm_load_ps(w.sums);
  const __m128 flow = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(w.flow));
  const __m128 q = _mm_div_ps(_mm_shuffle_ps(sums, flow, _MM_SHUFFLE(1, 0, 3, 0)),
                              _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)));
  const auto vx = static_cast<float>(w.vx), vz = static_cast<float>(w.vz);
  _mm_store_ps(p.position, _mm_mul_ps(_mm_setr_ps(vx, _mm_cvtss_f32(q), vz, 0.0f), _mm_set1_ps(kVoxelSize)));
  const __m128 tilt = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(_mm_set1_ps(0.2f), q));
  const __m128 foam_alpha = _mm_shuffle_ps(q, sums, _MM_SHUFFLE(2, 2, 1, 1));
  const __m128 shade = _mm_shuffle_ps(foam_alpha, tilt, _MM_SHUFFLE(3, 2, 2, 0));
  const __m128 limited = _mm_min_ps(_mm_max_ps(shade, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128i bytes = _mm_cvttps_epi32(_mm_mul_ps(limited, _mm_set1_ps(255.0f)));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128());
  p.uv[0] = vx;
  p.uv[1] = vz;
  p.color = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  p.extra = 0;
}

// Zero shading sums.
inline void clear(Shading& s) {
  _mm_store_ps(s.normal, _mm_setzero_ps());
  _mm_store_ps(s.t1, _mm_setzero_ps());
  _mm_store_ps(s.t2, _mm_setzero_ps());
}

// (a.x b.x + a.y b.y) + a.z b.z, four vertices a lane.
inline __m128 dot3(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// Vertices [i, i + 4) written from their places and shading sums: the normal scaled to unit
// length; the tangent, the u direction made orthogonal to the normal and scaled to unit
// length, with the handedness, the sign of (t1 × t2) · normal (NaN stays NaN).
void write_four(const PlacedVertex* placed, const Shading* sums, mesh::vertex::DefaultVertex* out) {
  __m128 nx = _mm_load_ps(sums[0].normal), ny = _mm_load_ps(sums[1].normal), nz = _mm_load_ps(sums[2].normal),
         nw = _mm_load_ps(sums[3].normal);
  _MM_TRANSPOSE4_PS(nx, ny, nz, nw);
  __m128 ux = _mm_load_ps(sums[0].t1), uy = _mm_load_ps(sums[1].t1), uz = _mm_load_ps(sums[2].t1),
         uw = _mm_load_ps(sums[3].t1);
  _MM_TRANSPOSE4_PS(ux, uy, uz, uw);
  __m128 vx = _mm_load_ps(sums[0].t2), vy = _mm_load_ps(sums[1].t2), vz = _mm_load_ps(sums[2].t2),
         vw = _mm_load_ps(sums[3].t2);
  _MM_TRANSPOSE4_PS(vx, vy, vz, vw);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 to_unit = _mm_div_ps(one, _mm_sqrt_ps(dot3(nx, ny, nz, nx, ny, nz)));
  nx = _mm_mul_ps(nx, to_unit);
  ny = _mm_mul_ps(ny, to_unit);
  nz = _mm_mul_ps(nz, to_unit);
  const __m128 along = _mm_div_ps(dot3(nx, ny, nz, ux, uy, uz), dot3(nx, ny, nz, nx, ny, nz));
  __m128 tx = _mm_sub_ps(ux, _mm_mul_ps(nx, along));
  __m128 ty = _mm_sub_ps(uy, _mm_mul_ps(ny, along));
  __m128 tz = _mm_sub_ps(uz, _mm_mul_ps(nz, along));
  const __m128 t_to_unit = _mm_div_ps(one, _mm_sqrt_ps(dot3(tx, ty, tz, tx, ty, tz)));
  tx = _mm_mul_ps(tx, t_to_unit);
  ty = _mm_mul_ps(ty, t_to_unit);
  tz = _mm_mul_ps(tz, t_to_unit);
  const __m128 cx = _mm_sub_ps(_mm_mul_ps(uy, vz), _mm_mul_ps(vy, uz));
  const __m128 cy = _mm_sub_ps(_mm_mul_ps(uz, vx), _mm_mul_ps(vz, ux));
  const __m128 cz = _mm_sub_ps(_mm_mul_ps(ux, vy), _mm_mul_ps(vx, uy));
  const __m128 d = dot3(cx, cy, cz, nx, ny, nz);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 nan = _mm_cmpunord_ps(d, d);
  __m128 tw = _mm_or_ps(_mm_and_ps(nan, d), _mm_andnot_ps(nan, _mm_or_ps(_mm_and_ps(d, sign), one)));
  _MM_TRANSPOSE4_PS(nx, ny, nz, nw);
  _MM_TRANSPOSE4_PS(tx, ty, tz, tw);
  const __m128 normals[4] = {nx, ny, nz, nw}, tangents[4] = {tx, ty, tz, tw};
  // Each vertex by four overlapping 16-byte stores in address order: position, normal, then
  // uv, colour and extra, then the tangent; each store's fourth lane is overwritten by the next.
  static_assert(offsetof(mesh::vertex::DefaultVertex, normal) == 12 && offsetof(mesh::vertex::DefaultVertex, uv) == 24 &&
                offsetof(mesh::vertex::DefaultVertex, tangent) == 40);
  for (int j = 0; j < 4; ++j) {
    auto* const bytes = reinterpret_cast<float*>(out + j);
    _mm_storeu_ps(bytes, _mm_load_ps(placed[j].position));
    _mm_storeu_ps(bytes + 3, normals[j]);
    _mm_storeu_ps(bytes + 6, _mm_load_ps(placed[j].uv));
    _mm_storeu_ps(bytes + 10, tangents[j]);
  }
}

// The index in out.particles of the batch of a fall class that the scratch's table of small
// classes does not hold: a large class's batch found by a search, or else a new batch with a
// particle list from the scratch's spare lists when one is left, or a new list with room for
// as many particles as the class had last time.
std::size_t new_batch(WaterMesh& out, Storage& s, std::uint32_t fall_class) {
  const bool small = fall_class < s.batch_of_class.size();
  std::uint32_t* const known = small ? &s.batch_of_class[fall_class] : nullptr;
  std::vector<FallBatch>& batches = out.particles;
  if (known == nullptr)
    for (std::size_t i = 0; i < batches.size(); ++i)
      if (batches[i].first == fall_class) return i;
  batches.push_back({fall_class, render::NewParticles{kFallParticleType, {}}});
  std::vector<render::ParticleInfo>& particles = batches.back().second.particles;
  if (!s.spare_particles.empty()) {
    particles = std::move(s.spare_particles.back());
    s.spare_particles.pop_back();
  }
  if (small) particles.reserve(s.last_batch_size[fall_class]);
  if (known != nullptr) *known = static_cast<std::uint32_t>(batches.size() - 1);
  return batches.size() - 1;
}

// The index in out.particles of the batch of a fall class, made on first use.
inline std::size_t batch(WaterMesh& out, Storage& s, std::uint32_t fall_class) {
  if (fall_class < s.batch_of_class.size() && s.batch_of_class[fall_class] != NO_VERTEX)
    return s.batch_of_class[fall_class];
  return new_batch(out, s, fall_class);
}

// What the particles of fall edge e need of it and of its columns.
FallRecord fall_record(const Edge& e, const MeshColumn& ca, const MeshColumn& cb, ColumnId a, ColumnId b) {
  // The step's surface of each column: level, alpha, foam.
  const std::tuple sa{ca.values[0], ca.values[2], ca.values[3]};
  const std::tuple sb{cb.values[0], cb.values[2], cb.values[3]};
  const bool a_higher = sa > sb;
  return {static_cast<std::uint32_t>(a_higher ? a : b), (e.mask & 3u) | (a_higher ? kAHigher : 0u), e.velocity,
          std::fabs(std::get<0>(sa) - std::get<0>(sb))};
}

// The particles of one fall, and the marks on its lip vertices.
void fall_particles(Storage& s, base::random::Rng& rng, const FallRecord& f, WaterMesh& out) {
  const Side& side = kSides[f.side & 3u];
  const bool a_higher = (f.side & kAHigher) != 0;
  const std::uint32_t* const lip_column = s.columns[f.lip_column].vertex;
  const std::array<std::uint32_t, 2>& lip = a_higher ? side.a : side.b;
  const float sign = a_higher ? 1.0f : -1.0f;

  const float m = std::fmin(std::fabs(f.velocity) * 5.0f, 10.0f);
  const int count = m > 1.0f ? base::saturating_cast<int>(m) : (chance(rng, m) ? 1 : 0);

  const std::uint32_t v1 = lip_column[lip[0]], v2 = lip_column[lip[1]];
  if (v1 == NO_VERTEX || v2 == NO_VERTEX) return;
  PlacedVertex& lip1 = s.placed[v1];
  PlacedVertex& lip2 = s.placed[v2];
  lip1.extra |= 0xFFu;
  lip2.extra |= 0xFFu;
  const glm::vec3 p1{lip1.position[0], lip1.position[1], lip1.position[2]};
  const glm::vec3 p2{lip2.position[0], lip2.position[1], lip2.position[2]};

  const float h = f.height;
  const std::uint32_t drop_class =
      std::min(base::saturating_cast<std::uint32_t>(h), std::numeric_limits<std::uint32_t>::max() - 1) + 1;
  const std::uint32_t splash_class = std::min(drop_class, 5u);
  // Both batches exist even when the fall throws nothing this frame.
  const std::size_t drop_batch = batch(out, s, drop_class);
  const std::size_t splash_batch = batch(out, s, splash_class);

  const glm::vec2 d = side.direction;
  std::vector<render::ParticleInfo>& drops = out.particles[drop_batch].second.particles;
  for (int i = 0; i < count; ++i) {
    const float t = uniform(rng, 0.0f, 1.0f);
    const glm::vec3 position = t * p1 + (1.0f - t) * p2;
    const float speed = uniform(rng, 0.1f, 0.6f) * sign;
    const glm::vec3 r = random_vector(rng, 0.1f);
    drops.push_back({position, {r.x + speed * d.x, r.y, r.z + speed * d.y}});
  }
  // A fall of h voxels lands after sqrt(2 h / g) seconds (h in world units); a splash rises at a
  // part of the landing speed.
  const float g = f.velocity < 0.0f ? -1.0f : 1.0f;
  const float fall_time = std::sqrt(2.0f * kVoxelSize * h / 9.8f);
  std::vector<render::ParticleInfo>& splashes = out.particles[splash_batch].second.particles;
  for (int i = 0; i < count; ++i) {
    const float t = uniform(rng, 0.0f, 1.0f);
    const float u = uniform(rng, 0.0f, 1.0f);
    const glm::vec3 lip_point = t * p1 + (1.0f - t) * p2;
    const glm::vec3 position{lip_point.x - d.x * g * u * kVoxelSize, lip_point.y - kVoxelSize * h,
                             lip_point.z - d.y * g * u * kVoxelSize};
    const float up = uniform(rng, 0.1f, 0.3f) * 9.8f * fall_time;
    const glm::vec3 r = random_vector(rng, 0.6f);
    splashes.push_back({position, {r.x, r.y + up, r.z}});
  }
}

}  // namespace

WaterMesh build_water_mesh(const Water2::Columns& columns, std::span<const Edge> edges, const WaterUpdate& update,
                           MeshScratch& s) {
  WaterMesh out;
  build_water_mesh(columns, edges, update, s, out);
  return out;
}

void build_water_mesh(const Water2::Columns& columns, std::span<const Edge> edges, const WaterUpdate& update,
                      MeshScratch& scratch, WaterMesh& out) {
  PROFILE_SCOPE("game::water2::Water2::update_mesh");
  if (!scratch.storage) scratch.storage = std::make_unique<Storage>();
  Storage& s = *scratch.storage;
  const std::uint64_t slots = columns.size();
  base::check(update.surfaces.size() >= slots && update.flows.size() >= slots,
              "water mesh needs a flow step result for every column");
  base::check(edges.size() <= std::numeric_limits<std::uint32_t>::max() &&
                  slots <= std::numeric_limits<std::uint32_t>::max(),
              "too many water edges or column slots");

  PROFILE_PHASES(phase, "alloc");
  // What the edges and the quads need of every slot, in one line each: the values it adds to
  // the vertices at its corners, where it stands, whether it shows and its corners' vertices.
  // The uv steps of every quad are those of the unit square when every column stands at x
  // and z in [0, 2^24) and every join meets columns that stand side by side as their edge says.
  constexpr std::uint32_t kFar = std::uint32_t{1} << 24;
  bool far = false;
  s.columns.resize(slots);
  MeshColumn* const mc = s.columns.data();
  const Surface* const surfaces = update.surfaces.data();
  const glm::vec2* const flows = update.flows.data();
  for (ColumnId i = 0; i < slots; ++i) {
    MeshColumn& m = mc[i];
    _mm_store_si128(reinterpret_cast<__m128i*>(m.vertex), _mm_set1_epi32(static_cast<int>(NO_VERTEX)));
    const Column* c = columns.get(i);
    m.shown = c == nullptr ? kVacant : 0u;
    if (c == nullptr) continue;
    const Surface& surface = surfaces[i];
    _mm_store_ps(m.values, _mm_setr_ps(surface.level, 1.0f, surface.alpha, surface.foam));
    m.flow[0] = flows[i].x;
    m.flow[1] = flows[i].y;
    m.x = c->start.x;
    m.z = c->start.z;
    far |= (static_cast<std::uint32_t>(m.x) | static_cast<std::uint32_t>(m.z)) >= kFar;
    // A column shows with water on top or once a join reaches a corner, never when it is full
    // under pressure (its top is a ceiling).
    m.shown = (c->water < 0.001f && c->alpha < 0.001f ? kDryTop : 0u) | (c->pressure > c->water + 0.1f ? kCeiling : 0u);
  }
  // Every corner takes at most one new vertex, and the store is sized for all of them.
  const std::uint64_t most_vertices = 4 * columns.count();
  base::check(most_vertices < NO_VERTEX, "water surface has too many vertices");
  if (s.vertices.size() < most_vertices) s.vertices.resize(most_vertices);
  VertexStore vertices{s.vertices.data()};
  s.falls.clear();

  phase.next("topo");
  // Joins across the edges whose surfaces meet; falls are kept for the particles.
  bool aside = false;  // a join between columns that do not stand side by side as their edge says
  const Edge* const edge_data = edges.data();
  const std::size_t edge_count = edges.size();
  for (std::size_t i = 0; i < edge_count; ++i) {
    const Edge& e = edge_data[i];
    const ColumnId a = e.a, b = e.b;
    const std::uint32_t mask = e.mask;
    base::check((a < slots) & (b < slots), "water edge names a missing column");
    MeshColumn& ca = mc[a];
    MeshColumn& cb = mc[b];
    base::check(((ca.shown | cb.shown) & kVacant) == 0, "water edge names a missing column");
    if ((mask & EDGE_FALL) != 0) s.falls.push_back(fall_record(e, ca, cb, a, b));
    if ((mask & EDGE_CONTACT) != 0) {
      const Side& side = kSides[mask & 3u];
      aside |= stand_key(cb) - stand_key(ca) != side.step;
      join(vertices, ca, side.a[0], cb, side.b[0]);
      join(vertices, ca, side.a[1], cb, side.b[1]);
    }
  }

  // One quad per column with water on top, or whose corners a join reached.
  out.mesh.topology = mesh::Topology::TriangleList;
  // Last frame's particle lists are emptied and kept for this frame's batches.
  for (FallBatch& b : out.particles) {
    b.second.particles.clear();
    s.spare_particles.push_back(std::move(b.second.particles));
  }
  out.particles.clear();
  out.mesh.indices.resize(6 * columns.count());
  std::uint32_t* index = out.mesh.indices.data();
  for (ColumnId i = 0; i < slots; ++i) {
    MeshColumn& m = mc[i];
    if ((m.shown & (kVacant | kCeiling)) != 0) continue;
    std::uint32_t* const corner = m.vertex;
    const bool joined = (corner[0] & corner[1] & corner[2] & corner[3]) != NO_VERTEX;
    if ((m.shown & kDryTop) != 0 && !joined) continue;
    for (std::uint32_t k = 0; k < 4; ++k)
      if (corner[k] == NO_VERTEX) corner[k] = vertices.add_new(m.x + kDx[k], m.z + kDz[k], m.values, nullptr);
    index[0] = corner[0];
    index[1] = corner[1];
    index[2] = index[3] = corner[2];
    index[4] = corner[3];
    index[5] = corner[0];
    index += 6;
  }
  out.mesh.indices.resize(static_cast<std::size_t>(index - out.mesh.indices.data()));

  phase.next("to_water_vertex");
  // Where each vertex stands, the shading sums of the triangles in index order, a quad's two
  // at a time, then the vertices written once each, in order, four at a time (the scratch
  // rounds up to four).
  const std::size_t vertex_count = vertices.size;
  const std::size_t rounded = (vertex_count + 3) / 4 * 4;
  s.placed.resize(rounded);
  s.shading.resize(rounded);
  // Vector stores may alias anything, so the loops below keep their pointers and bounds in
  // locals rather than reading them from the vectors each time.
  const WaterVertex* const summed = s.vertices.data();
  PlacedVertex* const placed = s.placed.data();
  Shading* const shading = s.shading.data();
  for (std::size_t i = 0; i < vertex_count; ++i) {
    place(summed[i], placed[i]);
    clear(shading[i]);
  }
  for (std::size_t i = vertex_count; i < rounded; ++i) clear(shading[i]);
  const std::uint32_t* const indices = out.mesh.indices.data();
  const std::size_t index_count = out.mesh.indices.size();
  if (!far && !aside)
    for (std::size_t q = 0; q < index_count; q += 6)
      add_unit_quad(placed, shading, indices[q], indices[q + 1], indices[q + 2], indices[q + 4]);
  else
    for (std::size_t q = 0; q < index_count; q += 6)
      add_quad(placed, shading, indices[q], indices[q + 1], indices[q + 2], indices[q + 4]);

  phase.next("particles");
  // The falls' particles, marking their lip vertices before those are written.
  s.batch_of_class.fill(NO_VERTEX);
  base::random::Rng& rng = base::random::thread_rng();
  for (const FallRecord& f : s.falls) fall_particles(s, rng, f, out);

  phase.next("vertex_conversion");
  // The vertices are written in place, four at a time; the last one to three through a small
  // buffer. A mesh handed back keeps its vertices' storage, so only growth is filled first.
  std::vector<mesh::vertex::DefaultVertex>& out_vertices = out.mesh.vertices;
  out_vertices.resize(vertex_count);
  mesh::vertex::DefaultVertex* const written = out_vertices.data();
  const std::size_t whole = vertex_count / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) write_four(placed + i, shading + i, written + i);
  if (whole < vertex_count) {
    mesh::vertex::DefaultVertex four[4];
    write_four(placed + whole, shading + whole, four);
    std::copy(four, four + (vertex_count - whole), written + whole);
  }
  for (const FallBatch& b : out.particles)
    if (b.first < s.last_batch_size.size()) s.last_batch_size[b.first] = static_cast<std::uint32_t>(b.second.particles.size());
  std::ranges::sort(out.particles, {}, &FallBatch::first);
}

WaterMesh Water2::update_mesh(const WaterUpdate& update, MeshScratch& scratch) const {
  return build_water_mesh(columns_, edges_, update, scratch);
}

void Water2::update_mesh(const WaterUpdate& update, MeshScratch& scratch, WaterMesh& out) const {
  build_water_mesh(columns_, edges_, update, scratch, out);
}

WaterMesh Water2::update_mesh(const WaterUpdate& update) const {
  MeshScratch scratch;
  return update_mesh(update, scratch);
}

}  // namespace game::water2
