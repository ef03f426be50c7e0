/*
 * Checks the indirect-draw preparation of app::render. choose_level picks a level of detail for
 * one placed mesh against a CullingBox derived from a camera. prepare_records turns resolved
 * material groups into draw commands, per-object instances and per-material command ranges through
 * a mesh lookup, and bucket_groups with sort_buckets orders pipelines. The helpers build one fixed
 * camera, box meshes with given levels and a map-backed lookup that returns null for unknown ids.
 * The records test reuses one IndirectRecords through three preparations, so each preparation is
 * expected to replace what the one before left.
 */
#include "app/render/indirect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include <glm/gtc/matrix_transform.hpp>

namespace {

using app::render::bucket_groups;
using app::render::choose_level;
using app::render::CommandRange;
using app::render::CullingBox;
using app::render::DrawIndexedIndirect;
using app::render::IndirectRecords;
using app::render::prepare_records;
using app::render::prepare_records_voxelize;
using app::render::ResolvedGroup;
using app::render::ResolvedObject;
using app::render::sort_buckets;
using app::render::mesh_manager::ByteRange;
using app::render::mesh_manager::GeometryId;
using app::render::mesh_manager::LodRange;
using app::render::mesh_manager::MeshEntry;
using base::types::Aabb3;
using game::material::MaterialId;

// The camera view at the origin looking along -z, culling with near 0.05 and far 1000.
base::camera::Camera forward_camera() {
  // A 90 degree field of view with aspect 1 on a zero-to-one depth range; the same matrix serves
  // as both projection and finite projection, and the identity view puts the eye at the origin.
  const glm::mat4 culling = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.05f, 1000.0f);
  return {.projection = culling, .finite_projection = culling, .view = glm::mat4(1.0f)};
}

// Every level made here has the same 168-byte vertex range and, by default, index bytes 0 to 12;
// only max_distance differs, and that is what choose_level compares the distance against.
LodRange level(float max_distance, std::uint64_t index_start = 0, std::uint64_t index_end = 12) {
  return LodRange{.vertex_range = ByteRange{0, 56 * 3}, .index_range = {index_start, index_end},
                  .max_distance = max_distance};
}

// Bounds are a cube centred on the mesh origin, so a placement at z -10 with half 1 spans z -11 to
// -9 and its nearest point is 9 from the eye.
MeshEntry box_mesh(float half, std::vector<LodRange> lods) {
  return MeshEntry{.lods = std::move(lods), .bounds = Aabb3{glm::vec3(-half), glm::vec3(half)}};
}

glm::mat4 at(glm::vec3 position) { return glm::translate(glm::mat4(1.0f), position); }

