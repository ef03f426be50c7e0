// Loading a game: the parts of a game rebuilt from a save, with every value that later code
// relies on checked first, so a damaged or foreign save is a clear error and never a crash.
#include <cmath>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "base/files.hpp"
#include "base/float_fields.hpp"
#include "base/log.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/items/block/block.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/items/item_prototype.hpp"
#include "game/new_game.hpp"
#include "game/physics.hpp"
#include "game/save_load/saveload/entity_rows.hpp"
#include "game/save_load/saveload/entity_rows_internal.hpp"
#include "game/save_load/saveload/save_data.hpp"
#include "game/spells/shrink.hpp"
#include "game/system/building_occupancy.hpp"
#include "game/system/chunked_update.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/system/player/movement.hpp"
#include "libvirid/garden.hpp"
#include "mesh/plant_models.hpp"

namespace game {

namespace {

namespace saveload = save_load::saveload;
using Fault = std::unexpected<std::string>;

spdlog::logger& log() { return base::log::get("game::thread"); }

std::string entity_text(ecs::Entity e) { return "entity " + std::to_string(e.to_bits()); }

// The render pipelines a material can name.
constexpr std::string_view kPipelines[] = {"forward", "soil",    "walkway",   "stem_new", "leaf_new",
                                           "sky",     "leaf",    "flower",    "dead_leaf", "preview",
                                           "moss",    "preview_two_sided", "debug", "debug_bars", "water",
                                           "stem"};

// The first part of every mesh name the game uploads or loads: fixed meshes, block models and
// the model files.
constexpr std::string_view kMeshRoots[] = {
    "test_cube", "small_test_cube", "cut_indicator", "far_water", "block",     "block_items", "watering_can",
    "sprinkler", "anchor",          "outlet",        "pump",      "ico",       "ladder",      "cursor",
    "cabinet",   "converter",       "shrinker",      "bucket",    "balls",     "pipe_preview", "items"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  for (std::string_view entry : list)
    if (entry == name) return true;
  return false;
}

std::expected<void, std::string> check_mesh_name(const std::string& name) {
  if (auto ok = base::check_data_path(name, "the meshes"); !ok) return std::unexpected(ok.error());
  const std::string_view root = std::string_view(name).substr(0, name.find('/'));
  if (!listed(kMeshRoots, root)) return std::unexpected(std::string("is no mesh of the game"));
  return {};
}

// Step 1 of loading the rows: the saved materials renumbered densely in order of first use, each
// render component pointing at its new number.
std::expected<material::MaterialStore, std::string> remap_materials(ecs::EntityStore& world,
                                                                    const material::MaterialStore& saved) {
  material::MaterialStore materials;
  std::optional<std::string> fault;
  world.each<components::MeshRender>([&](ecs::Entity e, components::MeshRender& render) {
    if (fault) return;
    const material::Material* m = saved.get(render.material);
    if (m == nullptr) {
      fault = fmt::format("{}: its material {} is not in the save's material table", entity_text(e),
                          render.material.value);
      return;
    }
    if (!listed(kPipelines, m->pipeline)) {
      fault = fmt::format("{}: its material {} names the unknown render pipeline \"{}\"", entity_text(e),
                          render.material.value, m->pipeline);
      return;
    }
    if (render.mesh_name) {
      if (auto ok = check_mesh_name(*render.mesh_name); !ok) {
        fault = fmt::format("{}: the mesh name \"{}\" {}", entity_text(e), *render.mesh_name, ok.error());
        return;
      }
    }
    render.material = components::get_material_id(materials, *m);
  });
  if (fault) return Fault(*fault);
  return materials;
}

// The plant models the garden and its fallen leaves need must be in the data folder.
std::expected<void, std::string> check_species(const NewGameParts& parts) {
  std::map<std::string, std::size_t> leaf_variations;  // model path → leaf variations
  const auto model = [&](const std::string& path) -> std::expected<std::size_t, std::string> {
    if (auto it = leaf_variations.find(path); it != leaf_variations.end()) return it->second;
    auto geometry = mesh::detail::read_plant_local_geometry(path);
    if (!geometry) return std::unexpected(geometry.error().text());
    std::size_t n = 0;
    while (n < geometry->leaf.size() && !geometry->leaf[n].empty()) ++n;
    leaf_variations.emplace(path, n);
    return n;
  };
  std::optional<std::string> fault;
  parts.garden.species.for_each([&](std::uint64_t i, const libvirid::plant::species::Species& s) {
    if (fault) return;
    if (auto ok = libvirid::params::validate(s.params); !ok)
      fault = fmt::format("plant species {} (\"{}\") of the garden: {}", i, s.params.name, ok.error());
    else if (auto m = model(s.params.geometry.path); !m)
      fault = fmt::format("plant species {} (\"{}\"): the data folder lacks its model: {}", i, s.params.name,
                          m.error());
  });
  if (fault) return Fault(*fault);
  for (const auto& [species, entry] : parts.dead_leaves) {
    if (entry.species != species || !parts.garden.species.contains(species.value))
      return Fault(fmt::format("fallen leaves of plant species {}, which the garden lacks", species.value));
    auto n = model(entry.mesh_name);
    if (!n) return Fault(fmt::format("fallen leaves of plant species {}: {}", species.value, n.error()));
    for (const libvirid::dead_leaves::DeadLeaf& leaf : entry.leaves) {
      if (leaf.mesh_index >= *n)
        return Fault(fmt::format("a fallen leaf of plant species {} names leaf variation {} of {}", species.value,
                                 leaf.mesh_index, *n));
      for (int a = 0; a < 3; ++a) {
        const float v = std::floor(leaf.transform[3][a] * 3.125f);
        if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0f)
          return Fault(fmt::format("a fallen leaf of plant species {} lies outside the world", species.value));
      }
    }
  }
  return {};
}

std::expected<void, std::string> check_hotbar(ecs::Entity e, const system::player::hotbar::Hotbar& hotbar,
                                              const libvirid::garden::Garden& garden) {
  // Ten select keys address the slots and the hotbar's panel has rows for ten: every hotbar the
  // game makes has exactly ten, and every frame draws them all.
  if (hotbar.items.size() != system::player::hotbar::kSlots)
    return Fault(fmt::format("{}: its hotbar has {} slots, {} than {}", entity_text(e), hotbar.items.size(),
                             hotbar.items.size() < system::player::hotbar::kSlots ? "fewer" : "more",
                             system::player::hotbar::kSlots));
  if (hotbar.selected >= hotbar.items.size())
    return Fault(fmt::format("{}: its hotbar selects slot {} of {}", entity_text(e), hotbar.selected,
                             hotbar.items.size()));
  for (std::size_t slot = 0; slot < hotbar.items.size(); ++slot) {
    if (!hotbar.items[slot]) continue;
    const auto record = system::player::action::to_record(*hotbar.items[slot]);
    const bool moss = record.type == "MossSeedAction";
    if (!moss && record.type != "SeedAction") continue;
    for (const auto& [key, value] : record.fields) {
      const auto* species = std::get_if<std::uint64_t>(&value);
      if (key != "species" || species == nullptr) continue;
      const bool known = moss ? garden.moss_species.contains(*species) : garden.species.contains(*species);
      if (!known)
        return Fault(fmt::format("{}: hotbar slot {} sows {} species {}, which the garden lacks", entity_text(e), slot,
                                 moss ? "moss" : "plant", *species));
    }
  }
  return {};
}

// Entries naming items the game has no prototype for (renamed or removed since the save) are
// left out with a warning; the rest of the save loads.
void drop_unknown_items(NewGameParts& parts) {
  const auto table = items::build_item_table(parts.species, parts.moss_species);
  std::vector<ecs::Entity> loose;
  parts.world.each<const items::Item>([&](ecs::Entity e, const items::Item& item) {
    if (!table.contains(item.kind)) loose.push_back(e);
  });
  for (const ecs::Entity e : loose) {
    log().warn("Left out the loose item {} of the save: no item \"{}\"", e.to_bits(),
               parts.world.get<items::Item>(e)->kind);
    parts.world.despawn(e);
  }
  parts.world.each<items::inventory::Inventory>([&](ecs::Entity e, items::inventory::Inventory& inventory) {
    std::erase_if(inventory.items, [&](const auto& entry) {
      if (table.contains(entry.first)) return false;
      log().warn("Left out {} × \"{}\" from the inventory of {}: no such item", entry.second, entry.first,
                 entity_text(e));
      return true;
    });
  });
}

std::expected<void, std::string> check_player(const ecs::EntityStore& w, ecs::Entity p) {
  if (!w.alive(p)) return Fault(fmt::format("the player {} is not among the saved entities", entity_text(p)));
  const auto lacks = [&](std::string_view what) {
    return Fault(fmt::format("the player {} has no {} component", entity_text(p), what));
  };
  if (!w.has<components::Base>(p)) return lacks("Base");
  if (!w.has<components::Player>(p)) return lacks("Player");
  if (!w.has<physics::Physics>(p)) return lacks("Physics");
  if (!w.has<system::player::movement::CharacterController>(p)) return lacks("CharacterController");
  if (!w.has<system::player::hotbar::Hotbar>(p)) return lacks("Hotbar");
  if (!w.has<items::inventory::Inventory>(p)) return lacks("Inventory");
  return {};
}

// The largest speed a body may be saved with, in world units per second.
constexpr float kMaxSpeed = 1000.0f;
// The largest half extent, height or radius of a body's or collider's shape, in world units.
constexpr float kMaxShapeSize = 16.0f;

// Why the position `p` of a saved entity (named `what`) lies outside the world's reach, or none.
std::optional<std::string> outside(const libvirid::garden::ReachBox& reach, const glm::vec3& p, std::string_view what) {
  if (auto why = reach.outside(p)) return fmt::format("{} {}", what, *why);
  return std::nullopt;
}

std::optional<std::string> within(float v, float lo, float hi, std::string_view what) {
  if (v >= lo && v <= hi) return std::nullopt;
  return fmt::format("{} is {}, outside {} to {}", what, v, lo, hi);
}

// The first few of `names`, quoted and separated by commas, and how many more there are: a
// damaged save may list a million.
std::string quoted_list(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 8;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  if (names.size() > kShown) out += fmt::format(" and {} more", names.size() - kShown);
  return names.empty() ? "none" : out;
}

std::optional<std::string> check_shape(const physics::shape::Shape& shape) {
  if (const auto* box = std::get_if<physics::shape::Box>(&shape)) {
    for (int a = 0; a < 3; ++a)
      if (auto f = within(box->half_extents[a], 0.0f, kMaxShapeSize, "its `Physics` box half extent")) return f;
  } else if (const auto* capsule = std::get_if<physics::shape::Capsule>(&shape)) {
    if (auto f = within(capsule->height, 0.0f, kMaxShapeSize, "its `Physics` capsule `height`")) return f;
    if (auto f = within(capsule->radius, 0.0f, kMaxShapeSize, "its `Physics` capsule `radius`")) return f;
  }
  return std::nullopt;
}

// A block in flight gains 0.1 of progress per frame and lands on the frame it passes 1, so a
// saved one lies between 0 and a little over 1: a negative progress has no square root.
constexpr float kMaxCubeProgress = 1.1f;
// How far a rotation's length may stray from 1 (rounding of the stored parts).
constexpr float kRotorSlack = 0.01f;

std::optional<std::string> check_rotation(const base::types::Rotor3& r, std::string_view field) {
  const float length = std::sqrt(r.s * r.s + r.bv.xy * r.bv.xy + r.bv.xz * r.bv.xz + r.bv.yz * r.bv.yz);
  if (std::fabs(length - 1.0f) <= kRotorSlack) return std::nullopt;
  return fmt::format("its `ExpandingCube` `{}` has the length {}, but a rotation has the length 1", field, length);
}

// A shrinking block drifts 0.2 units from its cell while it turns about a unit axis, gaining
// kCubeStep of progress per frame until it passes 1: the square root of its progress moves it.
constexpr float kMaxShrinkDrift = 1.0f;

std::optional<std::string> check_shrinking(const spells::shrink::ShrinkingCube& c,
                                           const libvirid::garden::ReachBox& reach) {
  if (auto f = within(c.progress, 0.0f, 1.0f + spells::shrink::kCubeStep, "its `ShrinkingCube` `progress`")) return f;
  if (auto f = within(glm::length(c.direction), 0.0f, kMaxShrinkDrift, "the length of its `ShrinkingCube` `direction`"))
    return f;
  const float axis = glm::length(c.rotation_axis);
  if (std::fabs(axis - 1.0f) > kRotorSlack)
    return fmt::format("its `ShrinkingCube` `rotation_axis` has the length {}, but an axis has the length 1", axis);
  return outside(reach, glm::vec3(c.start_transform[3]), "its `ShrinkingCube` `start_transform` position");
}

// A block in flight as the placement makes it: its progress, turns, places and size within what
// a flight passes through, and the items it gives back what its cell kind is worth.
std::optional<std::string> check_cube(const items::block::ExpandingCube& c, const libvirid::garden::ReachBox& reach) {
  if (auto f = within(c.progress, 0.0f, kMaxCubeProgress, "its `ExpandingCube` `progress`")) return f;
  if (auto f = check_rotation(c.start_rotation, "start_rotation")) return f;
  if (auto f = check_rotation(c.end_rotation, "end_rotation")) return f;
  if (auto f = outside(reach, c.start_position, "its `ExpandingCube` `start_position`")) return f;
  if (auto f = outside(reach, c.end_position, "its `ExpandingCube` `end_position`")) return f;
  if (auto f = within(c.start_scale, 0.0f, kMaxShapeSize, "its `ExpandingCube` `start_scale`")) return f;
  if (auto f = within(c.end_scale, 0.0f, kMaxShapeSize, "its `ExpandingCube` `end_scale`")) return f;
  const std::vector<std::string> worth = items::block::item_from_block_type(c.material);
  if (c.items != worth)
    return fmt::format("its `ExpandingCube` `items` are {} item{} ({}), but a block of `{}` is worth {} ({})",
                       c.items.size(), c.items.size() == 1 ? "" : "s", quoted_list(c.items),
                       base::terrain_cell::name(c.material), worth.size(), quoted_list(worth));
  return std::nullopt;
}

// The checks of one component beyond its numbers being finite and below kMaxMagnitude.
template <typename T>
std::optional<std::string> check_component(const T& c, const libvirid::garden::ReachBox& reach) {
  if constexpr (std::is_same_v<T, components::Base>) {
    return outside(reach, glm::vec3(c.transform[3]), "its `Base` position");
  } else if constexpr (std::is_same_v<T, components::Player>) {
    if (auto f = outside(reach, c.camera.origin, "its `Player` camera `origin`")) return f;
    return outside(reach, c.start_position, "its `Player` `start_position`");
  } else if constexpr (std::is_same_v<T, physics::Physics>) {
    for (int a = 0; a < 3; ++a) {
      if (auto f = within(c.velocity[a], -kMaxSpeed, kMaxSpeed, "its `Physics` `velocity`")) return f;
      if (auto f = within(c.acceleration[a], -kMaxSpeed, kMaxSpeed, "its `Physics` `acceleration`")) return f;
    }
    if (auto f = within(c.damping, 0.0f, 1.0f, "its `Physics` `damping`")) return f;
    return check_shape(c.shape);
  } else if constexpr (std::is_same_v<T, items::block::ExpandingCube>) {
    return check_cube(c, reach);
  } else if constexpr (std::is_same_v<T, spells::shrink::ShrinkingCube>) {
    return check_shrinking(c, reach);
  } else if constexpr (std::is_same_v<T, physics::static_collider::StaticCollider>) {
    for (const auto& shape : c.shapes)
      for (int a = 0; a < 3; ++a)
        if (auto f = within(shape.box_extents[a], 0.0f, kMaxShapeSize, "its `StaticCollider` `box_extents`"))
          return f;
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

// Every float of every saved component finite and of a size the world can hold; positions
// within the world's box widened by the garden's reach.
std::expected<void, std::string> check_entity_values(const ecs::EntityStore& world, glm::ivec3 size) {
  const libvirid::garden::ReachBox reach(size);
  std::optional<std::string> fault;
  saveload::detail::for_each_saved(saveload::SavedComponents{}, [&]<typename S>(S) {
    using T = typename S::type;
    const std::string_view kind = saveload::kComponentNames[static_cast<std::size_t>(S::id)];
    world.each<const T>([&](ecs::Entity e, const T& c) {
      if (fault) return;
      if (const auto found = base::float_fields::first_out_of_range(c, libvirid::garden::kMaxStoredMagnitude)) {
        fault = fmt::format("{}: its `{}` field `{}` is {}, {}", entity_text(e), kind, found->path, found->value,
                            std::isfinite(found->value) ? "beyond any value the game holds" : "not a finite number");
        return;
      }
      if (auto f = check_component(c, reach)) fault = entity_text(e) + ": " + *f;
    });
  });
  if (fault) return Fault(*fault);
  return {};
}

// The load's checks of the entities of a world of `size` voxels whose garden is `garden`: the
// player with its components, the values of every saved component and the hotbars. The save
// runs them on the rows it is about to write, so it never writes a save the load refuses.
std::expected<void, std::string> check_entities(const ecs::EntityStore& world, ecs::Entity player,
                                                const libvirid::garden::Garden& garden, glm::ivec3 size) {
  if (auto ok = check_player(world, player); !ok) return ok;
  if (auto ok = check_entity_values(world, size); !ok) return Fault("the entity rows: " + ok.error());
  std::optional<std::string> fault;
  world.each<const system::player::hotbar::Hotbar>([&](ecs::Entity e, const system::player::hotbar::Hotbar& hotbar) {
    if (fault) return;
    if (auto ok = check_hotbar(e, hotbar, garden); !ok) fault = "the entity rows: " + ok.error();
  });
  if (fault) return Fault(*fault);
  return {};
}

}  // namespace

namespace detail {

std::expected<SavedRows, std::string> saved_rows(const ecs::EntityStore& world, const material::MaterialStore& materials,
                                                 ecs::Entity player, const libvirid::garden::Garden& garden,
                                                 const terrain_data::TerrainData& terrain) {
  // The rows read back as a load reads them, renumbered and checked as a load does.
  auto rows = saveload::deserialize_world(saveload::serialize_world(world));
  if (!rows) return Fault("the entity rows: " + rows.error().to_string());
  auto table = remap_materials(*rows, materials);
  if (!table) return Fault(table.error());
  if (auto ok = check_entities(*rows, player, garden, terrain.size()); !ok) return Fault(ok.error());
  return SavedRows{saveload::serialize_world(*rows), std::move(*table)};
}

}  // namespace detail

namespace {

using Rows = std::expected<ecs::EntityStore, base::notation::Error>;

// The parts of a save whose entity rows have been read into `world` already.
std::expected<NewGameParts, std::string> parts_from(saveload::Resources& r, Rows world) {
  const glm::ivec3 size = r.terrain_data.size();
  if (auto ok = system::chunked_update::check_world_size(size); !ok) return Fault("the saved world: " + ok.error());
  if (!world) return Fault("the entity rows: " + world.error().to_string());

  NewGameParts parts;
  parts.world = std::move(*world);
  auto materials = remap_materials(parts.world, r.materials);
  if (!materials) return Fault(materials.error());
  parts.materials = std::move(*materials);
  parts.player = r.player;
  parts.terrain_data = std::move(r.terrain_data);
  parts.garden = std::move(r.garden);
  parts.garden.clamp_bounds();  // its values were checked against the world when it was read
  parts.species = std::move(r.species);
  parts.moss_species = std::move(r.moss_species);
  parts.dead_leaves = std::move(r.dead_leaves);
  parts.current_day = r.current_day;
  parts.current_frame = r.current_frame;
  parts.current_day_frame = r.current_day_frame;
  parts.from_save = true;

  if (auto ok = check_entities(parts.world, parts.player, parts.garden, size); !ok) return Fault(ok.error());
  if (auto ok = check_species(parts); !ok) return Fault(ok.error());
  drop_unknown_items(parts);
  return parts;
}

}  // namespace

std::expected<NewGameParts, std::string> NewGameParts::from_save_data(saveload::SaveData data) {
  Rows world = saveload::deserialize_world(data.data);
  data.data = std::string();
  return parts_from(data.resources, std::move(world));
}

void after_load(Game& game) {
  // Placed objects get their occupied cells back (they are not saved). A loaded world holds no
  // seed markers: saves leave them out.
  system::building_occupancy::restore_blockers(game);
}

std::expected<NewGameParts, std::string> load_game_parts(std::string_view name) {
  auto paths = save_load::SaveFileHandles::new_paths(name);
  if (!paths) return Fault(paths.error());
  // The entity rows are read into entities while the resources file is decoded.
  std::optional<Rows> world;
  auto data = saveload::SaveData::load_from_file(
      std::move(*paths), [&](std::string_view rows) { world.emplace(saveload::deserialize_world(rows)); });
  if (!data) return Fault(data.error());
  data->data = std::string();
  auto parts = world ? parts_from(data->resources, std::move(*world)) : NewGameParts::from_save_data(std::move(*data));
  if (!parts) return Fault("save \"" + std::string(name) + "\": " + parts.error());
  return parts;
}

}  // namespace game
