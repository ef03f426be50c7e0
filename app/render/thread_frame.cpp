// The render-thread record's frame: material bind groups, global illumination, mesh
// resolution, the scene, the tonemap into the window, the interface and presentation.
#include <fmt/format.h>

#include "app/render/gpu_texture.hpp"
#include "app/render/setup.hpp"
#include "app/render/thread.hpp"
#include "app/render/ui_step.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"

namespace app::render::thread {
namespace {

// Logger for this file's own messages; the tonemap and interface reload failures below log under
// their own names instead.
spdlog::logger& log() { return base::log::get("main::render::thread"); }

// Names the statuses that frame() reacts to; any other status is printed by its number, so a
// status of 7 reads "status 7".
std::string status_text(WGPUSurfaceGetCurrentTextureStatus status) {
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_Timeout: return "Timeout";
    case WGPUSurfaceGetCurrentTextureStatus_Outdated: return "Outdated";
    case WGPUSurfaceGetCurrentTextureStatus_Lost: return "Lost";
    default: return fmt::format("status {}", static_cast<int>(status));
  }
}

// Why a group gets no bind group this frame.
enum class Missing { Nothing, Skip, RetryLater };

}  // namespace

// Runs in two passes over the kept groups: first every texture of every still-unbound material is
// loaded as one batch, then each such group's bind group is built. A material id that already has
// a bind group is passed over in both passes, so each bind group is built once and kept until
// reload_shaders clears the map.
void RenderThread::update_bind_groups() {
  PROFILE_SCOPE("Renderer::update_bind_groups");
  if (!state_) return;
  Renderer& r = renderer_;
  const texture::Texture& fallback = r.fallback_texture;
  // A texture of the material, loaded on first use; one that cannot be loaded is logged once
  // and the stand-by texture bound in its place.
  auto material_texture = [&](const game::material::TextureInfo& info) -> const gpu::TextureView* {
    // Runs again for each slot after the batch load. On failure the material is still drawn, with
    // the fallback texture's view.
    auto id = r.load_texture(info.path, info.srgb, info.mipmap);
    if (!id) {
      error_once("texture " + info.path, fmt::format("Texture {} not loaded, drawn with a stand-by: {}", info.path,
                                                     id.error()));
      return &fallback.view;
    }
    return &r.textures.get(*id)->view;
  };
  auto named_texture = [&](std::string_view name) -> const gpu::TextureView* {
    // Looks up a texture by name with fixed settings (not sRGB, generated mipmaps) and never loads
    // it; when it is absent the fallback is bound without any log.
    const auto id = r.textures.find({std::string(name), false, game::material::AutoGenerate{}});
    return id ? &r.textures.get(*id)->view : &fallback.view;
  };

  // The textures of every material that needs a bind group, loaded together first: a file that
  // many materials name with different settings is then read and decoded once.
  std::vector<game::material::TextureInfo> wanted;
  for (const game::render::Group& group : state_->groups) {
    // Materials that already have a bind group add nothing to the batch.
    if (r.texture_bind_groups.contains(game::material::MaterialId{group.material_id})) continue;
    for (const game::material::TextureSlot& slot : group.material.textures) wanted.push_back(slot.texture);
  }
  // An empty batch (every material bound already) skips the load call.
  if (!wanted.empty()) r.textures.load_textures({r.gpu.device, r.gpu.queue, r.mipmap_generator}, wanted);

  std::vector<gpu::BindGroupEntry> entries;
  for (const game::render::Group& group : state_->groups) {
    const game::material::MaterialId id{group.material_id};
    if (r.texture_bind_groups.contains(id)) continue;
    const game::material::Material& material = group.material;
    const pipeline::Pipeline* pipeline = r.pipelines.find(material.pipeline);
    if (pipeline == nullptr) {
      error_once("pipeline " + material.pipeline,
                 fmt::format("pipeline {} not found: its groups are not drawn", material.pipeline));
      continue;
    }
    // Every texture of the material goes through the loader here, even those the pipeline binds
    // nowhere, so a broken file is still logged.
    for (const game::material::TextureSlot& slot : material.textures) material_texture(slot.texture);

    // One entry list serves every group; it is cleared per group and filled in the order of the
    // pipeline's bindings.
    entries.clear();
    Missing missing = Missing::Nothing;
    for (const auto& [name, binding] : pipeline->bindings) {
      // Starts out as a null buffer. Each branch below either sets a real resource or leaves the
      // loop with `missing` set, so a null entry never reaches the bind group.
      gpu::BindGroupEntry entry{binding, static_cast<const gpu::Buffer*>(nullptr)};
      // These names bind resources shared by the whole renderer rather than anything of the
      // material.
      if (name == "t_moss") entry.resource = &r.moss_volume.view;
      else if (name == "t_depth" || name == "t_refraction_depth") entry.resource = &r.depth_texture.view;
      else if (name == "t_voxel") entry.resource = &gi_->lighting_volume.view;
      else if (name == "t_noise") entry.resource = &r.noise_volume.view;
      else if (name == "t_noise2d") entry.resource = named_texture(setup::kNoiseTexture);
      else if (name == "t_skybox") entry.resource = &r.skybox_texture.view;
      else if (name == "t_refraction") entry.resource = &r.refraction_texture.view;
      else if (name == "t_sea_height") entry.resource = &r.sea_height_texture.view;
      else if (name == "t_water_depth") entry.resource = &r.water_depth_texture.view;
      else if (name == "t_moss_detail") entry.resource = named_texture(setup::kMossDetailTexture);
      else if (name == "s_linear") entry.resource = &r.samplers.linear;
      else if (name == "s_anisotropic") entry.resource = &r.samplers.anisotropic;
      else if (name == "s_linear_repeat") entry.resource = &r.samplers.linear_repeat;
      else if (name.starts_with("b_")) {
        // Buffer bindings, the names starting with "b_", are matched by name against the
        // material's buffer slots.
        const auto slot = std::find_if(material.buffers.begin(), material.buffers.end(),
                                       [&](const game::material::BufferSlot& b) { return b.name == name; });
        if (slot == material.buffers.end()) {
          error_once("binding " + material.pipeline + name,
                     fmt::format("Binding {} has no buffer defined in a {} material", name, material.pipeline));
          // Skip and RetryLater both leave this material without a stored bind group, so the next
          // frame tries again either way; only Skip logs, and only once.
          missing = Missing::Skip;
          break;
        }
        // Every kind of buffer slot names a plant species, and that species' uploaded buffers are
        // looked up by it.
        const std::uint64_t species = std::visit([](const auto& b) { return b.species; }, slot->buffer);
        const auto plant = r.plants.find(species);
        if (plant == r.plants.end()) {
          missing = Missing::RetryLater;  // the species' buffers have not arrived yet
          break;
        }
        const PlantBuffers& buffers = plant->second;
        // Chooses the species' stem or leaf buffer by the slot's kind; any other kind gets the
        // leaf-mesh buffer. Its size is returned with it for the check below.
        const auto [buffer, size] = std::visit(
            [&]<typename B>(const B&) -> std::pair<const gpu::Buffer*, std::uint64_t> {
              if constexpr (std::is_same_v<B, game::material::StemData>) return {&buffers.stems, buffers.stems_size};
              else if constexpr (std::is_same_v<B, game::material::LeafData>)
                return {&buffers.leaves, buffers.leaves_size};
              else
                return {&buffers.leaf_mesh, buffers.leaf_mesh_size};
            },
            slot->buffer);
        // A species whose chosen buffer is still empty holds back only this group; other groups
        // are still bound.
        if (size == 0) {
          missing = Missing::RetryLater;  // nothing to draw yet: this group alone waits
          break;
        }
        entry.resource = buffer;
      } else {
        const auto slot = std::find_if(material.textures.begin(), material.textures.end(),
                                       [&](const game::material::TextureSlot& t) { return t.name == name; });
        if (slot == material.textures.end()) {
          error_once("binding " + material.pipeline + name,
                     fmt::format("Binding {} has no texture defined in a {} material", name, material.pipeline));
          missing = Missing::Skip;
          break;
        }
        entry.resource = material_texture(slot->texture);
      }
      entries.push_back(entry);
    }
    // A group left without a bind group is still passed on by resolve_mesh_ids, which only checks
    // that its pipeline exists.
    if (missing != Missing::Nothing) continue;
    // Stored under the material id, so any later group with the same id uses this bind group,
    // built from this group's material.
    r.texture_bind_groups.emplace(
        id, gpu::create_bind_group(r.gpu.device, "material texture bind group", pipeline->bind_group_layout, entries));
  }
}

