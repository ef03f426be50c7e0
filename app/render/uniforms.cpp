/*
 * Turns a camera, a view matrix and the voxel map's placement into the scene passes' uniform
 * block, and fits an orthographic light camera around one shadow cascade. create() converts voxel
 * offsets and sizes to world units through voxels_to_units, builds the voxel, volume and
 * voxelisation transforms from them, and pairs several with their inverses. Neither function keeps
 * state.
 */
#include "app/render/uniforms.hpp"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

namespace app::render::uniforms {
namespace {

// The reciprocal of the 0.16 world units per voxel in voxels_to_units, so world_to_voxel scales
// world units back into voxels.
constexpr float kVoxelsPerUnit = 6.25f;

// k voxels in world units. Written as k * 0.32 * 0.5 so that every product rounds the same way.
float voxels_to_units(float k) { return k * 0.32f * 0.5f; }

glm::mat4 diagonal(const glm::vec3& d, const glm::vec3& translation) {
  glm::mat4 m(1.0f);
  m[0][0] = d.x;
  m[1][1] = d.y;
  m[2][2] = d.z;
  m[3] = glm::vec4(translation, 1.0f);
  return m;
}

}  // namespace

PassUniforms PassUniforms::create(const glm::mat4& view, const base::camera::Camera& camera, float width, float height,
                                  const std::array<std::uint32_t, 3>& volume_size, float frame_counter, float frame,
                                  float water_level, const glm::vec3& eye_position, const GridPlacement& grid) {
  const glm::vec3 o(grid.offset);
  const glm::vec3 s(grid.size);
  // The slice's layer index in the map, added as 32-bit integers (wrapping) before conversion.
  const auto layer_index =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(grid.offset.x) + grid.layer);

  const glm::mat4 view_projection = camera.projection * view;
  const glm::mat4 inverse_view_projection = glm::inverse(view_projection);

  // b is the map's world-space origin and e its world extent, one voxel larger than the size on
  // each axis: a size of 100 voxels gives e = 101 * 0.16 = 16.16.
  const glm::vec3 b(voxels_to_units(o.x), voxels_to_units(o.y), voxels_to_units(o.z));
  const glm::vec3 e(voxels_to_units(s.x + 1.0f), voxels_to_units(s.y + 1.0f), voxels_to_units(s.z + 1.0f));
  const glm::mat4 world_to_voxel = diagonal(glm::vec3(kVoxelsPerUnit), -o);
  // Computes (p - b) / e, so the map's origin goes to 0 and b + e goes to 1 on each axis.
  const glm::mat4 world_to_volume = diagonal(1.0f / e, -b / e);

  glm::mat4 voxelize(0.0f);
  // Clip x comes from world z, and clip y, negated, from world y. With the translation below, the
  // voxel range o.z .. o.z + s.z lands on -1 .. 1. For example, with o.z = 0 and s.z = 100, z = 0
  // gives -1 and z = 16 gives 1.
  voxelize[0][0] = 2.0f / voxels_to_units(s.z);
  voxelize[1][1] = -2.0f / voxels_to_units(s.y);
  voxelize[2][2] = kVoxelsPerUnit;
  // Depth is 6.25 * x - layer_index, the x voxel coordinate counted from the chosen slice, so
  // points inside that one-voxel slice fall in 0 .. 1.
  voxelize[3] = glm::vec4(-(2.0f * o.z + s.z) / s.z, (2.0f * o.y + s.y) / s.y, -static_cast<float>(layer_index), 1.0f);

  const glm::vec3 n(static_cast<float>(volume_size[0]), static_cast<float>(volume_size[1]),
                    static_cast<float>(volume_size[2]));

  std::array<glm::vec4, 4> corners;
  // Far-plane corners at NDC depth 1 are unprojected through the inverse view-projection and
  // divided by w to get world points.
  const std::array<glm::vec2, 4> ndc{{{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const glm::vec4 p = inverse_view_projection * glm::vec4(ndc[i], 1.0f, 1.0f);
    corners[i] = p / p.w;
  }

  return PassUniforms{
      .view = view,
      .projection = camera.projection,
      .view_projection = view_projection,
      .inverse_view = glm::inverse(view),
      .inverse_view_projection = inverse_view_projection,
      .eye_position = eye_position,
      .frame_counter = frame_counter,
      .world_to_voxel = world_to_voxel,
      .voxel_to_world = glm::inverse(world_to_voxel),
      .world_to_volume = world_to_volume,
      .voxelize_projection = voxelize,
      .volume_to_world = glm::inverse(world_to_volume),
      .voxel_volume_scale = diagonal(3.125f / n, glm::vec3(0.0f)),
      .screen_corners = corners,
      .width = width,
      .height = height,
      .water_level = water_level,
      .frame = frame,
  };
}

base::camera::Camera shadow_camera(const base::camera::Camera& cascade, const glm::vec3& light_direction) {
  const std::array<glm::vec3, 8> corners = cascade.frustum_points();
  glm::vec3 centre(0.0f);
  for (const glm::vec3& c : corners) centre += c;
  centre *= 0.125f;

  // The look-at needs an up vector that is not parallel to the viewing direction.
  const glm::vec3 forward = glm::normalize(-light_direction);
  // When the light runs along world y, its cross product with y is near zero, so +z is used as the
  // up vector instead.
  const bool vertical = glm::length(glm::cross(forward, glm::vec3(0.0f, 1.0f, 0.0f))) < 1e-6f;
  const glm::vec3 up = vertical ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
  const glm::mat4 light_view = glm::lookAtRH(centre, centre - light_direction, up);

  constexpr float inf = std::numeric_limits<float>::infinity();
  glm::vec3 lo(inf), hi(-inf);
  for (const glm::vec3& c : corners) {
    const glm::vec4 p = light_view * glm::vec4(c, 1.0f);
    // Comparisons with a NaN are false, so a coordinate that is not a number is ignored.
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  // Light-view depth runs from the farthest corner lo.z to kShadowCasterReach on the light's side
  // of the centre, mapped onto 0 .. 1. For example, lo.z = -40 gives depth 95, so z = -40 maps to
  // 0, z = 0 to about 0.42, and z = 55 to 1.
  const float depth = kShadowCasterReach - lo.z;
  glm::mat4 ortho(0.0f);
  ortho[0][0] = 2.0f / (hi.x - lo.x);
  ortho[1][1] = 2.0f / (hi.y - lo.y);
  ortho[2][2] = 1.0f / depth;
  ortho[3] = glm::vec4(-(hi.x + lo.x) / (hi.x - lo.x), -(hi.y + lo.y) / (hi.y - lo.y), -lo.z / depth, 1.0f);

  return base::camera::Camera{.projection = ortho, .finite_projection = ortho, .view = light_view};
}

}  // namespace app::render::uniforms
