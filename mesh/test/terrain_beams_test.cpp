#include "mesh/terrain/beams.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "mesh/test/lit_faces.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using mesh::DefaultGeometry;
using mesh::terrain::CellGrid;
using mesh::terrain::Turn;
using mesh::terrain::Voxel;
using mesh::terrain::beams::Beams;
using mesh::terrain::beams::Piece;
using mesh::terrain::beams::Placement;
using C = TerrainCell;
using enum Piece;
using enum Turn;

// A 5 x 5 x 5 world of Air with the beam under test at the centre and the given cells around it.
CellGrid world(C centre, std::initializer_list<std::pair<Voxel, C>> around) {
  CellGrid g({5, 5, 5}, C::Air);
  g(2, 2, 2) = centre;
  for (const auto& [d, c] : around) g(2 + d.x, 2 + d.y, 2 + d.z) = c;
  return g;
}

std::vector<Placement> placed(const CellGrid& cells) {
  const auto p = mesh::terrain::beams::placements(cells, {2, 2, 2});
  return {p.begin(), p.end()};
}

constexpr Voxel kAt{2, 2, 2};
constexpr Voxel kUp{0, 1, 0}, kDown{0, -1, 0}, kPx{1, 0, 0}, kNx{-1, 0, 0}, kPz{0, 0, 1}, kNz{0, 0, -1};

TEST(BeamRules, Posts) {
  using testing::ElementsAre;
  // Free-standing: caps in the cells below and above.
  EXPECT_THAT(placed(world(C::BeamY, {})),
              ElementsAre(Placement{Hhs, kAt, R0}, Placement{HhsCapBtm, kAt + kDown, R0},
                          Placement{HhsCap, kAt + kUp, R0}));
  // Between two blocks: supports at the voxel.
  EXPECT_THAT(placed(world(C::BeamY, {{kDown, C::Concrete}, {kUp, C::Concrete}})),
              ElementsAre(Placement{Hhs, kAt, R0}, Placement{HhsSupport, kAt, R0}, Placement{HhsSupportTop, kAt, R0}));
  // Inside a run of posts with beams along x on both sides.
  EXPECT_THAT(placed(world(C::BeamY, {{kDown, C::BeamY}, {kUp, C::BeamY}, {kNx, C::BeamX}, {kPx, C::BeamX}})),
              ElementsAre(Placement{Hhs, kAt, R0}, Placement{IHhsJoint, kAt, R0}, Placement{IHhsJoint, kAt, R2},
                          Placement{HhsJoint, kAt, R0}));
  // Beams along z join from their sides; a beam along the wrong axis does not.
  EXPECT_THAT(placed(world(C::BeamY, {{kDown, C::BeamY}, {kUp, C::BeamY}, {kNz, C::BeamZ}, {kPz, C::BeamZ},
                                      {kPx, C::BeamZ}})),
              ElementsAre(Placement{Hhs, kAt, R0}, Placement{IHhsJoint, kAt, R1}, Placement{IHhsJoint, kAt, R3},
                          Placement{HhsJoint, kAt, R0}));
  // Soil, walkways and horizontal beams end a post like Air.
  for (const C end : {C::Soil, C::Walkway, C::BeamX, C::BeamZ})
    EXPECT_THAT(placed(world(C::BeamY, {{kDown, end}, {kUp, C::Metal}})),
                ElementsAre(Placement{Hhs, kAt, R0}, Placement{HhsCapBtm, kAt + kDown, R0},
                            Placement{HhsSupportTop, kAt, R0}));
}

