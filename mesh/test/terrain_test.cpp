#include "mesh/terrain/processor.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/cubes.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using mesh::DefaultGeometry;
using mesh::terrain::CellGrid;
using mesh::terrain::Voxel;
using mesh::terrain::cubes::Cubes;
using C = TerrainCell;

// A grid of Air with the given cells set.
CellGrid grid(Voxel size, std::initializer_list<std::pair<Voxel, C>> cells = {}) {
  CellGrid g({static_cast<std::size_t>(size.x), static_cast<std::size_t>(size.y), static_cast<std::size_t>(size.z)},
             C::Air);
  for (const auto& [v, c] : cells) g(v.x, v.y, v.z) = c;
  return g;
}

// The outward normal of the quad at `first` from its winding.
glm::vec3 winding_normal(const DefaultGeometry& mesh, std::size_t first) {
  const glm::vec3 p0 = mesh.vertices[mesh.indices[first]].position;
  return glm::normalize(glm::cross(mesh.vertices[mesh.indices[first + 1]].position - p0,
                                   mesh.vertices[mesh.indices[first + 2]].position - p0));
}

TEST(VoxelVariation, WorkedValues) {
  struct Case {
    Voxel v;
    float expected;
  };
  const Case cases[] = {
      {{1, 2, 3}, 9824.0f / 64000.0f},            // h = 3145824
      {{10, 20, 30}, 0.5395156f},                 // h = -8290529
      {{5, 5, 5}, 0.156f},
      {{0, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(mesh::terrain::voxel_variation(c.v), c.expected) << c.v.x;
  // Large and negative coordinates wrap without overflow and stay below 1.
  for (const Voxel v : {Voxel{-1, -7, 3}, Voxel{INT32_MAX, INT32_MIN, 12345}, Voxel{-100000, 99999, 65536}}) {
    const float variation = mesh::terrain::voxel_variation(v);
    EXPECT_LT(variation, 1.0f);
    EXPECT_GT(variation, -1.0f);
  }
}

TEST(TerrainCellUv, WorkedValues) {
  using base::terrain_cell::uv;
  EXPECT_EQ(uv(C::Concrete, 0.5395156f), glm::vec4(0.00048828125f, 0.25048828125f, 0.1240234375f, 0.1240234375f));
  EXPECT_EQ(uv(C::Soil, 0.99f), glm::vec4(0.12548828125f, 0.87548828125f, 0.1240234375f, 0.1240234375f));
  EXPECT_EQ(uv(C::Air, 0.7f), glm::vec4(0.0f));
  EXPECT_EQ(uv(C::Gabion, 0.0f), glm::vec4(0.50048828125f, 0.50048828125f, 0.1240234375f, 0.1240234375f));
  // A negative or NaN variation takes the kind's first row.
  EXPECT_EQ(uv(C::Metal, -0.5f), uv(C::Metal, 0.0f));
  EXPECT_EQ(uv(C::Metal, std::nanf("")), uv(C::Metal, 0.0f));
  EXPECT_EQ(uv(C::Walkway, 0.3f), uv(C::Metal, 0.3f));
}

TEST(AddFacesFromMask, BuildsTheFacesOfTheSetBitsInOrder) {
  const glm::vec4 rect(0.25f, 0.5f, 0.125f, 0.0625f);
  struct Case {
    std::uint32_t mask;
    std::vector<glm::vec3> normals;
  };
  const Case cases[] = {
      {0, {}},
      {1, {{-1, 0, 0}}},
      {8 | 2, {{1, 0, 0}, {0, 1, 0}}},
      {63, {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}},
      {32 | 16 | 4, {{0, -1, 0}, {0, 0, -1}, {0, 0, 1}}},
  };
  const Voxel v{3, -2, 7};
  for (const Case& c : cases) {
    DefaultGeometry mesh;
    mesh::terrain::add_faces_from_mask(mesh, c.mask, v, 0x11223344u, rect);
    ASSERT_EQ(mesh.vertices.size(), 4 * c.normals.size()) << c.mask;
    ASSERT_EQ(mesh.indices.size(), 6 * c.normals.size()) << c.mask;
    for (std::size_t f = 0; f < c.normals.size(); ++f) {
      const glm::vec3 n = c.normals[f];
      EXPECT_THAT(std::vector<std::uint32_t>(mesh.indices.begin() + 6 * f, mesh.indices.begin() + 6 * f + 6),
                  testing::ElementsAre(4 * f, 4 * f + 1, 4 * f + 2, 4 * f + 2, 4 * f + 3, 4 * f));
      EXPECT_GT(glm::dot(winding_normal(mesh, 6 * f), n), 0.9999f) << c.mask << " face " << f;
      // The face lies on the voxel's side that its normal names.
      const glm::vec3 centre = (glm::vec3(v) + 0.5f) * 0.32f;
      for (std::size_t k = 0; k < 4; ++k) {
        const auto& vertex = mesh.vertices[4 * f + k];
        EXPECT_EQ(vertex.normal, n);
        EXPECT_NEAR(glm::dot(vertex.position - centre, n), 0.16f, 1e-5f);
        EXPECT_EQ(vertex.color, 0x11223344u);
        EXPECT_EQ(vertex.extra, 0x11223344u);
        EXPECT_EQ(vertex.tangent, glm::vec4(0.0f));
        EXPECT_TRUE(vertex.uv.x == rect.x || vertex.uv.x == rect.x + rect.z);
        EXPECT_TRUE(vertex.uv.y == rect.y || vertex.uv.y == rect.y + rect.w);
      }
    }
  }
}

TEST(AddFacesFromMask, MinusXFaceFollowsTheTable) {
  DefaultGeometry mesh;
  const glm::vec4 r(0.5f, 0.25f, 0.125f, 0.125f);
  mesh::terrain::add_faces_from_mask(mesh, 1, {1, 2, 3}, 0, r);
  const auto p = [](int x, int y, int z) { return glm::vec3(x, y, z) * 0.32f; };
  EXPECT_EQ(mesh.vertices[0].position, p(1, 2, 4));
  EXPECT_EQ(mesh.vertices[1].position, p(1, 3, 4));
  EXPECT_EQ(mesh.vertices[2].position, p(1, 3, 3));
  EXPECT_EQ(mesh.vertices[3].position, p(1, 2, 3));
  EXPECT_EQ(mesh.vertices[0].uv, glm::vec2(r.x, r.y));
  EXPECT_EQ(mesh.vertices[1].uv, glm::vec2(r.x, r.y + r.w));
  EXPECT_EQ(mesh.vertices[2].uv, glm::vec2(r.x + r.z, r.y + r.w));
  EXPECT_EQ(mesh.vertices[3].uv, glm::vec2(r.x + r.z, r.y));
}

TEST(Cubes, ConcreteInAirShowsAllSixFaces) {
  const CellGrid cells = grid({5, 5, 5}, {{{2, 1, 3}, C::Concrete}});
  const auto mesh = Cubes().do_voxel(cells, {2, 1, 3});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->vertices.size(), 24u);
  EXPECT_EQ(mesh->indices.size(), 36u);
  EXPECT_FALSE(mesh->bounds);
  const glm::vec4 rect = base::terrain_cell::uv(C::Concrete, mesh::terrain::voxel_variation({2, 1, 3}));
  for (const auto& v : mesh->vertices) {
    EXPECT_EQ(v.color, mesh::vertex::rgba(2, 1, 3, 255));
    EXPECT_EQ(v.extra, v.color);
    EXPECT_NE(v.tangent, glm::vec4(0.0f));  // the tangent pass ran
    EXPECT_TRUE(v.uv.x == rect.x || v.uv.x == rect.x + rect.z);
  }
}

TEST(Cubes, FacesOnlyTowardsOpenNeighbours) {
  // Metal wrapped in Concrete, one side replaced by each kind in turn.
  const Voxel m{2, 2, 2};
  struct Case {
    C neighbour;
    std::size_t faces;
  };
  const Case cases[] = {{C::Concrete, 0}, {C::Gabion, 0},  {C::Color3, 0}, {C::Air, 1},   {C::Soil, 1},
                        {C::Walkway, 1},  {C::BeamX, 1}, {C::BeamY, 1},  {C::BeamZ, 1}};
  for (const Case& c : cases) {
    CellGrid cells = grid({5, 5, 5});
    for (int x = 1; x <= 3; ++x)
      for (int y = 1; y <= 3; ++y)
        for (int z = 1; z <= 3; ++z) cells(x, y, z) = C::Concrete;
    cells(2, 2, 2) = C::Metal;
    cells(2, 2, 3) = c.neighbour;
    const auto mesh = Cubes().do_voxel(cells, m);
    if (c.faces == 0) {
      EXPECT_FALSE(mesh) << base::terrain_cell::name(c.neighbour);
      continue;
    }
    ASSERT_TRUE(mesh) << base::terrain_cell::name(c.neighbour);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    EXPECT_EQ(mesh->vertices[0].normal, glm::vec3(0, 0, 1));
  }
}

TEST(Cubes, OpenKindsGiveNothing) {
  for (const C c : {C::Air, C::Soil, C::Walkway, C::BeamX, C::BeamY, C::BeamZ}) {
    const CellGrid cells = grid({3, 3, 3}, {{{1, 1, 1}, c}});
    EXPECT_FALSE(Cubes().do_voxel(cells, {1, 1, 1})) << base::terrain_cell::name(c);
  }
}

TEST(Cubes, ReadsOutsideTheGridAsAir) {
  // A block in the grid's corner faces outward on its three outer sides.
  const CellGrid cells = grid({2, 2, 2}, {{{0, 0, 0}, C::Concrete}, {{1, 0, 0}, C::Concrete},
                                          {{0, 1, 0}, C::Concrete}, {{0, 0, 1}, C::Concrete}});
  const auto mesh = Cubes().do_voxel(cells, {0, 0, 0});
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->vertices.size(), 12u);
  EXPECT_EQ(mesh->vertices[0].normal, glm::vec3(-1, 0, 0));
  EXPECT_EQ(mesh->vertices[4].normal, glm::vec3(0, -1, 0));
  EXPECT_EQ(mesh->vertices[8].normal, glm::vec3(0, 0, -1));
}

TEST(Cubes, ColourBytesWrapAbove255) {
  CellGrid cells = grid({258, 3, 3});
  cells(256, 1, 1) = C::Concrete;
  const auto mesh = Cubes().do_voxel(cells, {256, 1, 1});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->vertices[0].color, mesh::vertex::rgba(0, 1, 1, 255));
}