void RenderThread::resolve_mesh_ids(std::vector<ResolvedGroup>& out) {
  PROFILE_SCOPE("RenderThread::resolve_mesh_ids");
  frame::ListFiller list(out);
  if (!state_) return;
  for (const game::render::Group& group : state_->groups) {
    // Groups whose pipeline is unknown are left out silently here; update_bind_groups has already
    // logged them.
    if (renderer_.pipelines.find(group.material.pipeline) == nullptr) continue;  // logged by the bind groups
    ResolvedGroup& resolved = list.next();
    resolved.material = group.material;
    resolved.material_id = game::material::MaterialId{group.material_id};
    // Cleared before it is refilled, since the entry handed out by `list` may still hold objects.
    resolved.objects.clear();
    resolved.objects.reserve(group.objects.size());
    for (const game::render::SceneObject& object : group.objects) {
      std::optional<mesh_manager::GeometryId> mesh;
      // A mesh is named either by an entity or by a store name. An entity without a mesh is silent
      // (it may not have arrived yet); a missing name is logged once.
      if (const auto* by_entity = std::get_if<game::render::MeshTarget::ByEntity>(&object.mesh.value)) {
        // Not there yet, or dropped: not drawn this frame.
        if (auto it = entity_meshes_.find(by_entity->entity); it != entity_meshes_.end()) mesh = it->second.id();
      } else {
        const std::string& name = std::get<game::render::MeshTarget::ByName>(object.mesh.value).name;
        if (auto handle = mesh_store_.find(name))
          mesh = handle->id();
        else
          error_once("mesh " + name, fmt::format("Mesh {} not found! Its objects are not drawn", name));
      }
      // Objects whose mesh did not resolve are dropped, while the rest of the group is kept.
      if (!mesh) continue;
      // The four aux values go into a vec4 next to the transform, in their order.
      resolved.objects.push_back({{object.transform, glm::vec4(object.aux[0], object.aux[1], object.aux[2],
                                                               object.aux[3])},
                                  *mesh});
    }
  }
}

