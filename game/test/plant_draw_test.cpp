// The plants' and the moss's draw data: record layouts and codes, the chunked index geometry
// with its levels of detail, flowers, and the shipped species' models.
#include "game/update_loop/plant_draw.hpp"

#include <cstring>
#include <numeric>
#include <set>

#include <glm/geometric.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/test/plant_gardens.hpp"
#include "mesh/test/model_files.hpp"

namespace {

using namespace game::update_loop;
using namespace plant_gardens;
using mesh::plant_mesh::GpuStem;

// Pins the stem record's byte layout. The packed radius and distance word sits at byte 6, and each
// three-byte axis is followed by one debug byte. This places every field of the 16-byte record
// that StemRecordBytes copies out at a fixed offset, so adding padding or reordering fields stops
// the build here.
static_assert(offsetof(GpuStem, radius_distance) == 6 && offsetof(GpuStem, x_axis) == 8 &&
              offsetof(GpuStem, debug0) == 11 && offsetof(GpuStem, y_axis) == 12 && offsetof(GpuStem, debug1) == 15);
// The leaf record's offsets are fixed the same way: a stem debug byte at 6, the stem tip from 8,
// then the x axis, one random byte, the normal and the light byte at 23.
static_assert(offsetof(mesh::plant_mesh::GpuLeaf, stem_debug1) == 6 &&
              offsetof(mesh::plant_mesh::GpuLeaf, stem_tip) == 8 && offsetof(mesh::plant_mesh::GpuLeaf, x_axis) == 16 &&
              offsetof(mesh::plant_mesh::GpuLeaf, random) == 19 && offsetof(mesh::plant_mesh::GpuLeaf, normal) == 20 &&
              offsetof(mesh::plant_mesh::GpuLeaf, light) == 23);
// Pins where the colour, tangent and uv start inside each leaf vertex.
static_assert(offsetof(mesh::plant_mesh::GpuLeafVertex, red) == 12 &&
              offsetof(mesh::plant_mesh::GpuLeafVertex, tangent) == 32 && offsetof(mesh::plant_mesh::GpuLeafVertex, uv) == 48);
// A moss cell's density bytes start right after its three 32-bit cell coordinates.
static_assert(offsetof(MossCell, density) == 12);

// Positions map −100 to 100 onto 0 to 65535, and axis components map −1 to 1 onto 0 to 255,
// truncating and clamping outside. For example, 0 gives 32767 (from 32767.5), and −1 gives 99/200
// × 65535 ≈ 32439.8, so 32439. Axis codes of ±100 clamp to 0 and 255, and 0 gives 127.
TEST(PlantDraw, PositionAndAxisCodes) {
  struct Case {
    float v;
    std::uint16_t q;
    std::uint8_t a;
  };
  for (const Case c : {Case{-100.0f, 0, 0}, Case{100.0f, 65535, 255}, Case{0.0f, 32767, 127}, Case{-1.0f, 32439, 0},
                       Case{1.0f, 33095, 255}, Case{1e9f, 65535, 255}, Case{-1e9f, 0, 0}}) {
    EXPECT_EQ(detail::position_code(c.v), c.q) << c.v;
    EXPECT_EQ(detail::axis_code(c.v), c.a) << c.v;
  }
}

// The tip (0, 100, −100) codes to 32767, 65535, 0. The identity rotation from stem_at gives axes
// (1,0,0) and (0,1,0), whose components code to 255 or 127. Debug bytes 7 and 9 land in bytes 11
// and 15, each right after its axis.
TEST(PlantDraw, StemRecordBytes) {
  Stem s = stem_at(Vec3(0.0f, 100.0f, -100.0f), 0.25f, 20.0f);
  s.debug = {7, 9, 0, 0};
  const GpuStem g = detail::gpu_stem(s);
  std::array<std::uint8_t, 16> bytes{};
  // Copying the record into bytes checks its memory image; on a little-endian host, bytes 6 and 7
  // are the low and high halves of the 16-bit radius_distance.
  std::memcpy(bytes.data(), &g, 16);
  EXPECT_EQ(g.tip, (std::array<std::uint16_t, 3>{32767, 65535, 0}));
  EXPECT_EQ(bytes[7], 128);  // R = 127, plus 1
  EXPECT_EQ(bytes[6], 254);  // D = 510, low byte
  EXPECT_EQ(g.x_axis, (std::array<std::uint8_t, 3>{255, 127, 127}));
  EXPECT_EQ(g.y_axis, (std::array<std::uint8_t, 3>{127, 255, 127}));
  EXPECT_EQ(bytes[11], 7);
  EXPECT_EQ(bytes[15], 9);
  // R = 255 wraps the high byte to 0.
  EXPECT_EQ(detail::gpu_stem(stem_at(Vec3(0), 1.0f)).radius_distance >> 8, 0);
}

// Level 0 grows with the radius and bottoms out at 3, even for radius 0. Level 1 follows it for
// thin stems but halves to 12 at radius 0.5, against 24. Level 2 stays at 3 in every case listed.
TEST(PlantDraw, RingPointsPerDetail) {
  struct Case {
    float radius;
    std::uint32_t d0, d1, d2;
  };
  for (const Case c : {Case{0.07f, 3, 3, 3}, Case{0.08f, 4, 4, 3}, Case{0.2f, 10, 10, 3}, Case{0.5f, 24, 12, 3},
                       Case{0.0f, 3, 3, 3}}) {
    EXPECT_EQ(detail::ring_points(c.radius, 0), c.d0) << c.radius;
    EXPECT_EQ(detail::ring_points(c.radius, 1), c.d1) << c.radius;
    EXPECT_EQ(detail::ring_points(c.radius, 2), c.d2) << c.radius;
  }
}

// Chunk coordinates truncate toward zero instead of flooring. So −0.01 and −4.7 fall in chunk 0
// like 4.7, 5.12 already reaches chunk 1, and reaching chunk −1 takes −5.13.
TEST(PlantDraw, ChunksDivideTowardZero) {
  EXPECT_EQ(detail::chunk_of(Vec3(-0.01f, 0.0f, 5.12f)), mesh::ChunkCoord(0, 0, 1));
  EXPECT_EQ(detail::chunk_of(Vec3(-4.7f, 4.7f, -5.13f)), mesh::ChunkCoord(0, 0, -1));
}

// The function-local static cache is built on first call and shared by every test that asks for
// the shipped models.
const mesh::PlantLocalGeometry& shipped_models() {
  static ModelCache cache;
  return *cache.get("plants/meadowsweet.glb");
}

// Reuses the mesh tests' model-folder fixture, in which files are written under data/models.
class ModelCacheTest : public mesh_test::ModelFolderTest {};

// The cache maps a name to data/models/<name>.obj and hands back the same result until the file's
// size or write time changes. Results handed out earlier stay usable after a re-read.
TEST_F(ModelCacheTest, ReadsAModelAgainOnlyWhenItsFileChanges) {
  // An OBJ model with `leaves` leaf variations of one triangle each.
  const auto model = [](int leaves) {
    // Three vertices and one texture coordinate, then one object per variation holding one
    // triangle, so model(n) yields n leaf variations.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
    for (int i = 0; i < leaves; ++i) text += "o o" + std::to_string(i) + "_m" + std::to_string(i) + "\nf 1/1 2/1 3/1\n";
    return text;
  };
  const std::filesystem::path file = "data/models/fern.obj";
  mesh_test::write_file(file, model(1));
  ModelCache cache;
  const auto first = cache.get("fern");
  EXPECT_EQ(cache.get("fern"), first) << "read again though the file did not change";

  mesh_test::write_file(file, model(2));  // another size
  const auto second = cache.get("fern");
  EXPECT_EQ(second->leaf.size(), 2u);
  EXPECT_EQ(first->leaf.size(), 1u);  // a holder's models outlive the new reading

  std::string same_size = model(2);
  // Swapping "v 1 0 0" for "v 2 0 0" keeps the text length, so the file size matches the previous
  // reading.
  same_size.replace(same_size.find("v 1 0 0"), 7, "v 2 0 0");
  mesh_test::write_file(file, same_size);
  // Moving the write time 5 s ahead leaves the time as the only change, even if both writes fell
  // in one clock tick.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  const auto third = cache.get("fern");
  ASSERT_NE(third, second) << "a newer file of the same size was not read again";
  // Vertex 1 of the second variation's triangle now has x = 2, which shows the new text was
  // parsed.
  EXPECT_EQ(third->leaf[1][0].vertices[1].position.x, 2.0f);
}

TEST(PlantDraw, TheShippedSpeciesModelHasLeavesAndFlowers) {
  const auto& m = shipped_models();
  ASSERT_EQ(m.leaf.size(), 2u);
  EXPECT_EQ(m.leaf[0].size(), 2u);  // with its low-detail piece
  EXPECT_EQ(m.flower.size(), 1u);
  EXPECT_EQ(m.flower_growing.size(), 1u);
}

// A fixed seed keeps the random choices the same on every run; every build here uses species index
// 3.
SpeciesMeshes build(const libvirid::plant::species::Species& s, const mesh::PlantLocalGeometry& models,
                    std::uint32_t day = 0) {
  base::random::Rng rng(5);
  return build_species_meshes(s, models, 3, day, rng);
}

// Even with no stems or leaves, the record lists hold one entry each, a zeroed stem. All three
// draw maps stay empty but still carry their kind and the species index.
TEST(PlantDraw, ASpeciesWithoutStemsSendsZeroRecordsAndEmptyMaps) {
  libvirid::plant::species::Species s(meadowsweet());
  const auto m = build(s, shipped_models());
  ASSERT_EQ(m.plant.data.stems.size(), 1u);
  ASSERT_EQ(m.plant.data.leaves.size(), 1u);
  EXPECT_EQ(m.plant.data.stems[0].radius_distance, 0);
  EXPECT_EQ(m.plant.data.species, 3u);
  EXPECT_TRUE(m.leaves.geometry.empty());
  EXPECT_TRUE(m.stems.geometry.empty());
  EXPECT_TRUE(m.flowers.geometry.empty());
  EXPECT_EQ(m.leaves.kind, DrawData::kLeaves);
  EXPECT_EQ(m.stems.kind, DrawData::kStems);
  EXPECT_EQ(m.flowers.kind, DrawData::kFlowers);
  EXPECT_EQ(m.stems.species.value, 3u);
}

// Stem and leaf records each number one more than the species holds: 4 stems give 5 and 1 leaf
// gives 2, matching the single record of the empty species. The flower was made on day 0 and is
// built on day 10; its vertex count follows the growing-flower model.
TEST(PlantDraw, TheShippedSpeciesMeshesEveryPart) {
  libvirid::plant::species::Species s(meadowsweet());
  const auto keys = add_plant(s, Vec3(1.0f, 0.7f, 1.0f), 3, 0.05f);
  s.leaves.push_back(leaf_on(keys[1], Vec3(1.0f, 0.8f, 1.0f)));
  s.flowers.push_back(flower_on(keys[3], Vec3(1.0f, 1.0f, 1.0f)));
  s.flowers.back().created_at = 0;
  const auto m = build(s, shipped_models(), 10);
  const auto& data = m.plant.data;
  EXPECT_EQ(data.leaf_vertices.size(), 156u);
  ASSERT_EQ(data.leaf_variations.size(), 2u);
  EXPECT_EQ(data.leaf_variations[0], (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 72}, {72, 78}}));
  EXPECT_EQ(data.stems.size(), 5u);
  EXPECT_EQ(data.leaves.size(), 2u);
  ASSERT_EQ(m.leaves.geometry.size(), 1u);
  ASSERT_EQ(m.stems.geometry.size(), 1u);
  ASSERT_EQ(m.flowers.geometry.size(), 1u);
  // Each draw map entry is a list of pieces, each paired with the distance up to which it is
  // drawn; 9999 marks the last level.
  const auto& flower = m.flowers.geometry.begin()->second;
  ASSERT_EQ(flower.size(), 1u);
  EXPECT_EQ(flower[0].second, 9999.0f);
  ASSERT_TRUE(flower[0].first.vertices.has_value());
  EXPECT_EQ(flower[0].first.vertices->size(), shipped_models().flower_growing[0][0].vertices.size());
  EXPECT_TRUE(flower[0].first.bounds.has_value());
}

