// The game's intake of the plant worker's messages: new species, plant geometry, fallen leaves
// and the day change.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "game/components.hpp"
#include "game/components/chunked_mesh.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/system/converter_day.hpp"
#include "mesh/passes.hpp"
#include "mesh/plant_models.hpp"
#include "mesh/primitives.hpp"

namespace game {

namespace {

using libvirid::plant::species::SpeciesIndex;
using components::chunked_mesh::ChunkedMesh;

// Every message from the intake goes to the logger named "game".
spdlog::logger& log() { return base::log::get("game"); }

// Unlike construction's own send, a failed send here is left to render::send to handle.
void send(const render::RenderSender& tx, render::RenderCommand::Value command) {
  render::send(tx, render::RenderCommand{std::move(command)});
}

// Copies records of one type byte for byte into another of the same size; only the sizes are
// checked, so both types must share their layout and be trivially copyable.
template <typename Out>
std::vector<Out> repack(const auto& records) {
  static_assert(sizeof(Out) == sizeof(records[0]));
  std::vector<Out> out(records.size());
  // An empty input skips the memcpy, whose pointers may then be null.
  if (!records.empty()) std::memcpy(out.data(), records.data(), records.size() * sizeof(Out));
  return out;
}

// The six materials and render entities of a plant species, in the SpeciesEntities order.
void register_species(Game& game, const libvirid::params::Params& params, SpeciesIndex species) {
  log().info("Registering new species:{}", params.name);
  // The bark slots take three texture sets, each under its own prefix: stem, young bark and old
  // bark.
  std::vector<material::TextureSlot> bark;
  material::add_texture_set(bark, "t_stem", params.textures.stem);
  material::add_texture_set(bark, "t_bark", params.textures.young_bark);
  material::add_texture_set(bark, "t_old_bark", params.textures.old_bark);
  std::vector<material::TextureSlot> leaf;
  material::add_leaf_texture_set(leaf, params.textures.leaf);

  // The species number appears in the entity names and in each per-species buffer slot; species 3
  // gives "stem_3", "leaves_3", "dead_leaves_3" and "flowers_3".
  const std::uint64_t i = species.value;
  const std::string n = std::to_string(i);
  struct Row {
    std::string name;
    const char* pipeline;
    const std::vector<material::TextureSlot>* textures;
    std::vector<material::BufferSlot> buffers;
  };
  // Rows pair up by name: the stem rows share the bark textures and the name "stem_n", and only
  // the "_new" rows carry buffers, which are keyed by the species.
  const Row rows[6] = {
      {"stem_" + n, "stem", &bark, {}},
      {"stem_" + n, "stem_new", &bark, {{"b_stem_data", material::StemData{i}}}},
      {"leaves_" + n, "leaf_new", &leaf, {{"b_leaf_data", material::LeafData{i}}, {"b_local_mesh", material::LeafMesh{i}}}},
      {"leaves_" + n, "leaf", &leaf, {}},
      {"dead_leaves_" + n, "dead_leaf", &leaf, {}},
      {"flowers_" + n, "flower", &leaf, {}},
  };
  SpeciesEntities entities;
  // Each of the six gets its own material and an owner entity with an empty ChunkedMesh; the chunk
  // entities under it come later, from update_chunked_geometry.
  for (std::size_t k = 0; k < 6; ++k) {
    material::Material m{rows[k].pipeline, *rows[k].textures, 0, rows[k].buffers};
    const material::MaterialId id = components::get_material_id(game.resources.materials, std::move(m));
    entities[k] = game.world.spawn(ChunkedMesh{{}, id}, components::Base{rows[k].name, glm::mat4(1.0f)},
                                   components::DisableSave{});
  }
  // Replaces any earlier entry for the same index.
  game.cache.species_entities.insert_or_assign(species, entities);
  // Fallen leaves already held for the species, such as those of a loaded game, are kept;
  // otherwise it starts with none and with the species' geometry path as its mesh name.
  if (!game.dead_leaves.contains(species))
    game.dead_leaves.emplace(species, libvirid::dead_leaves::SpeciesDeadLeaves{species, {}, params.geometry.path});
  // Must follow the insert above, because the rebuild looks up the species' dead-leaf entity and
  // stops the program if it is missing.
  game.update_dead_leaf_mesh(species);
}

void register_moss_species(Game& game, const libvirid::moss::Params& params, SpeciesIndex species) {
  log().info("Registering new moss species:{}", params.name);
  game.cache.moss_species_names.insert_or_assign(species, params.name);
}

// Lets each shed leaf fall onto the ground and keeps it in its species' fallen leaves.
void place_dead_leaves(Game& game, std::vector<libvirid::garden::DeadLeaves>& shed) {
  const auto& cells = game.terrain_data.material;
  constexpr float kRayLength = 100.0f * 3.125f;  // 100 world units, in voxel edges
  // Fallen leaves expire 16 days after they land; a leaf shed on day 5 has 21 as its delete day.
  const auto delete_day = static_cast<std::uint32_t>(game.current_day) + 16u;
  for (auto& entry : shed) {
    const auto it = game.dead_leaves.find(entry.species);
    // A species' NewSpecies message must be taken in before its shed leaves, or the program stops
    // here.
    if (it == game.dead_leaves.end()) base::fatal("no entry found for key");
    for (const auto& [mesh_index, position] : entry.leaves) {
      const glm::vec3 v = base::utility::random_vector(0.3f);
      // The fall direction is straight down plus a random offset, then normalised.
      const glm::vec3 d = glm::normalize(glm::vec3(v.x, v.y - 1.0f, v.z));
      auto hit = base::utility::raycast_terrain(cells, {position, d}, kRayLength);
      // A leaf whose ray hits nothing within the ray length is dropped.
      if (!hit) continue;
      // A hit surface with an almost flat y normal is a wall: the leaf is cast again straight down
      // from half a cell (0.16) in front of it.
      if (std::abs(hit->normal.y) < 0.01f) {
        hit = base::utility::raycast_terrain(cells, {hit->position + hit->normal * (0.32f * 0.5f), {0, -1, 0}},
                                             kRayLength);
        if (!hit) continue;
      }
      glm::vec3 n = hit->normal;
      // Half of the leaves get the opposite normal.
      if (base::utility::random_chance(0.5f)) n = -n;
      const glm::vec3 a = base::utility::random_vector(0.1f);
      const glm::vec3 b = base::utility::random_vector(1.0f);
      const glm::vec3 t = b / glm::length(b);
      // The leaf rests 0.03 above the hit point.
      const glm::vec3 e = hit->position + glm::vec3(0.0f, 0.03f, 0.0f);
      // The tilted normal n + a is not normalised here; leaf_transform normalises the axes it
      // builds from it.
      it->second.leaves.push_back({delete_day, detail::leaf_transform(e, n + a, t), mesh_index});
    }
  }
}

// The end of a step that began a new day.
void day_change(Game& game, update_loop::DrawData::Done& done) {
  log().debug("Next day ready");
  // The water's day update runs first, so its changes travel in the same UpdateMoisture command as
  // the worker's vertex moisture.
  std::vector<std::uint32_t> water = game.terrain_data.water2.day_update();
  // A new-day Done must carry vertex moisture; one without it stops the program.
  if (!done.vertex_moisture) base::fatal("a new day came without its moisture updates");
  send(game.render_tx, render::RenderCommand::UpdateMoisture{repack<render::MoistureUpdate>(*done.vertex_moisture),
                                                            repack<render::MoistureUpdate>(water)});
  // The counter moves before the meshes are rebuilt, so each leaf's days-left value is measured
  // from the new day.
  game.current_day += 1;
  game.days_seen += 1;
  // Meshes from the leaves as they are now, expired ones included; species in ascending index
  // so the chunk entities are made in the same order on every run.
  std::vector<SpeciesIndex> species;
  for (const auto& [index, entities] : game.cache.species_entities) species.push_back(index);
  std::sort(species.begin(), species.end());
  for (const SpeciesIndex s : species) game.update_dead_leaf_mesh(s);
  const auto today = static_cast<std::uint32_t>(game.current_day);
  // Leaves are removed only after the meshes are built: a leaf with delete day 21 still appears,
  // with 0 days left, in the meshes made at the change to day 21, then leaves the list.
  for (auto& [index, entry] : game.dead_leaves)
    std::erase_if(entry.leaves, [&](const libvirid::dead_leaves::DeadLeaf& l) { return l.delete_day <= today; });
  // The moisture grid is replaced only when the Done carries one.
  if (done.moisture) game.terrain_data.moisture = std::move(*done.moisture);
  // Then the converters update, every seed marker is queued for removal, and the pipes' water is
  // updated; all of this follows the terrain and moisture changes above.
  system::converter::update(game);
  game.world.each<const objects::SeedMarker>(
      [&](ecs::Entity e, const objects::SeedMarker&) { game.despawn_queue.push_back(e); });
  objects::pipes::update_water(game);
  // The frame count within the day starts again from zero.
  game.current_day_frame = 0;
}

}  // namespace

namespace detail {

// Builds a right-handed look-at view from eye e along f = normalise(n × t), with n as the up hint,
// then inverts it. The leaf's local x, y and -z become r, u and f in the world, with its origin at
// e. n and t must not be parallel, or f has no direction.
glm::mat4 leaf_transform(glm::vec3 e, glm::vec3 n, glm::vec3 t) {
  const glm::vec3 g = e + glm::cross(n, t);
  const glm::vec3 f = glm::normalize(g - e);
  const glm::vec3 r = glm::normalize(glm::cross(f, n));
  const glm::vec3 u = glm::cross(r, f);
  glm::mat4 view(1.0f);
  view[0] = glm::vec4(r.x, u.x, -f.x, 0.0f);
  view[1] = glm::vec4(r.y, u.y, -f.y, 0.0f);
  view[2] = glm::vec4(r.z, u.z, -f.z, 0.0f);
  view[3] = glm::vec4(-glm::dot(r, e), -glm::dot(u, e), glm::dot(f, e), 1.0f);
  return glm::inverse(view);
}

// Integer division rounds toward zero, so every cell from -15 to 15 lies in chunk 0 on that axis;
// the cell (-17, 20, 33) lies in chunk (-1, 1, 2).
glm::ivec3 dead_leaf_chunk(glm::ivec3 cell) { return cell / 16; }

}  // namespace detail

void Game::handle_data_rx() {
  PROFILE_SCOPE("game::Game::handle_data_rx");
  std::vector<update_loop::DrawData> messages;
  while (auto m = data_rx.try_recv()) messages.push_back(std::move(*m));
  for (auto& message : messages) detail::handle_data(*this, std::move(message));
}

void detail::handle_data(Game& game, update_loop::DrawData message) {
  using D = update_loop::DrawData;
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, D::DeadLeaves>) {
          place_dead_leaves(game, m.leaves);
        } else if constexpr (std::is_same_v<T, D::Bounds>) {
          // The worker's new garden bounds resize the renderer's plant map, as step 1 of
          // construction does.
          send(game.render_tx, render::RenderCommand::ResizeMap{glm::ivec3(m.min), glm::ivec3(m.size)});
        } else if constexpr (std::is_same_v<T, D::ChunkedGeometry>) {
          const auto it = game.cache.species_entities.find(m.species);
          if (it == game.cache.species_entities.end()) base::fatal("no entry found for key");
          // Flowers feed the flower entity, stems feed stem_new, and any other kind feeds
          // leaf_new; dead leaves reach their own entity through update_dead_leaf_mesh instead.
          const std::size_t part = m.kind == D::kFlowers ? kSpeciesFlower
                                   : m.kind == D::kStems ? kSpeciesStemNew
                                                         : kSpeciesLeafNew;
          game.update_chunked_geometry(it->second[part], std::move(m.geometry));
        } else if constexpr (std::is_same_v<T, D::PlantData>) {
          // The plant data is passed to the renderer as it came from the worker.
          send(game.render_tx, render::RenderCommand::UploadPlant{std::move(m.data)});
        } else if constexpr (std::is_same_v<T, D::MossData>) {
          send(game.render_tx, render::RenderCommand::UpdateMoss{repack<render::MossUpdate>(m.cells)});
        } else if constexpr (std::is_same_v<T, D::PickingData>) {
          // The new picking data replaces the old one whole.
          game.cache.picking_data = std::move(m.data);
        } else if constexpr (std::is_same_v<T, D::NewSpecies>) {
          register_species(game, m.params, m.species);
        } else if constexpr (std::is_same_v<T, D::NewMossSpecies>) {
          register_moss_species(game, m.params, m.species);
        } else if constexpr (std::is_same_v<T, D::Done>) {
          // A Done answers the oldest request: the worker takes them in order. Until the last
          // one is answered a step may still be running, and a second step would grow the
          // garden ahead of the day counter.
          if (game.unanswered > 0) --game.unanswered;
          // Ready only when no counted request is still waiting for its Done.
          game.worker_ready = game.unanswered == 0;
          if (m.new_day) day_change(game, m);
        } else if constexpr (std::is_same_v<T, D::SaveGarden>) {
          detail::take_save_garden(game, std::move(m.garden));
        }
      },
      message.value);
}

