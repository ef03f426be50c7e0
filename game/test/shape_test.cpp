/*
 * Checks the physics shapes. sweep_aabb moves a box or capsule by a delta against one axis-aligned
 * box and reports the fraction of the delta at first contact, with a normal pointing towards the
 * obstacle. intersect_aabb tests overlap, and local_aabb gives a shape's bounds. read_object_shape
 * is checked on the text forms it accepts and on the parser errors it gives. load_shapes is run on
 * a temporary folder of files and on the game's own data, whose Box parts must fit their objects'
 * cells.
 */
#include "game/physics/shape.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/test/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using game::physics::shape::Aabb3;
using game::physics::shape::Box;
using game::physics::shape::Capsule;
using game::physics::shape::ObjectShape;
using game::physics::shape::Shape;
using game::physics::shape::SweepHit;
using game::physics::shape::Vec3;
using ::testing::HasSubstr;

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct SweepCase {
  const char* what;
  Shape shape;
  Vec3 position;
  Vec3 delta;
  Aabb3 box;
  std::optional<SweepHit> want;
};

// Hit presence must match first; the time of impact and each normal component are then compared
// within 1e-5, and the normal is also checked to be finite.
void expect_sweeps(const SweepCase& c) {
  SCOPED_TRACE(c.what);
  const auto got = game::physics::shape::sweep_aabb(c.shape, c.position, c.delta, c.box);
  ASSERT_EQ(got.has_value(), c.want.has_value());
  if (!got) return;
  EXPECT_NEAR(got->toi, c.want->toi, 1e-5f);
  EXPECT_NEAR(got->normal.x, c.want->normal.x, 1e-5f);
  EXPECT_NEAR(got->normal.y, c.want->normal.y, 1e-5f);
  EXPECT_NEAR(got->normal.z, c.want->normal.z, 1e-5f);
  EXPECT_TRUE(finite(got->normal));
}

// A unit cube: half extents of 0.5 on every axis.
const Shape kCube = Box{Vec3(0.5f)};
const Aabb3 kAhead{{1, -0.5f, -0.5f}, {2, 0.5f, 0.5f}};   // one unit in +x from a cube at the origin
const Aabb3 kBehind{{-2, -0.5f, -0.5f}, {-1, 0.5f, 0.5f}};