TEST(BeamRules, BeamsAlongX) {
  using testing::ElementsAre;
  EXPECT_THAT(placed(world(C::BeamX, {{kNx, C::Concrete}})),
              ElementsAre(Placement{I, kAt, R0}, Placement{ICap, kAt + kPx, R0}, Placement{ISupport, kAt, R0}));
  EXPECT_THAT(placed(world(C::BeamX, {{kPx, C::Gabion}})),
              ElementsAre(Placement{I, kAt, R0}, Placement{ISupport, kAt, R2}, Placement{ICap, kAt + kNx, R2}));
  // Crossing beams along z on both sides; the beam's ends run on into soil and a walkway.
  EXPECT_THAT(placed(world(C::BeamX, {{kPx, C::Soil}, {kNx, C::Walkway}, {kPz, C::BeamZ}, {kNz, C::BeamZ}})),
              ElementsAre(Placement{I, kAt, R0}, Placement{IHhsJoint, kAt, R1}, Placement{IHhsJoint, kAt, R3},
                          Placement{IJoint, kAt, R0}));
  EXPECT_THAT(placed(world(C::BeamX, {{kPx, C::BeamX}, {kNx, C::BeamY}, {kPz, C::BeamZ}})),
              ElementsAre(Placement{I, kAt, R0}, Placement{IHhsJoint, kAt, R3}, Placement{IJointHalf, kAt, R0}));
  EXPECT_THAT(placed(world(C::BeamX, {{kPx, C::BeamX}, {kNx, C::BeamX}, {kNz, C::BeamZ}})),
              ElementsAre(Placement{I, kAt, R0}, Placement{IHhsJoint, kAt, R1}, Placement{IJointHalf, kAt, R2}));
}

TEST(BeamRules, BeamsAlongZ) {
  using testing::ElementsAre;
  EXPECT_THAT(placed(world(C::BeamZ, {{kNx, C::BeamX}, {kPz, C::BeamZ}, {kNz, C::BeamZ}})),
              ElementsAre(Placement{I, kAt, R3}, Placement{IHhsJoint, kAt, R0}, Placement{IJointHalf, kAt, R1}));
  EXPECT_THAT(placed(world(C::BeamZ, {{kPx, C::BeamX}, {kPz, C::Soil}, {kNz, C::Metal}})),
              ElementsAre(Placement{I, kAt, R3}, Placement{ISupport, kAt, R1}, Placement{IHhsJoint, kAt, R2},
                          Placement{IJointHalf, kAt, R3}));
  EXPECT_THAT(placed(world(C::BeamZ, {{kPx, C::BeamX}, {kNx, C::BeamX}, {kNz, C::Concrete}})),
              ElementsAre(Placement{I, kAt, R3}, Placement{ICap, kAt + kPz, R1}, Placement{ISupport, kAt, R1},
                          Placement{IHhsJoint, kAt, R0}, Placement{IHhsJoint, kAt, R2}, Placement{IJoint, kAt, R0}));
  EXPECT_THAT(placed(world(C::BeamZ, {{kPz, C::ConcreteBox}})),
              ElementsAre(Placement{I, kAt, R3}, Placement{ISupport, kAt, R3}, Placement{ICap, kAt + kNz, R3}));
}

TEST(BeamRules, OtherKindsPlaceNothing) {
  for (const C c : {C::Air, C::Concrete, C::Soil, C::Walkway})
    EXPECT_TRUE(placed(world(c, {{kUp, C::BeamY}, {kPx, C::BeamX}})).empty()) << base::terrain_cell::name(c);
}

// The shipped model: every piece is there, and a placed voxel is the pieces' sum.
class BeamModel : public testing::Test {
 protected:
  Beams beams;
};

TEST_F(BeamModel, EveryPieceIsRead) {
  for (std::size_t i = 0; i < mesh::terrain::beams::kPieceCount; ++i)
    EXPECT_FALSE(beams.piece(static_cast<Piece>(i)).vertices.empty()) << mesh::terrain::beams::kPieceNames[i];
}

