// game/save_load/saveload/hotbar_record.hpp
// The hotbar in the entity rows file: its record (items, selected, use_reset) and the form of a
// slot, "None" or "Some(" action record ")". An action record is a map with quoted keys: the
// tag entry "type" with the action's type name first, then the action's fields in declared order
// (a text as a string, a species index as "(N)"). Reading accepts the tag anywhere in the map,
// integers bare or wrapped ("(3)", "SpeciesIndex(3)"), and skips entries of other kinds; the
// action registry builds the action and names missing, repeated and unknown fields or types.
// Included by the entity rows module only.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/notation.hpp"
#include "base/reflect.hpp"
#include "game/system/player/action.hpp"
#include "game/system/player/hotbar.hpp"

namespace base::reflect {

template <>
struct RecordTraits<game::system::player::hotbar::Hotbar> {
  using Hotbar = game::system::player::hotbar::Hotbar;
  static constexpr std::string_view name = "Hotbar";
  static constexpr auto fields() {
    return std::tuple{field("items", &Hotbar::items), field("selected", &Hotbar::selected),
                      field("use_reset", &Hotbar::use_reset)};
  }
  static constexpr Kind kind = Kind::Struct;
  static constexpr bool deny_unknown_fields = false;
};

}  // namespace base::reflect

namespace base::notation {

template <>
struct Form<std::shared_ptr<const game::system::player::action::Action>> {
  using ActionPtr = std::shared_ptr<const game::system::player::action::Action>;
  using Record = game::system::player::action::ActionRecord;

  static void write(detail::Writer& w, const ActionPtr& action) {
    if (!action) {
      w.put("None");
      return;
    }
    const Record record = game::system::player::action::to_record(*action);
    w.put("Some(");
    w.open('{');
    w.entry_start();
    w.write_string("type");
    w.colon();
    w.write_string(record.type);
    w.entry_end();
    for (const auto& [key, value] : record.fields) {
      w.entry_start();
      w.write_string(key);
      w.colon();
      if (const auto* text = std::get_if<std::string>(&value)) {
        w.write_string(*text);
      } else {
        w.put('(');
        w.write_unsigned(std::get<std::uint64_t>(value));
        w.put(')');
      }
      w.entry_end();
    }
    w.close('}', true);
    w.put(')');
  }

  static bool read(detail::Parser& ps, ActionPtr& out) {
    const char* at = ps.pos();
    const std::string_view word = ps.ident();
    if (word == "None") {
      out.reset();
      return true;
    }
    if (word != "Some") return ps.fail(ErrorCode::WrongKind, at, "expected an optional action, `None` or `Some(`");
    if (!ps.skip_ws()) return false;
    if (!ps.eat('(')) return ps.fail_kind("`(` after `Some`");
    if (!ps.skip_ws()) return false;
    const char* map_at = ps.pos();
    if (!ps.eat('{')) return ps.fail_kind("an action record `{`");
    if (!ps.enter()) return false;
    Record record;
    bool tagged = false;
    for (;;) {
      if (!ps.skip_ws()) return false;
      if (ps.eat('}')) break;
      if (ps.peek() != '"') return ps.fail_kind("a quoted field name of the action record");
      std::string key;
      if (!ps.read_string(key) || !ps.skip_ws()) return false;
      if (!ps.eat(':')) return ps.fail(ErrorCode::ExpectedColon, ps.pos(), "expected `:` after the key \"" + key + "\"");
      if (!ps.skip_ws() || !ps.enter()) return false;
      if (key == "type") {
        if (tagged) return ps.fail(ErrorCode::DuplicateField, ps.pos(), "duplicate field `type`");
        if (!ps.read_string(record.type)) return false;
        tagged = true;
      } else if (ps.peek() == '"') {
        std::string text;
        if (!ps.read_string(text)) return false;
        record.fields.emplace_back(std::move(key), std::move(text));
      } else {
        std::uint64_t number = 0;
        const Index index = read_index(ps, number);
        if (index == Index::Failed) return false;
        if (index == Index::Read)
          record.fields.emplace_back(std::move(key), number);
        else if (!ps.skip_value_inner())  // no field of any action: left out
          return false;
      }
      ps.leave();
      if (!ps.skip_ws()) return false;
      if (ps.eat(',')) continue;
      if (ps.peek() == '}') continue;
      return ps.fail_closing('}');
    }
    ps.leave();
    if (!tagged) return ps.fail(ErrorCode::MissingField, map_at, "missing field `type` (the action's type name)");
    auto action = game::system::player::action::from_record(record);
    if (!action) return ps.fail(ErrorCode::InvalidValue, map_at, "action record: " + action.error());
    if (!ps.skip_ws()) return false;
    if (!ps.eat(')')) return ps.fail_closing(')');
    out = std::move(*action);
    return true;
  }

 private:
  enum class Index { Read, Absent, Failed };
  // An unsigned integer, bare or wrapped as "(N)" or "Name(N)". Absent, with the position kept,
  // when no integer stands here.
  static Index read_index(detail::Parser& ps, std::uint64_t& out) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool negative = false;
    if (digit(ps.peek()))
      return ps.read_integer(detail::integer_type<std::uint64_t>(), out, negative) ? Index::Read : Index::Failed;
    const char* start = ps.pos();
    (void)ps.ident();
    if (!ps.skip_ws()) return Index::Failed;
    if (!ps.eat('(')) {
      ps.set_pos(start);
      return Index::Absent;
    }
    if (!ps.skip_ws()) return Index::Failed;
    if (!digit(ps.peek())) {
      ps.set_pos(start);
      return Index::Absent;
    }
    if (!ps.read_integer(detail::integer_type<std::uint64_t>(), out, negative) || !ps.skip_ws()) return Index::Failed;
    ps.eat(',');
    if (!ps.skip_ws()) return Index::Failed;
    if (ps.eat(')')) return Index::Read;
    ps.fail_closing(')');
    return Index::Failed;
  }
};

}  // namespace base::notation
