// The construction of a game in its fixed order of steps, and its teardown.
#include "game/game.hpp"

#include <cmath>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/random.hpp"
#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/components/chunked_mesh.hpp"
#include "game/game_internal.hpp"
#include "game/items/block/init_models.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/ui/hud.hpp"
#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"

namespace game {

namespace {

// World length of one terrain cell's edge; the water meshes scale cell indices by it, so cell x =
// 3 spans 0.96 to 1.28.
constexpr float kVoxel = 0.32f;

// Every send of construction but the first ResizeMap must reach the renderer.
void send(const render::RenderSender& tx, render::RenderCommand::Value command) {
  // A false from the channel's send ends the program through fatal_unexpected, so construction
  // never carries on with a renderer that has stopped taking commands.
  if (!tx.send(render::RenderCommand{std::move(command)})) base::fatal_unexpected("the render thread is gone");
}

// A material with only its pipeline set and every other field left at its default; the sky,
// preview and debug entities use it as it is, and the other builders here start from it.
material::Material pipeline_only(std::string pipeline) {
  material::Material m;
  m.pipeline = std::move(pipeline);
  return m;
}

// Built afresh at each call: the near water entity and the far water tiles each hand their own
// copy to get_material_id.
material::Material water_material() {
  material::Material m = pipeline_only("water");
  m.textures.push_back({"t_height", {"waves.png", false, material::AutoGenerate{}}});
  m.textures.push_back({"t_normal", {"waves_normal.png", false, material::AutoGenerate{}}});
  return m;
}

// Adds one texture set per (prefix, texture) pair, in the listed order; the soil layer, for
// instance, gets prefix "tiles" from "tiles", then prefix "t" from "sand".
material::Material layer_material(std::string pipeline,
                                  std::initializer_list<std::pair<std::string_view, std::string_view>> sets) {
  material::Material m = pipeline_only(std::move(pipeline));
  for (const auto& [prefix, texture] : sets) material::add_texture_set(m.textures, prefix, texture);
  return m;
}

// Step 17: the four terrain layers, in drawing order.
void create_terrain_layers(Game& game) {
  // Read from the game's own terrain_data, which create has already moved in from the parts, so
  // the layers match the grid the game keeps.
  const auto& cells = game.terrain_data.material;
  const glm::ivec3 size(static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz()));
  // Each call appends to cache.terrain, so the order of the add calls below is the order of the
  // layers in the cache.
  auto add = [&](std::string name, material::Material material,
                 std::unique_ptr<mesh::terrain::TerrainProcessor> processor) {
    game.cache.terrain.push_back(objects::TerrainLayer::create(game.world, game.resources.materials, size,
                                                               std::move(name), std::move(material),
                                                               std::move(processor)));
  };
  // The processors pair with the layers by position only: index 0 goes with "blocks", 1 with
  // "soil", 2 with "walkway" and 3 with "beams".
  auto processors = objects::layer_processors();
  add("blocks", layer_material("forward", {{"t", "tiles"}}), std::move(processors[0]));
  add("soil", layer_material("soil", {{"tiles", "tiles"}, {"t", "sand"}}), std::move(processors[1]));
  add("walkway", layer_material("walkway", {{"tiles", "pipes"}, {"t", "walkway"}}), std::move(processors[2]));
  add("beams", layer_material("forward", {{"t", "pipes"}}), std::move(processors[3]));
}

// The game's fixed entities are rebuilt with every game, loaded ones too, so saves leave them out.
ecs::Entity spawn_drawn(Game& game, std::string base_name, material::Material material,
                        std::optional<std::string> mesh_name) {
  const material::MaterialId id = components::get_material_id(game.resources.materials, std::move(material));
  // Spawned at the identity transform with an opaque white tint; a nullopt mesh name leaves the
  // mesh to be uploaded against the entity itself, as steps 19 and 20 do.
  return game.world.spawn(components::Base{std::move(base_name), glm::mat4(1.0f)},
                          components::MeshRender{id, {1.0f, 1.0f, 1.0f, 1.0f}, std::move(mesh_name), true},
                          components::DisableSave{});
}

}  // namespace

