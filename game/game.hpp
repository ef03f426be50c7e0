// game/game.hpp
// The whole state of one running game. The game thread owns at most one game at a time; it is
// built from the parts of a new, converted, loaded or scripted world, starts the plant worker,
// tells the renderer about the world, and from then on is changed only by the game frame, the
// intake of the worker's data and the save. Destroying a game removes every entity, tells the
// plant worker to quit and releases the fields in their declared order. Used on the game thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "game/ecs.hpp"
#include "game/frame_stages.hpp"
#include "game/items/crafting.hpp"
#include "game/items/item_prototype.hpp"
#include "game/material.hpp"
#include "game/new_game.hpp"
#include "game/objects/terrain_layer.hpp"
#include "game/physics/shape.hpp"
#include "game/plant_picking.hpp"
#include "game/player_input.hpp"
#include "game/render.hpp"
#include "game/resource_store.hpp"
#include "game/save_load/save_files.hpp"
#include "game/spells/spells.hpp"
#include "game/system/chunked_update.hpp"
#include "game/terrain_capacity.hpp"
#include "game/terrain_data.hpp"
#include "game/tui.hpp"
#include "game/ui/ui_state.hpp"
#include "game/update_loop/messages.hpp"
#include "game/update_loop/worker.hpp"
#include "libvirid/dead_leaves.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"
#include "libvirid/plant/species.hpp"

namespace game {

struct IVec3Hash {
  std::size_t operator()(const glm::ivec3& v) const noexcept {
    const std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.x)) * 0x9e3779b97f4a7c15ULL) ^
                            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.y)) * 0xc2b2ae3d27d4eb4fULL) ^
                            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.z)) * 0x165667b19e3779f9ULL);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// The render entities of one plant species: one per plant part kind and one for its dead leaves,
// in this order (the kSpecies* indices): stem, stem_new, leaf_new, leaf, dead_leaf, flower.
using SpeciesEntities = std::array<ecs::Entity, 6>;
inline constexpr std::size_t kSpeciesStem = 0;
inline constexpr std::size_t kSpeciesStemNew = 1;
inline constexpr std::size_t kSpeciesLeafNew = 2;
inline constexpr std::size_t kSpeciesLeaf = 3;
inline constexpr std::size_t kSpeciesDeadLeaf = 4;
inline constexpr std::size_t kSpeciesFlower = 5;

// State derived from the world and handles of the game's fixed entities.
struct Cache {
  std::unordered_map<libvirid::plant::species::SpeciesIndex, SpeciesEntities> species_entities;
  std::unordered_map<libvirid::plant::species::SpeciesIndex, std::string> moss_species_names;
  libvirid::params::SpeciesTable species;
  libvirid::moss::MossTable moss_species;
  objects::Terrain terrain;  // the layers "blocks", "soil", "walkway", "beams"
  plant_picking::PickingData picking_data;
  std::unordered_map<glm::ivec3, ecs::Entity, IVec3Hash> building_occupancy;  // voxel → placed object

  ecs::Entity player;
  ecs::Entity water_entity;
  ecs::Entity preview_entity;
  ecs::Entity debug_draw_entity;
  ecs::Entity debug_bars_entity;
};

struct Resources {
  material::MaterialStore materials;
  resource_store::ResourceStore<physics::shape::ObjectShape> shapes;
};

// The save's wait for the plant worker's garden (Game::save_wait).
inline constexpr std::chrono::milliseconds kSaveWait = std::chrono::minutes(30);

class Game {
 public:
  // Builds a game from its parts; the render commands of a new world are sent on `render_tx`.
  // `fov` and `debug_mode` are the settings the game starts with.
  static std::unique_ptr<Game> create(NewGameParts parts, render::RenderSender render_tx, std::string name, float fov,
                                      bool debug_mode);

  // Starts the plant worker of a game: the default is update_loop::start_update_loop. Tests pass
  // their own to watch the worker's commands.
  using WorkerStart = std::function<update_loop::UpdateLoop(libvirid::garden::Garden, update_loop::DrawSender,
                                                           update_loop::CommandReceiver)>;
  static std::unique_ptr<Game> create(NewGameParts parts, render::RenderSender render_tx, std::string name, float fov,
                                      bool debug_mode, const WorkerStart& start_worker);

  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
  // Removes every entity, stops the plant worker (amid a day if it is in one) and sends it Quit,
  // then releases the fields in order. A worker that has ended on its stop (asked here or
  // earlier) misses the Quit; only a worker gone without a stop is a fault.
  ~Game();