// Each leaf index packs the leaf number above bit 8 and an entry of the leaf-vertex list in the
// low 8 bits. Variation 0's full piece fills entries 0 to 5 and its low piece fills 6 to 8, so a
// leaf of the one-piece variation starts at a nonzero entry. The near list (up to 5) holds all 40
// leaves at 6 indices each and places no vertices of its own.
TEST(PlantDraw, LeafIndicesNameTheLeafAndAModelVertex) {
  mesh::PlantLocalGeometry models;
  mesh::DefaultGeometry full, low;
  full.vertices.resize(3);
  full.indices = {0, 1, 2, 2, 1, 0};
  low.vertices.resize(3);
  low.indices = {0, 1, 2};
  models.leaf = {{full, low}, {full}};  // the second variation has no low-detail piece
  libvirid::plant::species::Species s(meadowsweet());
  const auto keys = add_plant(s, Vec3(1.0f), 1);
  for (int i = 0; i < 40; ++i) s.leaves.push_back(leaf_on(keys[1], Vec3(1.0f)));
  const auto m = build(s, models);
  ASSERT_EQ(m.leaves.geometry.size(), 1u);
  const auto& pieces = m.leaves.geometry.begin()->second;
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].second, 5.0f);
  EXPECT_EQ(pieces[1].second, 9999.0f);
  EXPECT_FALSE(pieces[0].first.vertices.has_value());
  EXPECT_EQ(pieces[0].first.indices.size(), 40u * 6u);
  std::set<std::uint32_t> leaves_with_low;
  for (const std::uint32_t i : pieces[1].first.indices) {
    EXPECT_GE(i & 255u, 6u);  // the low piece's vertices follow the full piece's
    EXPECT_LT(i & 255u, 9u);
    leaves_with_low.insert(i >> 8);
  }
  for (std::size_t k = 0; k < pieces[0].first.indices.size(); k += 6) {
    const std::uint32_t first = pieces[0].first.indices[k];
    EXPECT_EQ(first >> 8, k / 6);
    // Leaves of the one-piece variation add nothing to the far list.
    EXPECT_EQ(leaves_with_low.contains(first >> 8), (first & 255u) == 0u) << k;
  }
  // With 40 leaves and the fixed seed, both variations occur, so the far list holds some leaves
  // but not all.
  EXPECT_GT(leaves_with_low.size(), 0u);
  EXPECT_LT(leaves_with_low.size(), 40u);
}

