/*
 * Records and submits the scene passes of one frame. render_frame uploads the scene settings and
 * builds the shadow and voxelize lists from the pipeline flags. It then voxelises one
 * global-illumination slice, draws the four shadow cascades, and draws the camera view from four
 * split lists. Every step writes its own uniforms into the shared camera buffer just before it
 * records. Each write therefore reaches only the submission that follows it, which is why each
 * cascade has its own encoder. Scratch carries the lists and the prepared indirect buffers between
 * frames, so their storage is reused.
 */
#include "app/render/frame.hpp"

#include <cmath>
#include <numbers>

#include "app/render/fog.hpp"
#include "app/render/global_illumination.hpp"
#include "app/render/gpu_pass.hpp"
#include "app/render/gpu_texture.hpp"
#include "app/render/particles.hpp"
#include "app/render/renderer.hpp"
#include "app/render/water_particles.hpp"
#include "base/fatal.hpp"
#include "base/profiler.hpp"

namespace app::render::frame {
namespace {

// The pipeline name split_groups sends to the water list by comparing names, before any lookup of
// its settings.
constexpr std::string_view kWater = "water";
// The view's near plane, used both in its culling projection and as the clip z of the reversed
// infinite projection.
constexpr float kNear = 0.05f;
// The far plane of the view's culling projection only; the projection it draws with has no far
// plane.
constexpr float kCullingFar = 1000.0f;
// Passed as the target width and height in each cascade's pass uniforms, where the view passes the
// window size.
constexpr float kShadowSide = 2048.0f;
// Cascade i passes i times this to prepare_indirect_buffer, which gives 0, 30, 60 and 90; the
// camera view passes 0.
constexpr float kCascadeDistanceStep = 30.0f;

// Any group whose pipeline is not in the map ends the program here, so the list builders that call
// this need every looked-up pipeline registered.
const pipeline::Pipeline& registered(const pipeline::PipelineMap& pipelines, std::string_view name) {
  const pipeline::Pipeline* p = pipelines.find(name);
  if (p == nullptr) base::fatal("pipeline " + std::string(name) + " not found");
  return *p;
}

// Writes the whole value at offset 0 through the queue, replacing what the previous writer of that
// buffer left there.
template <typename Bytes>
void write(const Renderer& r, const gpu::Buffer& buffer, const Bytes& value) {
  gpu::write_buffer(r.gpu.queue, buffer, 0, std::as_bytes(std::span(&value, 1)));
}

// Width over height of the window, for example 1920 by 1080 gives about 1.78.
float aspect_of(const Renderer& r) {
  return static_cast<float>(r.size.width) / static_cast<float>(r.size.height);
}

// Only the draw call is skipped for an empty list; the caller still begins and ends the pass, so
// its clears happen anyway.
void draw_list(const Renderer& r, const gpu::RenderPass& pass, std::span<const ResolvedGroup> list,
               const PreparedIndirectBuffer& prepared, bool depth_only) {
  if (!list.empty()) r.draw_prepared_indirect(pass, list, prepared, depth_only);
}

// Step 2: one slice of the scene into the slice texture, then its copy into the colour volume,
// one submission.
void voxelize(Renderer& r, const Stages& stages, std::span<const ResolvedGroup> groups, Scratch& scratch,
              const uniforms::PassUniforms& uniforms) {
  // Dereferenced without a check; render_frame calls this only when a global-illumination stage is
  // present.
  global_illumination::GlobalIllumination& gi = *stages.gi;
  // The voxelize shaders read the pass uniforms of this frame's layer; the camera buffer still
  // holds the last frame's camera view otherwise.
  write(r, r.camera_buffer, uniforms);
  gpu::CommandEncoder encoder = gpu::create_command_encoder(r.gpu.device, "Voxelize encoder");
  // Prepared before the pass is recorded, so its buffer writes are queued ahead of this encoder's
  // submission.
  r.prepare_indirect_buffer_voxelize(groups, scratch.voxelize_prepared);
  {
    // The slice is cleared to transparent black for every frame, so nothing drawn for the previous
    // layer remains in it.
    const gpu::PassColor color{&gi.slice_target.view, true, {0.0, 0.0, 0.0, 0.0}};
    // No depth attachment, so no depth test: every fragment drawn lands in the slice.
    gpu::RenderPassEncoder encoded = gpu::begin_scene_pass(encoder, "voxelize pass", &color, nullptr);
    PROFILE_SCOPE("draw_prepared_indirect_voxelize");
    if (!groups.empty())
      r.draw_prepared_indirect_voxelize(gpu::RenderPass(encoded.get()), groups, scratch.voxelize_prepared);
    gpu::end_pass(std::move(encoded));
  }
  // The copy reads the slice just drawn, in the same command buffer.
  gi.copy_slice_into_albedo(r, encoder);
  // One submission keeps the copy after the draw, and both after the uniform write above.
  r.submit("Voxelize encoder", std::move(encoder));
}

// Step 3: the four shadow cascades, each in its own submission after its own uniforms.
void update_shadow_map(Renderer& r, const game::fps_camera::FpsCamera& camera, const Stages& stages,
                       std::span<const ResolvedGroup> shadow_list, float frame_value, Scratch& scratch) {
  PROFILE_SCOPE("update_shadow_map");
  const glm::mat4 view = camera.transform();
  const glm::vec3 light(r.scene_settings.light_direction[0], r.scene_settings.light_direction[1],
                        r.scene_settings.light_direction[2]);
  // Each cascade camera uses the near and far planes from kCascades with the player's view, turned
  // into a light camera along the light direction.
  std::array<base::camera::Camera, 4> lights;
  ShadowUniforms shadow;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    lights[i] = uniforms::shadow_camera(cascade_camera(i, camera.fov, aspect_of(r), view), light);
    // The light camera's projection times view, for sampling cascade i in later passes.
    shadow.cascade_matrices[i] = lights[i].projection * lights[i].view;
  }
  // All four matrices are written once, before any cascade is drawn.
  write(r, r.shadow_buffer, shadow);

