#include "game/save_load/saveload/entity_rows.hpp"

#include <fstream>
#include <iterator>
#include <utility>

#include "game/save_load/saveload/entity_rows_internal.hpp"

namespace game::save_load::saveload {

namespace detail {

bool read_entity_id(Parser& ps, std::uint64_t& bits) {
  const char* at = ps.pos();
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (!ps.read_integer(notation::detail::integer_type<std::uint64_t>(), magnitude, negative)) return false;
  if ((magnitude >> 32) == 0)
    return ps.fail(ErrorCode::InvalidValue, at,
                   "invalid entity id " + std::to_string(magnitude) + ": its generation (the upper 32 bits) is 0");
  bits = magnitude;
  return true;
}

bool read_unit(Parser& ps, std::string_view name) {
  const char* at = ps.pos();
  if (ps.peek() == '(') {
    ps.eat('(');
    if (ps.eat(')')) return true;
    return ps.fail(ErrorCode::ExpectedComma, ps.pos(),
                   "expected `)` directly after `(` of the unit component `" + std::string(name) + "`");
  }
  const std::string_view found = ps.ident();
  if (found.empty()) return ps.fail_kind("`" + std::string(name) + "` or `()`");
  if (found != name)
    return ps.fail(ErrorCode::WrongRecordName, at,
                   "expected record `" + std::string(name) + "`, found `" + std::string(found) + "`");
  return true;
}

std::string component_list() {
  std::string list;
  for (std::size_t i = 0; i < kComponentNames.size(); ++i)
    list += (i ? ", `" : "`") + std::string(kComponentNames[i]) + "`";
  return list;
}

}  // namespace detail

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
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("file " + path.string() + ": cannot be opened");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("file " + path.string() + ": cannot be read");
  auto store = deserialize_world(text);
  if (!store) return std::unexpected("file " + path.string() + ": " + store.error().to_string());
  return std::move(*store);
}

}  // namespace game::save_load::saveload

namespace base::notation {

bool Form<game::ecs::Entity>::read(detail::Parser& ps, game::ecs::Entity& e) {
  std::uint64_t bits = 0;
  if (!game::save_load::saveload::detail::read_entity_id(ps, bits)) return false;
  e = game::ecs::Entity::from_bits(bits);
  return true;
}

}  // namespace base::notation