bool Game::ask_worker(update_loop::Command command) {
  // A worker that was stopped takes no more requests (one it took would end it, and the Quit of
  // the game's teardown would find it gone), so the request is dropped: the game is ending. A
  // worker that ended on a stop asked after this check fails the send, which is the same end.
  if (!worker.stopping() && !update_tx.send(std::move(command)) && !worker.stopping()) return false;
  // Also reached when the request was dropped for a stopping worker; it is then counted, stays
  // unanswered, and the call still returns true.
  ++unanswered;
  worker_ready = false;
  return true;
}

void Game::update_chunked_geometry(ecs::Entity owner, mesh::ChunkMap<mesh::UploadableGeometry> set) {
  PROFILE_SCOPE("game::Game::update_chunked_geometry");
  const ChunkedMesh* mesh = world.get<ChunkedMesh>(owner);
  if (mesh == nullptr) base::fatal("a chunked mesh's entity is gone");
  // Works on a copy of the chunk map and fetches the component again at the end, because the
  // spawns in between change the world the first pointer came from.
  auto chunks = mesh->chunks;
  const material::MaterialId material = mesh->material;
  std::unordered_set<glm::ivec3, components::chunked_mesh::ChunkHash> seen;
  for (auto& [chunk, levels] : set) {
    auto it = chunks.find(chunk);
    // A new chunk gets an entity drawn with the owner's material, a zero tint and no mesh name;
    // its mesh is uploaded against the entity.
    if (it == chunks.end())
      it = chunks
               .emplace(chunk, world.spawn(components::Base{"chunked_mesh", glm::mat4(1.0f)},
                                           components::MeshRender{material, {0, 0, 0, 0}, std::nullopt, true},
                                           components::DisableSave{}))
               .first;
    seen.insert(chunk);
    // Every chunk in the set is uploaded, existing ones too, and each goes to the garden's part of
    // the mesh buffers.
    send(render_tx, render::RenderCommand::UploadLodMesh{std::move(levels), render::MeshTarget::by_entity(it->second),
                                                         render::MeshRoom::Garden});
  }
  // Chunks missing from the new set are queued for removal, not removed now. With old chunks {A,
  // B} and a set {B, C}, C is spawned, B and C are uploaded, and A is queued.
  std::erase_if(chunks, [&](const auto& entry) {
    if (seen.contains(entry.first)) return false;
    despawn_queue.push_back(entry.second);
    return true;
  });
  ChunkedMesh* again = world.get<ChunkedMesh>(owner);
  if (again == nullptr) base::fatal("a chunked mesh's entity is gone");
  again->chunks = std::move(chunks);
}

