// game/save_load/saveload/entity_rows.hpp
// The entity rows file of a save ("data"): the entity store as text in the record notation, one
// map from entity id to the entity's saved components. serialize_world writes the exact text
// (CR LF line breaks, four-space indentation, a comma after every entry, components in
// ComponentId order); deserialize_world reads it back, and more (comments, entries and fields in
// any order, optional record names, left-out optional fields, unknown fields). Which C++ type
// each saved kind is comes from one list, SavedComponents: a component joins the file by
// declaring its fields (base/reflect.hpp) and adding one line there. Used on the thread that
// saves or loads; nothing here is shared.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/notation.hpp"
#include "base/transform.hpp"
#include "game/components.hpp"
#include "game/components/breakable.hpp"
#include "game/ecs.hpp"
#include "game/items/block/block.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/objects/misc.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/objects/pipes.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/objects/shrinker.hpp"
#include "game/physics.hpp"
#include "game/physics/static_collider.hpp"
#include "game/system/converter.hpp"
#include "game/system/support.hpp"
#include "game/save_load/saveload/component_id.hpp"
#include "game/save_load/saveload/hotbar_record.hpp"
#include "game/spells/shrink.hpp"
#include "game/system/player/movement.hpp"

namespace game::save_load::saveload {

// The one list of saved component types. A component joins the entity rows file with one line.
using SavedComponents = SavedList<
    Saved<ComponentId::Base, components::Base>,
    Saved<ComponentId::MeshRender, components::MeshRender>,
    Saved<ComponentId::Player, components::Player>,
    Saved<ComponentId::Physics, physics::Physics>,
    Saved<ComponentId::CharacterController, system::player::movement::CharacterController>,
    Saved<ComponentId::StaticCollider, physics::static_collider::StaticCollider>,
    Saved<ComponentId::Breakable, components::Breakable>,
    Saved<ComponentId::Anchor, objects::pipes::Anchor>,
    Saved<ComponentId::Pipe, objects::pipes::Pipe>,
    Saved<ComponentId::Sprinkler, objects::pipes::Sprinkler>,
    Saved<ComponentId::SupportedBy, system::support::SupportedBy>,
    Saved<ComponentId::Pump, objects::pipes::Pump>,
    Saved<ComponentId::Item, items::Item>,
    Saved<ComponentId::Shrinkable, spells::shrink::Shrinkable>,
    Saved<ComponentId::WaterSpawner, objects::pipes::WaterSpawner>,
    Saved<ComponentId::TestPump, objects::pipes::TestPump>,
    Saved<ComponentId::Ladder, objects::misc::Ladder>,
    Saved<ComponentId::Hotbar, system::player::hotbar::Hotbar>,
    Saved<ComponentId::Inventory, items::inventory::Inventory>,
    Saved<ComponentId::Converter, system::converter::Converter>,
    Saved<ComponentId::Shrinker, objects::shrinker::Shrinker>,
    Saved<ComponentId::ShrinkingCube, spells::shrink::ShrinkingCube>,
    Saved<ComponentId::ExpandingCube, items::block::ExpandingCube>,
    Saved<ComponentId::RemoveColors, spells::shrink::RemoveColors>,
    Saved<ComponentId::SeedMarker, objects::SeedMarker>>;

// Writes and reads the component map of one entity; holds nothing.
struct EntityRowContext {
  // Writes one entry per saved component of `e`, in ComponentId order, then closes the map
  // whose "{" the caller has written.
  void serialize_entity(base::notation::detail::Writer& w, const ecs::EntityStore& store, ecs::Entity e) const;
  // Reads the entries of one component map (after its "{", up to but not including its "}")
  // into the builder. False after recording the first error in the parser.
  bool deserialize_entity(base::notation::detail::Parser& ps, ecs::EntityBuilder& builder) const;
};

// The text of the entity rows file: every entity of the store without components::DisableSave
// and without objects::SeedMarker (a sown seed's marker goes with the next day; the saved garden
// already holds the seed), with its saved components.
std::string serialize_world(const ecs::EntityStore& store);

// A new entity store holding every entity of the text under its id, or the first error (with its
// line and column); nothing of the store is kept on an error. A later entry whose slot index
// repeats an earlier one's replaces that entity. Text after the map's closing "}" is ignored.
std::expected<ecs::EntityStore, base::notation::Error> deserialize_world(std::string_view text);

// Reads an entity rows file. An error names the file, then the error with its line and column.
std::expected<ecs::EntityStore, std::string> read_entity_rows(const std::filesystem::path& path);

}  // namespace game::save_load::saveload
