// app/render/frame.hpp
// The scene passes of one displayed frame (Renderer's frame drawing): the scene settings, one
// voxelised slice of the world, the four shadow cascades and the camera view (depth pre-pass,
// moss, water depth, fog, opaque colour, water colour, transparent colour with particles). It
// writes the renderer's window-size targets, shadow map and uniform buffers; the finished
// scene colour is `color_texture`. Called by the render-thread record once per redraw while a
// game state is held. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "app/render/indirect.hpp"
#include "app/render/indirect_draw.hpp"
#include "app/render/uniforms.hpp"
#include "base/camera.hpp"
#include "game/fps_camera.hpp"

namespace app::render {
struct Renderer;
namespace particles {
class ParticleRenderer;
}
namespace water_particles {
class ParticleRenderer;
}
namespace global_illumination {
class GlobalIllumination;
}
namespace fog {
struct Fog;
}
}  // namespace app::render

namespace app::render::frame {

// A list of groups filled again each frame: each group is written over an element kept from the
// last frame, so that its strings and vectors reuse their storage; the list ends with the last
// group filled.
class ListFiller {
 public:
  explicit ListFiller(std::vector<ResolvedGroup>& list) : list_(list) {}
  ListFiller(const ListFiller&) = delete;
  ListFiller& operator=(const ListFiller&) = delete;
  ~ListFiller() { list_.resize(used_); }
  // The next element to fill: one kept from the last frame, holding its old contents, or a new one.
  ResolvedGroup& next() {
    if (used_ == list_.size()) list_.emplace_back();
    return list_[used_++];
  }
  void add(const ResolvedGroup& group) { next() = group; }

 private:
  std::vector<ResolvedGroup>& list_;
  std::size_t used_ = 0;
};

// The camera view's four draw lists, each in input order.
struct SplitGroups {
  std::vector<ResolvedGroup> water;          // pipeline named "water", whatever its flags
  std::vector<ResolvedGroup> opaque;         // neither separate_pass nor transparent
  std::vector<ResolvedGroup> transparent;    // transparent, not separate_pass
  std::vector<ResolvedGroup> separate_pass;  // the moss material
};
// Copies the groups into the four lists (cleared first; their elements' storage is reused). Every
// pipeline but "water" must be registered.
void split_groups(const pipeline::PipelineMap& pipelines, std::span<const ResolvedGroup> groups, SplitGroups& out);

// Copies of the groups that go into the shadow maps (casts_shadow without separate_pass) and
// into the voxelize pass (voxelize), in input order.
void shadow_groups(const pipeline::PipelineMap& pipelines, std::span<const ResolvedGroup> groups,
                   std::vector<ResolvedGroup>& out);
void voxelize_groups(const pipeline::PipelineMap& pipelines, std::span<const ResolvedGroup> groups,
                     std::vector<ResolvedGroup>& out);

// The near and far plane of each shadow cascade, in world units along the view.
inline constexpr std::array<std::array<float, 2>, 4> kCascades = {{{0.05f, 5.0f}, {5.0f, 12.0f}, {12.0f, 30.0f},
                                                                   {30.0f, 80.0f}}};

// The standard perspective with depth 0 at `near` and 1 at `far`.
glm::mat4 perspective(float fov_degrees, float aspect, float near, float far);
// The camera view's projection: infinite far plane, reversed depth (1 at the near plane 0.05).
glm::mat4 reversed_infinite_perspective(float fov_degrees, float aspect);
// The camera of cascade `i` with view matrix `view`.
base::camera::Camera cascade_camera(std::size_t i, float fov_degrees, float aspect, const glm::mat4& view);
// The camera of the view: the reversed infinite projection, culled with a far plane at 1000.
base::camera::Camera view_camera(float fov_degrees, float aspect, const glm::mat4& view);

// The 288-byte "Shadow Buffer" block.
struct ShadowUniforms {
  std::array<glm::mat4, 4> cascade_matrices;  // each light camera's projection * view
  glm::vec4 params{0.01f, 0.01f, 0.0f, 0.0f};
  glm::vec4 cascade_ends{5.0f, 12.0f, 30.0f, 80.0f};
};
static_assert(sizeof(ShadowUniforms) == 288);

// The effect stages a frame draws with. A stage that is absent is passed over: the frame still
// draws the scene (without fog, without a voxel slice).
struct Stages {
  const particles::ParticleRenderer* particles = nullptr;
  const water_particles::ParticleRenderer* water_particles = nullptr;
  // Voxelises one slice of the world per frame into its slice target and copies it into its
  // colour volume, at the next layer.
  global_illumination::GlobalIllumination* gi = nullptr;
  // Its filter passes are recorded into the camera view's encoder, after the water depth.
  const fog::Fog* fog = nullptr;
  uniforms::GridPlacement grid;  // the global-illumination map's offset and size
};

// The lists and GPU buffers a frame prepares, kept between frames so that their storage is
// reused. Each preparation writes its buffers through the queue after the submission of every
// pass that drew their previous contents.
struct Scratch {
  SplitGroups lists;
  std::vector<ResolvedGroup> shadow;
  std::vector<ResolvedGroup> voxelize;
  PreparedIndirectBuffer voxelize_prepared;
  PreparedIndirectBuffer shadow_prepared;
  std::array<PreparedIndirectBuffer, 4> view_prepared;  // opaque, separate pass, water, transparent
};

// Records and submits the frame's scene passes, in this order: when a global-illumination
// stage is given, the voxelize pass and the slice copy in one submission ("Voxelize encoder");
// the four cascades ("Shadow map Encoder" each); and the camera view ("Render Encoder"). The
// camera buffer ends holding the view's uniforms. The voxelize pass reads uniforms written for
// this frame's layer.
void render_frame(Renderer& renderer, const game::fps_camera::FpsCamera& camera, Stages& stages,
                  std::span<const ResolvedGroup> groups, float water_level, float frame_value, Scratch& scratch);

}  // namespace app::render::frame