TEST(ShapeSweep, BoxAgainstOneBox) {
  // The cube at the origin moving +1 in x has its front face at 0.5 and reaches kAhead at 1
  // halfway, so toi is 0.5. A contact reached exactly at the end of the delta counts (toi 1); one
  // 0.1 short does not, and starting inside or moving away gives no hit. The normal is the axis
  // that closes last: in the corner row, y and z close at 0.1 / 0.5 = 0.2 and x only at 0.5, so
  // the normal is x. On a tie the later axis wins.
  const SweepCase cases[] = {
      {"face ahead", kCube, {0, 0, 0}, {1, 0, 0}, kAhead, SweepHit{0.5f, {1, 0, 0}}},
      {"face behind", kCube, {0, 0, 0}, {-1, 0, 0}, kBehind, SweepHit{0.5f, {-1, 0, 0}}},
      {"touching at the start", kCube, {0.5f, 0, 0}, {1, 0, 0}, kAhead, SweepHit{0.0f, {1, 0, 0}}},
      // The normal points towards the obstacle also when the shape touches it moving down an axis.
      {"touching at the start, moving -x", kCube, {-0.5f, 0, 0}, {-1, 0, 0}, kBehind, SweepHit{0.0f, {-1, 0, 0}}},
      {"reached exactly at the end", kCube, {-0.5f, 0, 0}, {1, 0, 0}, kAhead, SweepHit{1.0f, {1, 0, 0}}},
      {"stops short", kCube, {-0.5f, 0, 0}, {0.9f, 0, 0}, kAhead, std::nullopt},
      {"no motion", kCube, {0.5f, 0, 0}, {0, 0, 0}, kAhead, std::nullopt},
      {"starting inside", kCube, {1.5f, 0, 0}, {1, 0, 0}, kAhead, std::nullopt},
      {"starting inside, moving in", kCube, {1.2f, 0, 0}, {0.2f, 0.1f, 0}, kAhead, std::nullopt},
      {"moving away from a touching box", kCube, {0.5f, 0, 0}, {-1, 0, 0}, kAhead, std::nullopt},
      {"x and y faces at once: y", kCube, {0, 0, 0}, {1, 1, 0}, Aabb3{{1, 1, -0.5f}, {2, 2, 0.5f}},
       SweepHit{0.5f, {0, 1, 0}}},
      {"three faces at once: z", kCube, {0, 0, 0}, {1, 1, 1}, Aabb3{{1, 1, 1}, {2, 2, 2}}, SweepHit{0.5f, {0, 0, 1}}},
      {"corner, x last", kCube, {0, 0, 0}, {1, 0.5f, 0.5f}, Aabb3{{1, 0.6f, 0.6f}, {2, 2, 2}},
       SweepHit{0.5f, {1, 0, 0}}},
      // Touching counts: a box sliding with its top level with the obstacle's bottom is stopped.
      {"grazing an edge", kCube, {0, 0, 0}, {1, 0, 0}, Aabb3{{1, 0.5f, -0.5f}, {2, 1.5f, 0.5f}},
       SweepHit{0.5f, {1, 0, 0}}},
      {"passing just beside", kCube, {0, 0, 0}, {1, 0, 0}, Aabb3{{1, 0.51f, -0.5f}, {2, 1.5f, 0.5f}}, std::nullopt},
      {"falling onto a floor", Box{{0.2f, 0.7f, 0.2f}}, {0, 0.71f, 0}, {0, -0.02f, 0}, Aabb3{{-1, -1, -1}, {1, 0, 1}},
       SweepHit{0.5f, {0, -1, 0}}},
  };
  for (const auto& c : cases) expect_sweeps(c);
}

TEST(ShapeSweep, CapsuleAgainstOneBox) {
  // This capsule reaches 0.75 above and below its centre and 0.25 to the sides, the bounds
  // local_aabb is expected to give for it.
  const Shape capsule = Capsule{0.5f, 0.25f};
  const Aabb3 slab{{-1, -1, -1}, {1, 0, 1}};  // top face at y = 0
  const Aabb3 post{{1, -1, -1}, {2, 1, 1}};   // vertical edge at x = 1, z = 1
  // Falling, the bottom at 2 - 0.75 = 1.25 reaches the top face after 1.25 / 2 = 0.625 of the
  // delta. At the edge row, the cylinder of radius 0.25 meets the post's edge 0.1 off in z, so
  // 0.25² - 0.1² = 0.0525 gives the x gap and the normal's z is -0.1 / 0.25 = -0.4. Unlike a box,
  // a capsule that reaches contact only at the end, or starts in contact, gets no hit.
  const SweepCase cases[] = {
      // The capsule reaches 0.75 below its centre.
      {"falling onto the top face", capsule, {0, 2, 0}, {0, -2, 0}, slab, SweepHit{0.625f, {0, -1, 0}}},
      {"side face", capsule, {-2, -0.5f, 0}, {2, 0, 0}, slab, SweepHit{0.375f, {1, 0, 0}}},
      // The cylinder meets the vertical edge 0.1 off its axis: the normal points from the centre
      // to the edge.
      {"vertical edge", capsule, {0, 0, 1.1f}, {2, 0, 0}, post,
       SweepHit{(1.0f - std::sqrt(0.0525f)) / 2.0f, {std::sqrt(0.0525f) / 0.25f, 0, -0.4f}}},
      // The lower sphere meets the corner (1, 0, 1).
      {"corner", capsule, {1.1f, 2, 1.1f}, {0, -2, 0}, slab,
       SweepHit{(2.0f - 0.5f - std::sqrt(0.0425f)) / 2.0f, {-0.4f, -std::sqrt(0.0425f) / 0.25f, -0.4f}}},
      {"ends exactly at contact", capsule, {0, 2, 0}, {0, -1.25f, 0}, slab, std::nullopt},
      {"starts exactly in contact", capsule, {0, 0.75f, 0}, {0, -1, 0}, slab, std::nullopt},
      {"starting inside", capsule, {0, 0, 0}, {0, -1, 0}, slab, std::nullopt},
      {"no motion", capsule, {0, 0.75f, 0}, {0, 0, 0}, slab, std::nullopt},
      {"passing beside the edge", capsule, {0, 0, 1.26f}, {3, 0, 0}, post, std::nullopt},
      {"parallel outside a slab", capsule, {-3, 0, 3}, {6, 0, 0}, slab, std::nullopt},
      // A capsule of radius 0 is a segment; its contact normal is still a unit vector.
      {"radius 0 onto a face", Capsule{0.5f, 0.0f}, {0, 2, 0}, {0, -2, 0}, slab, SweepHit{0.75f, {0, -1, 0}}},
      {"radius 0 against a side", Capsule{0.5f, 0.0f}, {-2, -0.5f, 0.3f}, {2, 0, 0}, slab, SweepHit{0.5f, {1, 0, 0}}},
      {"radius 0 parallel outside", Capsule{0.5f, 0.0f}, {-3, -0.5f, 2}, {6, 0, 0}, slab, std::nullopt},
  };
  // In the corner row, the lower sphere sits 0.1 off the corner in x and z, so it touches the
  // corner sqrt(0.0625 - 0.02) = sqrt(0.0425) above it. The radius-0 segment's end at 1.5 reaches
  // the face after 1.5 / 2 = 0.75.
  for (const auto& c : cases) expect_sweeps(c);
}