TEST(Recalculate, KeepsTheMapEqualToTheVoxelMeshes) {
  CellGrid cells = grid({6, 6, 6}, {{{2, 2, 2}, C::Concrete}, {{2, 2, 3}, C::Concrete}, {{4, 4, 4}, C::Metal}});
  mesh::terrain::TerrainMeshGenerator layer{{}, std::make_unique<Cubes>()};
  layer.recalculate(cells, {0, 0, 0}, {6, 6, 6});
  ASSERT_EQ(layer.meshes.size(), 3u);
  EXPECT_EQ(layer.mesh({2, 2, 2}).vertices.size(), 20u);  // hidden towards its neighbour

  // An empty box on any axis changes nothing, also when the cells changed.
  cells(2, 2, 2) = C::Air;
  for (const auto& [min, max] : {std::pair{Voxel{2, 2, 2}, Voxel{2, 3, 3}}, std::pair{Voxel{2, 2, 2}, Voxel{3, 2, 3}},
                                 std::pair{Voxel{2, 2, 2}, Voxel{3, 3, 2}}, std::pair{Voxel{3, 3, 3}, Voxel{0, 0, 0}}}) {
    layer.recalculate(cells, min, max);
    EXPECT_EQ(layer.meshes.size(), 3u);
  }

  // Removing the block drops its entry and gives its neighbour the face it now shows.
  layer.recalculate(cells, {1, 1, 1}, {4, 4, 4});
  EXPECT_EQ(layer.meshes.count({2, 2, 2}), 0u);
  EXPECT_EQ(layer.mesh({2, 2, 3}).vertices.size(), 24u);

  // A cube that no longer shows any face loses its entry.
  for (int x = 3; x <= 5; ++x)
    for (int y = 3; y <= 5; ++y)
      for (int z = 3; z <= 5; ++z) cells(x, y, z) = C::Concrete;
  layer.recalculate(cells, {3, 3, 3}, {6, 6, 6});
  EXPECT_EQ(layer.meshes.count({4, 4, 4}), 0u);

  // Whatever the boxes, the map ends equal to meshing everything from scratch.
  mesh::terrain::TerrainMeshGenerator fresh{{}, std::make_unique<Cubes>()};
  fresh.recalculate(cells, {0, 0, 0}, {6, 6, 6});
  ASSERT_EQ(layer.meshes.size(), fresh.meshes.size());
  fresh.meshes.for_each([&](const mesh::terrain::VoxelMeshes::Entry& e) {
    ASSERT_EQ(layer.meshes.count(e.voxel), 1u);
    EXPECT_EQ(layer.mesh(e.voxel).vertices.size(), fresh.mesh(e.voxel).vertices.size());
  });
}

