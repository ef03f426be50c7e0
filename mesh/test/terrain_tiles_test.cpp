#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/random.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/tiles.hpp"
#include "mesh/terrain/walkway.hpp"
#include "mesh/test/lit_faces.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using mesh::DefaultGeometry;
using mesh::ModelMeshes;
using mesh::terrain::CellGrid;
using mesh::terrain::Voxel;
using mesh::terrain::soil::Soil;
using mesh::terrain::walkway::Walkway;
using C = TerrainCell;
namespace tiles = mesh::terrain::tiles;

CellGrid grid(Voxel size, C fill = C::Air) {
  return CellGrid({static_cast<std::size_t>(size.x), static_cast<std::size_t>(size.y), static_cast<std::size_t>(size.z)},
                  fill);
}

// Tiles that name themselves: tile k is one triangle with the texture u k (its slanted normal
// keeps the model's coordinates) and a red byte that keeps it still.
ModelMeshes marked_tiles() {
  ModelMeshes models;
  for (int k = 0; k < 48; ++k) {
    DefaultGeometry tile;
    for (int i = 0; i < 3; ++i) {
      mesh::vertex::DefaultVertex v;
      v.position = {0.1f * static_cast<float>(i), 0.16f, 0.05f * static_cast<float>(i == 2)};
      v.normal = glm::normalize(glm::vec3(0.5f, 1.0f, 0.5f));
      v.uv = {static_cast<float>(k), 0.0f};
      v.color = mesh::vertex::rgba(200, 0, 0, 0);
      v.extra = 0x01020304u;
      tile.vertices.push_back(v);
    }
    tile.indices = {0, 1, 2};
    models.emplace(std::to_string(k), std::move(tile));
  }
  return models;
}

// A support of two vertices along local +X, from the centre to the voxel's side.
ModelMeshes marked_support() {
  DefaultGeometry support;
  for (const float x : {0.0f, 0.16f}) {
    mesh::vertex::DefaultVertex v;
    v.position = {x, 0.0f, 0.0f};
    v.normal = {0, 1, 0};
    support.vertices.push_back(v);
  }
  support.indices = {0, 1, 1};
  ModelMeshes models;
  models.emplace("walkway_support", std::move(support));
  return models;
}

int tile_of(const DefaultGeometry& mesh) { return static_cast<int>(mesh.vertices.at(0).uv.x); }

// Sets the cells of the 3 x 3 neighbourhood of (2, 1, 2) at level 1 whose offsets are listed.
void set_around(CellGrid& cells, std::initializer_list<std::pair<int, int>> offsets, C c) {
  for (const auto& [dx, dz] : offsets) cells(2 + dx, 1, 2 + dz) = c;
}

TEST(TileChoice, NeighbourhoodMaskAndTile) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> soil;
    std::uint32_t mask;
    std::size_t tile;
  };
  const std::vector<Case> cases = {
      {"alone", {}, 0, 47},
      {"full plane", {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}, 255, 46},
      {"+x, +z and their corner", {{1, 0}, {0, 1}, {1, 1}}, 22, 7},
      {"corners without edges count for nothing", {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}, 0, 47},
      {"a row along x", {{1, 0}, {-1, 0}}, 66, 14},
      {"end of a row along z", {{0, -1}}, 8, 2},
      {"only +x", {{1, 0}}, 2, 1},
  };
  for (const Case& c : cases) {
    CellGrid cells = grid({5, 3, 5});
    cells(2, 1, 2) = C::Soil;
    for (const auto& [dx, dz] : c.soil) cells(2 + dx, 1, 2 + dz) = C::Soil;
    const std::uint32_t mask =
        tiles::neighbourhood_mask(cells, {2, 1, 2}, [](C k) { return k == C::Soil; });
    EXPECT_EQ(mask, c.mask) << c.name;
    EXPECT_EQ(tiles::tile_index(mask), c.tile) << c.name;
  }
}

TEST(TileChoice, EveryReachableMaskHasATile) {
  std::set<std::size_t> seen;
  for (std::uint32_t bits = 0; bits < 256; ++bits) {
    CellGrid cells = grid({3, 1, 3});
    const std::pair<int, int> offsets[8] = {{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}};
    for (int b = 0; b < 8; ++b)
      if (bits >> b & 1) cells(1 + offsets[b].first, 0, 1 + offsets[b].second) = C::Soil;
    const std::uint32_t mask = tiles::neighbourhood_mask(cells, {1, 0, 1}, [](C k) { return k == C::Soil; });
    seen.insert(tiles::tile_index(mask));
  }
  EXPECT_EQ(seen.size(), 47u);  // tiles 1 to 47
  EXPECT_EQ(seen.count(0), 0u);
}