// Moving by -2p carries each start through the box's centre to its mirror point, so starts outside
// the box reach it on the way. Every hit must have a unit normal within 1e-4 and a time of impact
// in [0, 1]; radii 0 and 1e-7 cover the segment case.
TEST(ShapeSweep, CapsuleNormalIsAlwaysFinite) {
  // Every start on a grid around a box, with radius 0 and a tiny radius, moving at the box.
  const Aabb3 box{{-0.16f, -0.16f, -0.16f}, {0.16f, 0.16f, 0.16f}};
  for (const float radius : {0.0f, 1e-7f, 0.2f}) {
    const Shape capsule = Capsule{0.3f, radius};
    for (float x = -1.0f; x <= 1.0f; x += 0.16f)
      for (float y = -1.5f; y <= 1.5f; y += 0.16f)
        for (float z = -1.0f; z <= 1.0f; z += 0.16f) {
          const Vec3 p(x, y, z);
          const auto hit = game::physics::shape::sweep_aabb(capsule, p, -2.0f * p, box);
          if (!hit) continue;
          ASSERT_TRUE(finite(hit->normal)) << x << " " << y << " " << z << " r " << radius;
          ASSERT_NEAR(std::sqrt(hit->normal.x * hit->normal.x + hit->normal.y * hit->normal.y +
                                hit->normal.z * hit->normal.z),
                      1.0f, 1e-4f);
          ASSERT_TRUE(hit->toi >= 0.0f && hit->toi <= 1.0f);
        }
  }
}

