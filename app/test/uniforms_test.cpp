/*
 * Tests PassUniforms::create and shadow_camera. create fills a per-pass uniform block from a view,
 * a camera, a viewport size, voxel volume dimensions, three scalars, a vec3 and a grid placement.
 * shadow_camera fits an orthographic light camera around a camera's frustum. The tests check the
 * derived matrices against values built by hand or with glm. They also read raw floats at byte
 * offsets, so the block's memory layout is pinned as well as its field values.
 */
#include "app/render/uniforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

namespace {

using app::render::uniforms::GridPlacement;
using app::render::uniforms::PassUniforms;
using app::render::uniforms::shadow_camera;
using base::camera::Camera;

// Walks column-major, column c then row c's entries; a tolerance of 0 demands exact equality,
// which the copied and identity matrices must meet.
void expect_near(const glm::mat4& actual, const glm::mat4& expected, float tolerance, const char* what) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << what << " column " << c << " row " << r;
}

// The float stored at a byte offset of the block, read as the uniform buffer will see it.
float at(const PassUniforms& u, std::size_t offset) {
  float value;
  // memcpy reads the float out of the raw bytes without breaking C++ aliasing rules.
  std::memcpy(&value, reinterpret_cast<const std::byte*>(&u) + offset, sizeof value);
  return value;
}

PassUniforms make(const glm::mat4& view, const glm::mat4& projection, const GridPlacement& grid = {},
                  std::array<std::uint32_t, 3> volume = {1, 1, 1}) {
  const Camera camera{.projection = projection, .finite_projection = projection, .view = view};
  // Every test shares these fixed inputs: 1280×720, then 17, 3.5 and -2, and the vec3 (1, 2, 3).
  // Only the camera, grid and volume vary, and the camera uses one matrix as both projection and
  // finite_projection.
  return PassUniforms::create(view, camera, 1280.0f, 720.0f, volume, 17.0f, 3.5f, -2.0f, {1.0f, 2.0f, 3.0f}, grid);
}

TEST(PassUniforms, CameraMatricesAndScalarsSitAtTheirOffsets) {
  const glm::mat4 view = glm::lookAtRH(glm::vec3(4, 5, 6), glm::vec3(0, 1, -2), glm::vec3(0, 1, 0));
  const glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(70.0f), 16.0f / 9.0f, 0.05f, 1000.0f);
  const PassUniforms u = make(view, projection);

  // The expected product is projection × view. The inverses get looser tolerances because
  // inverting with near 0.05 and far 1000 amplifies rounding.
  const glm::mat4 vp = projection * view;
  expect_near(u.view, view, 0.0f, "view");
  expect_near(u.projection, projection, 0.0f, "projection");
  expect_near(u.view_projection, vp, 1e-6f, "view_projection");
  expect_near(u.inverse_view, glm::inverse(view), 1e-5f, "inverse_view");
  expect_near(u.inverse_view_projection, glm::inverse(vp), 1e-3f, "inverse_view_projection");

  // Each far corner projects back onto its normalised device corner at depth 1.
  const std::array<glm::vec2, 4> ndc{{{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};
  // The corners are world points with w = 1; projecting them back must hit the four NDC corners on
  // the far plane at depth 1.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(u.screen_corners[i].w, 1.0f);
    const glm::vec4 clip = vp * u.screen_corners[i];
    EXPECT_NEAR(clip.x / clip.w, ndc[i].x, 1e-3f) << i;
    EXPECT_NEAR(clip.y / clip.w, ndc[i].y, 1e-3f) << i;
    EXPECT_NEAR(clip.z / clip.w, 1.0f, 1e-3f) << i;
  }

  // View starts at byte 0 and projection at 64. Index 5 of a column-major mat4 is column 1, row 1.
  EXPECT_EQ(at(u, 0), view[0][0]);
  EXPECT_EQ(at(u, 64 + 4 * 5), projection[1][1]);
  // Bytes 320 to 331 hold the vec3 (1, 2, 3), and 332 holds the 17 packed into the fourth float of
  // the same 16-byte slot.
  EXPECT_EQ(at(u, 320), 1.0f);
  EXPECT_EQ(at(u, 328), 3.0f);
  EXPECT_EQ(at(u, 332), 17.0f);
  // Width and height sit at 784 and 788. -2 and 3.5 follow at 792 and 796, the reverse of their
  // order among create's arguments.
  EXPECT_EQ(at(u, 784), 1280.0f);
  EXPECT_EQ(at(u, 788), 720.0f);
  EXPECT_EQ(at(u, 792), -2.0f);
  EXPECT_EQ(at(u, 796), 3.5f);
  // The four corners start at 720, 16 bytes each; 720 + 48 + 12 is the fourth corner's w.
  EXPECT_EQ(at(u, 720 + 16 * 3 + 12), 1.0f);  // the last corner's w
}