TEST(TileChoiceDeathTest, UnreachableMaskIsFatal) {
  EXPECT_DEATH(tiles::tile_index(1), "no terrain tile for neighbourhood mask 1");
}

TEST(Relief, DisplacementFollowsTheScaledSum) {
  const tiles::Relief relief;
  bool below = false;
  base::random::Rng rng(7);
  for (int i = 0; i < 2000; ++i) {
    const float x = static_cast<float>(rng.next_u32() % 100000) * 0.001f;
    const float z = static_cast<float>(rng.next_u32() % 100000) * 0.001f;
    const float free = static_cast<float>(relief.sum(x, z) * 0.984375) * 0.018f;
    const float d = relief.displacement(x, z, mesh::vertex::rgba(0, 255, 255, 255));
    EXPECT_EQ(d, std::fmin(free, 0.017f));
    EXPECT_LE(d, 0.017f);
    EXPECT_EQ(relief.displacement(x, z, mesh::vertex::rgba(128, 0, 0, 0)), d);  // 128 still moves
    EXPECT_EQ(relief.displacement(x, z, mesh::vertex::rgba(129, 0, 0, 0)), 0.0f);
    below = below || d < 0.0f;
  }
  EXPECT_TRUE(below);
  // Two reliefs agree: the sources are seeded, not drawn.
  EXPECT_EQ(tiles::Relief().sum(1.3f, 7.7f), relief.sum(1.3f, 7.7f));
}

TEST(SoilTiles, ProjectedTextureOfAnUpwardVertex) {
  DefaultGeometry tile;
  mesh::vertex::DefaultVertex v;
  v.position = {-0.16f, 0.16f, -0.16f};
  v.normal = {0, 1, 0};
  v.color = mesh::vertex::rgba(255, 0, 0, 0);
  tile.vertices = {v, v, v};
  tile.indices = {0, 1, 2};
  const Voxel voxel{10, 20, 30};  // variation 0.5395156: row 2
  DefaultGeometry out;
  tiles::add_tile(out, tile, voxel, mesh::terrain::voxel_variation(voxel), tiles::Relief(),
                  tiles::TileExtra::VoxelCoordinates);
  EXPECT_FLOAT_EQ(out.vertices[0].uv.x, 0.00048828125f);
  EXPECT_FLOAT_EQ(out.vertices[0].uv.y, 6 * 0.125f + 0.00048828125f);
  // Voxel centre plus local position, summed in the order centre + local.
  EXPECT_EQ(out.vertices[0].position, glm::vec3(10 * 0.32f + 0.16f + -0.16f, 0.16f + 20 * 0.32f + 0.16f,
                                                30 * 0.32f + 0.16f + -0.16f));
  EXPECT_EQ(out.vertices[0].extra, mesh::vertex::rgba(10, 20, 30, 0));
}

class SoilProcessor : public testing::Test {
 protected:
  Soil soil{marked_tiles(), "marked"};
};

TEST_F(SoilProcessor, LoneVoxelTakesTile47AndItsSideAndBottomFaces) {
  CellGrid cells = grid({5, 3, 5});
  cells(2, 1, 2) = C::Soil;
  const auto mesh = soil.do_voxel(cells, {2, 1, 2});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(tile_of(*mesh), 47);
  ASSERT_EQ(mesh->vertices.size(), 3u + 5 * 4);
  std::set<std::tuple<float, float, float>> normals;
  for (std::size_t i = 3; i < mesh->vertices.size(); i += 4) {
    const glm::vec3 n = mesh->vertices[i].normal;
    normals.insert({n.x, n.y, n.z});
    EXPECT_EQ(mesh->vertices[i].color, 0x000000FFu);
    EXPECT_EQ(mesh->vertices[i].extra, 0x000000FFu);
  }
  EXPECT_EQ(normals.count({0.0f, 1.0f, 0.0f}), 0u);  // never a top face
  EXPECT_EQ(normals.count({0.0f, -1.0f, 0.0f}), 1u);
  // Tile vertices carry the voxel in `extra`.
  EXPECT_EQ(mesh->vertices[0].extra, mesh::vertex::rgba(2, 1, 2, 0));

  // On a walkway or beam the bottom face stays; on soil or a block it goes.
  for (const auto& [below, faces] : {std::pair{C::Walkway, 5u}, std::pair{C::BeamY, 5u}, std::pair{C::Soil, 4u},
                                     std::pair{C::Concrete, 4u}}) {
    cells(2, 0, 2) = below;
    EXPECT_EQ(soil.do_voxel(cells, {2, 1, 2})->vertices.size(), 3u + 4 * faces) << base::terrain_cell::name(below);
  }
}