// The leaf-vertex list gets one entry per index, so 255 indices of a three-vertex piece give 255
// entries. A 256th index ends the process with code 101 and the message shown.
TEST(PlantDraw, LeafModelOfAtMost255Vertices) {
  mesh::PlantLocalGeometry models;
  mesh::DefaultGeometry piece;
  piece.vertices.resize(3);
  piece.indices.assign(255, 0);
  models.leaf = {{piece}};
  libvirid::plant::species::Species s(meadowsweet());
  EXPECT_EQ(build(s, models).plant.data.leaf_vertices.size(), 255u);
  models.leaf[0][0].indices.push_back(0);
  EXPECT_EXIT(build(s, models), testing::ExitedWithCode(101), "Too many vertices in local mesh data! Max is 255");
}

// The healthy leaf's normal is its y axis (0,0,1), coded 127,127,255. With water 0, the second
// leaf's normal becomes the horizontal direction across its x axis, normalize(1,0,−1). A light
// total of 0.5 codes to 127.
TEST(PlantDraw, WiltNormalTurnsFromTheLeafsYAxisToTheHorizontal) {
  libvirid::plant::species::Species s(meadowsweet());
  const auto keys = add_plant(s, Vec3(1.0f), 1);
  auto leaf = leaf_on(keys[1], Vec3(1.0f));
  leaf.transform[0] = glm::vec4(glm::normalize(Vec3(1.0f, 0.0f, 1.0f)), 0.0f);
  leaf.transform[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
  leaf.light.total = 0.5f;
  s.leaves = {leaf, leaf};
  s.leaves[1].water = 0.0f;
  const auto m = build(s, mesh::PlantLocalGeometry{});
  EXPECT_EQ(m.plant.data.leaves[0].normal, (std::array<std::uint8_t, 3>{127, 127, 255}));
  const Vec3 wilted = glm::normalize(Vec3(1.0f, 0.0f, -1.0f));
  EXPECT_EQ(m.plant.data.leaves[1].normal,
            (std::array<std::uint8_t, 3>{detail::axis_code(wilted.x), 127, detail::axis_code(wilted.z)}));
  EXPECT_EQ(m.plant.data.leaves[0].light, 127);
  EXPECT_LT(m.plant.data.leaves[0].random, 255);
  EXPECT_TRUE(m.leaves.geometry.empty());  // no leaf model: the leaves are not drawn
}

// The child segment is fixed at radius 0.01, so only the parent's radius varies the bands. Level 1
// appears only above 0.03 and level 2 only above 0.1, both strictly, while level 0 always has
// indices. The levels run to 25, 40 and 9999.
TEST(PlantDraw, StemBandsFollowTheStrictRadiusLimits) {
  struct Case {
    float parent_radius;
    bool far1, far2;
  };
  for (const Case c : {Case{0.03f, false, false}, Case{0.031f, true, false}, Case{0.1f, true, false},
                       Case{0.11f, true, true}}) {
    libvirid::plant::species::Species s(meadowsweet());
    const auto keys = add_plant(s, Vec3(1.0f), 1, c.parent_radius);
    s.stems[keys[1]].radius = 0.01f;
    const auto m = build(s, mesh::PlantLocalGeometry{});
    ASSERT_EQ(m.stems.geometry.size(), 1u);  // one segment: the root stem starts none
    const auto& pieces = m.stems.geometry.begin()->second;
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].second, 25.0f);
    EXPECT_EQ(pieces[1].second, 40.0f);
    EXPECT_EQ(pieces[2].second, 9999.0f);
    EXPECT_FALSE(pieces[0].first.indices.empty());
    EXPECT_EQ(!pieces[1].first.indices.empty(), c.far1) << c.parent_radius;
    EXPECT_EQ(!pieces[2].first.indices.empty(), c.far2) << c.parent_radius;
    // The band joins the child's ring (GPU stem 1) to the parent's (GPU stem 0).
    std::set<std::uint32_t> rings;
    // The high bits of each index name the GPU stem whose ring the vertex sits on.
    for (const std::uint32_t i : pieces[0].first.indices) rings.insert(i >> 8);
    EXPECT_EQ(rings, (std::set<std::uint32_t>{0, 1}));
    ASSERT_TRUE(pieces[0].first.bounds.has_value());
    // The box reaches up to the child's tip at base + 0.1 in y.
    EXPECT_EQ(pieces[0].first.bounds->max, Vec3(1.0f, 1.1f, 1.0f));
  }
}