TEST(PassUniforms, IdentityCameraGivesIdentityProductsAndUnitCorners) {
  // With identity matrices every product and inverse is identity, so the corners come out exactly
  // as (±1, ±1, 1, 1).
  const PassUniforms u = make(glm::mat4(1.0f), glm::mat4(1.0f));
  expect_near(u.view_projection, glm::mat4(1.0f), 0.0f, "view_projection");
  expect_near(u.inverse_view, glm::mat4(1.0f), 0.0f, "inverse_view");
  expect_near(u.inverse_view_projection, glm::mat4(1.0f), 0.0f, "inverse_view_projection");
  EXPECT_EQ(u.screen_corners[0], glm::vec4(-1, -1, 1, 1));
  EXPECT_EQ(u.screen_corners[1], glm::vec4(1, -1, 1, 1));
  EXPECT_EQ(u.screen_corners[2], glm::vec4(-1, 1, 1, 1));
  EXPECT_EQ(u.screen_corners[3], glm::vec4(1, 1, 1, 1));
}

TEST(PassUniforms, VoxelGridTransforms) {
  const GridPlacement grid{.offset = {11, 22, 33}, .size = {44, 55, 66}, .layer = 77};
  const PassUniforms u = make(glm::mat4(1.0f), glm::mat4(1.0f), grid, {3, 4, 5});

  // The diagonal is 6.25 voxels per world unit, and the translation is the negated grid offset:
  // voxel = 6.25·p − offset. Column 3 is overwritten so that [3][3] stays 1.
  glm::mat4 world_to_voxel(6.25f);
  world_to_voxel[3] = glm::vec4(-11, -22, -33, 1);
  expect_near(u.world_to_voxel, world_to_voxel, 0.0f, "world_to_voxel");

  // The inverse of the above: scale 0.16 = 1/6.25, translation 0.16 × offset = (1.76, 3.52, 5.28).
  glm::mat4 voxel_to_world(0.16f);
  voxel_to_world[3] = glm::vec4(1.76f, 3.52f, 5.28f, 1);
  expect_near(u.voxel_to_world, voxel_to_world, 1e-5f, "voxel_to_world");

  // e = 0.16 * (s + 1) = (7.2, 8.96, 10.72); b = 0.16 * o.
  const glm::vec3 e(7.2f, 8.96f, 10.72f), b(1.76f, 3.52f, 5.28f);
  glm::mat4 world_to_volume(1.0f);
  for (int a = 0; a < 3; ++a) {
    world_to_volume[a][a] = 1.0f / e[a];
    world_to_volume[3][a] = -b[a] / e[a];
  }
  // Expected: volume = (p − b) / e per axis, e.g. x = (p.x − 1.76) / 7.2. The box b..b+e therefore
  // maps onto 0..1.
  expect_near(u.world_to_volume, world_to_volume, 1e-5f, "world_to_volume");
  expect_near(u.volume_to_world, glm::inverse(world_to_volume), 1e-4f, "volume_to_world");
  // The map's box goes onto 0..1.
  const glm::vec4 far_corner = u.world_to_volume * glm::vec4(b + e, 1.0f);
  EXPECT_NEAR(far_corner.x, 1.0f, 1e-5f);
  EXPECT_NEAR(far_corner.z, 1.0f, 1e-5f);

  // The x and y scales are 2 over the world size of 66 and 55 voxels (0.16 × 66 = 10.56, 0.16 × 55
  // = 8.8), with y negated; z keeps 6.25 per world unit.
  glm::mat4 voxelize(0.0f);
  voxelize[0][0] = 2.0f / 10.56f;
  voxelize[1][1] = -2.0f / 8.8f;
  voxelize[2][2] = 6.25f;
  voxelize[3] = glm::vec4(-2.0f, 1.8f, -88.0f, 1.0f);
  expect_near(u.voxelize_projection, voxelize, 1e-5f, "voxelize_projection");

  // Each axis is 3.125 divided by the volume dimension {3, 4, 5}: 3.125/3, 0.78125, 0.625.
  glm::mat4 scale(1.0f);
  scale[0][0] = 3.125f / 3.0f;
  scale[1][1] = 0.78125f;
  scale[2][2] = 0.625f;
  expect_near(u.voxel_volume_scale, scale, 1e-6f, "voxel_volume_scale");
}

TEST(PassUniforms, EmptyVoxelVolumeGivesInfiniteScale) {
  // A zero dimension makes that division 3.125/0 = +inf rather than an error, while [3][3] stays
  // 1.
  const PassUniforms u = make(glm::mat4(1.0f), glm::mat4(1.0f), {}, {0, 0, 0});
  EXPECT_TRUE(std::isinf(u.voxel_volume_scale[0][0]));
  EXPECT_EQ(u.voxel_volume_scale[3][3], 1.0f);
}

// A camera whose frustum corners are the box (-1,-1,-1)..(1,1,1): depth 0..1 maps to z -1..1.
Camera unit_box_camera() {
  glm::mat4 projection(1.0f);
  // depth = 0.5·z + 0.5, so z = -1 gives 0 and z = 1 gives 1; x and y pass through unchanged.
  projection[2][2] = 0.5f;
  projection[3][2] = 0.5f;
  return Camera{.projection = projection, .finite_projection = projection, .view = glm::mat4(1.0f)};
}