namespace detail {

// Kinds that share a look share a colour; Air is fully transparent, and the walkway and beam kinds
// have alpha 76 instead of 255.
std::uint32_t voxel_colour(base::terrain_cell::TerrainCell cell) {
  using C = base::terrain_cell::TerrainCell;
  switch (cell) {
    case C::Air: return mesh::vertex::rgba(255, 255, 255, 0);
    case C::Concrete:
    case C::ConcreteOrnament:
    case C::ConcreteTiles:
    case C::ConcreteBox: return mesh::vertex::rgba(160, 155, 153, 255);
    case C::Color1: return mesh::vertex::rgba(223, 112, 37, 255);
    case C::Color2: return mesh::vertex::rgba(172, 49, 49, 255);
    case C::Color3: return mesh::vertex::rgba(98, 155, 255, 255);
    case C::Metal:
    case C::Gabion: return mesh::vertex::rgba(47, 95, 130, 255);
    case C::Soil: return mesh::vertex::rgba(180, 132, 90, 255);
    case C::Walkway:
    case C::BeamX:
    case C::BeamY:
    case C::BeamZ: return mesh::vertex::rgba(180, 132, 90, 76);
  }
  // Reached only by a value outside the listed enumerators, which then gets the same transparent
  // colour as Air.
  return mesh::vertex::rgba(255, 255, 255, 0);
}

// Maps cell by cell over the flat storage, so the output's layout matches the input's: same shape,
// same index for the same cell.
base::Array3<std::uint32_t> voxel_colours(const base::Array3<base::terrain_cell::TerrainCell>& cells) {
  // Zero-filled at first; the loop below overwrites every element.
  base::Array3<std::uint32_t> out(cells.shape(), 0u);
  const auto& from = cells.data();
  auto& to = out.data();
  for (std::size_t i = 0, n = cells.size(); i < n; ++i) to[i] = voxel_colour(from[i]);
  return out;
}

// One quad per cell, with no vertices shared between quads: nx = 2 and nz = 3 give 6 quads, 24
// vertices and 36 indices. A non-positive size returns empty geometry.
mesh::DefaultGeometry near_water_mesh(int nx, int nz) {
  mesh::DefaultGeometry m;
  if (nx <= 0 || nz <= 0) return m;
  m.vertices.reserve(static_cast<std::size_t>(nx) * nz * 4);
  m.indices.reserve(static_cast<std::size_t>(nx) * nz * 6);
  for (int x = 0; x < nx; ++x)
    for (int z = 0; z < nz; ++z) {
      // Index of this quad's first vertex; the six indices below are offsets from it.
      const auto b = static_cast<std::uint32_t>(m.vertices.size());
      // All four corners of a cell carry the same uv, the cell's integer coordinates.
      const glm::vec2 uv(static_cast<float>(x), static_cast<float>(z));
      const float x0 = static_cast<float>(x) * kVoxel, x1 = static_cast<float>(x + 1) * kVoxel;
      const float z0 = static_cast<float>(z) * kVoxel, z1 = static_cast<float>(z + 1) * kVoxel;
      // Corners go around the cell in this order, so indices 0, 1, 2 and 2, 3, 0 split it into two
      // triangles.
      for (const glm::vec3 p : {glm::vec3(x0, 0, z0), glm::vec3(x0, 0, z1), glm::vec3(x1, 0, z1), glm::vec3(x1, 0, z0)})
        m.vertices.push_back({p, glm::vec3(0.0f), uv, 0u, 0u, glm::vec4(0.0f)});
      for (std::uint32_t i : {0u, 1u, 2u, 2u, 3u, 0u}) m.indices.push_back(b + i);
    }
  return m;
}

// Level l uses nx >> l by nz >> l intervals but always spans the whole world, nx × kVoxel by nz ×
// kVoxel, at height 20 × kVoxel. For nx = 64 the levels have 64, 32, 16 and 8 intervals across.
std::vector<std::pair<mesh::UploadableGeometry, float>> far_water_levels(int nx, int nz) {
  std::vector<std::pair<mesh::UploadableGeometry, float>> levels;
  // The generator belongs to the calling thread, so each call gives different vertex colours.
  base::random::Rng& rng = base::random::thread_rng();
  for (int l = 0; l < 4; ++l) {
    const int cx = nx >> l, cz = nz >> l;
    mesh::DefaultGeometry m;
    m.vertices.reserve(static_cast<std::size_t>(cx + 1) * (cz + 1));
    for (int a = 0; a <= cx; ++a)
      for (int b = 0; b <= cz; ++b) {
        // When nx >> l is 0 (nx below 2^l), every vertex on that axis sits at 0 rather than
        // dividing by zero.
        const float fx = cx == 0 ? 0.0f : static_cast<float>(a) / static_cast<float>(cx);
        const float fz = cz == 0 ? 0.0f : static_cast<float>(b) / static_cast<float>(cz);
        // With u1 in [-1.4, 1.4], 0.5 + 0.2 × u1 lies in [0.22, 0.78], so c1 falls between about
        // 56 and 198. With u2 the channel stays between about 122 and 132.
        const float u1 = base::utility::random_range(rng, -1.4f, 1.4f);
        const float u2 = base::utility::random_range(rng, -0.1f, 0.1f);
        // saturating_cast clamps to the 0 to 255 range instead of wrapping.
        const auto c1 = base::saturating_cast<std::uint8_t>(255.0f * (0.5f + 0.2f * u1));
        const auto c2 = base::saturating_cast<std::uint8_t>(255.0f * (0.5f + 0.2f * u2));
        m.vertices.push_back({glm::vec3(fx * static_cast<float>(nx) * kVoxel, 20.0f * kVoxel,
                                        fz * static_cast<float>(nz) * kVoxel),
                              glm::vec3(0.0f), glm::vec2(0.0f), mesh::vertex::rgba(0, 255, c1, c2),
                              mesh::vertex::rgba(255, 255, 255, 255), glm::vec4(0.0f)});
      }
    // Row-major with stride cz + 1, matching the order of the vertex loop: a is the outer index
    // and b the inner.
    auto index = [&](int a, int b) { return static_cast<std::uint32_t>(a * (cz + 1) + b); };
    m.indices.reserve(static_cast<std::size_t>(cx) * cz * 6);
    // Each cell between rows b - 1 and b becomes two triangles sharing the diagonal from (a + 1, b
    // - 1) to (a, b).
    for (int b = 1; b <= cz; ++b)
      for (int a = 0; a < cx; ++a)
        for (std::uint32_t i : {index(a + 1, b - 1), index(a, b), index(a, b - 1), index(a + 1, b - 1),
                                index(a + 1, b), index(a, b)})
          m.indices.push_back(i);
    // Normals and tangents come from the finished triangles, so they run only after every index is
    // in place.
    mesh::update_triangle_normals(m);
    mesh::update_triangle_tangents(m);
    mesh::update_bounds(m);
    // Switch distances double per level: 30, 60, 120, 240.
    levels.emplace_back(mesh::make_uploadable(std::move(m)), 30.0f * static_cast<float>(1 << l));
  }
  // The coarsest level's 240 is replaced, so that level is used at any distance beyond 120; there
  // are always four levels, so back() exists.
  levels.back().second = 9999.0f;
  return levels;
}

}  // namespace detail