// On its creation day, every vertex sits at the flower's position and carries the stem's debug
// bytes 11 and 22, with 255 in the low 24 bits of extra. Two days later, each model vertex p is
// placed at the position plus (p.z, p.y, p.x). The colour's low byte is then min(|p|, 1) × 255,
// truncated.
TEST(PlantDraw, FlowersGrowFromNothingAndCarryTheirStemsBytes) {
  libvirid::plant::species::Species s(meadowsweet());
  s.params.metabolism.leaf_max_age = 30;
  const auto keys = add_plant(s, Vec3(1.0f), 1);
  s.stems[keys[1]].debug = {11, 22, 0, 0};
  s.flowers.push_back(flower_on(keys[1], Vec3(2.0f, 1.0f, 1.0f)));
  s.flowers.back().created_at = 7;
  s.flowers.back().state = libvirid::plant::FlowerState::Flowering;
  const auto today = build(s, shipped_models(), 7);
  const auto& vertices = *today.flowers.geometry.begin()->second[0].first.vertices;
  for (const auto& v : vertices) {
    EXPECT_EQ(v.position, Vec3(2.0f, 1.0f, 1.0f));
    EXPECT_EQ(v.extra & 0x00ffffffu, mesh::vertex::rgba(11, 22, 255, 0));
  }
  const auto grown = build(s, shipped_models(), 9);  // 2 / 30 × 15 = 1: full size
  const auto& model = shipped_models().flower[0][0];
  const auto& placed = *grown.flowers.geometry.begin()->second[0].first.vertices;
  ASSERT_EQ(placed.size(), model.vertices.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Vec3 p = model.vertices[i].position;
    EXPECT_NEAR(glm::distance(placed[i].position, Vec3(2.0f, 1.0f, 1.0f) + Vec3(p.z, p.y, p.x)), 0.0f, 1e-6f);
    EXPECT_EQ(placed[i].color & 255u, static_cast<std::uint32_t>(std::min(glm::length(p), 1.0f) * 255.0f));
  }
}