// Touching counts as overlap for both shapes. Near the slab's edge only the lower sphere matters.
// At (1.15, 0.65) its centre lies about 0.212 from the edge (1, 0), inside the radius 0.25. At
// (1.2, 0.7) the distance is about 0.283, so there is no overlap, although the capsule's bounds
// still cross the slab.
TEST(ShapeOverlap, BoxAndCapsuleAgainstOneBox) {
  const Aabb3 slab{{-1, -1, -1}, {1, 0, 1}};
  struct Case {
    const char* what;
    Shape shape;
    Vec3 position;
    bool want;
  };
  const Case cases[] = {
      {"box inside", kCube, {0, 0, 0}, true},
      {"box touching the top", kCube, {0, 0.5f, 0}, true},
      {"box above", kCube, {0, 0.51f, 0}, false},
      {"box beside", kCube, {1.51f, -0.5f, 0}, false},
      {"capsule touching the top", Capsule{0.5f, 0.25f}, {0, 0.75f, 0}, true},
      {"capsule above", Capsule{0.5f, 0.25f}, {0, 0.76f, 0}, false},
      {"capsule side", Capsule{0.5f, 0.25f}, {1.25f, -0.5f, 0}, true},
      {"capsule beside", Capsule{0.5f, 0.25f}, {1.26f, -0.5f, 0}, false},
      {"capsule near the edge", Capsule{0.5f, 0.25f}, {1.15f, 0.65f, 0}, true},
      {"capsule off the rounded edge", Capsule{0.5f, 0.25f}, {1.2f, 0.7f, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(game::physics::shape::intersect_aabb(c.shape, c.position, slab), c.want) << c.what;
}

// A box's bounds are its half extents either way; a capsule's are its radius sideways and its
// height plus radius along y.
TEST(ShapeBounds, LocalBoxes) {
  using game::physics::shape::local_aabb;
  EXPECT_EQ(local_aabb(Box{{0.2f, 0.7f, 0.2f}}), (Aabb3{{-0.2f, -0.7f, -0.2f}, {0.2f, 0.7f, 0.2f}}));
  EXPECT_EQ(local_aabb(Capsule{0.5f, 0.25f}), (Aabb3{{-0.25f, -0.75f, -0.25f}, {0.25f, 0.75f, 0.25f}}));
}

// ----- shape files ----------------------------------------------------------------------------

constexpr std::string_view kRotor = "(s: 1.0, bv: (xy: 0.0, xz: 0.0, yz: 0.0))";

// Wraps a shape's text into one shape part with a zero translation and the identity rotor, as the
// reader's shape list takes it.
std::string part(std::string_view shape) {
  return "(shape: " + std::string(shape) + ", transform: ((x: 0, y: 0, z: 0), " + std::string(kRotor) + "))";
}

// All four texts must read to the same record. The record name may be given or left out, fields
// come in any order, and trailing commas and comments are allowed. Integers stand for floats,
// unknown fields are skipped, and inner records may carry their type names.
TEST(ShapeFile, ReadsTheRecordInItsAcceptedForms) {
  const std::string box = part("Box((x: 0.5, y: 0.5, z: 0.5))");
  ObjectShape want;
  want.shapes.push_back({Box{Vec3(0.5f)}, {Vec3(0.0f), {}}});
  want.mass = 2.0f;
  want.buoyancy_mult = 1.0f;

  const std::string texts[] = {
      "ObjectShape(buoyancy_points: [], shapes: [" + box + "], mass: 2.0, buoyancy_mult: 1.0)",
      "(mass: 2, shapes: [" + box + ",], buoyancy_mult: 1, buoyancy_points: [],)",
      "// a comment\n(buoyancy_points: [], extra: [1, 2], shapes: [TransformedShape" + box +
          "], mass: 2.0, buoyancy_mult: 1.0) /* trailing comment */",
      "(buoyancy_points: [], shapes: [(transform: (Vec3(x: 0, y: 0, z: 0), Rotor3(s: 1, bv: Bivec3(xy: 0, xz: 0, "
      "yz: 0))), other: 3, shape: Box(Vec3(x: 0.5, y: 0.5, z: 0.5)))], mass: 2.0, buoyancy_mult: 1.0)",
  };
  for (const auto& text : texts) {
    const auto got = game::physics::shape::read_object_shape(text);
    ASSERT_TRUE(got) << text << "\n -> " << got.error().to_string();
    EXPECT_EQ(*got, want) << text;
  }

  const auto capsule = game::physics::shape::read_object_shape(
      "(buoyancy_points: [(x: 1, y: 2, z: 3)], shapes: [" + part("Capsule(radius: 0.25, skipped: 1, height: 0.5)") +
      "], mass: 1, buoyancy_mult: 0.5)");
  ASSERT_TRUE(capsule) << capsule.error().to_string();
  EXPECT_EQ(capsule->shapes.at(0).shape, Shape(Capsule{0.5f, 0.25f}));
  EXPECT_EQ(capsule->buoyancy_points, std::vector<Vec3>{Vec3(1, 2, 3)});
}

TEST(ShapeFile, RefusesMalformedRecords) {
  const auto with_shape = [](std::string_view shape) {
    return "(buoyancy_points: [], shapes: [" + part(shape) + "], mass: 1, buoyancy_mult: 1)";
  };
  struct Case {
    std::string text;
    std::string_view message_part;
  };
  const Case cases[] = {
      {"(buoyancy_points: [], shapes: [], buoyancy_mult: 1)", "missing field `mass`"},
      {"(buoyancy_points: [], shapes: [], mass: 1, mass: 2, buoyancy_mult: 1)", "duplicate field `mass`"},
      {"Shape(buoyancy_points: [], shapes: [], mass: 1, buoyancy_mult: 1)", "expected record `ObjectShape`"},
      {with_shape("Box(x: 0.5, y: 0.5, z: 0.5)"), "expected record `Vec3`"},
      {with_shape("Box((x: 0.5, y: 0.5, z: 0.5, w: 1))"), "unknown field `w` in record `Vec3`"},
      {with_shape("Sphere(radius: 1)"), "unknown variant `Sphere`, expected one of `Box`, `Capsule`"},
      {with_shape("Capsule(height: 1)"), "missing field `radius`"},
      {"(buoyancy_points: [], shapes: [(shape: Box((x: 1, y: 1, z: 1)), transform: ((x: 0, y: 0, z: 0)))], mass: 1, "
       "buoyancy_mult: 1)",
       "expected a tuple of 2 elements"},
      {"(buoyancy_points: [], shapes: [(shape: Box((x: 1, y: 1, z: 1)), transform: ((x: 0, y: 0, z: 0), " +
           std::string(kRotor) + ", 3))], mass: 1, buoyancy_mult: 1)",
       "found more"},
      {"(buoyancy_points: [], shapes: [(shape: Box((x: 1, y: 1, z: 1)), transform: ((x: 0, y: 0, z: 0), (s: 1, bv: "
       "(xy: 0, xz: 0, yz: 0), angle: 2)))], mass: 1, buoyancy_mult: 1)",
       "unknown field `angle` in record `Rotor3`"},
      {"(buoyancy_points: [], shapes: [], mass: 1, buoyancy_mult: 1) ()", "after the value"},
      {"(buoyancy_points: [], shapes: [(shape: Box((x: 1, y: 1, z: 1)))], mass: 1, buoyancy_mult: 1)",
       "missing field `transform`"},
  };
  for (const auto& c : cases) {
    const auto got = game::physics::shape::read_object_shape(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind, game::physics::shape::ShapeLoadError::Kind::Parser);
    EXPECT_THAT(got.error().to_string(), HasSubstr(c.message_part)) << c.text;
    EXPECT_THAT(got.error().to_string(), HasSubstr(" at line 1, column ")) << c.text;
  }
}

// Joins the captured log lines.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Each test gets a folder under the system temp directory named by process id, so concurrent test
// processes do not share it; TearDown removes it before ending the log capture.
class ShapeStoreTest : public base::test::LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    dir_ = fs::temp_directory_path() / ("shape_store_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    LogCapture::TearDown();
  }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative) << text;
  }
  static std::string cube(float size) {
    return "(buoyancy_points: [], shapes: [" + part("Box((x: " + std::to_string(size) + ", y: 1, z: 1))") +
           "], mass: 1, buoyancy_mult: 1)";
  }
  fs::path dir_;
};

