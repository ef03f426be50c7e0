// game/save_load/saveload/entity_rows_internal.hpp
// The writer and reader of the entity rows file over any list of saved component types; the
// program uses them with SavedComponents (entity_rows.hpp), tests with lists of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unicode.hpp"
#include "base/notation.hpp"
#include "game/components.hpp"
#include "game/ecs.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/save_load/saveload/component_id.hpp"

namespace game::save_load::saveload::detail {

namespace notation = base::notation;
using notation::ErrorCode;
using notation::detail::Parser;
using notation::detail::Writer;

// The settings of the file's text.
inline constexpr notation::WriteSettings kWriteSettings{.pretty = true, .new_line = "\r\n", .indent = "    "};

inline notation::ReadSettings read_settings() {
  notation::ReadSettings s;
  s.xid_identifiers = true;
  s.trailing_text = notation::TrailingText::Allow;
  return s;
}

template <typename... S, typename F>
void for_each_saved(SavedList<S...>, F&& f) {
  (f(S{}), ...);
}

// Calls f(Saved{}) for the listed kind `id`; false when the kind has no type in the list.
template <typename... S, typename F>
bool visit_saved(SavedList<S...>, std::size_t id, F&& f) {
  return ((static_cast<std::size_t>(S::id) == id ? (f(S{}), true) : false) || ...);
}

// An entity id: an unsigned integer whose upper 32 bits (the generation) are not all zero.
inline bool read_entity_id(Parser& ps, std::uint64_t& bits) {
  ecs::Entity e;
  if (!notation::Form<ecs::Entity>::read(ps, e)) return false;
  bits = e.to_bits();
  return true;
}

// A component record without fields written as a unit: its bare name, or "()" with nothing
// between the parentheses. What follows is the component map's business.
inline bool read_unit(Parser& ps, std::string_view name) {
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

// "`Base`, `MeshRender`, ..." for messages.
inline std::string component_list() {
  std::string list;
  for (std::size_t i = 0; i < kComponentNames.size(); ++i)
    list += (i ? ", `" : "`") + std::string(kComponentNames[i]) + "`";
  return list;
}

template <typename T>
bool read_component(Parser& ps, T& out) {
  if (!ps.enter()) return false;
  bool ok;
  if constexpr (base::reflect::kind_of<T>() == base::reflect::Kind::Unit)
    ok = read_unit(ps, base::reflect::RecordTraits<T>::name);
  else
    ok = notation::detail::read_value(ps, out);
  if (!ok) return false;
  ps.leave();
  return true;
}

template <typename List>
void write_entity(Writer& w, const ecs::EntityStore& store, ecs::Entity e) {
  for_each_saved(List{}, [&]<typename S>(S) {
    if (const typename S::type* c = store.get<typename S::type>(e)) {
      w.entry_start();
      w.put(kComponentNames[static_cast<std::size_t>(S::id)]);
      w.colon();
      notation::detail::write_value(w, *c);
      w.entry_end();
    }
  });
  // An entity without saved components still gets its line break before the "}".
  w.close('}', true);
}

template <typename List>
bool read_entity(Parser& ps, ecs::EntityBuilder& builder) {
  for (;;) {
    if (!ps.skip_ws()) return false;
    if (ps.peek() == '}') return true;
    const char* at = ps.pos();
    const std::string_view key = ps.ident();
    if (key.empty()) return ps.fail_kind("a component name or `}`");
    std::size_t id = 0;
    while (id < kComponentNames.size() && kComponentNames[id] != key) ++id;
    if (id == kComponentNames.size())
      return ps.fail(ErrorCode::UnknownVariant, at,
                     "unknown component name `" + std::string(key) + "`, expected one of " + component_list() +
                         " (`ComponentId`)");
    if (!ps.skip_ws()) return false;
    if (!ps.eat(':'))
      return ps.fail(ErrorCode::ExpectedColon, ps.pos(), "expected `:` after the component name `" + std::string(key) + "`");
    if (!ps.skip_ws()) return false;
    bool ok = false;
    const bool known = visit_saved(List{}, id, [&]<typename S>(S) {
      typename S::type value{};
      ok = read_component(ps, value);
      if (ok) builder.add(std::move(value));
    });
    if (!known)
      return ps.fail(ErrorCode::UnknownVariant, at,
                     "the component `" + std::string(key) + "` cannot be loaded by this version of the game");
    if (!ok || !ps.skip_ws()) return false;
    if (ps.eat(',')) continue;
    if (ps.peek() == '}') return true;
    return ps.fail_closing('}');
  }
}

template <typename List>
std::string world_to_text(const ecs::EntityStore& store) {
  std::string out;
  // Room for typical entities up front: the text grows in few steps.
  out.reserve(16 + store.size() * 1024);
  Writer w(out, kWriteSettings);
  w.open('{');
  store.each([&](ecs::Entity e) {
    if (store.has<components::DisableSave>(e) || store.has<objects::SeedMarker>(e)) return;
    w.entry_start();
    w.write_unsigned(e.to_bits());
    w.colon();
    w.open('{');
    write_entity<List>(w, store, e);
    w.entry_end();
  });
  // A store whose entities are all left out still gets its line break.
  w.close('}', store.size() > 0);
  return out;
}

// Reads the world from text that is well-formed UTF-8.
template <typename List>
bool read_world(Parser& ps, ecs::EntityStore& store) {
  if (!ps.skip_ws() || !ps.read_attributes() || !ps.skip_ws()) return false;
  if (ps.peek() != '{') return ps.fail_kind("`{`");
  if (!ps.enter()) return false;
  ps.eat('{');
  ecs::EntityBuilder builder;
  for (;;) {
    if (!ps.skip_ws()) return false;
    if (ps.eat('}')) break;
    const char* key_at = ps.pos();
    std::uint64_t bits = 0;
    if (!read_entity_id(ps, bits) || !ps.skip_ws()) return false;
    if (!ps.eat(':')) return ps.fail(ErrorCode::ExpectedColon, ps.pos(), "expected `:` after the entity id");
    if (!ps.skip_ws()) return false;
    if (ps.peek() != '{') return ps.fail_kind("a component map `{`");
    if (!ps.enter()) return false;
    ps.eat('{');
    if (!read_entity<List>(ps, builder)) return false;
    ps.eat('}');
    ps.leave();
    const ecs::Entity id = ecs::Entity::from_bits(bits);
    // The same id twice would drop the earlier entity without a word: refused. A repeated slot
    // index under another generation: the later entry replaces the earlier entity.
    if (const auto earlier = store.entity_at(id.index())) {
      if (*earlier == id)
        return ps.fail(ErrorCode::InvalidValue, key_at, "duplicate entity id " + std::to_string(bits));
      store.despawn(*earlier);
    }
    if (auto spawned = store.spawn_at(id, builder); !spawned)
      return ps.fail(ErrorCode::InvalidValue, key_at, spawned.error().message());
    builder.clear();
    if (!ps.skip_ws()) return false;
    if (ps.eat(',')) continue;
    if (ps.peek() == '}') continue;
    return ps.fail_closing('}');
  }
  ps.leave();
  return true;
}

template <typename List>
std::expected<ecs::EntityStore, notation::Error> world_from_text(std::string_view text) {
  // The text after the final "}" is never examined, so bytes that are not UTF-8 are an error
  // only when the reading gets to them: the reader runs on the well-formed part and reports the
  // bad bytes when it stops where they begin.
  const std::optional<std::size_t> bad = base::unicode::invalid_utf8_offset(text);
  const std::string_view good = text.substr(0, bad.value_or(text.size()));
  const notation::ReadSettings settings = read_settings();
  Parser ps(good, settings);
  ecs::EntityStore store;
  if (read_world<List>(ps, store)) return store;
  notation::Error e = ps.error();
  if (bad && ps.pos() == good.data() + good.size()) {
    Parser at_bad(good, settings);
    at_bad.set_pos(good.data() + good.size());
    at_bad.fail(ErrorCode::InvalidUtf8, at_bad.pos(), "invalid UTF-8");
    e = at_bad.error();
  }
  return std::unexpected(std::move(e));
}

}  // namespace game::save_load::saveload::detail