// A processor that draws a mesh of two vertices at the voxel and one triangle (0, 1, 0) per voxel
// whose x is even, an empty mesh where x is odd and nothing where the cell is Air. Built from a
// store entry, every voxel gets the two vertices.
class Marker final : public mesh::terrain::TerrainProcessor {
 public:
  std::optional<DefaultGeometry> do_voxel(const CellGrid& cells, Voxel v) const override {
    if (mesh::terrain::cell_at(cells, v) == C::Air) return std::nullopt;
    DefaultGeometry mesh;
    if (v.x % 2 == 0) build({v, {}}, mesh);
    return mesh;
  }
  bool draws_kind(C kind) const override { return kind != C::Air; }
  bool draws(const mesh::terrain::Neighbourhood& n) const override {
    return mesh::terrain::cell_at(n, n.centre) != C::Air && n.centre.x % 2 == 0;
  }
  void build(const mesh::terrain::Neighbourhood& n, DefaultGeometry& mesh) const override {
    mesh::vertex::DefaultVertex vertex;
    vertex.position = glm::vec3(n.centre);
    mesh.vertices.assign(2, vertex);
    mesh.indices = {0, 1, 0};
  }
};

TEST(Recalculate, StoresNoEntryForAnEmptyMesh) {
  CellGrid cells = grid({4, 2, 2}, {});
  for (auto& c : cells.data()) c = C::Concrete;
  mesh::terrain::TerrainMeshGenerator layer{{}, std::make_unique<Marker>()};
  layer.recalculate(cells, {0, 0, 0}, {4, 2, 2});
  EXPECT_EQ(layer.meshes.size(), 8u);  // x = 0 and 2 only
  layer.meshes.for_each([](const mesh::terrain::VoxelMeshes::Entry& e) { EXPECT_EQ(e.voxel.x % 2, 0); });
}