  for (std::size_t i = 0; i < lights.size(); ++i) {
    // Rebuilt for each cascade, because the camera buffer can hold one cascade's uniforms at a
    // time.
    const uniforms::PassUniforms pass_uniforms =
        uniforms::PassUniforms::create(lights[i].view, lights[i], kShadowSide, kShadowSide, r.voxel_volume_size,
                                       r.frame_counter, frame_value, 0.0f, camera.origin, stages.grid);
    // A queued write takes effect before later submissions, so each cascade's own submit below
    // sees this cascade's uniforms; recording all four in one encoder would leave only the last
    // write visible.
    write(r, r.camera_buffer, pass_uniforms);
    gpu::CommandEncoder encoder = gpu::create_command_encoder(r.gpu.device, "Shadow map Encoder");
    r.prepare_indirect_buffer(camera.origin, lights[i], shadow_list, kCascadeDistanceStep * static_cast<float>(i),
                              scratch.shadow_prepared);
    // Clears layer i of the shadow map before drawing into it.
    const gpu::PassDepth depth{&r.shadow_map_layers[i], true, 0.0f};
    gpu::RenderPassEncoder encoded = gpu::begin_scene_pass(encoder, "depth-only pass", nullptr, &depth);
    const gpu::RenderPass pass(encoded.get());
    draw_list(r, pass, shadow_list, scratch.shadow_prepared, true);
    // The water particles cast shadows through the depth camera bind group rather than through the
    // shadow list.
    if (stages.water_particles != nullptr) stages.water_particles->draw_shadow(pass, r.depth_camera_bind_group);
    gpu::end_pass(std::move(encoded));
    r.submit("Shadow map Encoder", std::move(encoder));
  }
}

// Step 4: the camera view in one encoder.
void draw_view(Renderer& r, const Stages& stages, SplitGroups& lists, Scratch& scratch) {
  const gpu::Device& device = r.gpu.device;
  gpu::CommandEncoder encoder = gpu::create_command_encoder(device, "Render Encoder");
  // Begins a pass on the shared encoder, records the draw and ends it, so the passes run on the
  // GPU in the order they are recorded here.
  auto pass = [&](const gpu::PassColor* color, const gpu::PassDepth* depth, std::string_view label, auto&& draw) {
    gpu::RenderPassEncoder encoded = gpu::begin_scene_pass(encoder, label, color, depth);
    draw(gpu::RenderPass(encoded.get()));
    gpu::end_pass(std::move(encoded));
  };
  // The extent of each texture copy: the window size, one layer.
  const WGPUExtent3D size{r.size.width, r.size.height, 1};
  // These four slots follow the order in which render_frame prepared them: 0 opaque, 1 separate
  // pass, 2 water, 3 transparent.
  PreparedIndirectBuffer& opaque = scratch.view_prepared[0];
  PreparedIndirectBuffer& separate = scratch.view_prepared[1];
  PreparedIndirectBuffer& water = scratch.view_prepared[2];
  PreparedIndirectBuffer& transparent = scratch.view_prepared[3];

  // a. The depth pre-pass of the opaque scene.
  const gpu::PassDepth clear_depth{&r.depth_texture.view, true, 0.0f};
  // The depth is cleared to 0, which is the far end under the reversed projection, where 1 lies at
  // the near plane.
  pass(nullptr, &clear_depth, "depth-only pass",
       [&](const gpu::RenderPass& p) { draw_list(r, p, lists.opaque, opaque, true); });
  // b. The water depth starts as the opaque depth.
  gpu::copy_texture_to_texture(encoder, r.depth_texture.texture, r.water_depth_texture.texture, {0, 0, 0}, size);
  // c. Moss, tested against the opaque depth without the water.
  const gpu::PassColor moss{&r.moss_color_texture.view, true, {0.0, 0.0, 0.0, 0.0}};
  // Loaded rather than cleared, so it keeps the opaque depth just copied into it.
  const gpu::PassDepth water_depth{&r.water_depth_texture.view, false, 0.0f};
  // Moss draws before the water adds its depth, so only opaque geometry hides it.
  pass(&moss, &water_depth, "color pass",
       [&](const gpu::RenderPass& p) { draw_list(r, p, lists.separate_pass, separate, false); });
  // d. The water surface's depth.
  pass(nullptr, &water_depth, "depth-only pass",
       [&](const gpu::RenderPass& p) { draw_list(r, p, lists.water, water, true); });
  // e. The fog chain reads both depths.
  if (stages.fog != nullptr) stages.fog->draw(r, encoder, r.water_depth_texture, r.depth_texture);
  // f. The opaque colour, redrawing exactly the pre-pass depth.
  const gpu::PassColor clear_color{&r.color_texture.view, true, {0.0, 1.0, 0.0, 1.0}};
  // Loaded, so the opaque colour pass tests against the pre-pass depth without writing new depth
  // values.
  const gpu::PassDepth depth{&r.depth_texture.view, false, 0.0f};
  // The colour target is cleared to opaque green, which shows wherever nothing is drawn.
  pass(&clear_color, &depth, "color pass",
       [&](const gpu::RenderPass& p) { draw_list(r, p, lists.opaque, opaque, false); });
  // g. What lies below the water, for its refraction.
  gpu::copy_texture_to_texture(encoder, r.color_texture.texture, r.refraction_texture.texture, {0, 0, 0}, size);
  // h. The water's colour.
  const gpu::PassColor color{&r.color_texture.view, false, {}};
  // Tested against the water depth written in step d, which holds the water surface itself.
  pass(&color, &water_depth, "color pass",
       [&](const gpu::RenderPass& p) { draw_list(r, p, lists.water, water, false); });
  // i. The transparent scene, then both particle pools.
  pass(&color, &depth, "color pass", [&](const gpu::RenderPass& p) {
    // The transparent groups and both particle pools test against depth_texture, which holds no
    // water depth.
    draw_list(r, p, lists.transparent, transparent, false);
    if (stages.particles != nullptr) stages.particles->draw(p, r.camera_bind_group);
    if (stages.water_particles != nullptr) stages.water_particles->draw(p, r.camera_bind_group);
  });
  // Fog, copies and all passes go out as one command buffer.
  r.submit("Render Encoder", std::move(encoder));
}

}  // namespace