// Meshes are resolved again every frame, so entity meshes that were registered or dropped by this
// frame's commands are already taken into account.
void RenderThread::render_scene() {
  if (!state_) return;
  resolve_mesh_ids(resolved_);
  frame::Stages stages;
  // The stages point at the stage objects this record holds, so render_frame uses them in place.
  stages.particles = &*particles_;
  stages.water_particles = &*water_particles_;
  stages.gi = &*gi_;
  stages.fog = &*fog_;
  stages.grid = grid_;
  frame::render_frame(renderer_, state_->camera, stages, resolved_, state_->water_level, state_->frame, scratch_);
}

void RenderThread::update_global_illumination() {
  // Every speed lights a column per frame while one waits for it; below 1 nothing bounces.
  if (!state_) return;
  gi_updates_.do_frame(*gi_, renderer_, state_->camera.origin, settings_.gi_update_speed);
}

void RenderThread::tonemap_into(const gpu::TextureView& target) {
  // Besides the renderer's colour target, the tonemap reads global illumination's lighting and
  // occupancy volumes.
  tonemap_->tonemap(renderer_, target, gi_->lighting_volume.view, gi_->occupancy_volume.view);
}

void RenderThread::reload_shaders() {
  // A single builder is shared by every reload below.
  const shader_builder::ShaderBuilder builder = shader_builder::ShaderBuilder::create();
  // Cleared first, so that the next update_bind_groups builds every material's bind group again
  // against the reloaded pipelines.
  renderer_.texture_bind_groups.clear();
  reload_pipelines(renderer_, builder);
  // The tonemap too: a new one (whose exposure starts again) only when all its shaders build.
  if (auto fresh = tonemap::Tonemap::try_create(renderer_, builder))
    tonemap_.emplace(std::move(*fresh));
  else
    base::log::get("main::render::tonemap").error("Error recreating tonemap:{}", fresh.error());
  // The interface renderer is replaced whole, unless its shader fails: then the old one draws on.
  if (auto fresh = ui::UiRenderer::try_create(renderer_, builder))
    ui_.emplace(std::move(*fresh));
  else
    base::log::get("main::render::ui").error("Error creating terminal ui pipeline:{}", fresh.error());
  // The text renderers are rebuilt after the interface renderer because they are built against
  // whichever `*ui_` now exists, new or old.
  tui::rebuild(*game_text_, renderer_, *ui_);
  tui::rebuild(*menu_text_, renderer_, *ui_);
  gi_->reload(renderer_, builder);
  // One context serves both particle pools; the water pool reloads against the particle renderer
  // that was just reloaded.
  const PipelineContext context = pipeline_context(renderer_);
  particles_->reload_shaders(context, builder);
  water_particles_->reload_shaders(context, *particles_, builder);
  fog_->reload(renderer_, builder);
}

