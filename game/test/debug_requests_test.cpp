// The worker's debug requests: the light camera and image, the PNG file and its failures, and
// the wall-clinging path.
#include "game/update_loop/debug_requests.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

#include "base/debug_draw.hpp"
#include "base/profiler.hpp"
#include "base/test/profiler_report.hpp"
#include "game/test/plant_gardens.hpp"
#include "game/update_loop/worker.hpp"

namespace {

using namespace game::update_loop;
using namespace plant_gardens;

std::size_t debug_line_count() {
  std::lock_guard lock(base::debug_draw::DEBUG_DRAW.mutex);
  return base::debug_draw::DEBUG_DRAW.draw.lines.size();
}

std::filesystem::path temp_folder(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("garden_debug_" + name + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// With a 90-degree field of view the checks expect each near corner to lie 0.05 from the origin in
// y and 0.1 in x, so the light camera's frustum is twice as wide as high.
TEST(DebugLight, TheCameraSeesTwiceAsWideAsHighFromTheNearPlane) {
  game::fps_camera::FpsCamera fps;
  fps.fov = 90.0f;
  fps.origin = Vec3(1.0f, 2.0f, 3.0f);
  const auto corners = detail::light_camera(fps).frustum_points();
  // Near corners (left-bottom, left-top, right-bottom, right-top) at 0.05 ahead of the origin.
  for (const int i : {1, 3, 5, 7}) {
    // Only the x and y offsets are checked; the distance along the view axis is left to the
    // frustum code.
    const Vec3 d = corners[static_cast<std::size_t>(i)] - fps.origin;
    EXPECT_NEAR(std::abs(d.y), 0.05f, 1e-5f) << i;
    EXPECT_NEAR(std::abs(d.x), 0.1f, 1e-5f) << i;
  }
  // Index 1 lying left of 5 and below 3 pins the corner order, not just the sizes of the offsets.
  EXPECT_LT(corners[1].x, corners[5].x);
  EXPECT_LT(corners[1].y, corners[3].y);
}

TEST(DebugLight, TheImageDarkensWhereALeafStandsBeforeTheCamera) {
  // A 16-cell all-air terrain with a single leaf sphere of radius 0.5 at (2, 2, 4), so only the
  // leaf can darken a ray.
  const base::Array3<base::terrain_cell::TerrainCell> cells({16, 16, 16}, base::terrain_cell::TerrainCell::Air);
  const std::vector<libvirid::leaf_hash2::LeafSphere> spheres{{Vec3(2.0f, 2.0f, 4.0f), 0.5f}};
  const auto world = libvirid::leaf_hash2::CollisionWorld::build(cells, spheres, base::types::IVec3(0),
                                                                 base::types::IVec3(16));
  // The origin sits straight below the leaf along z, so the ray through the near plane's centre
  // (2, 2, 2) meets the sphere at z = 4.
  const Vec3 o(2.0f, 2.0f, 1.0f);
  // A near plane 1 ahead along +z, 2 wide and 1 high.
  const std::array<Vec3, 4> near{Vec3(1.0f, 1.5f, 2.0f), Vec3(1.0f, 2.5f, 2.0f), Vec3(3.0f, 1.5f, 2.0f),
                                 Vec3(3.0f, 2.5f, 2.0f)};
  // The image is 16 wide and 8 high with one byte per pixel, row by row: 128 bytes, and 4 * 16 + 8
  // is row 4, column 8, next to the centre.
  const auto image = detail::light_image(world, o, near, 16, 8);
  ASSERT_EQ(image.size(), 128u);
  EXPECT_LT(image[4 * 16 + 8], 255);  // the centre looks through the leaf
  // A near-corner ray misses by far: from (2, 2, 1) through (1, 1.5, 2) it reaches (-1, 0.5) at z
  // = 4, well beyond the leaf's 0.5 radius.
  EXPECT_EQ(image[0], 255);           // the corner passes beside it

  // A leaf behind the camera darkens nothing.
  std::array<Vec3, 4> ahead = near;
  // With the origin at z = 4.8 and the near plane at z = 5.8, the leaf (z 3.5 to 4.5) lies wholly
  // behind the camera.
  for (Vec3& c : ahead) c.z = 5.8f;
  for (const std::uint8_t v : detail::light_image(world, Vec3(2.0f, 2.0f, 4.8f), ahead, 16, 8)) EXPECT_EQ(v, 255);
}

TEST(DebugLight, ThePngIsRgbOfTheGivenSizeAndAFailureIsReportedNotFatal) {
  const auto dir = temp_folder("png");
  // One grey byte per pixel goes in, yet the header read below says RGB, so the writer expands
  // each grey value to three channels.
  const std::vector<std::uint8_t> grey(6 * 4, 200);
  ASSERT_TRUE(detail::write_grey_png(dir / "light.png", grey, 6, 4).has_value());
  std::ifstream in(dir / "light.png", std::ios::binary);
  // In a PNG the signature's second byte is 'P' and the IHDR chunk holds big-endian width at bytes
  // 16 to 19 and height at 20 to 23, then bit depth and colour type.
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes[1], 'P');
  EXPECT_EQ(bytes[19], 6);   // width, big-endian
  EXPECT_EQ(bytes[23], 4);   // height
  EXPECT_EQ(bytes[24], 8);   // bits per channel
  EXPECT_EQ(bytes[25], 2);   // RGB
  // The "missing" subfolder is never created, so the write must fail as an error value whose
  // message names the file, without throwing or ending the test.
  const auto failed = detail::write_grey_png(dir / "missing" / "light.png", grey, 6, 4);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("light.png"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(DebugLight, TheWorkerWritesTheImageAndAnswersDoneEvenWhenItCannotWrite) {
  auto [cs, cr] = base::channel<Command>();
  auto [ds, dr] = base::channel<DrawData>();
  UpdateLoop worker = start_update_loop(garden(1, 0), std::move(ds), std::move(cr));
  // Start messages are drained until PickingData, so the next message read is the answer to the
  // debug request and not leftover startup output.
  while (true) {  // the start messages (read from the repository's data folder)
    auto r = dr.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value());
    if (std::holds_alternative<DrawData::PickingData>(r->value)) break;
  }
  const auto home = std::filesystem::current_path();
  const auto dir = temp_folder("worker");
  // The worker's light.png is looked for in the working directory, so the test moves it into the
  // scratch folder and moves back before removing that folder.
  std::filesystem::current_path(dir);
  game::fps_camera::FpsCamera camera;
  camera.fov = 70.0f;
  camera.origin = Vec3(2.0f, 3.0f, 2.0f);
  // The second pass puts a directory where light.png would go, so the write fails; the worker must
  // still answer Done and still draw its lines.
  for (const bool writable : {true, false}) {
    if (!writable) {
      std::filesystem::remove(dir / "light.png");
      std::filesystem::create_directory(dir / "light.png");  // a folder in the file's place
    }
    const std::size_t lines = debug_line_count();
    ASSERT_TRUE(cs.send(Command::DebugLight{world(8), camera}).has_value());
    auto r = dr.recv_timeout(std::chrono::seconds(120));
    ASSERT_TRUE(r.has_value());
    const auto* done = std::get_if<DrawData::Done>(&r->value);
    ASSERT_NE(done, nullptr);
    // A debug request reports no new day and carries no moisture.
    EXPECT_FALSE(done->new_day);
    EXPECT_FALSE(done->moisture.has_value());
    EXPECT_GE(debug_line_count(), lines + 25);  // the sun's path at least
    EXPECT_EQ(std::filesystem::is_regular_file(dir / "light.png"), writable);
  }
  std::filesystem::current_path(home);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(cs.send(Command::Quit{}).has_value());
}

TEST(DebugCling, APathThroughOpenAirDrawsAThousandSegments) {
  auto w = world(8);
  // With every cell air there is no wall to cling to; Water2 is rebuilt from the changed material
  // so water state matches the cells.
  for (auto& c : w.material.data()) c = base::terrain_cell::TerrainCell::Air;
  w.water2 = game::water2::Water2(w.material);
  const std::size_t before = debug_line_count();
  debug_cling(w, Vec3(1.28f, 1.28f, 1.28f));
  // The path runs to its full length, each segment one debug line.
  EXPECT_EQ(debug_line_count(), before + 1000);
}

TEST(DebugCling, AStartInsideSolidStopsAfterOneSegmentWithAPoint) {
  auto w = world(8);
  for (auto& c : w.material.data()) c = base::terrain_cell::TerrainCell::Concrete;
  w.water2 = game::water2::Water2(w.material);
  const std::size_t before = debug_line_count();
  debug_cling(w, Vec3(1.28f + 0.16f, 1.28f + 0.16f, 1.28f + 0.16f));
  // A start inside concrete ends the path at once; the stop point is drawn as a box of twelve
  // edges.
  EXPECT_EQ(debug_line_count(), before + 1 + 12);  // the segment and the point's twelve edges
  const std::size_t after = debug_line_count();
  // A NaN start is refused before anything is drawn, so the count is unchanged.
  debug_cling(w, Vec3(std::nanf(""), 0.0f, 0.0f));  // refused, logged
  EXPECT_EQ(debug_line_count(), after);
}

// Every request that needs a garden terrain builds it through the garden, so each construction is
// timed under the garden's scope with the terrain's own nested in it.
TEST(GardenTerrain, EveryRequestBuildsItInsideTheGardensScope) {
  const auto dir = temp_folder("scopes");
  const struct {
    const char* request;
    void (*run)(const std::filesystem::path& dir);
  } cases[] = {
      {"step",
       [](const std::filesystem::path&) {
         auto w = world(8);
         auto moisture = w.moisture;
         (void)detail::step_terrain(w, std::move(moisture));
       }},
      {"cling",
       [](const std::filesystem::path&) {
         auto w = world(8);
         debug_cling(w, Vec3(1.28f, 1.28f, 1.28f));
       }},
      {"light",
       [](const std::filesystem::path& folder) {
         auto w = world(8);
         game::fps_camera::FpsCamera camera;
         camera.origin = Vec3(1.0f, 1.5f, 1.0f);
         (void)debug_light(garden(1, 0), w, camera, folder / "light.png");
       }},
  };
  // Each case runs its request alone with the profiler on, then every Terrain::new scope must sit
  // directly inside Garden::create_terrain on its thread, and each must occur exactly once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Clearing before enabling keeps scopes from earlier work out of this case's counts.
    base::profiler::clear();
    base::profiler::set_enabled(true);
    c.run(dir);
    base::profiler::set_enabled(false);
    int gardens = 0, terrains = 0;
    // Scopes are grouped per thread; enclosing looks only within the same thread's list.
    for (const auto& [thread, scopes] : base::test::parse_report(base::profiler::report())) {
      for (std::size_t i = 0; i < scopes.size(); ++i) {
        if (scopes[i].name == "libvirid::garden::Garden::create_terrain") ++gardens;
        if (scopes[i].name != "libvirid::terrain::Terrain::new") continue;
        ++terrains;
        EXPECT_EQ(base::test::enclosing(scopes, i), "libvirid::garden::Garden::create_terrain") << thread;
      }
    }
    // Clearing again keeps this case's scopes out of the next case and out of later tests.
    base::profiler::clear();
    EXPECT_EQ(gardens, 1);
    EXPECT_EQ(terrains, 1);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