// Water is matched by name before any lookup, so only its pipeline may be missing from the map.
// Otherwise separate_pass wins over transparent, and the rest are opaque.
void split_groups(const pipeline::PipelineMap& pipelines, std::span<const ResolvedGroup> groups, SplitGroups& out) {
  // Each filler trims its list to the groups added when it is destroyed at the end of this
  // function, so the lists are final only after it returns.
  ListFiller water(out.water), separate(out.separate_pass), transparent(out.transparent), opaque(out.opaque);
  for (const ResolvedGroup& group : groups) {
    if (group.material.pipeline == kWater) {
      water.add(group);
      continue;
    }
    const pipeline::PipelineSettings& settings = registered(pipelines, group.material.pipeline).settings;
    if (settings.separate_pass)
      separate.add(group);
    else if (settings.transparent)
      transparent.add(group);
    else
      opaque.add(group);
  }
}

// Unlike split_groups, this looks up every group, water included, so each group's pipeline must be
// registered.
void shadow_groups(const pipeline::PipelineMap& pipelines, std::span<const ResolvedGroup> groups,
                   std::vector<ResolvedGroup>& out) {
  ListFiller list(out);
  for (const ResolvedGroup& group : groups) {
    const pipeline::PipelineSettings& settings = registered(pipelines, group.material.pipeline).settings;
    // Separate-pass groups (the moss) stay out of the shadow maps even when they cast shadows.
    if (settings.casts_shadow && !settings.separate_pass) list.add(group);
  }
}

void voxelize_groups(const pipeline::PipelineMap& pipelines, std::span<const ResolvedGroup> groups,
                     std::vector<ResolvedGroup>& out) {
  ListFiller list(out);
  for (const ResolvedGroup& group : groups)
    if (registered(pipelines, group.material.pipeline).settings.voxelize) list.add(group);
}