// The bytes of a mesh's vertices and indices.
std::string mesh_bytes(const DefaultGeometry& m) {
  std::string out(reinterpret_cast<const char*>(m.vertices.data()), m.vertices.size() * sizeof(m.vertices[0]));
  out.append(reinterpret_cast<const char*>(m.indices.data()), m.indices.size() * sizeof(m.indices[0]));
  return out;
}

// Numbers from a small linear congruential generator: next(n) is below n.
struct Lcg {
  std::uint32_t state;
  int next(int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  }
};

// A grid of Air whose inner columns hold Concrete, about one cell in five Metal, from y = 1 up
// to a random height below 11.
CellGrid random_blocks(Voxel size, Lcg& rng) {
  CellGrid cells = grid(size);
  for (int x = 1; x < size.x - 1; ++x)
    for (int z = 1; z < size.z - 1; ++z)
      for (int y = 1; y < 4 + rng.next(8); ++y) cells(x, y, z) = rng.next(5) == 0 ? C::Metal : C::Concrete;
  return cells;
}

// The voxel meshes are kept per column of 16 x 16 voxels: edits whose boxes straddle column
// borders, and the whole world meshed in parallel slabs, leave the same store and the same merged
// boxes as meshing the edited world from scratch one voxel at a time.
TEST(Recalculate, EditsAcrossColumnBordersMatchMeshingFromScratch) {
  const Voxel size{40, 24, 40};  // the whole box is large enough for the parallel slabs
  Lcg rng{99};
  CellGrid cells = random_blocks(size, rng);
  mesh::terrain::TerrainMeshGenerator layer{{}, std::make_unique<Cubes>()};
  layer.recalculate(cells, {0, 0, 0}, size);
  // Edits at column corners and inside, each with its box of the voxel and its neighbours.
  const Voxel edits[] = {{15, 5, 16}, {16, 6, 15}, {31, 3, 32}, {32, 9, 31}, {8, 4, 8}, {15, 2, 31}, {1, 1, 1}};
  for (const Voxel& e : edits) {
    cells(e.x, e.y, e.z) = cells(e.x, e.y, e.z) == C::Air ? C::Concrete : C::Air;
    layer.recalculate(cells, e - 1, e + 2);
  }

  std::vector<std::pair<Voxel, std::string>> want;
  for (int x = 0; x < size.x; ++x)
    for (int y = 0; y < size.y; ++y)
      for (int z = 0; z < size.z; ++z)
        if (const auto m = Cubes().do_voxel(cells, {x, y, z}); m && !m->vertices.empty())
          want.emplace_back(Voxel{x, y, z}, mesh_bytes(*m));
  ASSERT_EQ(layer.meshes.size(), want.size());
  for (const auto& [v, bytes] : want) {
    ASSERT_TRUE(layer.meshes.contains(v)) << v.x << "," << v.y << "," << v.z;
    EXPECT_EQ(mesh_bytes(layer.mesh(v)), bytes) << v.x << "," << v.y << "," << v.z;
  }
  // Merged boxes: one column, a column's inside, and boxes across two and four columns.
  const std::pair<Voxel, Voxel> boxes[] = {
      {{16, 1, 16}, {32, 23, 32}}, {{1, 1, 1}, {16, 23, 16}}, {{3, 2, 5}, {9, 7, 12}},
      {{10, 0, 12}, {20, 24, 14}}, {{14, 1, 14}, {34, 10, 34}}, {{0, 0, 0}, size},
  };
  for (const auto& [lo, hi] : boxes) {
    DefaultGeometry expected;
    for (const auto& [v, bytes] : want)
      if (glm::all(glm::lessThanEqual(lo, v)) && glm::all(glm::lessThan(v, hi)))
        mesh::append(expected, layer.mesh(v));
    // Compared as a whole: a failure prints the sizes, not megabytes of bytes.
    const std::string got = mesh_bytes(layer.merge(lo, hi)), wanted = mesh_bytes(expected);
    EXPECT_TRUE(got == wanted) << lo.x << "," << lo.z << " to " << hi.x << "," << hi.z << ": " << got.size()
                               << " bytes against " << wanted.size();
  }
}

