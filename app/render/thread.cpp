#include "app/render/thread.hpp"

#include <algorithm>
#include <malloc.h>
#include <utility>

#include "app/render/gpu_pass.hpp"
#include "app/render/gpu_texture.hpp"
#include "app/render/setup.hpp"
#include "app/render/ui_step.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"
#include "mesh/gltf.hpp"
#include "mesh/obj.hpp"

namespace app::render::thread {
namespace {

using game::render::RenderCommand;

constexpr std::string_view kLogTarget = "main::render::thread";

spdlog::logger& log() { return base::log::get(std::string(kLogTarget)); }

// How many bytes of mesh uploads one command intake handles between two trims of the heap.
constexpr std::uint64_t kTrimAfterBytes = 8u << 20;

gpu::Buffer plant_buffer(const Renderer& r, std::string_view label, std::span<const std::byte> bytes) {
  // A buffer of no size cannot be bound; the empty list keeps a small one that is never bound.
  const std::uint64_t size = std::max<std::uint64_t>(bytes.size(), 16);
  gpu::Buffer buffer =
      gpu::create_buffer(r.gpu.device, {label, size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst});
  if (!bytes.empty()) gpu::write_buffer(r.gpu.queue, buffer, 0, bytes);
  return buffer;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------

RenderThread::RenderThread(Renderer renderer, game::render::RenderReceiver receiver, settings::Settings settings)
    : renderer_(std::move(renderer)), receiver_(std::move(receiver)), settings_(std::move(settings)) {
  const shader_builder::ShaderBuilder builder = shader_builder::ShaderBuilder::create();
  gi_.emplace(global_illumination::GlobalIllumination::create(renderer_, builder));
  tonemap_.emplace(tonemap::Tonemap::create(renderer_, builder));
  fog_.emplace(fog::Fog::create(renderer_, builder));
  moisture_.emplace(moisture_update::MoistureUpdate::create(renderer_, builder));
  rebuild_camera_bind_group();

  ui_.emplace(ui::UiRenderer::create(renderer_, builder));
  menu_text_.emplace(tui::TuiRenderer::create(tui::kMenuSize, renderer_));
  game_text_.emplace(tui::TuiRenderer::create(tui::kHudSize, renderer_, menu_text_->font));

  const texture_store::Gpu store{renderer_.gpu.device, renderer_.gpu.queue, renderer_.mipmap_generator};
  particle_textures_ = {
      particles::load_texture_or_stop(renderer_.textures, store, "particle_palette.png", game::material::AutoGenerate{}),
      particles::load_texture_or_stop(renderer_.textures, store, "particles.png", game::material::AutoGenerate{}),
      particles::load_texture_or_stop(renderer_.textures, store, "water_particles_color.png",
                                      game::material::PreserveCoverage{20}),
      particles::load_texture_or_stop(renderer_.textures, store, "water_particles_normal.png",
                                      game::material::AutoGenerate{}),
  };
  const PipelineContext context = pipeline_context(renderer_);
  particles_.emplace(particles::ParticleRenderer::create(context, builder, particle_bind_textures()));
  water_particles_.emplace(
      water_particles::ParticleRenderer::create(context, *particles_, builder, water_bind_textures()));
  // The window opens windowed; the held settings are the start's, so a later change of the flag
  // is seen against them, but this one has to be applied here. The resize follows as an event.
  if (settings_.fullscreen) renderer_.window->set_fullscreen(true);
}

RenderThread::~RenderThread() {
  // Every mesh handle goes first, and the mesh manager takes their ids back while its
  // terminal still exists, so that a normal exit leaves no mesh behind.
  entity_meshes_.clear();
  mesh_store_ = mesh_store::MeshStore();
  state_.reset();
  resolved_.clear();
  ui_.reset();
  renderer_.mesh_manager.free_unused();
}

particles::BindTextures RenderThread::particle_bind_textures() const {
  const texture_store::TextureStore& t = renderer_.textures;
  return {t.get(particle_textures_[0])->view, t.get(particle_textures_[1])->view, renderer_.samplers.linear,
          renderer_.water_depth_texture.view};
}

particles::BindTextures RenderThread::water_bind_textures() const {
  const texture_store::TextureStore& t = renderer_.textures;
  return {t.get(particle_textures_[2])->view, t.get(particle_textures_[3])->view, renderer_.samplers.linear,
          renderer_.water_depth_texture.view};
}

particles::UpdateInputs RenderThread::update_inputs() const {
  // Particles bounce off the cells that the terrain volume fills.
  return {gi_->terrain_volume.view, renderer_.particle_noise_volume.view, renderer_.samplers.linear_repeat};
}

void RenderThread::rebuild_camera_bind_group() {
  renderer_.update_camera_bind_group(fog_->camera_group_sources(*gi_));
}

void RenderThread::rebind_volumes() {
  rebuild_camera_bind_group();
  renderer_.texture_bind_groups.clear();
  rebind_particles();
}

void RenderThread::rebind_particles() {
  particles_->rebuild_bind_group(renderer_.gpu.device, particle_bind_textures());
  water_particles_->rebuild_bind_group(renderer_.gpu.device, *particles_, water_bind_textures());
}

void RenderThread::error_once(const std::string& key, const std::string& message) {
  if (logged_.insert(key).second) log().error("{}", message);
}

// ---- Command intake -----------------------------------------------------------------------

void RenderThread::handle_commands() {
  PROFILE_SCOPE("RenderThread::handle_commands");
  // A new world's meshes arrive in one burst, tens to hundreds of megabytes of geometry built
  // by the game's threads. Each handled upload frees its copy, but the freed memory stays in
  // the heap of the thread that built it, resident, until the heap is trimmed; and the GPU
  // library keeps a staging copy of every buffer write until it learns that the GPU has done
  // it. Every few megabytes of uploads the queue is finished (its staging copies freed) and the
  // heap trimmed, and the heap once more after the burst, so that neither grows with the burst.
  std::uint64_t trimmed = renderer_.mesh_manager.queued_bytes();
  bool burst = false;
  while (true) {
    {
      auto command = receiver_.try_recv();
      if (!command) break;  // empty, or no sender left
      handle(command->value);
    }  // the command's copy of its data is freed here
    if (renderer_.mesh_manager.queued_bytes() - trimmed >= kTrimAfterBytes) {
      gpu::finish_queue(renderer_.gpu);
      malloc_trim(0);
      trimmed = renderer_.mesh_manager.queued_bytes();
      burst = true;
    }
  }
  if (burst) malloc_trim(0);
}

void RenderThread::handle(RenderCommand::Value& value) {
  Renderer& r = renderer_;
  std::visit(
      [&]<typename C>(C& c) {
        if constexpr (std::is_same_v<C, RenderCommand::FrameData>) {
          PROFILE_SCOPE("frame_data");
          handle_frame_data(c);
        } else if constexpr (std::is_same_v<C, RenderCommand::UploadPlant>) {
          upload_plant(c.data);
        } else if constexpr (std::is_same_v<C, RenderCommand::UploadMesh>) {
          PROFILE_SCOPE("mesh_upload_single");
          if (const auto* by_name = std::get_if<game::render::MeshTarget::ByName>(&c.target.value)) {
            auto added = mesh_store_.add(r.mesh_manager, r.gpu.queue, by_name->name, c.geometry);
            if (!added) base::fatal(added.error());
          } else {
            const auto& by_entity = std::get<game::render::MeshTarget::ByEntity>(c.target.value);
            insert_entity_mesh(by_entity.entity, r.mesh_manager.upload(c.geometry, r.gpu.queue));
          }
        } else if constexpr (std::is_same_v<C, RenderCommand::UploadLodMesh>) {
          PROFILE_SCOPE("mesh_upload_lod");
          if (c.levels.empty()) base::fatal("a level-of-detail mesh upload without levels");
          // A garden mesh replaces its entity's mesh: the old one is released first, so that
          // its room serves the new one when the garden's room runs short. No frame is drawn
          // between the two.
          if (const auto* by_entity = std::get_if<game::render::MeshTarget::ByEntity>(&c.target.value);
              by_entity && c.room == game::render::MeshRoom::Garden)
            entity_meshes_.erase(by_entity->entity);
          mesh_manager::MeshHandle handle = r.mesh_manager.upload_lod(c.levels, r.gpu.queue, c.room);
          if (const auto* by_name = std::get_if<game::render::MeshTarget::ByName>(&c.target.value))
            mesh_store_.insert(by_name->name, std::move(handle));
          else
            insert_entity_mesh(std::get<game::render::MeshTarget::ByEntity>(c.target.value).entity, std::move(handle));
        } else if constexpr (std::is_same_v<C, RenderCommand::LoadObjModel>) {
          load_model(c.name, ".obj");
        } else if constexpr (std::is_same_v<C, RenderCommand::LoadGltfModel>) {
          load_model(c.name, ".glb");
        } else if constexpr (std::is_same_v<C, RenderCommand::FullVoxelUpdate>) {
          full_voxel_update(c.voxels);
        } else if constexpr (std::is_same_v<C, RenderCommand::ReloadTexture>) {
          reload_texture(c.name);
        } else if constexpr (std::is_same_v<C, RenderCommand::ResetVoxels>) {
          reset_voxels(c.size);
        } else if constexpr (std::is_same_v<C, RenderCommand::ReleaseMesh>) {
          // The entity was removed: its mesh goes at the next release pass. Named meshes stay
          // until the world is reset.
          if (const auto* by_entity = std::get_if<game::render::MeshTarget::ByEntity>(&c.target.value))
            entity_meshes_.erase(by_entity->entity);
        } else if constexpr (std::is_same_v<C, RenderCommand::ResizeMap>) {
          resize_map(c.offset, c.size);
        } else if constexpr (std::is_same_v<C, RenderCommand::UpdateMoss>) {
          moisture_->update_moss(r, c.updates);
        } else if constexpr (std::is_same_v<C, RenderCommand::UpdateMoisture>) {
          moisture_->update_moisture(r, c.soil_updates, c.updates, gi_updates_);
        } else if constexpr (std::is_same_v<C, RenderCommand::PartialVoxelUpdate>) {
          PROFILE_SCOPE("update_gi_data");
          gi_->partial_update_voxel_terrain(r, c.voxels, c.start);
        } else {
          static_assert(std::is_same_v<C, RenderCommand::Nop>);
        }
      },
      value);
}

void RenderThread::handle_frame_data(RenderCommand::FrameData& data) {
  state_ = std::move(data.state);
  const particles::UpdateInputs inputs = update_inputs();
  // Both pools' update passes in one submission: the water pool's new batches are written
  // between the two recordings, and the first pass does not read the water pool.
  gpu::CommandEncoder encoder = gpu::create_command_encoder(renderer_.gpu.device, "Particle update encoder");
  particles_->handle_frame_data(renderer_.gpu, data.particles, grid_.offset, renderer_.frame_counter, inputs,
                                &encoder);
  water_particles_->handle_frame_data(renderer_.gpu, *particles_, data.water_particles, inputs, &encoder);
  renderer_.submit("Particle update encoder", std::move(encoder));
  moisture_->frame_moisture(renderer_, data.moisture_updates);
}

void RenderThread::upload_plant(const mesh::plant_mesh::GpuPlantData& data) {
  PlantBuffers buffers{
      .stems = plant_buffer(renderer_, "Stem buffer", std::as_bytes(std::span(data.stems))),
      .leaves = plant_buffer(renderer_, "Leaf buffer", std::as_bytes(std::span(data.leaves))),
      .leaf_mesh = plant_buffer(renderer_, "", std::as_bytes(std::span(data.leaf_vertices))),
      .stems_size = data.stems.size() * sizeof(mesh::plant_mesh::GpuStem),
      .leaves_size = data.leaves.size() * sizeof(mesh::plant_mesh::GpuLeaf),
      .leaf_mesh_size = data.leaf_vertices.size() * sizeof(mesh::plant_mesh::GpuLeafVertex),
  };
  renderer_.plants.insert_or_assign(data.species, std::move(buffers));
  renderer_.texture_bind_groups.clear();
}

void RenderThread::load_model(std::string_view name, std::string_view extension) {
  PROFILE_SCOPE("mesh_load");
  auto path = mesh::model_path(std::string(name) + std::string(extension));
  if (!path) base::fatal(path.error().text());
  auto meshes = extension == ".obj" ? mesh::load_obj(*path) : mesh::load_gltf(*path);
  if (!meshes) base::fatal(meshes.error().text());
  for (const auto& [mesh_name, geometry] : *meshes) {
    auto added = mesh_store_.add(renderer_.mesh_manager, renderer_.gpu.queue,
                                 std::string(name) + "/" + mesh_name, geometry);
    if (!added) base::fatal(added.error());
  }
}

void RenderThread::insert_entity_mesh(game::ecs::Entity entity, mesh_manager::MeshHandle handle) {
  // An upload for a slot whose earlier entity has gone (another generation) releases that
  // entity's mesh: the game reuses a despawned entity's slot for the next spawn.
  for (auto it = entity_meshes_.begin(); it != entity_meshes_.end();) {
    if (it->first.index() == entity.index() && it->first != entity)
      it = entity_meshes_.erase(it);
    else
      ++it;
  }
  entity_meshes_.insert_or_assign(entity, std::move(handle));
}

void RenderThread::reload_texture(const std::string& name) {
  log().debug("Texture \"{}\" is overwritten", name);
  texture_store::TextureStore& store = renderer_.textures;
  // A file that failed to load is tried again now that it changed: the materials that bound
  // the stand-by in its place build their groups again, and load it then.
  if (store.file_changed(name)) renderer_.texture_bind_groups.clear();
  const texture_store::Gpu gpu{renderer_.gpu.device, renderer_.gpu.queue, renderer_.mipmap_generator};
  // The file is read once for all its keys. One that does not load (half written, broken)
  // leaves every texture as it was.
  const auto reloaded = store.reload_file(gpu, name);
  if (!reloaded) {
    log().error("failed to update texture:{}", reloaded.error());
    return;
  }
  if (reloaded->empty()) return;
  for (const TextureId id : *reloaded) ui_->forget_texture(id);
  // Every bind group made with a replaced texture is rebuilt before the old one is freed: the
  // material groups as the next frame needs them, the particle groups now. The fog binds its
  // noise by id at every draw.
  renderer_.texture_bind_groups.clear();
  rebind_particles();
  store.release_replaced();
}

void RenderThread::reset_voxels(const glm::ivec3& size) {
  PROFILE_SCOPE("resize_map");
  // New moisture, moss and terrain volumes of the world's size.
  gi_->reset_voxels(renderer_, size);
  entity_meshes_.clear();
  mesh_store_ = mesh_store::MeshStore();
  rebind_volumes();
}

void RenderThread::full_voxel_update(const base::Array3<std::uint32_t>& voxels) {
  PROFILE_SCOPE("update_gi_data");
  gi_->update_voxel_terrain(renderer_, voxels);
  rebind_volumes();
}

void RenderThread::resize_map(const glm::ivec3& offset, const glm::ivec3& size) {
  grid_.offset = offset;
  grid_.size = size;
  if (global_illumination::resize_map(*gi_, gi_updates_, renderer_, offset, size)) rebind_volumes();
}

void RenderThread::update_settings(const settings::Settings& settings) {
  if (settings.fullscreen != settings_.fullscreen) renderer_.window->set_fullscreen(settings.fullscreen);
  settings_ = settings;
}

}  // namespace app::render::thread