// Indices follow sorted paths across the whole tree: anchor.ron, extra/ladder.ron, note.txt,
// outlet.ron, pump.ron. note.txt is tried and its failure is logged under its stem, but it takes
// no index, so the four shapes get 0 to 3 and are found by file stem.
TEST_F(ShapeStoreTest, LoadsEveryFileWhereItIsFoundInSortedOrder) {
  write("pump.ron", cube(3));
  write("anchor.ron", cube(1));
  write("outlet.ron", cube(2));
  write("extra/ladder.ron", cube(4));  // only in a sub-folder
  write("note.txt", "not a shape");

  const auto store = game::physics::shape::load_shapes(dir_);
  ASSERT_EQ(store.entries().size(), 4u);
  const char* names[] = {"anchor", "ladder", "outlet", "pump"};  // "extra" sorts before "note.txt"
  for (std::size_t i = 0; i < 4; ++i) {
    const auto found = store.find(names[i]);
    ASSERT_TRUE(found) << names[i];
    EXPECT_EQ(found->first.value, i) << names[i];
  }
  const auto ladder = store.find("ladder");
  EXPECT_EQ(std::get<Box>(ladder->second->shapes.at(0).shape).half_extents.x, 4.0f) << "read from the sub-folder";
  EXPECT_FALSE(store.find("note"));

  const std::string log = joined(lines());
  EXPECT_THAT(log, HasSubstr("Loading " + (dir_ / "extra/ladder.ron").string()));
  EXPECT_THAT(log, HasSubstr("Failed to load note:Parser(expected record `ObjectShape`"));
}