  // One game frame with the frame's input.
  void frame(const player_input::PlayerInput& input);
  // Takes in, without blocking, every message the plant worker has sent so far.
  void handle_data_rx();
  // Sends the plant worker a request it answers with Done (a step, a seed, moss, a cut, the light
  // debug request) and counts it as unanswered until that Done comes; false when the worker is
  // gone although no stop was asked of it. Once the worker's stop is asked (the program ends) the
  // request is not sent and stays unanswered: nothing is answered any more.
  [[nodiscard]] bool ask_worker(update_loop::Command command);
  // Saves the game under its name: asks the plant worker for a copy of its garden, takes in the
  // worker's messages until the copy has come and the save is written (at most save_wait), and
  // returns whether the save was written. A failure is logged and shown to the player; the
  // previous save stays as it was. Once the worker's stop is asked nothing is sent to it and the
  // save fails at once, saying that the game is ending.
  bool save();

  // Keeps one chunk entity per chunk of `set` under `owner`'s ChunkedMesh, uploads every chunk's
  // levels to its entity and queues the entities of chunks the set no longer holds for removal.
  // Only the garden's meshes come this way: they take the garden's room of the mesh buffers.
  void update_chunked_geometry(ecs::Entity owner, mesh::ChunkMap<mesh::UploadableGeometry> set);
  // Rebuilds the dead-leaf mesh of a species from its fallen leaves and hands it to
  // update_chunked_geometry with the species' dead-leaf entity.
  void update_dead_leaf_mesh(libvirid::plant::species::SpeciesIndex species);
  // Empties the despawn queue: refunds recipe inputs, spills inventories, removes the entities.
  // The meshes kept under removed entities' own ids are released after the frame data is sent.
  void flush_despawn_queue();

  // Fields that own resources, in the order they are released.
  ecs::EntityStore world;
  std::string name;
  update_loop::CommandSender update_tx;
  update_loop::DrawReceiver data_rx;
  render::RenderSender render_tx;
  terrain_data::TerrainData terrain_data;
  system::chunked_update::UpdateRegistry update_registry;
  libvirid::dead_leaves::DeadLeavesMap dead_leaves;
  Cache cache;
  Resources resources;
  std::vector<ecs::Entity> despawn_queue;
  // Removed entities whose own meshes (kept under their ids) the renderer may drop. The renderer
  // takes every pending command before it draws and draws the last frame data among them, so a
  // release must follow a frame data that no longer shows the entity: those removed in this
  // frame wait in `mesh_releases` and are sent after the next frame's data (`mesh_releases_due`).
  std::vector<ecs::Entity> mesh_releases;
  std::vector<ecs::Entity> mesh_releases_due;
  std::vector<render::NewParticles> particles;
  std::vector<std::pair<std::uint32_t, render::NewParticles>> water_particles;
  tui::Terminal terminal;
  std::unordered_map<std::string, items::ItemPrototype> items;
  std::map<std::string, spells::SpellInfo> spells;
  std::map<std::string, items::crafting::CraftingRecipe> recipes;
  ui::UiStateHandle ui_state;
  frame_stages::FrameScratch frame_scratch;  // buffers the frame reuses

  // Plain fields.
  std::chrono::steady_clock::time_point last_save{};
  float fov = 0.0f;
  bool debug_mode = false;
  std::uint64_t current_day = 0;
  std::uint64_t current_frame = 0;
  std::uint64_t current_day_frame = 0;
  bool worker_ready = true;  // no request of ask_worker is waiting for its Done
  std::uint64_t unanswered = 0;  // requests of ask_worker whose Done has not come yet
  bool save_pending = false;
  std::optional<std::string> save_error;  // why the latest save failed; nothing after a success
  std::string save_notice;  // the latest save's outcome as shown at cell (0, 1); the next save's replaces it
  // How long a save waits for the worker's garden: ten times and more the longest day a garden
  // the game grows takes (docs/decisions.md, "Saving a game"); only a worker that never answers
  // (or a crafted garden's endless day) meets it.
  std::chrono::milliseconds save_wait = kSaveWait;
  // The part of the renderer's mesh buffers the terrain may fill; a build that would outgrow it
  // is refused.
  terrain_capacity::Bytes terrain_room = terrain_capacity::terrain_room();
  save_load::SaveFault save_fault;            // tests make a step of the save fail
  bool ui_visible = true;
  bool fly = false;
  // New-day Done replies taken in by this game: the worker's step commands carry it.
  std::uint64_t days_seen = 0;

  // The plant worker's thread; joined last, after Quit has been sent and the channels released.
  update_loop::UpdateLoop worker;

 private:
  Game(update_loop::CommandSender commands, update_loop::DrawReceiver replies, render::RenderSender renders,
       system::chunked_update::UpdateRegistry registry);
};

// What a game built from a save derives from its loaded entities rather than from the save
// itself. Called once, right after Game::create, by everything that loads a game.
void after_load(Game& game);

}  // namespace game