// Removing either the flower models or the growing-flower models leaves no flower geometry.
TEST(PlantDraw, MissingFlowerModelsDrawNoFlowers) {
  libvirid::plant::species::Species s(meadowsweet());
  const auto keys = add_plant(s, Vec3(1.0f), 1);
  s.flowers.push_back(flower_on(keys[1], Vec3(1.0f)));
  mesh::PlantLocalGeometry models = shipped_models();
  models.flower.clear();
  EXPECT_TRUE(build(s, models).flowers.geometry.empty());
  models = shipped_models();
  models.flower_growing.clear();
  EXPECT_TRUE(build(s, models).flowers.geometry.empty());
}

// Each moss cell record holds one density byte for each of species slots 0 to 3, scaled from 0–1
// and truncated (0.5 → 127, 0.05 → 12). A vacant slot leaves its byte at 0 and slots from 4 up get
// no byte. So slot 4's lone cell makes no record, and slot 5's entry in {1,2,3} is dropped.
TEST(MossDraw, OneRecordPerCellWithABytePerSlot) {
  auto g = garden(0, 6);
  g.moss_species.remove(1);  // vacant slot 1
  const auto moss = [](float density) {
    libvirid::moss::Moss m;
    m.density = density;
    return m;
  };
  g.moss_species.get(0)->chunks[{1, 2, 3}] = moss(1.0f);
  g.moss_species.get(2)->chunks[{1, 2, 3}] = moss(0.5f);
  g.moss_species.get(3)->chunks[{-4, 0, 0}] = moss(0.05f);
  g.moss_species.get(4)->chunks[{9, 9, 9}] = moss(1.0f);  // slot 4: no byte, left out
  g.moss_species.get(5)->chunks[{1, 2, 3}] = moss(1.0f);
  auto cells = moss_cells(g);
  // Sorting by cell keeps the checks independent of the order moss_cells returns records in.
  std::sort(cells.begin(), cells.end(), [](const MossCell& a, const MossCell& b) { return a.cell < b.cell; });
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].cell, (std::array<std::int32_t, 3>{-4, 0, 0}));
  EXPECT_EQ(cells[0].density, (std::array<std::uint8_t, 4>{0, 0, 0, 12}));
  EXPECT_EQ(cells[1].density, (std::array<std::uint8_t, 4>{255, 0, 127, 0}));
  EXPECT_TRUE(moss_cells(garden(0, 0)).empty());
}

}  // namespace
