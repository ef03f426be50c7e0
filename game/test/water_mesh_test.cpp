#include "game/water_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "game/test/water_mesh_plain.hpp"
#include "game/test/water_worlds.hpp"
#include "mesh/vertex.hpp"

namespace {

using game::water2::Column;
using game::water2::ColumnId;
using game::water2::Edge;
using game::water2::IVec3;
using game::water2::WaterMesh;
namespace w2 = game::water2;
using mesh::vertex::rgba;

constexpr std::uint32_t kPlusX = 0, kMinusX = 1, kPlusZ = 2;

// Columns, edges and a flow step's results written by hand.
struct Pool {
  w2::Water2::Columns columns;
  std::vector<Edge> edges;
  w2::WaterUpdate update;

  // A column at `start` whose surface stands at `level`; alpha and foam go both into the
  // column and into the step's results.
  ColumnId add(IVec3 start, float level, float alpha = 0.125f, float foam = 0.0f, glm::vec2 flow = {0.0f, 0.0f}) {
    const float water = level - static_cast<float>(start.y);
    const ColumnId id = columns.put(Column{.start = start, .height = 10, .water = water, .alpha = alpha,
                                           .pressure = water, .foam = foam});
    update.surfaces.resize(columns.size());
    update.flows.resize(columns.size());
    update.surfaces[id] = {level, alpha, foam};
    update.flows[id] = flow;
    return id;
  }
  void edge(ColumnId a, ColumnId b, std::uint32_t direction, std::uint32_t flag, float velocity = 0.0f) {
    edges.push_back(Edge{a, b, velocity, direction | flag});
  }
  WaterMesh build() {
    w2::MeshScratch scratch;
    return w2::build_water_mesh(columns, edges, update, scratch);
  }
};

// A surface vertex as expected: its voxel corner, its height in voxels and its colour bytes.
struct Expected {
  int vx, vz;
  float level;
  std::uint32_t color;
};

void expect_vertices(const WaterMesh& m, const std::vector<Expected>& want) {
  ASSERT_EQ(m.mesh.vertices.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& v = m.mesh.vertices[i];
    const Expected& e = want[i];
    SCOPED_TRACE("vertex " + std::to_string(i));
    EXPECT_EQ(v.position, glm::vec3(static_cast<float>(e.vx) * 0.32f, e.level * 0.32f, static_cast<float>(e.vz) * 0.32f));
    EXPECT_EQ(v.uv, glm::vec2(static_cast<float>(e.vx), static_cast<float>(e.vz)));
    EXPECT_EQ(v.color, e.color);
    EXPECT_EQ(v.extra, 0u);
  }
}

// Alpha 0.125 per column: one column gives byte 31, two 63, eight 255; no flow gives 127.
constexpr std::uint32_t still(std::uint8_t alpha) { return rgba(0, alpha, 127, 127); }

TEST(WaterMesh, FlatPoolSharesEveryInnerCorner) {
  // Four columns in a square, joined along all four sides. The centre is reached by all four
  // joins; the last one meets a corner that already shares its vertex, so that vertex's sums
  // and count double: the height stays, the alpha sum reaches 8 x 0.125.
  Pool p;
  const ColumnId c0 = p.add({0, 2, 0}, 3.0f), c1 = p.add({1, 2, 0}, 3.0f);
  const ColumnId c2 = p.add({0, 2, 1}, 3.0f), c3 = p.add({1, 2, 1}, 3.0f);
  p.edge(c0, c1, kPlusX, w2::EDGE_CONTACT);
  p.edge(c0, c2, kPlusZ, w2::EDGE_CONTACT);
  p.edge(c1, c3, kPlusZ, w2::EDGE_CONTACT);
  p.edge(c2, c3, kPlusX, w2::EDGE_CONTACT);
  const WaterMesh m = p.build();
  expect_vertices(m, {{1, 0, 3.0f, still(63)},
                      {1, 1, 3.0f, still(255)},
                      {0, 1, 3.0f, still(63)},
                      {2, 1, 3.0f, still(63)},
                      {1, 2, 3.0f, still(63)},
                      {0, 0, 3.0f, still(31)},
                      {2, 0, 3.0f, still(31)},
                      {0, 2, 3.0f, still(31)},
                      {2, 2, 3.0f, still(31)}});
  EXPECT_EQ(m.mesh.indices, (std::vector<std::uint32_t>{5, 0, 1, 1, 2, 5, 0, 6, 3, 3, 1, 0,  //
                                                         2, 1, 4, 4, 7, 2, 1, 3, 8, 8, 4, 1}));
  for (const auto& v : m.mesh.vertices) EXPECT_EQ(std::fabs(v.normal.y), 1.0f);
  EXPECT_TRUE(m.particles.empty());
}

TEST(WaterMesh, StepAveragesTheSharedCornersInEveryDirection) {
  // Two joined columns at levels 3 and 4: the shared corners stand at 3.5 and carry both
  // columns' foam and flow averaged; each direction of the edge shares the matching corners.
  struct Case {
    std::uint32_t direction;
    IVec3 b_start;
    std::vector<Expected> vertices;  // join vertices first, then a's and b's own corners
    std::vector<std::uint32_t> indices;
  };
  const std::uint32_t shared = rgba(63, 63, 159, 127);  // foam 0.25, flow x 0.625 on average
  const std::uint32_t a_own = rgba(127, 31, 191, 127), b_own = rgba(0, 31, 127, 127);
  const std::vector<Case> cases{
      {kPlusX, {1, 0, 0}, {{1, 0, 3.5f, shared}, {1, 1, 3.5f, shared}, {0, 0, 3.0f, a_own}, {0, 1, 3.0f, a_own},
                            {2, 0, 4.0f, b_own}, {2, 1, 4.0f, b_own}},
       {2, 0, 1, 1, 3, 2, 0, 4, 5, 5, 1, 0}},
      {kMinusX, {-1, 0, 0}, {{0, 1, 3.5f, shared}, {0, 0, 3.5f, shared}, {1, 0, 3.0f, a_own}, {1, 1, 3.0f, a_own},
                              {-1, 0, 4.0f, b_own}, {-1, 1, 4.0f, b_own}},
       {1, 2, 3, 3, 0, 1, 4, 1, 0, 0, 5, 4}},
      {kPlusZ, {0, 0, 1}, {{1, 1, 3.5f, shared}, {0, 1, 3.5f, shared}, {0, 0, 3.0f, a_own}, {1, 0, 3.0f, a_own},
                            {1, 2, 4.0f, b_own}, {0, 2, 4.0f, b_own}},
       {2, 3, 0, 0, 1, 2, 1, 0, 4, 4, 5, 1}},
      {3, {0, 0, -1}, {{0, 0, 3.5f, shared}, {1, 0, 3.5f, shared}, {1, 1, 3.0f, a_own}, {0, 1, 3.0f, a_own},
                       {0, -1, 4.0f, b_own}, {1, -1, 4.0f, b_own}},
       {0, 1, 2, 2, 3, 0, 4, 5, 1, 1, 0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("direction " + std::to_string(c.direction));
    Pool p;
    const ColumnId a = p.add({0, 0, 0}, 3.0f, 0.125f, 0.5f, {1.25f, 0.0f});
    const ColumnId b = p.add(c.b_start, 4.0f);
    p.edge(a, b, c.direction, w2::EDGE_CONTACT);
    const WaterMesh m = p.build();
    expect_vertices(m, c.vertices);
    EXPECT_EQ(m.mesh.indices, c.indices);
  }
}

TEST(WaterMesh, DryAndPressedColumnsAddNoQuad) {
  Pool p;
  // Dry and faded, joined to nothing: no vertex at all.
  const ColumnId dry = p.add({5, 0, 5}, 0.0f, 0.0f);
  // Faded but still visible: drawn.
  const ColumnId fading = p.add({7, 0, 7}, 0.0f, 0.5f);
  // A full column under a ceiling, joined to an open neighbour: the join's vertices stay,
  // but only the neighbour's quad is drawn.
  const ColumnId pressed = p.add({0, 0, 0}, 1.0f);
  const ColumnId open = p.add({1, 0, 0}, 1.0f);
  p.columns.get(pressed)->pressure = 1.2f;
  p.edge(pressed, open, kPlusX, w2::EDGE_CONTACT);
  const WaterMesh m = p.build();
  (void)dry;
  (void)fading;
  ASSERT_EQ(m.mesh.vertices.size(), 8u);  // 2 joined + 4 of the fading column + 2 of the open one
  EXPECT_EQ(m.mesh.indices, (std::vector<std::uint32_t>{2, 3, 4, 4, 5, 2, 0, 6, 7, 7, 1, 0}));
  EXPECT_EQ(m.mesh.vertices[2].uv, glm::vec2(7.0f, 7.0f));
}

TEST(WaterMesh, NoWaterGivesAnEmptyMesh) {
  Pool p;
  const WaterMesh none = p.build();
  EXPECT_TRUE(none.mesh.vertices.empty());
  EXPECT_TRUE(none.mesh.indices.empty());
  EXPECT_TRUE(none.particles.empty());

  p.add({0, 0, 0}, 0.0f, 0.0f);
  p.add({1, 0, 0}, 0.0f, 0.0f);
  const WaterMesh dry = p.build();
  EXPECT_TRUE(dry.mesh.vertices.empty());
  EXPECT_TRUE(dry.mesh.indices.empty());
}

TEST(WaterMesh, FallsThrowDropsFromTheLipAndSplashesBelow) {
  struct Case {
    const char* name;
    float high, low;  // levels of the higher and the lower column
    float velocity;
    bool a_is_high;
    std::vector<std::pair<std::uint32_t, std::size_t>> batches;  // class and particle count
  };
  const std::vector<Case> cases{
      {"tall fall", 8.5f, 2.0f, 2.5f, true, {{5, 10}, {7, 10}}},
      {"short fall", 4.5f, 2.0f, -2.0f, true, {{3, 20}}},
      {"from b into a", 4.5f, 2.0f, 1.0f, false, {{3, 10}}},
      {"still", 8.5f, 2.0f, 0.0f, true, {{5, 0}, {7, 0}}},
  };
  base::random::seed_thread(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool p;
    const ColumnId a = p.add({0, 0, 0}, c.a_is_high ? c.high : c.low);
    const ColumnId b = p.add({1, 0, 0}, c.a_is_high ? c.low : c.high);
    p.edge(a, b, kPlusX, w2::EDGE_FALL, c.velocity);
    const WaterMesh m = p.build();

    // No join: each column has its own four corners. The lip is the higher column's side
    // towards the lower one: a's corners 1 and 2, or b's corners 0 and 3.
    ASSERT_EQ(m.mesh.vertices.size(), 8u);
    const std::vector<std::size_t> lip = c.a_is_high ? std::vector<std::size_t>{1, 2} : std::vector<std::size_t>{4, 7};
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(m.mesh.vertices[i].extra, std::ranges::count(lip, i) != 0 ? 255u : 0u) << i;

    ASSERT_EQ(m.particles.size(), c.batches.size());
    std::size_t drops_seen = 0;
    const float h = c.high - c.low;
    const float toward_low = c.a_is_high ? 1.0f : -1.0f;  // x direction of the drops
    const float g = c.velocity < 0.0f ? -1.0f : 1.0f;
    const float rise = 9.8f * std::sqrt(0.64f * h / 9.8f);
    for (std::size_t k = 0; k < c.batches.size(); ++k) {
      const auto& [fall_class, batch] = m.particles[k];
      EXPECT_EQ(fall_class, c.batches[k].first);
      EXPECT_EQ(batch.particle_type, "foam");
      EXPECT_EQ(batch.particles.size(), c.batches[k].second);
      const bool drops_first = c.batches.size() == 1 || fall_class != 5;
      for (std::size_t i = 0; i < batch.particles.size(); ++i) {
        const auto& q = batch.particles[i];
        const bool drop = drops_first && (c.batches.size() == 2 || i < batch.particles.size() / 2);
        EXPECT_GE(q.position.z, 0.0f);
        EXPECT_LE(q.position.z, 0.32f);
        if (drop) {
          ++drops_seen;
          EXPECT_FLOAT_EQ(q.position.x, 0.32f);
          EXPECT_FLOAT_EQ(q.position.y, c.high * 0.32f);
          EXPECT_GE(q.velocity.x * toward_low, 0.0f);
          EXPECT_LT(std::fabs(q.velocity.x), 0.7f);
          EXPECT_LE(std::fabs(q.velocity.y), 0.1f);
        } else {
          EXPECT_FLOAT_EQ(q.position.y, c.high * 0.32f - 0.32f * h);
          const float back = (0.32f - q.position.x) * g;  // u x 0.32 against the edge's flow
          EXPECT_GE(back, 0.0f);
          EXPECT_LE(back, 0.32f);
          EXPECT_GE(q.velocity.y, 0.1f * rise - 0.6f);
          EXPECT_LT(q.velocity.y, 0.3f * rise + 0.6f);
        }
      }
    }
    const std::size_t total = c.batches.size() == 1 ? c.batches[0].second : c.batches[0].second + c.batches[1].second;
    EXPECT_EQ(drops_seen, total / 2);
  }
}

TEST(WaterMesh, SlowFallsThrowOneDropByChance) {
  // |velocity| x 5 = 0.5: one drop and one splash about every other frame.
  base::random::seed_thread(11);
  int thrown = 0;
  for (int frame = 0; frame < 400; ++frame) {
    Pool p;
    const ColumnId a = p.add({0, 0, 0}, 4.0f);
    const ColumnId b = p.add({1, 0, 0}, 3.2f);
    p.edge(a, b, kPlusX, w2::EDGE_FALL, 0.1f);
    const WaterMesh m = p.build();
    ASSERT_EQ(m.particles.size(), 1u);
    const std::size_t n = m.particles[0].second.particles.size();
    ASSERT_TRUE(n == 0 || n == 2) << n;
    thrown += n == 2 ? 1 : 0;
  }
  EXPECT_GT(thrown, 150);
  EXPECT_LT(thrown, 250);
}

TEST(WaterMesh, FallWithoutALipVertexThrowsNothing) {
  // The higher column is pressed under a ceiling and has no quad, so its lip has no vertices.
  Pool p;
  const ColumnId a = p.add({0, 0, 0}, 5.0f);
  const ColumnId b = p.add({1, 0, 0}, 2.0f);
  p.columns.get(a)->pressure = 9.0f;
  p.edge(a, b, kPlusX, w2::EDGE_FALL, 3.0f);
  const WaterMesh m = p.build();
  EXPECT_EQ(m.mesh.vertices.size(), 4u);
  EXPECT_TRUE(m.particles.empty());
}

TEST(WaterMesh, FollowsTheFlowStepOfARealModel) {
  // A pool on a floor with a ledge above one side: after some steps the mesh indexes only its
  // own vertices, every drawn vertex is finite, and the same scratch gives the same mesh.
  w2::CellGrid cells({6, 8, 4}, base::terrain_cell::TerrainCell::Concrete);
  for (int x = 1; x < 5; ++x)
    for (int z = 1; z < 3; ++z)
      for (int y = x == 4 ? 4 : 1; y < 8; ++y) cells(x, y, z) = base::terrain_cell::TerrainCell::Air;
  w2::Water2 w(cells);
  w.columns().for_each([&](ColumnId id, const Column&) { w.column(id)->water = 2.0f; });
  w2::WaterUpdate update;
  w2::MeshScratch scratch;
  for (int step = 0; step < 20; ++step) w.update(static_cast<float>(step), update);
  base::random::seed_thread(3);
  const WaterMesh m = w.update_mesh(update, scratch);
  ASSERT_FALSE(m.mesh.indices.empty());
  EXPECT_EQ(m.mesh.indices.size() % 6, 0u);
  for (std::uint32_t i : m.mesh.indices) {
    ASSERT_LT(i, m.mesh.vertices.size());
    EXPECT_TRUE(std::isfinite(m.mesh.vertices[i].position.y));
  }
  base::random::seed_thread(3);
  const WaterMesh again = w.update_mesh(update);
  EXPECT_EQ(again.mesh.indices, m.mesh.indices);
  ASSERT_EQ(again.mesh.vertices.size(), m.mesh.vertices.size());
  for (std::size_t i = 0; i < m.mesh.vertices.size(); ++i)
    EXPECT_EQ(again.mesh.vertices[i].position, m.mesh.vertices[i].position);

  // A mesh handed back with other content is refilled to the same bytes.
  WaterMesh kept;
  kept.mesh.vertices.resize(m.mesh.vertices.size() + 50);
  for (auto& v : kept.mesh.vertices) v.normal = glm::vec3(7.0f);
  kept.mesh.indices.assign(m.mesh.indices.size() * 2, 3u);
  kept.particles.push_back({9, {"foam", {{}}}});
  base::random::seed_thread(3);
  w.update_mesh(update, scratch, kept);
  EXPECT_EQ(kept.mesh.indices, m.mesh.indices);
  ASSERT_EQ(kept.mesh.vertices.size(), m.mesh.vertices.size());
  EXPECT_EQ(std::memcmp(kept.mesh.vertices.data(), m.mesh.vertices.data(),
                        m.mesh.vertices.size() * sizeof(m.mesh.vertices[0])),
            0);
  ASSERT_EQ(kept.particles.size(), m.particles.size());
  for (std::size_t i = 0; i < m.particles.size(); ++i) {
    EXPECT_EQ(kept.particles[i].first, m.particles[i].first);
    EXPECT_EQ(kept.particles[i].second.particles.size(), m.particles[i].second.particles.size());
  }
}

// The fast build against the plain one on the same input and the same random draws: the same
// indices, vertex bytes (normals and tangents included) and particles, twice over one scratch.
void expect_same_as_plain(const w2::Water2::Columns& columns, std::span<const Edge> edges,
                          const w2::WaterUpdate& update) {
  w2::plain::PlainScratch plain_scratch;
  WaterMesh want;
  base::random::seed_thread(11);
  w2::plain::plain_water_mesh(columns, edges, update, plain_scratch, want);
  w2::MeshScratch scratch;
  WaterMesh got;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    base::random::seed_thread(11);
    w2::build_water_mesh(columns, edges, update, scratch, got);
    ASSERT_EQ(got.mesh.indices, want.mesh.indices);
    ASSERT_EQ(got.mesh.vertices.size(), want.mesh.vertices.size());
    for (std::size_t i = 0; i < want.mesh.vertices.size(); ++i)
      ASSERT_EQ(std::memcmp(&got.mesh.vertices[i], &want.mesh.vertices[i], sizeof(want.mesh.vertices[i])), 0)
          << "vertex " << i;
    ASSERT_EQ(got.particles.size(), want.particles.size());
    for (std::size_t i = 0; i < want.particles.size(); ++i) {
      const auto& [got_class, got_batch] = got.particles[i];
      const auto& [want_class, want_batch] = want.particles[i];
      EXPECT_EQ(got_class, want_class);
      EXPECT_EQ(got_batch.particle_type, want_batch.particle_type);
      ASSERT_EQ(got_batch.particles.size(), want_batch.particles.size());
      for (std::size_t k = 0; k < want_batch.particles.size(); ++k)
        ASSERT_EQ(std::memcmp(&got_batch.particles[k], &want_batch.particles[k], sizeof(want_batch.particles[k])), 0)
            << "particle " << k;
    }
  }
}

TEST(WaterMesh, MatchesThePlainBuildOnTheLargeWorld) {
  game::terrain_data::TerrainData t = game::test::hills_and_lake_world();
  const w2::WaterUpdate update = t.water2.update(300.0f);
  expect_same_as_plain(t.water2.columns(), t.water2.edges(), update);
}

TEST(WaterMesh, MatchesThePlainBuildOnRandomWorlds) {
  // Random caves with random water, stepped a while; then the same model with every edge's
  // contact and fall flags and velocity drawn at random, so corners join in every order.
  base::random::Rng rng(5);
  for (int world = 0; world < 4; ++world) {
    SCOPED_TRACE("world " + std::to_string(world));
    w2::CellGrid cells({24, 16, 20}, base::terrain_cell::TerrainCell::Air);
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (rng.next_f32() < 0.3f) cells.data()[i] = base::terrain_cell::TerrainCell::Concrete;
    w2::Water2 w(cells);
    w.columns().for_each([&](ColumnId id, const Column& c) {
      w.column(id)->water = rng.next_f32() * static_cast<float>(c.height);
      w.column(id)->foam = rng.next_f32();
    });
    w2::WaterUpdate update;
    for (int step = 0; step < 10 * world + 1; ++step) w.update(static_cast<float>(step), update);
    expect_same_as_plain(w.columns(), w.edges(), update);

    std::vector<Edge> edges = w.edges();
    for (Edge& e : edges) {
      const std::uint32_t flags = rng.next_u32() % 3;
      e.mask = (e.mask & w2::EDGE_DIRECTION) | (flags == 1 ? w2::EDGE_CONTACT : flags == 2 ? w2::EDGE_FALL : 0u);
      e.velocity = (rng.next_f32() - 0.5f) * 8.0f;
    }
    for (glm::vec2& f : update.flows) f = {rng.next_f32() - 0.5f, rng.next_f32() - 0.5f};
    expect_same_as_plain(w.columns(), edges, update);

    // Directions that disagree with where the columns stand, as a damaged save could give:
    // joins then tie corners at different points, so quads get uv steps other than the unit
    // square's, and corners that share one vertex.
    for (Edge& e : edges) e.mask = (e.mask & ~w2::EDGE_DIRECTION) | (rng.next_u32() % 4);
    expect_same_as_plain(w.columns(), edges, update);
  }
}

}  // namespace

TEST(WaterMesh, MatchesThePlainBuildWhereCornersAreFarOut) {
  // Pools of 3 x 3 joined columns at different levels, with a fall, placed where float voxel
  // corners lose their unit steps (from 2^24 on) or below zero; the shared corners and the
  // shading must still come out as the plain build gives them.
  constexpr int kEdge = 1 << 24;
  const IVec3 origins[] = {{kEdge - 2, 3, 0}, {0, 3, kEdge - 2}, {kEdge - 1, 3, kEdge - 1}, {-3, 3, -2}};
  for (const IVec3& origin : origins) {
    SCOPED_TRACE("origin " + std::to_string(origin.x) + ", " + std::to_string(origin.z));
    Pool p;
    ColumnId ids[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        ids[i][k] = p.add(origin + IVec3(i, 0, k), 4.0f + 0.25f * static_cast<float>(i * 3 + k), 0.5f, 0.1f,
                          {0.1f * static_cast<float>(i), -0.2f});
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        if (i + 1 < 3) p.edge(ids[i][k], ids[i + 1][k], kPlusX, k == 2 ? w2::EDGE_FALL : w2::EDGE_CONTACT, 0.5f);
        if (k + 1 < 3) p.edge(ids[i][k], ids[i][k + 1], kPlusZ, w2::EDGE_CONTACT);
      }
    expect_same_as_plain(p.columns, p.edges, p.update);
  }
}