TEST_F(ShapeStoreTest, AnEmptyFolderGivesAnEmptyStore) {
  const auto store = game::physics::shape::load_shapes(dir_);
  EXPECT_TRUE(store.entries().empty());
  EXPECT_FALSE(store.find("anchor"));
}

// A folder that cannot be read ends the process with this message, which EXPECT_DEATH checks in a
// child process.
TEST_F(ShapeStoreTest, AMissingFolderIsFatal) {
  EXPECT_DEATH(game::physics::shape::load_shapes(dir_ / "missing"), "Cannot read the data folder");
}

// The game's own shape files: each loads, and each Box part (halved, as the placed object's
// collider takes it) stays inside the cells its object occupies.
using ShapeData = base::test::LogCapture;

// Loads from the default data folder. Each Box part must have the identity rotor, so its bounds
// are its centre plus or minus the halved half extents, and these must lie within the occupied
// cells with 1e-6 of slack. For example, half_extents of 0.32 halve to 0.16 and exactly fill one
// cell.
TEST_F(ShapeData, TheGameShapesLoadAndFitTheirCells) {
  const auto store = game::physics::shape::load_shapes();
  const std::string log = joined(lines());
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Failed to load"))) << log;

  struct Cells {
    const char* name;
    Aabb3 occupied;  // in the object's frame, whose origin is the centre of its voxel
  };
  const Cells objects[] = {
      {"anchor", {Vec3(-0.16f), Vec3(0.16f)}},
      {"pump", {{-0.16f, -0.48f, -0.16f}, {0.16f, 0.48f, 0.16f}}},  // its cell and those above and below
      {"ladder", {Vec3(-0.16f), Vec3(0.16f)}},
      {"cabinet", {Vec3(-0.16f), Vec3(0.16f)}},
  };
  for (const auto& object : objects) {
    SCOPED_TRACE(object.name);
    const auto found = store.find(object.name);
    ASSERT_TRUE(found);
    int boxes = 0;
    for (const auto& part : found->second->shapes) {
      const auto* box = std::get_if<Box>(&part.shape);
      if (!box) continue;
      ++boxes;
      EXPECT_EQ(part.transform.second, base::types::Rotor3{});
      const Vec3 half = box->half_extents * 0.5f;
      const Vec3 lo = part.transform.first - half;
      const Vec3 hi = part.transform.first + half;
      for (int i = 0; i < 3; ++i) {
        EXPECT_GT(half[i], 0.0f);
        EXPECT_GE(lo[i], object.occupied.min[i] - 1e-6f);
        EXPECT_LE(hi[i], object.occupied.max[i] + 1e-6f);
      }
    }
    EXPECT_GT(boxes, 0);
  }
}

}  // namespace