// A merge remade from the box's previous merge after edits (one or several per round, on column
// borders, outside the box, none at all, more than the generator remembers, or covering much of
// the box) equals merging the box afresh, byte for byte, round after round.
TEST(Remerge, AfterEditsEqualsMergingAfresh) {
  const Voxel size{40, 16, 40};
  Lcg rng{7};
  const auto next = [&](int n) { return rng.next(n); };
  CellGrid cells = random_blocks(size, rng);
  mesh::terrain::TerrainMeshGenerator layer{{}, std::make_unique<Cubes>()};
  layer.recalculate(cells, {0, 0, 0}, size);
  const auto toggle = [&](Voxel e) {
    cells(e.x, e.y, e.z) = cells(e.x, e.y, e.z) == C::Air ? C::Concrete : C::Air;
    layer.recalculate(cells, glm::max(e - 1, Voxel{0}), glm::min(e + 2, size));
  };
  // A chunk's column, a box inside one, and boxes across two and four columns.
  struct Kept {
    Voxel lo, hi;
    mesh::terrain::MergeIndex index;
    DefaultGeometry mesh;
  };
  std::vector<Kept> kept = {{{16, 1, 16}, {32, 15, 32}, {}, {}},
                            {{3, 2, 5}, {9, 7, 12}, {}, {}},
                            {{10, 0, 12}, {20, 16, 14}, {}, {}},
                            {{14, 1, 14}, {34, 10, 34}, {}, {}}};
  for (Kept& k : kept) k.mesh = layer.merge(k.lo, k.hi, k.index);
  const auto check = [&](const char* round) {
    for (Kept& k : kept) {
      k.mesh = layer.remerge(k.mesh, k.index, k.lo, k.hi);
      const std::string got = mesh_bytes(k.mesh), wanted = mesh_bytes(layer.merge(k.lo, k.hi));
      EXPECT_TRUE(got == wanted) << round << ": box " << k.lo.x << "," << k.lo.z << ": " << got.size()
                                 << " bytes against " << wanted.size();
      EXPECT_EQ(k.index.vertex_count, k.mesh.vertices.size());
    }
  };
  check("no edit");
  const Voxel corners[] = {{16, 3, 16}, {15, 4, 31}, {31, 2, 16}, {32, 5, 32}, {8, 3, 8}, {4, 6, 11}, {19, 9, 13}};
  for (const Voxel& e : corners) {
    toggle(e);
    check("one edit");
  }
  for (int round = 0; round < 6; ++round) {
    for (int n = 1 + next(4); n > 0; --n) toggle({1 + next(size.x - 2), 1 + next(size.y - 2), 1 + next(size.z - 2)});
    check("several edits");
  }
  toggle({38, 8, 2});  // outside every box
  check("an edit elsewhere");
  // An edit in every box, then so many elsewhere that the generator no longer remembers it.
  for (const Kept& k : kept) toggle(k.lo + 1);
  for (int n = 0; n < 100; ++n) toggle({37, 1 + n % 14, 2});
  check("more edits than remembered");
  for (int x = 16; x < 30; ++x)
    for (int z = 16; z < 30; ++z) cells(x, 6, z) = C::Metal;
  layer.recalculate(cells, {15, 5, 15}, {31, 8, 31});
  check("an edit over much of a box");
  toggle({20, 4, 20});
  // A mesh the index does not describe is merged afresh.
  for (Kept& k : kept) k.mesh.indices.push_back(0);
  check("a mesh the index does not describe");
}