TEST_F(BeamModel, VoxelMeshIsItsPiecesPlaced) {
  const CellGrid cells = world(C::BeamX, {{kNx, C::Concrete}});
  const auto mesh = beams.do_voxel(cells, kAt);
  ASSERT_TRUE(mesh);
  const std::size_t i = beams.piece(I).vertices.size(), cap = beams.piece(ICap).vertices.size(),
                    support = beams.piece(ISupport).vertices.size();
  ASSERT_EQ(mesh->vertices.size(), i + cap + support);
  // The cap lies in the cell at x + 1, at that cell's -X side.
  const glm::vec3 centre = mesh::terrain::voxel_centre(kAt + kPx);
  for (std::size_t k = i; k < i + cap; ++k) {
    EXPECT_NEAR(mesh->vertices[k].position.x, centre.x - 0.16f, 0.01f);
    EXPECT_EQ(mesh->vertices[k].extra, 0xFFFFFFFFu);
  }
  for (const auto& v : mesh->vertices) EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-5f);
}

// Every face of a placed beam is lit by its own normal and a tangent frame (see lit_faces.hpp).
// The configurations place all twelve shipped pieces in every turn the rules use.
TEST_F(BeamModel, EveryFaceOfThePlacedPiecesHasItsNormalAndATangentFrame) {
  struct Case {
    const char* name;
    C centre;
    std::vector<std::pair<Voxel, C>> around;
  };
  const Case cases[] = {
      {"free post", C::BeamY, {}},
      {"post between blocks, beams along x", C::BeamY,
       {{kDown, C::Concrete}, {kUp, C::Concrete}, {kNx, C::BeamX}, {kPx, C::BeamX}}},
      {"post, beams along z", C::BeamY, {{kDown, C::BeamY}, {kUp, C::BeamY}, {kNz, C::BeamZ}, {kPz, C::BeamZ}}},
      {"beam along x, cap and support, half joint +z", C::BeamX, {{kNx, C::Concrete}, {kPz, C::BeamZ}}},
      {"beam along x, half joint -z", C::BeamX, {{kPx, C::Metal}, {kNz, C::BeamZ}}},
      {"beam along x crossing two", C::BeamX, {{kPz, C::BeamZ}, {kNz, C::BeamZ}}},
      {"beam along z, caps", C::BeamZ, {{kPx, C::BeamX}}},
      {"beam along z, supports, crossing two", C::BeamZ,
       {{kPz, C::Concrete}, {kNz, C::Gabion}, {kPx, C::BeamX}, {kNx, C::BeamX}}},
      {"beam along z, half joint -x", C::BeamZ, {{kNx, C::BeamX}}},
  };
  std::set<Piece> used;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellGrid cells({5, 5, 5}, C::Air);
    cells(2, 2, 2) = c.centre;
    for (const auto& [d, kind] : c.around) cells(2 + d.x, 2 + d.y, 2 + d.z) = kind;
    for (const Placement& p : placed(cells)) used.insert(p.piece);
    const auto mesh = beams.do_voxel(cells, kAt);
    ASSERT_TRUE(mesh);
    ASSERT_FALSE(mesh->indices.empty());
    mesh_test::expect_every_face_lit(*mesh);
  }
  EXPECT_EQ(used.size(), mesh::terrain::beams::kPieceCount) << "every piece is checked";
}

TEST_F(BeamModel, OtherKindsGiveAnEmptyMeshThatIsNotStored) {
  const CellGrid cells = world(C::Concrete, {{kUp, C::BeamY}});
  const auto mesh = beams.do_voxel(cells, kAt);
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->vertices.empty());
  // A whole world recalculated keeps entries for the beam voxels only.
  mesh::terrain::VoxelMeshes meshes;
  beams.recalculate(meshes, cells, {0, 0, 0}, {5, 5, 5});
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_TRUE(meshes.contains(kAt + kUp));
}

TEST(BeamsDeathTest, MissingPieceIsFatalAndNamed) {
  EXPECT_DEATH(Beams(mesh::ModelMeshes{}, "data/models/beams.glb"), "beams.glb: no mesh named \"hhs\"");
}

}  // namespace