void RenderThread::frame(std::uint8_t menu_state, const game::tui::RenderableCharacters& menu_text, bool scene) {
  PROFILE_SCOPE("RenderThread::frame");
  renderer_.frame_counter += 1.0f;
  // Freed before the commands run, so meshes released by the previous frame are gone before new
  // ones arrive.
  renderer_.mesh_manager.free_unused();
  // Drained before drawing, so this frame draws the newest scene the game has sent.
  handle_commands();
  // When this is false, no bind groups, global illumination or scene work runs this frame.
  const bool draw_scene = scene && state_.has_value();
  if (draw_scene) {
    update_bind_groups();
    update_global_illumination();
    render_scene();
  }

  // On failure the frame is dropped and nothing is presented. An Outdated or Lost surface is first
  // set up again through resize at the renderer's current size; Timeout and any other status only
  // log.
  gpu::SurfaceFrame surface = gpu::current_surface_texture(renderer_.surface);
  if (!surface.ok()) {
    if (surface.status == WGPUSurfaceGetCurrentTextureStatus_Outdated ||
        surface.status == WGPUSurfaceGetCurrentTextureStatus_Lost)
      resize(renderer_.size.width, renderer_.size.height);
    log().error("Failed to get next frame:{}", status_text(surface.status));
    return;
  }
  const gpu::TextureView view = gpu::create_view(surface.texture);
  // Without a game the menu's background covers the window: measuring and tonemapping a scene
  // nobody sees would keep the software driver's threads busy every frame for nothing.
  if (draw_scene) tonemap_into(view);
  // The game's text is shown only when the scene was drawn; otherwise the interface draws just the
  // menu.
  const ui_step::Inputs inputs{.game_text = draw_scene ? &state_->text : nullptr,
                               .menu_state = menu_state,
                               .menu_text = menu_text};
  ui_step::draw(*ui_, renderer_, *game_text_, *menu_text_, inputs, view);
  // Presented only once the interface has been drawn over the tonemapped scene.
  gpu::present(renderer_.surface);
}

void RenderThread::resize(std::uint32_t width, std::uint32_t height) {
  // A zero side, as a minimised window gives, leaves every target as it was.
  if (width == 0 || height == 0) return;
  // The renderer comes first: fog, the particle groups, the camera group and the text atlases all
  // bind its new targets.
  renderer_.resize(width, height);
  fog_->resize(renderer_);
  rebind_particles();
  rebuild_camera_bind_group();
  tui::rebuild(*menu_text_, renderer_, *ui_);
  tui::rebuild(*game_text_, renderer_, *ui_);
}

}  // namespace app::render::thread