TEST(Merge, AppendsTheBoxsMeshesXThenYThenZ) {
  CellGrid cells = grid({4, 4, 4});
  for (auto& c : cells.data()) c = C::Concrete;
  mesh::terrain::TerrainMeshGenerator layer{{}, std::make_unique<Marker>()};
  layer.recalculate(cells, {0, 0, 0}, {4, 4, 4});

  const DefaultGeometry merged = layer.merge({0, 1, 1}, {3, 3, 3});
  std::vector<glm::vec3> positions;
  for (const auto& v : merged.vertices) positions.push_back(v.position);
  std::vector<glm::vec3> want;
  for (const glm::vec3 v : {glm::vec3(0, 1, 1), glm::vec3(0, 1, 2), glm::vec3(0, 2, 1), glm::vec3(0, 2, 2),
                            glm::vec3(2, 1, 1), glm::vec3(2, 1, 2), glm::vec3(2, 2, 1), glm::vec3(2, 2, 2)})
    want.insert(want.end(), {v, v});
  EXPECT_EQ(positions, want);
  // Indices are offset by the vertices before each append.
  EXPECT_THAT(std::vector<std::uint32_t>(merged.indices.begin(), merged.indices.begin() + 9),
              testing::ElementsAre(0, 1, 0, 2, 3, 2, 4, 5, 4));
  EXPECT_FALSE(merged.bounds);
  EXPECT_TRUE(layer.merge({2, 2, 2}, {2, 4, 4}).vertices.empty());
}