TEST(IndirectCulling, LevelChoiceOnATableOfPlacements) {
  const CullingBox culling = CullingBox::of(forward_camera().finite_projection, forward_camera().view);
  const MeshEntry unit = box_mesh(1.0f, {level(9.5f), level(30.0f)});
  // Half 5 at z -40 puts the nearest face at distance 35, exactly level 0's limit, so that level
  // is refused; an offset of 1.5 gives 36.5, beyond level 1's 36 as well.
  const MeshEntry big = box_mesh(5.0f, {level(35.0f), level(36.0f)});
  // Spans z -0.045 to -0.03, nearer than the near plane at 0.05 yet beyond the culling box's near
  // face at about -0.025, so it is kept.
  const MeshEntry tiny{.lods = {level(1.0f)}, .bounds = Aabb3{{-0.001f, -0.001f, -0.045f}, {0.001f, 0.001f, -0.03f}}};
  const MeshEntry unbounded{.lods = {level(0.5f), level(100.0f)}, .bounds = std::nullopt};
  const MeshEntry no_levels{.lods = {}, .bounds = std::nullopt};
  const MeshEntry rotated = box_mesh(1.0f, {level(100.0f)});
  const MeshEntry huge_range = box_mesh(1.0f, {level(1e9f)});

  struct Case {
    const char* name;
    const MeshEntry* mesh;
    glm::mat4 transform;
    float offset;
    int expected_level;  // -1: not drawn
  };
  // In the corner-box case the placement at y 20 lies outside the 90 degree view but inside the
  // box around the whole view volume; its nearest point (0, 19, -9) is about 21.0 away, above 9.5
  // and under 30, so level 1 is chosen.
  const std::vector<Case> cases{
      {"in front, nearest level", &unit, at({0, 0, -10}), 0.0f, 0},
      {"in front, offset pushes to level 1", &unit, at({0, 0, -10}), 1.0f, 1},
      {"behind the eye", &unit, at({0, 0, 10}), 0.0f, -1},
      {"beyond the right plane", &unit, at({1500, 0, -10}), 0.0f, -1},
      {"beyond the left plane", &unit, at({-1500, 0, -10}), 0.0f, -1},
      {"above the top plane", &unit, at({0, 1500, -10}), 0.0f, -1},
      {"below the bottom plane", &unit, at({0, -1500, -10}), 0.0f, -1},
      {"beyond the far plane", &huge_range, at({0, 0, -1500}), 0.0f, -1},
      {"just outside the view but inside the corner box", &unit, at({0, 20, -10}), 0.0f, 1},
      {"tiny box between 0.025 and 0.05 in front", &tiny, glm::mat4(1.0f), 0.0f, 0},
      {"distance equal to max_distance is not served", &big, at({0, 0, -40}), 0.0f, 1},
      {"offset beyond every level", &big, at({0, 0, -40}), 1.5f, -1},
      {"eye inside the box: distance 0", &unit, glm::mat4(1.0f), 9.0f, 0},
      {"no bounds: first level wherever it is", &unbounded, at({0, 0, 5000}), 1000.0f, 0},
      {"no bounds and no levels", &no_levels, glm::mat4(1.0f), 0.0f, -1},
      // Only the translation moves the bounds: a scale of 1000 does not bring it into view.
      {"rotation and scale are ignored", &rotated, glm::scale(at({0, 0, 10}), glm::vec3(1000.0f)), 0.0f, -1},
  };
  for (const Case& c : cases) {
    // The eye sits at the origin, matching the camera's view; as the offset cases show, the offset
    // acts as extra distance before the comparison with each level's max_distance.
    const LodRange* chosen = choose_level(*c.mesh, c.transform, culling, glm::vec3(0.0f), c.offset);
    // The returned pointer points into the mesh's own lods vector, so subtracting data() yields
    // the level index; null means culled or no level serves the distance.
    const int index = chosen == nullptr ? -1 : static_cast<int>(chosen - c.mesh->lods.data());
    EXPECT_EQ(index, c.expected_level) << c.name;
  }
}