TEST_F(SoilProcessor, FullPlaneTakesTile46WithoutSideFaces) {
  CellGrid cells = grid({5, 3, 5});
  for (int x = 1; x <= 3; ++x)
    for (int z = 1; z <= 3; ++z) cells(x, 0, z) = cells(x, 1, z) = C::Soil;
  const auto mesh = soil.do_voxel(cells, {2, 1, 2});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(tile_of(*mesh), 46);
  EXPECT_EQ(mesh->vertices.size(), 3u);
}

TEST_F(SoilProcessor, JoinedOnPlusXAndPlusZTakesTile7) {
  CellGrid cells = grid({5, 3, 5});
  cells(2, 1, 2) = C::Soil;
  set_around(cells, {{1, 0}, {0, 1}, {1, 1}}, C::Soil);
  EXPECT_EQ(tile_of(*soil.do_voxel(cells, {2, 1, 2})), 7);
}

TEST_F(SoilProcessor, TopTestLooksAboveAndBesideAbove) {
  CellGrid cells = grid({5, 4, 5});
  for (int x = 1; x <= 3; ++x)
    for (int z = 1; z <= 3; ++z) cells(x, 0, z) = cells(x, 1, z) = C::Soil;
  // Under Concrete with blocks on the four cells beside it one level up: no tile, no faces, but
  // a present mesh.
  cells(2, 2, 2) = C::Concrete;
  set_around(cells, {}, C::Air);
  for (const auto& [dx, dz] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
    cells(2 + dx, 2, 2 + dz) = C::Metal;
  auto mesh = soil.do_voxel(cells, {2, 1, 2});
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->vertices.empty());
  EXPECT_TRUE(mesh->indices.empty());
  // Any one of them open brings the tile back: Air, or soil above (soil counts as open there).
  for (const Voxel open : {Voxel{3, 2, 2}, Voxel{2, 2, 1}}) {
    const C before = cells(open.x, open.y, open.z);
    cells(open.x, open.y, open.z) = C::Air;
    EXPECT_EQ(soil.do_voxel(cells, {2, 1, 2})->vertices.size(), 3u);
    cells(open.x, open.y, open.z) = before;
  }
  cells(2, 2, 2) = C::Soil;
  EXPECT_EQ(soil.do_voxel(cells, {2, 1, 2})->vertices.size(), 3u);
}

TEST_F(SoilProcessor, OtherKindsGiveNothing) {
  for (const C c : {C::Air, C::Concrete, C::Walkway, C::BeamX, C::Gabion}) {
    CellGrid cells = grid({3, 3, 3});
    cells(1, 1, 1) = c;
    EXPECT_FALSE(soil.do_voxel(cells, {1, 1, 1})) << base::terrain_cell::name(c);
  }
}

TEST(SoilDeathTest, MissingTileIsFatalAndNamed) {
  ModelMeshes models = marked_tiles();
  models.erase("31");
  EXPECT_DEATH(Soil(std::move(models), "data/models/x.glb"), "data/models/x.glb: no mesh named \"31\"");
}

class WalkwayProcessor : public testing::Test {
 protected:
  Walkway walkway{marked_tiles(), "tiles", marked_support(), "support"};
  // The walkway at (2, 1, 2) in a 5 x 3 x 5 world of Air.
  CellGrid cells = [] {
    CellGrid g = grid({5, 3, 5});
    g(2, 1, 2) = C::Walkway;
    return g;
  }();
};

TEST_F(WalkwayProcessor, LoneWalkwayTakesTile47WithoutSupports) {
  const auto mesh = walkway.do_voxel(cells, {2, 1, 2});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(tile_of(*mesh), 47);
  EXPECT_EQ(mesh->vertices.size(), 3u);
  EXPECT_EQ(mesh->vertices[0].extra, 0x01020304u);  // extra stays the model's
}