// Sets only the channel ends and the registry; create fills in every other field.
Game::Game(update_loop::CommandSender commands, update_loop::DrawReceiver replies, render::RenderSender renders,
           system::chunked_update::UpdateRegistry registry)
    : update_tx(std::move(commands)),
      data_rx(std::move(replies)),
      render_tx(std::move(renders)),
      update_registry(std::move(registry)) {}

// Starts the real plant worker on the garden and the two channel ends.
std::unique_ptr<Game> Game::create(NewGameParts parts, render::RenderSender render_tx, std::string name, float fov,
                                   bool debug_mode) {
  return create(std::move(parts), std::move(render_tx), std::move(name), fov, debug_mode,
                [](libvirid::garden::Garden garden, update_loop::DrawSender tx, update_loop::CommandReceiver rx) {
                  return update_loop::start_update_loop(std::move(garden), std::move(tx), std::move(rx));
                });
}

std::unique_ptr<Game> Game::create(NewGameParts parts, render::RenderSender render_tx, std::string name, float fov,
                                   bool debug_mode, const WorkerStart& start_worker) {
  const auto& cells = parts.terrain_data.material;
  const glm::ivec3 size(static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz()));
  // Checked before anything is sent to the renderer or a worker is started, so a wrong size stops
  // the program with nothing begun.
  base::check(system::chunked_update::check_world_size(size).has_value(),
              "a game's world must have x and z sizes that are multiples of 16");

  // 1. The plant map's box; a renderer that is gone already is noticed by the next send.
  const glm::ivec3 bounds_min(parts.garden.bounds_min);
  (void)render_tx.send(render::RenderCommand{
      render::RenderCommand::ResizeMap{bounds_min, glm::ivec3(parts.garden.bounds_max) - bounds_min}});

  // 2. The plant worker with its two channels; it announces its species before anything else.
  auto [update_tx, update_rx] = base::channel<update_loop::Command>();
  auto [data_tx, data_rx] = base::channel<update_loop::DrawData>();
  // The garden is moved into the worker here, which is why step 1 reads its bounds first;
  // parts.garden is not used after this line.
  update_loop::UpdateLoop worker = start_worker(std::move(parts.garden), std::move(data_tx), std::move(update_rx));

  // 3, 4. The voxel volume and its colours.
  send(render_tx, render::RenderCommand::ResetVoxels{size});
  // `cells` refers to the parts' grid, so these colours, like `size`, are taken before step 16
  // moves that grid into the game.
  send(render_tx, render::RenderCommand::FullVoxelUpdate{detail::voxel_colours(cells)});

  // 5. The terminal starts empty (a field of the game below).
  // 6. Block models.
  for (const auto cell : items::block::init_models::kBlockKinds)
    items::block::init_models::add_block_models(render_tx, cell);

  // 7. Named meshes.
  {
    // test_cube is also the mesh the skybox draws at step 18.
    mesh::DefaultGeometry cube;
    mesh::add_cuboid(cube, glm::vec3(0.0f), glm::vec3(0.16f), glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    mesh::update_triangle_tangents(cube);
    send(render_tx, render::RenderCommand::UploadMesh{std::move(cube), render::MeshTarget::by_name("test_cube")});
    mesh::DefaultGeometry small;
    mesh::add_cuboid(small, glm::vec3(0.0f), glm::vec3(0.032f), glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    mesh::update_triangle_tangents(small);
    send(render_tx,
         render::RenderCommand::UploadMesh{std::move(small), render::MeshTarget::by_name("small_test_cube")});
    mesh::DefaultGeometry cut;
    const std::uint32_t white = mesh::vertex::rgba(255, 255, 255, 255);
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    // A single square at y = -0.16 facing up, spanning -0.16 to 0.16 on x and z, with uv running
    // from 0 to 1 across it.
    cut.vertices = {{{-0.16f, -0.16f, -0.16f}, up, {0, 0}, white, 0u, glm::vec4(0.0f)},
                    {{0.16f, -0.16f, -0.16f}, up, {1, 0}, white, 0u, glm::vec4(0.0f)},
                    {{0.16f, -0.16f, 0.16f}, up, {1, 1}, white, 0u, glm::vec4(0.0f)},
                    {{-0.16f, -0.16f, 0.16f}, up, {0, 1}, white, 0u, glm::vec4(0.0f)}};
    cut.indices = {0, 1, 2, 2, 3, 0};
    mesh::update_triangle_tangents(cut);
    send(render_tx, render::RenderCommand::UploadMesh{std::move(cut), render::MeshTarget::by_name("cut_indicator")});
  }

  // 8. Models the renderer loads from data/models.
  for (const render::ModelFile& m : render::kGameModels) {
    // The model entry's gltf flag picks between the two load commands; both carry only the model's
    // name.
    if (m.gltf)
      send(render_tx, render::RenderCommand::LoadGltfModel{std::string(m.name)});
    else
      send(render_tx, render::RenderCommand::LoadObjModel{std::string(m.name)});
  }

  // 9 to 16: the game with its tables.
  std::unique_ptr<Game> game(new Game(std::move(update_tx), std::move(data_rx), std::move(render_tx),
                                      system::chunked_update::UpdateRegistry(size)));
  // The game takes the loaded or new world's entities; the fixed entities below are spawned into
  // it afterwards.
  game->world = std::move(parts.world);
  game->last_save = std::chrono::steady_clock::now();
  game->name = std::move(name);
  // Built from the species tables before step 16 moves them into the cache.
  game->items = items::build_item_table(parts.species, parts.moss_species);
  // The recipe table depends on debug_mode.
  game->recipes = items::crafting::build_recipe_table(debug_mode);
  game->cache.species = std::move(parts.species);
  game->cache.moss_species = std::move(parts.moss_species);
  // Copies only the player's entity handle; the entity itself came with the world.
  game->cache.player = parts.player;
  game->resources.materials = std::move(parts.materials);
  // Shapes are loaded here, not taken from the parts.
  game->resources.shapes = physics::shape::load_shapes();
  game->spells = spells::build_spell_table();
  // From here on, the terrain is read through game->terrain_data; step 17 builds its layers from
  // it.
  game->terrain_data = std::move(parts.terrain_data);
  game->dead_leaves = std::move(parts.dead_leaves);
  game->current_day = parts.current_day;
  game->current_frame = parts.current_frame;
  game->current_day_frame = parts.current_day_frame;
  game->fov = fov;
  game->debug_mode = debug_mode;
  // Every game starts without an open UI screen.
  game->ui_state = std::make_shared<ui::NoUiState>();
  game->worker = std::move(worker);

  // 17. Terrain layers.
  create_terrain_layers(*game);

  // 18. Skybox.
  (void)spawn_drawn(*game, "skybox", pipeline_only("sky"), "test_cube");

  // 19. Near water.
  game->cache.water_entity = spawn_drawn(*game, "water", water_material(), std::nullopt);
  // The mesh goes to the entity's own target, so the entity is spawned first and given no mesh
  // name.
  send(game->render_tx, render::RenderCommand::UploadMesh{detail::near_water_mesh(size.x, size.z),
                                                          render::MeshTarget::by_entity(game->cache.water_entity)});

  // 20. The preview and debug entities; the frame fills their meshes.
  game->cache.preview_entity = spawn_drawn(*game, "water", pipeline_only("preview"), std::nullopt);
  // Both debug entities start with no mesh; the frame uploads theirs.
  game->cache.debug_draw_entity = spawn_drawn(*game, "debug_draw", pipeline_only("debug"), std::nullopt);
  game->cache.debug_bars_entity = spawn_drawn(*game, "debug_draw", pipeline_only("debug_bars"), std::nullopt);

  // 21. Far water: one shared mesh, one tile per world-sized square around the world.
  send(game->render_tx, render::RenderCommand::UploadLodMesh{detail::far_water_levels(size.x, size.z),
                                                             render::MeshTarget::by_name("far_water")});
  // A single material id serves every far tile.
  const material::MaterialId water = components::get_material_id(game->resources.materials, water_material());
  // i and j run from -20 to 19, giving 40 × 40 squares with the centre skipped, so 1,599 tiles.
  // With size.x = 64, i = 1 shifts a tile by 64 × 0.32 = 20.48 on x.
  for (int i = -20; i < 20; ++i)
    for (int j = -20; j < 20; ++j) {
      // The centre square is the world itself, which the near water covers.
      if (i == 0 && j == 0) continue;
      const glm::vec3 t(static_cast<float>(i * size.x) * kVoxel, 0.0f, static_cast<float>(j * size.z) * kVoxel);
      game->world.spawn(components::Base{"water", glm::translate(glm::mat4(1.0f), t)},
                        components::MeshRender{water, {1.0f, 1.0f, 1.0f, 1.0f}, "far_water", true},
                        components::DisableSave{});
    }

  // 22. One day of evaporation on a new world; the wet columns it reports are not needed here.
  // A loaded world's water is kept as it was saved.
  if (!parts.from_save) (void)game->terrain_data.water2.day_update();

  // 23. Pipe meshes (a game from a save holds pipes; a new world has none).
  objects::pipes::rebuild_pipe_meshes(*game);
  // 24.
  return game;
}

Game::~Game() {
  // Every entity goes first, with its components.
  world = ecs::EntityStore{};
  // The worker may be amid a day that takes long (or, in a crafted garden, never ends): it gives
  // that day up, so the game goes within moments; the garden goes with it, and the last save
  // stays as it was.
  worker.stop();
  // A worker handed a command after its stop was asked ends on it and drops its end of the
  // channel, so the Quit may find no one: that worker has ended as asked.
  if (!update_tx.send(update_loop::Command{update_loop::Command::Quit{}}) && !worker.stopping())
    base::fatal_unexpected("the plant worker is gone: Quit not delivered");
  // Then the fields in their declared order; the game's channel ends close here.
  name.clear();
  { auto released = std::move(update_tx); }
  { auto released = std::move(data_rx); }
  { auto released = std::move(render_tx); }
  // Each field is replaced by an empty value here, in the declared order, instead of waiting for
  // the implicit member destruction.
  terrain_data = terrain_data::TerrainData{};
  // A registry of size zero replaces the world-sized one.
  update_registry = system::chunked_update::UpdateRegistry(glm::ivec3(0));
  dead_leaves.clear();
  cache = Cache{};
  resources = Resources{};
  despawn_queue = {};
  particles = {};
  water_particles = {};
  terminal = tui::Terminal{};
  items = {};
  spells = {};
  recipes = {};
  // Drops this game's handle to the UI state; other holders of the shared state keep it alive.
  ui_state.reset();
  // Blocks until the worker thread returns. By now its stop has been asked and, unless it had
  // already ended, Quit has been sent.
  worker.join();
}

}  // namespace game