// On a sparse store spread over several columns the merge must give every stored mesh inside
// the box in the order x, then y, then z: rows with entries only before or only after the box in
// z, empty rows and slabs, boxes across columns, boxes reaching past the stored voxels and boxes
// at the ends of int.
TEST(Merge, GivesEveryStoredMeshInsideTheBoxOnASparseStore) {
  mesh::terrain::TerrainMeshGenerator layer{{}, std::make_unique<Marker>()};
  Lcg rng{12345};
  const auto next = [&](int n) { return rng.next(n); };
  const auto insert = [&](Voxel v) { layer.meshes.insert({v, {}}); };
  for (int i = 0; i < 600; ++i) insert({next(12), next(20), next(40)});
  // Whole rows before and after a narrow z range, and a slab with a single entry.
  for (int z = 0; z < 40; ++z) insert({13, 3, z});
  insert({14, 19, 39});
  // Entries below 0 sit in the columns before column 0.
  insert({-2, 1, -1});
  insert({-1, 2, -17});

  const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
  const std::pair<Voxel, Voxel> boxes[] = {
      {{0, 0, 0}, {15, 20, 40}},    {{2, 3, 10}, {9, 15, 26}},   {{13, 0, 16}, {14, 20, 32}},
      {{0, 0, 39}, {15, 20, 40}},   {{0, 0, 0}, {15, 20, 1}},    {{14, 19, 39}, {15, 20, 40}},
      {{5, 7, 20}, {6, 8, 21}},     {{-3, -3, -3}, {3, 3, 3}},   {{small, small, small}, {big, big, big}},
      {{0, 19, 0}, {big, big, 40}}, {{11, 0, 0}, {13, 20, 40}},
  };
  for (const auto& [lo, hi] : boxes) {
    SCOPED_TRACE(testing::Message() << "box (" << lo.x << ", " << lo.y << ", " << lo.z << ") to (" << hi.x << ", "
                                    << hi.y << ", " << hi.z << ")");
    std::vector<Voxel> inside;
    layer.meshes.for_each([&](const mesh::terrain::VoxelMeshes::Entry& e) {
      if (glm::all(glm::lessThanEqual(lo, e.voxel)) && glm::all(glm::lessThan(e.voxel, hi))) inside.push_back(e.voxel);
    });
    std::sort(inside.begin(), inside.end(), mesh::terrain::VoxelOrder{});
    std::vector<glm::vec3> want;
    for (const Voxel& v : inside)
      for (const auto& vertex : layer.mesh(v).vertices) want.push_back(vertex.position);
    const DefaultGeometry merged = layer.merge(lo, hi);
    std::vector<glm::vec3> got;
    for (const auto& vertex : merged.vertices) got.push_back(vertex.position);
    EXPECT_EQ(got, want);
    ASSERT_EQ(merged.indices.size(), want.size() / 2 * 3);
    for (std::size_t k = 0; k < merged.indices.size(); k += 3)
      EXPECT_EQ(merged.indices[k + 1], merged.indices[k] + 1);
  }
}

// A grid whose inner cells are random kinds, `air_in_ten` tenths of them Air.
CellGrid random_kinds(Voxel size, int air_in_ten, std::uint32_t seed) {
  Lcg rng{seed};
  CellGrid cells = grid(size);
  for (int x = 1; x < size.x - 1; ++x)
    for (int y = 1; y < size.y - 1; ++y)
      for (int z = 1; z < size.z - 1; ++z)
        cells(x, y, z) = rng.next(10) < air_in_ten ? C::Air : static_cast<C>(1 + rng.next(14));
  return cells;
}

// The four shipped processors, each with its name.
struct ShippedProcessor {
  const char* name;
  std::unique_ptr<mesh::terrain::TerrainProcessor> processor;
};
std::vector<ShippedProcessor> shipped_processors() {
  std::vector<ShippedProcessor> all;
  all.push_back({"blocks", std::make_unique<Cubes>()});
  all.push_back({"soil", std::make_unique<mesh::terrain::soil::Soil>()});
  all.push_back({"walkway", std::make_unique<mesh::terrain::walkway::Walkway>()});
  all.push_back({"beams", std::make_unique<mesh::terrain::beams::Beams>()});
  return all;
}