TEST_F(WalkwayProcessor, SupportsTurnTowardsBlocks) {
  const glm::vec3 centre = mesh::terrain::voxel_centre({2, 1, 2});
  struct Case {
    Voxel block;
    glm::vec3 reach;  // where the support's far end lies from the centre
    int tile;
  };
  const Case cases[] = {
      {{3, 1, 2}, {0.16f, 0, 0}, 1},   // mask 2
      {{2, 1, 3}, {0, 0, 0.16f}, 5},   // mask 16
      {{1, 1, 2}, {-0.16f, 0, 0}, 13}, // mask 64
      {{2, 1, 1}, {0, 0, -0.16f}, 2},  // mask 8
  };
  for (const Case& c : cases) {
    CellGrid g = cells;
    g(c.block.x, c.block.y, c.block.z) = C::Concrete;
    const auto mesh = walkway.do_voxel(g, {2, 1, 2});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(tile_of(*mesh), c.tile);
    ASSERT_EQ(mesh->vertices.size(), 5u);
    EXPECT_NEAR(glm::distance(mesh->vertices[3].position, centre), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::distance(mesh->vertices[4].position, centre + c.reach), 0.0f, 1e-6f);
    EXPECT_EQ(mesh->vertices[4].extra, 0xFFFFFFFFu);
  }
}

TEST_F(WalkwayProcessor, SoilJoinsWithoutSupportAndBeamsDoNeither) {
  cells(3, 1, 2) = C::Soil;
  auto mesh = walkway.do_voxel(cells, {2, 1, 2});
  EXPECT_EQ(tile_of(*mesh), 1);
  EXPECT_EQ(mesh->vertices.size(), 3u);
  cells(3, 1, 2) = C::BeamX;
  mesh = walkway.do_voxel(cells, {2, 1, 2});
  EXPECT_EQ(tile_of(*mesh), 47);
  EXPECT_EQ(mesh->vertices.size(), 3u);
}

TEST_F(WalkwayProcessor, NoAirAboveGivesAnEmptyMesh) {
  for (int x = 1; x <= 3; ++x)
    for (int z = 1; z <= 3; ++z)
      if (x != 2 || z != 2) cells(x, 1, z) = C::Concrete;
  for (const Voxel v : {Voxel{2, 2, 2}, Voxel{1, 2, 2}, Voxel{3, 2, 2}, Voxel{2, 2, 1}, Voxel{2, 2, 3}})
    cells(v.x, v.y, v.z) = C::Walkway;
  const auto mesh = walkway.do_voxel(cells, {2, 1, 2});
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->vertices.empty());  // no tile and, without a tile, no supports either
}

TEST(WalkwayDeathTest, MissingSupportIsFatalAndNamed) {
  EXPECT_DEATH(Walkway(marked_tiles(), "tiles", ModelMeshes{}, "data/models/walkway_support.glb"),
               "walkway_support.glb: no mesh named \"walkway_support\"");
}