// Right-handed, looking down negative z. With near 1 and far 3, a point at z = -1 gives clip z 0
// over w 1, so depth 0; at z = -3 it gives clip z 3 over w 3, so depth 1.
glm::mat4 perspective(float fov_degrees, float aspect, float near, float far) {
  // Half the field of view, in radians; a 90-degree fov gives t = 1.
  const float t = std::tan(fov_degrees * std::numbers::pi_v<float> / 180.0f * 0.5f);
  glm::mat4 m(0.0f);
  m[0][0] = (1.0f / t) / aspect;
  m[1][1] = 1.0f / t;
  m[2][2] = far / (near - far);
  m[2][3] = -1.0f;
  m[3][2] = near * far / (near - far);
  return m;
}

// Clip z is always kNear and w is -z, so depth is 0.05 / distance. That is 1 at 0.05, 0.05 at 1,
// and it approaches 0 with no far limit.
glm::mat4 reversed_infinite_perspective(float fov_degrees, float aspect) {
  const float s = 1.0f / std::tan(fov_degrees * std::numbers::pi_v<float> / 180.0f * 0.5f);
  glm::mat4 m(0.0f);
  m[0][0] = s / aspect;
  m[1][1] = s;
  m[2][3] = -1.0f;
  m[3][2] = kNear;
  return m;
}

// i must be below four, the number of entries in kCascades. The same finite projection fills both
// projection slots.
base::camera::Camera cascade_camera(std::size_t i, float fov_degrees, float aspect, const glm::mat4& view) {
  const glm::mat4 projection = perspective(fov_degrees, aspect, kCascades[i][0], kCascades[i][1]);
  return {projection, projection, view};
}

// It draws with the infinite reversed projection but culls with a finite one, since an infinite
// far plane cannot bound a frustum.
base::camera::Camera view_camera(float fov_degrees, float aspect, const glm::mat4& view) {
  return {reversed_infinite_perspective(fov_degrees, aspect), perspective(fov_degrees, aspect, kNear, kCullingFar),
          view};
}

void render_frame(Renderer& r, const game::fps_camera::FpsCamera& camera, Stages& stages,
                  std::span<const ResolvedGroup> groups, float water_level, float frame_value, Scratch& scratch) {
  PROFILE_SCOPE("render_frame");
  // 1. The scene settings.
  r.upload_scene_settings();

  // 2. The derived lists, before the groups are split.
  shadow_groups(r.pipelines, groups, scratch.shadow);
  // The voxelize list is built only when there is a stage to draw it.
  if (stages.gi != nullptr) voxelize_groups(r.pipelines, groups, scratch.voxelize);

  // Computed once and reused for the voxelize uniforms, the view's culling and the view's
  // uniforms.
  const base::camera::Camera view = view_camera(camera.fov, aspect_of(r), camera.transform());
  // A lambda, so the uniforms handed to voxelize are built after next_slice has stored the new
  // layer in stages.grid.
  auto view_uniforms = [&] {
    return uniforms::PassUniforms::create(view.view, view, static_cast<float>(r.size.width),
                                          static_cast<float>(r.size.height), r.voxel_volume_size, r.frame_counter,
                                          frame_value, water_level, camera.origin, stages.grid);
  };

  // 3. One slice of the world for global illumination, at the next layer.
  if (stages.gi != nullptr) {
    // next_slice also writes the offset and layer that the slice copy reads.
    stages.grid.layer = stages.gi->next_slice(r);
    // The camera buffer takes the view uniforms of this frame's layer here. The cascades then
    // overwrite it, so the view uniforms are written again after them.
    voxelize(r, stages, scratch.voxelize, scratch, view_uniforms());
  }

  // 4. The shadow cascades.
  update_shadow_map(r, camera, stages, scratch.shadow, frame_value, scratch);

  // 5. The camera view.
  write(r, r.camera_buffer, view_uniforms());
  SplitGroups& lists = scratch.lists;
  // Split after the shadow and voxelize lists are built; those are built from the full groups, not
  // from these lists.
  split_groups(r.pipelines, groups, lists);
  // Each view list gets its own prepared buffer, because draw_view uses all four in one
  // submission.
  r.prepare_indirect_buffer(camera.origin, view, lists.opaque, 0.0f, scratch.view_prepared[0]);
  r.prepare_indirect_buffer(camera.origin, view, lists.separate_pass, 0.0f, scratch.view_prepared[1]);
  r.prepare_indirect_buffer(camera.origin, view, lists.water, 0.0f, scratch.view_prepared[2]);
  r.prepare_indirect_buffer(camera.origin, view, lists.transparent, 0.0f, scratch.view_prepared[3]);
  draw_view(r, stages, lists, scratch);
}

}  // namespace app::render::frame
