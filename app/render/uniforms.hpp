// app/render/uniforms.hpp
// The uniform block that every scene pass reads as its camera ("Camera Buffer"), and the fit
// of a shadow cascade's orthographic light camera. Pure functions, main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "base/camera.hpp"

namespace app::render::uniforms {

// The part of the global-illumination state the pass uniforms read: the voxel map's offset and
// size in voxels and the slice voxelised this frame.
struct GridPlacement {
  glm::ivec3 offset{0};
  glm::ivec3 size{0};
  std::uint32_t layer = 0;
};

// 800 bytes, the byte layout of the uniform buffer. Matrices are column-major.
struct PassUniforms {
  glm::mat4 view;
  glm::mat4 projection;
  glm::mat4 view_projection;          // projection * view
  glm::mat4 inverse_view;
  glm::mat4 inverse_view_projection;
  glm::vec3 eye_position;
  float frame_counter;
  glm::mat4 world_to_voxel;           // voxel coordinate = 6.25 * p - offset
  glm::mat4 voxel_to_world;
  glm::mat4 world_to_volume;          // the map's box onto 0..1
  glm::mat4 voxelize_projection;      // one voxel layer of the map, orthographic, depth 0..1
  glm::mat4 volume_to_world;
  glm::mat4 voxel_volume_scale;
  std::array<glm::vec4, 4> screen_corners;  // world points of the far corners (-1,-1), (1,-1), (-1,1), (1,1)
  float width;
  float height;
  float water_level;
  float frame;

  // Builds the block of one pass. `volume_size` is the renderer's voxel volume size; a zero
  // component (no volume yet) makes `voxel_volume_scale` infinite, and singular matrices give
  // non-finite inverses: nothing here is checked.
  static PassUniforms create(const glm::mat4& view, const base::camera::Camera& camera, float width, float height,
                             const std::array<std::uint32_t, 3>& volume_size, float frame_counter, float frame,
                             float water_level, const glm::vec3& eye_position, const GridPlacement& grid);
};

static_assert(sizeof(PassUniforms) == 800);
static_assert(offsetof(PassUniforms, projection) == 64);
static_assert(offsetof(PassUniforms, view_projection) == 128);
static_assert(offsetof(PassUniforms, inverse_view) == 192);
static_assert(offsetof(PassUniforms, inverse_view_projection) == 256);
static_assert(offsetof(PassUniforms, eye_position) == 320);
static_assert(offsetof(PassUniforms, frame_counter) == 332);
static_assert(offsetof(PassUniforms, world_to_voxel) == 336);
static_assert(offsetof(PassUniforms, voxel_to_world) == 400);
static_assert(offsetof(PassUniforms, world_to_volume) == 464);
static_assert(offsetof(PassUniforms, voxelize_projection) == 528);
static_assert(offsetof(PassUniforms, volume_to_world) == 592);
static_assert(offsetof(PassUniforms, voxel_volume_scale) == 656);
static_assert(offsetof(PassUniforms, screen_corners) == 720);
static_assert(offsetof(PassUniforms, width) == 784);
static_assert(offsetof(PassUniforms, height) == 788);
static_assert(offsetof(PassUniforms, water_level) == 792);
static_assert(offsetof(PassUniforms, frame) == 796);

// How far beyond a cascade's centre, towards the light, casters still land in its map.
inline constexpr float kShadowCasterReach = 55.0f;

// The orthographic light camera of one shadow cascade: a look-at from the centre of the
// cascade camera's eight frustum corners along -light_direction (which points from the scene
// towards the light), bounded by the corners in x and y and from the farthest corner to
// kShadowCasterReach towards the light in depth. Both projections are the same matrix. The
// bounds are not snapped to texels. A light straight up or down uses +z as the up vector.
base::camera::Camera shadow_camera(const base::camera::Camera& cascade, const glm::vec3& light_direction);

}  // namespace app::render::uniforms