// The shipped models: every named mesh is there and the tiles of neighbouring voxels meet.
TEST(TerrainModels, SoilTilesOfNeighboursMeetWithoutGaps) {
  const Soil soil;
  ASSERT_EQ(soil.tiles().size(), 48u);
  for (const auto& tile : soil.tiles()) {
    EXPECT_FALSE(tile.vertices.empty());
    for (const auto& v : tile.vertices) {
      // One texture projection (from above) for the whole tile.
      EXPECT_GT(std::fabs(v.normal.y), 0.99f);
      // Vertices that stay still are the rim, at the voxel's top edge where the side faces end.
      if ((v.color & 255u) > 128u) {
        EXPECT_EQ(v.position.y, 0.16f);
        EXPECT_TRUE(std::fabs(v.position.x) == 0.16f || std::fabs(v.position.z) == 0.16f);
      }
    }
  }

  // A random patch of soil one voxel deep under Air.
  const int n = 14;
  CellGrid cells = grid({n, 4, n});
  base::random::Rng rng(3);
  for (int x = 1; x < n - 1; ++x)
    for (int z = 1; z < n - 1; ++z)
      if (rng.next_u32() % 3 != 0) cells(x, 1, z) = C::Soil;

  // Tile vertices by voxel, as rounded world positions.
  using Point = std::tuple<long, long, long>;
  const auto key = [](glm::vec3 p) {
    return Point{std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f)};
  };
  std::map<std::pair<int, int>, std::set<Point>> edges;  // (x, z) -> tile vertices on its borders
  for (int x = 1; x < n - 1; ++x)
    for (int z = 1; z < n - 1; ++z) {
      if (cells(x, 1, z) != C::Soil) continue;
      const auto mesh = soil.do_voxel(cells, {x, 1, z});
      ASSERT_TRUE(mesh);
      const std::size_t tile_vertices =
          soil.tiles()[tiles::tile_index(tiles::neighbourhood_mask(cells, {x, 1, z}, [](C c) { return c == C::Soil; }))]
              .vertices.size();
      for (std::size_t i = 0; i < tile_vertices; ++i) edges[{x, z}].insert(key(mesh->vertices[i].position));
    }
  // Where two soil voxels touch, the vertices on the shared side are the same in both tiles.
  int shared_sides = 0;
  for (const auto& [xz, points] : edges) {
    const auto [x, z] = xz;
    for (const auto& [dx, dz] : {std::pair{1, 0}, std::pair{0, 1}}) {
      const auto other = edges.find({x + dx, z + dz});
      if (other == edges.end()) continue;
      const long side = std::lround((dx ? (x + 1) * 0.32f : (z + 1) * 0.32f) * 1e4f);
      const auto on_side = [&](const std::set<Point>& ps) {
        std::set<Point> out;
        for (const Point& p : ps)
          if ((dx ? std::get<0>(p) : std::get<2>(p)) == side) out.insert(p);
        return out;
      };
      EXPECT_EQ(on_side(points), on_side(other->second)) << x << "," << z << " +" << dx << "," << dz;
      EXPECT_FALSE(on_side(points).empty());
      ++shared_sides;
    }
  }
  EXPECT_GT(shared_sides, 50);
}

TEST(TerrainModels, WalkwayTilesAndSupportLoad) {
  const Walkway walkway;
  ASSERT_EQ(walkway.tiles().size(), 48u);
  for (const auto& tile : walkway.tiles()) EXPECT_FALSE(tile.vertices.empty());
  EXPECT_FALSE(walkway.support().vertices.empty());
  // The support reaches the block side at local +X and stays inside the voxel.
  float reach = -1.0f;
  for (const auto& v : walkway.support().vertices) {
    reach = std::fmax(reach, v.position.x);
    EXPECT_LE(std::fabs(v.position.z), 0.16f);
  }
  EXPECT_FLOAT_EQ(reach, 0.16f);
}

// Every face of the shipped walkway models can be lit (see lit_faces.hpp): the tiles and the
// support as read, and a walkway placed in every neighbourhood the tile choice knows, with blocks
// for neighbours so that a support stands on every side that joins.
TEST(TerrainModels, EveryFaceOfTheWalkwayHasItsNormalAndATangentFrame) {
  const Walkway walkway;
  for (std::size_t k = 0; k < walkway.tiles().size(); ++k) {
    SCOPED_TRACE("tile " + std::to_string(k));
    mesh_test::expect_every_face_lit(walkway.tiles()[k]);
  }
  {
    SCOPED_TRACE("support");
    mesh_test::expect_every_face_lit(walkway.support());
  }
  std::vector<std::uint32_t> masks(tiles::kTileMasks.begin(), tiles::kTileMasks.end());
  masks.push_back(0);
  // The neighbour of each mask bit, from bit 0 up.
  const std::pair<int, int> offsets[8] = {{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}};
  for (const std::uint32_t mask : masks) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    CellGrid cells = grid({5, 3, 5});
    cells(2, 1, 2) = C::Walkway;
    for (int b = 0; b < 8; ++b)
      if (mask >> b & 1) cells(2 + offsets[b].first, 1, 2 + offsets[b].second) = C::Concrete;
    ASSERT_EQ(tiles::neighbourhood_mask(cells, {2, 1, 2}, [](C c) { return c != C::Air; }), mask);
    const auto mesh = walkway.do_voxel(cells, {2, 1, 2});
    ASSERT_TRUE(mesh);
    ASSERT_FALSE(mesh->indices.empty());
    mesh_test::expect_every_face_lit(*mesh);
  }
}

}  // namespace
