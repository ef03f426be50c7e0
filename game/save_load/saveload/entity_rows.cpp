/*
 * Binds the generic entity rows writer and reader to SavedComponents and reads a save's "data"
 * file. The entity and world functions only forward to the detail templates; read_entity_rows
 * reads the whole file, with its size limited to kDataFileLimit bytes, then parses it, and
 * prefixes either kind of failure with the file's path.
 */
#include "game/save_load/saveload/entity_rows.hpp"

#include <utility>

#include "base/files.hpp"
#include "game/save_load/save_files.hpp"
#include "game/save_load/saveload/entity_rows_internal.hpp"

namespace game::save_load::saveload {

void EntityRowContext::serialize_entity(detail::Writer& w, const ecs::EntityStore& store, ecs::Entity e) const {
  detail::write_entity<SavedComponents>(w, store, e);
}

bool EntityRowContext::deserialize_entity(detail::Parser& ps, ecs::EntityBuilder& builder) const {
  return detail::read_entity<SavedComponents>(ps, builder);
}

std::string serialize_world(const ecs::EntityStore& store) { return detail::world_to_text<SavedComponents>(store); }

std::expected<ecs::EntityStore, base::notation::Error> deserialize_world(std::string_view text) {
  return detail::world_from_text<SavedComponents>(text);
}

std::expected<ecs::EntityStore, std::string> read_entity_rows(const std::filesystem::path& path) {
  auto text = base::read_file(path, kDataFileLimit);
  if (!text) return std::unexpected("file " + path.string() + ": " + text.error().message);
  auto store = deserialize_world(*text);
  if (!store) return std::unexpected("file " + path.string() + ": " + store.error().to_string());
  // Moving the store out of the expected avoids copying every entity.
  return std::move(*store);
}

}  // namespace game::save_load::saveload
