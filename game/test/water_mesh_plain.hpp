// game/test/water_mesh_plain.hpp
// The water surface mesh written out plainly, as it was first built: vertex sums joined
// corner by corner, converted one vertex at a time, then the mesh library's normal and
// tangent pass. The fast build must give the same bytes and the same particles.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <glm/vec3.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/random.hpp"
#include "base/types.hpp"
#include "base/utility.hpp"
#include "game/water_mesh.hpp"
#include "mesh/passes.hpp"

namespace game::water2::plain {

// A surface vertex while the columns meeting at it are summed up.
struct WaterVertex {
  glm::vec2 flow{0.0f};
  std::int32_t vx = 0;
  std::int32_t vz = 0;
  float surface = 0.0f;
  float count = 0.0f;
  float alpha = 0.0f;
  float foam = 0.0f;
};

struct PlainScratch {
  std::vector<std::array<std::uint32_t, 4>> corners;
  std::vector<WaterVertex> vertices;
  std::vector<std::uint32_t> falls;
  mesh::TangentSums tangents;
  std::vector<std::vector<render::ParticleInfo>> spare_particles;
};

namespace detail {

using base::types::kVoxelSize;

// Corner k of a column at (x, z) lies at voxel corner (x + kDx[k], z + kDz[k]).
constexpr std::array<std::int32_t, 4> kDx{0, 1, 1, 0};
constexpr std::array<std::int32_t, 4> kDz{0, 0, 1, 1};

// The two corners an edge's columns share, by the edge's direction: a's first corner meets b's
// first, a's second meets b's second; and the direction from a to b in (x, z).
struct Side {
  std::array<std::uint32_t, 2> a;
  std::array<std::uint32_t, 2> b;
  glm::vec2 direction;
};
constexpr std::array<Side, 4> kSides{{
    {{1, 2}, {0, 3}, {1.0f, 0.0f}},   // b at +x
    {{3, 0}, {2, 1}, {-1.0f, 0.0f}},  // b at -x
    {{2, 3}, {1, 0}, {0.0f, 1.0f}},   // b at +z
    {{0, 1}, {3, 2}, {0.0f, -1.0f}},  // b at -z
}};

// A float uniform in [lo, hi) from 23 random bits; a result that rounds to hi is drawn again.
inline float uniform(float lo, float hi) {
  base::random::Rng& rng = base::random::thread_rng();
  for (;;) {
    const float f = static_cast<float>(rng.next_u32() >> 9) * 0x1p-23f;
    const float v = lo + f * (hi - lo);
    if (v < hi) return v;
  }
}

// One unorm8 byte: the value limited to [0, 1], times 255, truncated.
inline std::uint32_t unorm8(float v) {
  const float limited = v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);  // NaN gives 0
  return base::saturating_cast<std::uint8_t>(limited * 255.0f);
}

// The values a column adds to each vertex at its corners.
struct Contribution {
  glm::vec2 flow;
  float surface, alpha, foam;
};

inline Contribution contribution(const WaterUpdate& update, ColumnId c) {
  const Surface& s = update.surfaces[c];
  return {update.flows[c], s.level, s.alpha, s.foam};
}

inline void add(WaterVertex& v, const Contribution& c) {
  v.flow += c.flow;
  v.surface += c.surface;
  v.count += 1.0f;
  v.alpha += c.alpha;
  v.foam += c.foam;
}

inline std::uint32_t push_vertex(std::vector<WaterVertex>& vertices, std::int32_t vx, std::int32_t vz) {
  base::check(vertices.size() < NO_VERTEX, "water surface has too many vertices");
  vertices.push_back(WaterVertex{.vx = vx, .vz = vz});
  return static_cast<std::uint32_t>(vertices.size() - 1);
}

// Merges corner ca of column a with corner cb of column b.
inline void join(PlainScratch& s, const WaterUpdate& update, const Column& ca_column, ColumnId a, std::uint32_t ca,
          ColumnId b, std::uint32_t cb) {
  std::uint32_t& va = s.corners[a][ca];
  std::uint32_t& vb = s.corners[b][cb];
  if (va == NO_VERTEX && vb == NO_VERTEX) {
    const std::uint32_t v = push_vertex(s.vertices, ca_column.start.x + kDx[ca], ca_column.start.z + kDz[ca]);
    add(s.vertices[v], contribution(update, a));
    add(s.vertices[v], contribution(update, b));
    va = v;
    vb = v;
  } else if (vb == NO_VERTEX) {
    vb = va;
    add(s.vertices[va], contribution(update, b));
  } else if (va == NO_VERTEX) {
    va = vb;
    add(s.vertices[vb], contribution(update, a));
  } else {
    // Both corners have vertices already: b's takes a's sums. Where they are one vertex, its
    // sums double (the averages stay, the alpha sum grows).
    const WaterVertex from = s.vertices[va];
    WaterVertex& to = s.vertices[vb];
    to.flow += from.flow;
    to.surface += from.surface;
    to.count += from.count;
    to.alpha += from.alpha;
    to.foam += from.foam;
    va = vb;
  }
}

inline mesh::vertex::DefaultVertex to_default_vertex(const WaterVertex& w) {
  const float n = w.count;
  mesh::vertex::DefaultVertex v;
  const auto vx = static_cast<float>(w.vx), vz = static_cast<float>(w.vz);
  v.position = {vx * kVoxelSize, w.surface / n * kVoxelSize, vz * kVoxelSize};
  v.uv = {vx, vz};
  v.color = unorm8(w.foam / n) | unorm8(w.alpha) << 8 | unorm8(0.5f + 0.2f * (w.flow.x / n)) << 16 |
            unorm8(0.5f + 0.2f * (w.flow.y / n)) << 24;
  return v;
}

// The batch of a fall class, made on first use with a particle list from `spare` when one is left.
inline std::vector<render::ParticleInfo>& batch(std::vector<FallBatch>& batches, std::uint32_t fall_class,
                                         std::vector<std::vector<render::ParticleInfo>>& spare) {
  for (FallBatch& b : batches)
    if (b.first == fall_class) return b.second.particles;
  batches.push_back({fall_class, render::NewParticles{kFallParticleType, {}}});
  if (!spare.empty()) {
    batches.back().second.particles = std::move(spare.back());
    spare.pop_back();
  }
  return batches.back().second.particles;
}

// The particles of one fall edge, and the marks on its lip vertices.
inline void fall_particles(PlainScratch& s, const WaterUpdate& update, const Edge& e, WaterMesh& out) {
  const Side& side = kSides[e.mask & 3u];
  const Surface& sa = update.surfaces[e.a];
  const Surface& sb = update.surfaces[e.b];
  const bool a_higher = std::tuple{sa.level, sa.alpha, sa.foam} > std::tuple{sb.level, sb.alpha, sb.foam};
  const std::array<std::uint32_t, 4>& lip_column = s.corners[a_higher ? e.a : e.b];
  const std::array<std::uint32_t, 2>& lip = a_higher ? side.a : side.b;
  const float sign = a_higher ? 1.0f : -1.0f;

  const float m = std::fmin(std::fabs(e.velocity) * 5.0f, 10.0f);
  const int count = m > 1.0f ? base::saturating_cast<int>(m) : (base::utility::random_chance(m) ? 1 : 0);

  const std::uint32_t v1 = lip_column[lip[0]], v2 = lip_column[lip[1]];
  if (v1 == NO_VERTEX || v2 == NO_VERTEX) return;
  out.mesh.vertices[v1].extra |= 0xFFu;
  out.mesh.vertices[v2].extra |= 0xFFu;
  const glm::vec3 p1 = out.mesh.vertices[v1].position;
  const glm::vec3 p2 = out.mesh.vertices[v2].position;

  const float h = std::fabs(sa.level - sb.level);
  const std::uint32_t drop_class =
      std::min(base::saturating_cast<std::uint32_t>(h), std::numeric_limits<std::uint32_t>::max() - 1) + 1;
  const std::uint32_t splash_class = std::min(drop_class, 5u);
  // Both batches exist even when the fall throws nothing this frame.
  (void)batch(out.particles, drop_class, s.spare_particles);
  (void)batch(out.particles, splash_class, s.spare_particles);

  const glm::vec2 d = side.direction;
  std::vector<render::ParticleInfo>& drops = batch(out.particles, drop_class, s.spare_particles);
  for (int i = 0; i < count; ++i) {
    const float t = uniform(0.0f, 1.0f);
    const glm::vec3 position = t * p1 + (1.0f - t) * p2;
    const float speed = uniform(0.1f, 0.6f) * sign;
    const glm::vec3 r = base::utility::random_vector(0.1f);
    drops.push_back({position, {r.x + speed * d.x, r.y, r.z + speed * d.y}});
  }
  // A fall of h voxels lands after sqrt(2 h / g) seconds (h in world units); a splash rises at a
  // part of the landing speed.
  const float g = e.velocity < 0.0f ? -1.0f : 1.0f;
  const float fall_time = std::sqrt(2.0f * kVoxelSize * h / 9.8f);
  std::vector<render::ParticleInfo>& splashes = batch(out.particles, splash_class, s.spare_particles);
  for (int i = 0; i < count; ++i) {
    const float t = uniform(0.0f, 1.0f);
    const float u = uniform(0.0f, 1.0f);
    const glm::vec3 lip_point = t * p1 + (1.0f - t) * p2;
    const glm::vec3 position{lip_point.x - d.x * g * u * kVoxelSize, lip_point.y - kVoxelSize * h,
                             lip_point.z - d.y * g * u * kVoxelSize};
    const float up = uniform(0.1f, 0.3f) * 9.8f * fall_time;
    const glm::vec3 r = base::utility::random_vector(0.6f);
    splashes.push_back({position, {r.x, r.y + up, r.z}});
  }
}

}  // namespace detail