// Pins the culling box's faces for the test camera, then checks that a box touching a face counts
// as inside while one float step past it counts as outside, and that NaN in the matrix or in the
// bounds never culls.
TEST(IndirectCulling, BoundaryIsInsideAndNotANumberNeverCulls) {
  const CullingBox culling = CullingBox::of(forward_camera().finite_projection, forward_camera().view);
  ASSERT_TRUE(culling.usable[0] && culling.usable[1] && culling.usable[2]);
  EXPECT_NEAR(culling.max.z, -0.025f, 1e-4f);  // depth -1 lies at half the near distance
  EXPECT_NEAR(culling.min.z, -1000.0f, 1.0f);

  // Touching the corner box on any side is inside; one step beyond is outside.
  for (int a = 0; a < 3; ++a) {
    // Each pass puts the low side of a box on axis a exactly on the max face, then nudges it one
    // representable float outward with nextafter; the same is repeated with the high side on the
    // min face.
    glm::vec3 lo(-1.0f), hi(1.0f);
    lo[a] = culling.max[a];
    hi[a] = culling.max[a] + 1.0f;
    // On z the box runs from the max face up to the eye plane at 0 instead of one unit beyond.
    if (a == 2) lo.z = culling.max.z, hi.z = 0.0f;
    EXPECT_FALSE(culling.outside(lo, hi)) << a;
    lo[a] = std::nextafter(culling.max[a], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(culling.outside(lo, hi)) << a;
    glm::vec3 lo2(-1.0f), hi2(1.0f);
    lo2[a] = culling.min[a] - 1.0f;
    hi2[a] = culling.min[a];
    EXPECT_FALSE(culling.outside(lo2, hi2)) << a;
    hi2[a] = std::nextafter(culling.min[a], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(culling.outside(lo2, hi2)) << a;
  }

  // A culling projection that is not a number culls nothing; neither do bounds that are not.
  glm::mat4 broken(1.0f);
  // A single NaN entry in the projection is enough; the resulting box must not cull even bounds a
  // million units off.
  broken[0][0] = std::numeric_limits<float>::quiet_NaN();
  const CullingBox nan_box = CullingBox::of(broken, glm::mat4(1.0f));
  EXPECT_FALSE(nan_box.outside(glm::vec3(1e6f), glm::vec3(2e6f)));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(culling.outside(glm::vec3(nan), glm::vec3(nan)));
}

// A table of meshes addressed by id; an id without a mesh has vanished.
struct Meshes {
  std::map<GeometryId, MeshEntry> entries;
  const MeshEntry* operator()(GeometryId id) const {
    auto found = entries.find(id);
    return found == entries.end() ? nullptr : &found->second;
  }
};

// One level with max_distance 1 and no bounds; as the level table shows, an unbounded mesh is not
// culled and gets its first level, so these objects draw wherever they are placed.
MeshEntry unbounded_mesh(std::optional<ByteRange> vertices, ByteRange indices) {
  return MeshEntry{.lods = {LodRange{.vertex_range = vertices, .index_range = indices, .max_distance = 1.0f}},
                   .bounds = std::nullopt};
}

// The tag is broadcast into aux so each instance in the output can be traced back to the object it
// came from.
ResolvedObject object(GeometryId mesh, glm::vec3 position, float tag) {
  return ResolvedObject{.instance = {.transform = at(position), .aux = glm::vec4(tag)}, .mesh = mesh};
}

// Only the pipeline name and material id vary; the id is what command ranges and find use, the
// pipeline is what bucket_groups groups by.
ResolvedGroup group(std::string pipeline, std::uint64_t id, std::vector<ResolvedObject> objects) {
  return ResolvedGroup{.material = {.pipeline = std::move(pipeline), .textures = {}, .order = 0, .buffers = {}},
                       .objects = std::move(objects),
                       .material_id = MaterialId{id}};
}

TEST(IndirectRecords, RecordsShareOneCounterAndSkipWhatCannotDraw) {
  Meshes meshes;
  // Index bytes 400 to 436 and vertex bytes 560 to 1120 give the expected draw {9, 1, 100, 10, n}:
  // 36 bytes of 4-byte indices make 9, 400 / 4 is the first index 100, and 560 / 56 is the vertex
  // offset 10.
  meshes.entries[1] = box_mesh(1.0f, {LodRange{.vertex_range = ByteRange{560, 1120}, .index_range = {400, 436},
                                               .max_distance = 50.0f}});
  // No vertex range: the expected draw has vertex offset 0, with index bytes 8 to 20 giving 3
  // indices from index 2.
  meshes.entries[2] = unbounded_mesh(std::nullopt, {8, 20});
  // Three index bytes hold no whole 4-byte index; prepare_records drops this object, while the
  // voxelize form keeps it with an index count of 0.
  meshes.entries[3] = unbounded_mesh(ByteRange{0, 56}, {16, 19});
  // Four bytes: one index starting at index 4, so the draw is {1, 1, 4, 0, n}.
  meshes.entries[4] = unbounded_mesh(ByteRange{0, 56}, {16, 20});

  // Group 7 loses object 9, whose id has no mesh; group 3 loses both objects, so material 3 gets
  // no command range, and the empty leaf group gets none either.
  const std::vector<ResolvedGroup> groups{
      group("forward", 7, {object(1, {0, 0, -5}, 1), object(9, {0, 0, -5}, 2), object(2, {0, 0, 0}, 3)}),
      group("forward", 3, {object(1, {0, 0, 5}, 4), object(3, {0, 0, -5}, 5)}),  // culled, index range too short
      group("stem", 5, {object(4, {0, 0, -5}, 6), object(1, {0, 0, -5}, 7)}),
      group("leaf", 8, {}),
  };
  IndirectRecords records;
  records.command_ranges.push_back({MaterialId{99}, 0, 1});  // cleared by the next preparation
  prepare_records(glm::vec3(0.0f), forward_camera(), groups, 0.0f, meshes, records);

  // The last field of each draw counts up across groups, 0 to 3, indexing records.instances, which
  // holds only the drawn objects: tags 1, 3, 6 and 7.
  EXPECT_THAT(records.draws, ::testing::ElementsAre(DrawIndexedIndirect{9, 1, 100, 10, 0},
                                                    DrawIndexedIndirect{3, 1, 2, 0, 1},
                                                    DrawIndexedIndirect{1, 1, 4, 0, 2},
                                                    DrawIndexedIndirect{9, 1, 100, 10, 3}));
  ASSERT_EQ(records.instances.size(), 4u);
  EXPECT_EQ(records.instances[0].aux, glm::vec4(1));
  EXPECT_EQ(records.instances[1].aux, glm::vec4(3));
  EXPECT_EQ(records.instances[3].aux, glm::vec4(7));
  EXPECT_EQ(records.instances[3].transform, at({0, 0, -5}));
  // Each range runs from its first draw to one past its last, back to back in group order.
  EXPECT_THAT(records.command_ranges,
              ::testing::ElementsAre(CommandRange{MaterialId{7}, 0, 2}, CommandRange{MaterialId{5}, 2, 4}));
  // find returns null for a material whose group produced no draws, whether all its objects were
  // dropped or it had none.
  EXPECT_EQ(records.find(MaterialId{3}), nullptr);
  EXPECT_EQ(records.find(MaterialId{8}), nullptr);
  ASSERT_NE(records.find(MaterialId{5}), nullptr);
  EXPECT_EQ(records.find(MaterialId{5})->first, 2u);

  // The voxelize form draws every object with a level, unculled, with its first level.
  prepare_records_voxelize(groups, meshes, records);
  EXPECT_EQ(records.draws.size(), 6u);
  EXPECT_EQ(records.draws[2], (DrawIndexedIndirect{9, 1, 100, 10, 2}));  // the culled one
  EXPECT_EQ(records.draws[3], (DrawIndexedIndirect{0, 1, 4, 0, 3}));    // 3 index bytes
  EXPECT_THAT(records.command_ranges,
              ::testing::ElementsAre(CommandRange{MaterialId{7}, 0, 2}, CommandRange{MaterialId{3}, 2, 4},
                                     CommandRange{MaterialId{5}, 4, 6}));

  // An empty list gives no records at all.
  prepare_records(glm::vec3(0.0f), forward_camera(), {}, 0.0f, meshes, records);
  EXPECT_TRUE(records.draws.empty() && records.instances.empty() && records.command_ranges.empty());
}

// The views refer to the buckets' own pipeline strings and stay valid only while that vector
// lives.
std::vector<std::string_view> order_of(const std::vector<app::render::Bucket>& buckets) {
  std::vector<std::string_view> names;
  for (const auto& b : buckets) names.push_back(b.pipeline);
  return names;
}

TEST(IndirectBuckets, OpaqueFirstThenByNameKeepingListOrder) {
  const std::vector<ResolvedGroup> groups{group("water", 1, {}), group("forward", 2, {}), group("preview", 3, {}),
                                          group("forward", 4, {}), group("forwardx", 5, {}), group("alpha", 6, {})};
  // Buckets come out in the order their pipeline first appears; each holds the positions of its
  // groups in the input list, so both forward groups, at positions 1 and 3, share one bucket.
  auto buckets = bucket_groups(groups);
  EXPECT_THAT(order_of(buckets), ::testing::ElementsAre("water", "forward", "preview", "forwardx", "alpha"));
  EXPECT_THAT(buckets[1].groups, ::testing::ElementsAre(1u, 3u));

  for (auto& b : buckets) b.transparent = b.pipeline == "preview" || b.pipeline == "alpha";
  // After sorting, opaque buckets precede transparent ones and each part is in pipeline-name
  // order: forward, forwardx and water, then alpha and preview; the group lists move with their
  // buckets.
  sort_buckets(buckets);
  EXPECT_THAT(order_of(buckets), ::testing::ElementsAre("forward", "forwardx", "water", "alpha", "preview"));
  EXPECT_THAT(buckets[0].groups, ::testing::ElementsAre(1u, 3u));

  std::vector<ResolvedGroup> three{group("water", 1, {}), group("forward", 2, {}), group("preview", 3, {})};
  auto small = bucket_groups(three);
  // Only preview is transparent here, so it goes last while the two opaque buckets swap into name
  // order.
  small[2].transparent = true;
  sort_buckets(small);
  EXPECT_THAT(order_of(small), ::testing::ElementsAre("forward", "water", "preview"));
}

}  // namespace