void Game::update_dead_leaf_mesh(SpeciesIndex species) {
  PROFILE_SCOPE("game::Game::update_dead_leaf_mesh");
  const auto entry = dead_leaves.find(species);
  if (entry == dead_leaves.end()) base::fatal("no entry found for key");
  const std::uint64_t day = current_day;
  mesh::ChunkMap<mesh::DefaultGeometry> chunks;
  // With no leaves the map stays empty, so update_chunked_geometry queues every chunk entity of
  // the species for removal.
  if (!entry->second.leaves.empty()) {
    // The species' leaf models are loaded again on each rebuild.
    const mesh::PlantLocalGeometry models = mesh::load_plant_local_geometry(entry->second.mesh_name);
    std::size_t count = 0;
    for (const auto& leaf : entry->second.leaves) {
      // The leaf's position is the translation column of its transform.
      const glm::vec3 p(leaf.transform[3]);
      glm::ivec3 cell;
      for (int a = 0; a < 3; ++a) {
        // Converts to a cell index (1.0 × 3.125 floors to cell 3); the range check comes before
        // the cast, because converting a float outside int's range to int is undefined.
        const float v = std::floor(p[a] * 3.125f);
        if (!std::isfinite(v) || v < -2147483648.0f || v >= 2147483648.0f)
          base::fatal("a fallen leaf lies outside the voxel range");
        cell[a] = static_cast<int>(v);
      }
      // A new chunk gets two levels: every leaf up to distance 16, then a sparser one for
      // everything beyond.
      auto [it, fresh] = chunks.try_emplace(detail::dead_leaf_chunk(cell));
      if (fresh) {
        it->second.emplace_back(mesh::DefaultGeometry{}, 16.0f);
        it->second.emplace_back(mesh::DefaultGeometry{}, 9999.0f);
      }
      if (leaf.mesh_index >= models.leaf.size() || models.leaf[leaf.mesh_index].empty())
        base::fatal("a fallen leaf names a leaf variation its species' model lacks");
      // Uses the last mesh listed for the leaf's variation.
      const mesh::DefaultGeometry& source = models.leaf[leaf.mesh_index].back();
      // Days left until expiry, kept to the low 8 bits: delete day 21 on day 10 gives 11.
      const auto extra = static_cast<std::uint32_t>((static_cast<std::uint64_t>(leaf.delete_day) - day) & 0xffu);
      mesh::add_mesh(it->second[0].first, source, leaf.transform, 1.0f, extra);
      // The far level takes only every eighth leaf in visiting order (the 1st, 9th, 17th and so
      // on), added with 2.0 in place of 1.0.
      if (count % 8 == 0) mesh::add_mesh(it->second[1].first, source, leaf.transform, 2.0f, extra);
      ++count;
    }
    for (auto& [chunk, levels] : chunks) {
      // Bounds are computed on the near level only; both levels get normals and tangents.
      mesh::update_bounds(levels[0].first);
      for (auto& [geometry, distance] : levels) {
        mesh::update_triangle_normals(geometry);
        mesh::update_triangle_tangents(geometry);
      }
    }
  }
  const auto entities = cache.species_entities.find(species);
  if (entities == cache.species_entities.end()) base::fatal("no entry found for key");
  // The rebuilt chunks replace the dead-leaf entity's chunks through the same path as the worker's
  // geometry.
  update_chunked_geometry(entities->second[kSpeciesDeadLeaf], mesh::chunked_geometry(std::move(chunks)));
}

}  // namespace game