using namespace detail;

inline void plain_water_mesh(const Water2::Columns& columns, std::span<const Edge> edges, const WaterUpdate& update,
                      PlainScratch& s, WaterMesh& out) {
  const std::uint64_t slots = columns.size();
  base::check(update.surfaces.size() >= slots && update.flows.size() >= slots,
              "water mesh needs a flow step result for every column");
  base::check(edges.size() <= std::numeric_limits<std::uint32_t>::max(), "too many water edges");

  // Working storage: every corner without a vertex.
  s.corners.assign(slots, {NO_VERTEX, NO_VERTEX, NO_VERTEX, NO_VERTEX});
  s.vertices.clear();
  s.falls.clear();

  // Joins across the edges whose surfaces meet; falls are kept for the particles.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    const Column* a = columns.get(e.a);
    base::check(a != nullptr && columns.contains(e.b), "water edge names a missing column");
    if ((e.mask & EDGE_FALL) != 0) s.falls.push_back(static_cast<std::uint32_t>(i));
    if ((e.mask & EDGE_CONTACT) != 0) {
      const Side& side = kSides[e.mask & 3u];
      join(s, update, *a, e.a, side.a[0], e.b, side.b[0]);
      join(s, update, *a, e.a, side.a[1], e.b, side.b[1]);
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
  columns.for_each([&](ColumnId i, const Column& c) {
    std::array<std::uint32_t, 4>& corner = s.corners[i];
    const bool joined = std::ranges::any_of(corner, [](std::uint32_t v) { return v != NO_VERTEX; });
    if (c.water < 0.001f && c.alpha < 0.001f && !joined) return;
    if (c.pressure > c.water + 0.1f) return;  // full under pressure: its top is a ceiling
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (corner[k] != NO_VERTEX) continue;
      corner[k] = push_vertex(s.vertices, c.start.x + kDx[k], c.start.z + kDz[k]);
      add(s.vertices[corner[k]], contribution(update, i));
    }
    index[0] = corner[0];
    index[1] = corner[1];
    index[2] = index[3] = corner[2];
    index[4] = corner[3];
    index[5] = corner[0];
    index += 6;
  });
  out.mesh.indices.resize(static_cast<std::size_t>(index - out.mesh.indices.data()));

  out.mesh.vertices.resize(s.vertices.size());
  for (std::size_t i = 0; i < s.vertices.size(); ++i) out.mesh.vertices[i] = to_default_vertex(s.vertices[i]);

  for (std::uint32_t i : s.falls) fall_particles(s, update, edges[i], out);
  std::ranges::sort(out.particles, {}, &FallBatch::first);

  mesh::update_triangle_normals_and_tangents(out.mesh, s.tangents);
}

}  // namespace game::water2::plain
