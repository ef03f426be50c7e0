// app/render/thread.hpp
// The record that owns everything the main thread needs to draw: the renderer, the receiving
// end of the render-command channel, the scene the game sent last, the meshes the game
// registered and the effect stages. Despite its name it is not a thread: start-up builds it,
// the window event handler owns it, and it is used only on the main thread.
//
// Each frame: free released meshes, drain the commands, build missing material bind groups,
// move global illumination on, resolve the kept scene's meshes, draw the scene (frame.hpp),
// tonemap it into the window, draw the interface and present. Bad names from the game (a pipeline, mesh, texture or binding the
// renderer lacks) are logged once each and their groups or objects skipped, never a stop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/render/fog.hpp"
#include "app/render/frame.hpp"
#include "app/render/global_illumination.hpp"
#include "app/render/mesh_store.hpp"
#include "app/render/moisture_update.hpp"
#include "app/render/particles.hpp"
#include "app/render/renderer.hpp"
#include "app/render/tonemap.hpp"
#include "app/render/tui.hpp"
#include "app/render/ui.hpp"
#include "app/render/water_particles.hpp"
#include "app/settings.hpp"
#include "game/render.hpp"
#include "game/tui.hpp"

namespace app::render::thread {

class RenderThread {
 public:
  // Builds the record and its passes over a finished renderer; `settings` as loaded at start-up,
  // their fullscreen flag applied to the window.
  RenderThread(Renderer renderer, game::render::RenderReceiver receiver, settings::Settings settings);
  // Not movable: its stages keep the address of the renderer inside it. Hold it by pointer (or
  // build it in place) to hand it on.
  RenderThread(RenderThread&&) = delete;
  ~RenderThread();

  // Takes every pending render command and handles it, in arrival order; returns when the
  // channel is empty or has no sender left.
  void handle_commands();
  // Applies new settings (switching fullscreen when that flag changed).
  void update_settings(const settings::Settings& settings);
  // One displayed frame: drains the commands, draws the kept scene, tonemaps it into the
  // window, draws the interface (with the menu's text; `menu_state` 5 is the game shown with
  // the menu closed) and presents. Without a kept scene only the menu is drawn: no scene, no
  // global illumination, no tonemap or exposure measurement; so too with `scene` false, which
  // leaves the kept scene as it is (the program is closing and the frame must not take long).
  void frame(std::uint8_t menu_state, const game::tui::RenderableCharacters& menu_text, bool scene = true);
  // Follows a new window size: the renderer's targets, then everything bound to them (the
  // particle groups, the camera group, the text atlases). A zero side is ignored.
  void resize(std::uint32_t width, std::uint32_t height);

  // Rebuilds every render pipeline from the shader files: the material pipelines, the tonemap,
  // the interface renderer and both text renderers, global illumination's lighting passes, the
  // particle and water-particle pipelines (and the particle types), and the fog filters. A
  // pipeline whose shader fails is logged (naming the shader's file) and the old one draws on.
  void reload_shaders();

  // The steps of a frame, public for tests and the benchmark.
  // Builds the bind group of every group of the kept state whose material has none yet, after
  // loading the textures of all those materials as one batch (each file decoded once).
  void update_bind_groups();
  // The kept state's groups with each object's mesh id; objects whose mesh is missing and groups
  // whose pipeline is not registered are left out.
  void resolve_mesh_ids(std::vector<ResolvedGroup>& out);
  // Global illumination's work for this frame, around the kept state's camera: the nearest
  // column waiting for light is lit, and as many columns as the settings' update speed
  // (truncated) take bounce rounds, none below 1. Nothing without a state.
  void update_global_illumination();
  // Draws the kept scene into the renderer's colour target (no-op without a state).
  void render_scene();
  // Measures the renderer's colour target and maps it with the adapted exposure into `target`,
  // a view of a texture of the window surface's format.
  void tonemap_into(const gpu::TextureView& target);

  // The scene last received: absent until the first frame data with a scene, and again after
  // frame data without one.
  const std::optional<game::render::State>& state() const { return state_; }
  Renderer& renderer() { return renderer_; }
  const settings::Settings& settings() const { return settings_; }
  const mesh_store::MeshStore& mesh_store() const { return mesh_store_; }
  const std::map<game::ecs::Entity, mesh_manager::MeshHandle>& entity_meshes() const { return entity_meshes_; }
  ui::UiRenderer& ui() { return *ui_; }
  const global_illumination::GlobalIllumination& gi() const { return *gi_; }
  const global_illumination::GiUpdateManager& gi_updates() const { return gi_updates_; }
  const tonemap::Tonemap& tonemap() const { return *tonemap_; }
  const fog::Fog& fog() const { return *fog_; }
  const particles::ParticleRenderer& particles() const { return *particles_; }
  const water_particles::ParticleRenderer& water_particles() const { return *water_particles_; }
  const tui::TuiRenderer& menu_text() const { return *menu_text_; }
  const tui::TuiRenderer& game_text() const { return *game_text_; }

 private:
  void handle(game::render::RenderCommand::Value& command);
  void handle_frame_data(game::render::RenderCommand::FrameData& data);
  void upload_plant(const mesh::plant_mesh::GpuPlantData& data);
  void load_model(std::string_view name, std::string_view extension);
  void reload_texture(const std::string& name);
  void reset_voxels(const glm::ivec3& size);
  void full_voxel_update(const base::Array3<std::uint32_t>& voxels);
  void resize_map(const glm::ivec3& offset, const glm::ivec3& size);
  // After new volumes: the camera group, the material groups and the particle groups.
  void rebind_volumes();
  // New bind groups for both particle pools, from the textures and targets as they are now.
  void rebind_particles();
  void insert_entity_mesh(game::ecs::Entity entity, mesh_manager::MeshHandle handle);
  void rebuild_camera_bind_group();
  particles::BindTextures particle_bind_textures() const;
  particles::BindTextures water_bind_textures() const;
  particles::UpdateInputs update_inputs() const;
  // Logs `message` at error level the first time `key` comes up.
  void error_once(const std::string& key, const std::string& message);

  // The renderer first: everything below holds meshes or GPU objects of its device and goes
  // before it. Mesh handles are released while the mesh manager's terminal still exists.
  Renderer renderer_;
  game::render::RenderReceiver receiver_;
  std::optional<game::render::State> state_;
  settings::Settings settings_;
  uniforms::GridPlacement grid_;
  // The light and atmosphere stages: built once, after the renderer.
  std::optional<global_illumination::GlobalIllumination> gi_;
  global_illumination::GiUpdateManager gi_updates_;
  std::optional<tonemap::Tonemap> tonemap_;
  std::optional<fog::Fog> fog_;
  std::optional<moisture_update::MoistureUpdate> moisture_;
  std::optional<ui::UiRenderer> ui_;
  std::optional<tui::TuiRenderer> menu_text_;
  std::optional<tui::TuiRenderer> game_text_;
  std::optional<particles::ParticleRenderer> particles_;
  std::optional<water_particles::ParticleRenderer> water_particles_;
  std::array<TextureId, 4> particle_textures_{};  // palette, sprites, water colour, water normal
  frame::Scratch scratch_;
  std::vector<ResolvedGroup> resolved_;
  std::set<std::string, std::less<>> logged_;  // keys of errors already logged
  mesh_store::MeshStore mesh_store_;
  std::map<game::ecs::Entity, mesh_manager::MeshHandle> entity_meshes_;
};

}  // namespace app::render::thread