// The store keeps only each drawn voxel's neighbourhood and builds its mesh again when merging:
// for each shipped processor, on grids of random kinds (dense and sparse, every kind), every
// voxel's neighbourhood must say whether do_voxel draws something and build the very bytes
// do_voxel gives.
TEST(Neighbourhood, EachShippedProcessorBuildsWhatDoVoxelGives) {
  std::vector<ShippedProcessor> cases = shipped_processors();
  const Voxel size{12, 12, 12};
  for (const int air_in_ten : {2, 6}) {
    const CellGrid cells = random_kinds(size, air_in_ten, static_cast<std::uint32_t>(31 + air_in_ten));
    for (const ShippedProcessor& c : cases) {
      DefaultGeometry built;
      int drawn = 0;
      for (int x = 0; x < size.x; ++x)
        for (int y = 0; y < size.y; ++y)
          for (int z = 0; z < size.z; ++z) {
            const Voxel v{x, y, z};
            SCOPED_TRACE(testing::Message() << c.name << " at " << x << "," << y << "," << z << ", air " << air_in_ten);
            const auto m = c.processor->do_voxel(cells, v);
            const bool draws = m && (!m->vertices.empty() || !m->indices.empty());
            const auto n = mesh::terrain::Neighbourhood::of(cells, v);
            ASSERT_EQ(c.processor->draws_kind(cells(x, y, z)) && c.processor->draws(n), draws);
            if (!draws) continue;
            ++drawn;
            c.processor->build(n, built);
            ASSERT_TRUE(mesh_bytes(built) == mesh_bytes(*m));
          }
      EXPECT_GT(drawn, 20) << c.name;
    }
  }
}

// What a world's terrain needs of the renderer is counted before anything is meshed: each
// shipped processor's counts of a voxel must be those of the mesh it builds (nothing where it
// draws nothing), and measuring a box must give the counts of the box's merged mesh, on dense and
// sparse grids of every kind, a box large enough to be measured in parallel among them.
TEST(Measure, EachShippedProcessorCountsWhatItsMeshesHold) {
  std::vector<ShippedProcessor> cases = shipped_processors();
  const Voxel size{40, 24, 40};
  for (ShippedProcessor& c : cases) {
    mesh::terrain::TerrainMeshGenerator layer{{}, std::move(c.processor)};
    const mesh::terrain::TerrainProcessor& processor = *layer.processor;
    for (const int air_in_ten : {2, 6}) {
      SCOPED_TRACE(testing::Message() << c.name << ", air " << air_in_ten);
      const CellGrid cells = random_kinds(size, air_in_ten, static_cast<std::uint32_t>(7 + air_in_ten));
      DefaultGeometry built;
      for (int x = 0; x < 12; ++x)
        for (int y = 0; y < size.y; ++y)
          for (int z = 0; z < 12; ++z) {
            const auto n = mesh::terrain::Neighbourhood::of(cells, {x, y, z});
            processor.build(n, built);
            ASSERT_EQ(processor.size(n), mesh::terrain::size_of(built)) << x << "," << y << "," << z;
          }
      layer.recalculate(cells, {0, 0, 0}, size);
      const std::pair<Voxel, Voxel> boxes[] = {
          {{0, 0, 0}, size}, {{1, 1, 1}, {17, 23, 17}}, {{5, 3, 30}, {9, 20, 31}}, {{3, 3, 3}, {3, 9, 9}}};
      for (const auto& [min, max] : boxes)
        EXPECT_EQ(processor.measure(cells, min, max), mesh::terrain::size_of(layer.merge(min, max)))
            << min.x << "," << min.y << "," << min.z << " to " << max.x << "," << max.y << "," << max.z;
      EXPECT_GT(processor.measure(cells, {0, 0, 0}, size).vertices, 100u);
    }
  }
}

TEST(NeighbourhoodDeathTest, AReadBeyondTheNeighboursIsFatal) {
  CellGrid cells = grid({5, 5, 5});
  const auto n = mesh::terrain::Neighbourhood::of(cells, {2, 2, 2});
  EXPECT_EQ(mesh::terrain::cell_at(n, {3, 1, 3}), C::Air);
  EXPECT_DEATH((void)mesh::terrain::cell_at(n, {4, 2, 2}), "beyond the voxel's neighbours");
}

}  // namespace