TEST(ShadowCamera, UnitBoxLitAlongZ) {
  const Camera light = shadow_camera(unit_box_camera(), {0.0f, 0.0f, 1.0f});
  expect_near(light.view, glm::mat4(1.0f), 1e-6f, "view");
  glm::mat4 ortho(1.0f);
  // With the bounds −1..1 on x and y the scale stays 1. Near −1 and far 55 give depth = (z + 1) /
  // 56, so the far end of the box lands at 0.
  ortho[2][2] = 1.0f / 56.0f;
  ortho[3][2] = 1.0f / 56.0f;
  expect_near(light.projection, ortho, 1e-6f, "projection");
  expect_near(light.finite_projection, ortho, 0.0f, "culling projection");
}

TEST(ShadowCamera, FourCascadesEncloseTheirSlices) {
  const glm::vec3 light_direction = glm::normalize(glm::vec3(0.3f, 0.8f, -0.4f));
  const glm::mat4 view = glm::lookAtRH(glm::vec3(10, 4, 20), glm::vec3(14, 3, 5), glm::vec3(0, 1, 0));
  const std::array<std::pair<float, float>, 4> slices{{{0.05f, 8.0f}, {8.0f, 25.0f}, {25.0f, 70.0f}, {70.0f, 200.0f}}};
  for (const auto& [near, far] : slices) {
    SCOPED_TRACE(near);
    const glm::mat4 p = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.5f, near, far);
    const Camera cascade{.projection = p, .finite_projection = p, .view = view};
    const Camera light = shadow_camera(cascade, light_direction);

    // The expected light camera is rebuilt by hand: centre of the eight corners, lookAt from there
    // along −light_direction with +y up, then the light-view bounds of the corners.
    const auto corners = cascade.frustum_points();
    glm::vec3 centre(0.0f);
    for (const glm::vec3& c : corners) centre += c;
    centre *= 0.125f;
    const glm::mat4 light_view = glm::lookAtRH(centre, centre - light_direction, glm::vec3(0, 1, 0));
    expect_near(light.view, light_view, 1e-5f, "view");

    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (const glm::vec3& c : corners) {
      const glm::vec3 q(light_view * glm::vec4(c, 1.0f));
      lo = glm::min(lo, q);
      hi = glm::max(hi, q);
    }
    // Depth runs from the farthest corner (0) to 55 units towards the light (1).
    expect_near(light.projection, glm::orthoLH_ZO(lo.x, hi.x, lo.y, hi.y, lo.z, 55.0f), 1e-5f, "projection");

    // Every corner must fit inside x, y ∈ [-1, 1] at depth ≥ 0. The smallest depth must be about
    // 0, so the fit is tight rather than merely enclosing.
    float min_depth = 1.0f;
    for (const glm::vec3& c : corners) {
      const glm::vec4 q = light.projection * light.view * glm::vec4(c, 1.0f);
      EXPECT_LE(std::abs(q.x), 1.0f + 1e-4f);
      EXPECT_LE(std::abs(q.y), 1.0f + 1e-4f);
      EXPECT_GE(q.z, -1e-5f);
      min_depth = std::min(min_depth, q.z);
    }
    EXPECT_NEAR(min_depth, 0.0f, 1e-5f);
    // A caster 55 units from the centre towards the light still lands in the map.
    const glm::vec4 caster = light.projection * light.view * glm::vec4(centre + 54.9f * light_direction, 1.0f);
    EXPECT_LE(caster.z, 1.0f);
  }
}

TEST(ShadowCamera, FollowsSmallMovesAndSurvivesAVerticalLight) {
  const glm::mat4 p = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.05f, 10.0f);
  const Camera a{.projection = p, .finite_projection = p, .view = glm::mat4(1.0f)};
  Camera b = a;
  b.view = glm::translate(glm::mat4(1.0f), glm::vec3(0.0001f, 0.0f, 0.0f));
  const glm::vec3 light = glm::normalize(glm::vec3(1, 2, 3));
  // A shift of 0.0001 must change the projection, so the fit follows the camera without coarse
  // snapping.
  EXPECT_NE(shadow_camera(a, light).projection, shadow_camera(b, light).projection);

  // These directions are parallel to the +y up vector a lookAt would use; the result must still be
  // finite and look along −d.
  for (const glm::vec3 d : {glm::vec3(0, 1, 0), glm::vec3(0, -1, 0)}) {
    const Camera light_camera = shadow_camera(a, d);
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(std::isfinite(light_camera.view[c][r]));
        EXPECT_TRUE(std::isfinite(light_camera.projection[c][r]));
      }
    // The view still looks along -d.
    const glm::vec4 forward = light_camera.view * glm::vec4(-d, 0.0f);
    EXPECT_NEAR(forward.z, -1.0f, 1e-6f);
  }
}

}  // namespace
