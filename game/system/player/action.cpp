/*
 * Converts hotbar actions to and from their stored ActionRecord form. A static registry maps each
 * type name to a reader. Each reader uses find_fields to locate its named fields, checks their
 * kinds with text or number, and constructs the concrete action. from_record looks up the reader;
 * registered_names lists the registry keys for the unknown-type error.
 */
#include "game/system/player/action.hpp"

#include <functional>
#include <map>

#include "game/items/building/action.hpp"
#include "game/items/seeds.hpp"
#include "game/spells/spells.hpp"

namespace game::system::player::action {

namespace {

using Value = ActionRecord::Value;
using Reader = std::function<std::expected<std::shared_ptr<Action>, std::string>(const ActionRecord&)>;

// The fields of a record by name, accepting the field's index ("0", "1") as its name.
std::expected<std::vector<const Value*>, std::string> find_fields(const ActionRecord& record,
                                                                  std::initializer_list<std::string_view> names) {
  // found[i] holds the value for names[i]. A record key matches a name either by spelling or by
  // the name's position, so with names {item_name, species} the key "0" fills item_name and "1"
  // fills species.
  std::vector<const Value*> found(names.size(), nullptr);
  for (const auto& [key, value] : record.fields) {
    std::size_t i = 0;
    for (std::string_view name : names) {
      if (key == name || key == std::to_string(i)) {
        // Giving both "0" and "item_name" fills the same slot twice, which is rejected. Keys that
        // match no name are left unused.
        if (found[i]) return std::unexpected("duplicate field `" + std::string(name) + "`");
        found[i] = &value;
      }
      ++i;
    }
  }
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (!found[i]) return std::unexpected("missing field `" + std::string(name) + "`");
    ++i;
  }
  return found;
}

// The value holds one of two kinds, so a failure always means it holds the number. The fixed
// wording therefore names the actual kind.
std::expected<std::string, std::string> text(const Value* v, std::string_view expecting) {
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return std::unexpected("invalid type: integer, expected " + std::string(expecting));
}

std::expected<std::uint64_t, std::string> number(const Value* v) {
  if (const auto* n = std::get_if<std::uint64_t>(v)) return *n;
  return std::unexpected(std::string("invalid type: string, expected tuple struct SpeciesIndex"));
}

template <typename Seed>
Reader seed_reader(std::string_view type) {
  return [type](const ActionRecord& record) -> std::expected<std::shared_ptr<Action>, std::string> {
    auto fields = find_fields(record, {"item_name", "species"});
    if (!fields) return std::unexpected(fields.error());
    // The error for a wrong kind names the action's type, e.g. "expected struct SeedAction".
    auto item = text((*fields)[0], "struct " + std::string(type));
    if (!item) return std::unexpected(item.error());
    auto species = number((*fields)[1]);
    if (!species) return std::unexpected(species.error());
    return std::make_shared<Seed>(*item, libvirid::plant::species::SpeciesIndex{*species});
  };
}

template <typename Named>
Reader named_reader(std::string_view type) {
  return [type](const ActionRecord& record) -> std::expected<std::shared_ptr<Action>, std::string> {
    auto fields = find_fields(record, {"name"});
    if (!fields) return std::unexpected(fields.error());
    auto name = text((*fields)[0], "struct " + std::string(type));
    if (!name) return std::unexpected(name.error());
    return std::make_shared<Named>(*name);
  };
}

// The registry of the four action types, built once on first use.
const std::map<std::string, Reader, std::less<>>& registry() {
  // A function-local static is initialised once, on first call, even under concurrent calls. The
  // map keeps its keys in byte order, which fixes the order of registered_names.
  static const std::map<std::string, Reader, std::less<>> readers = {
      {"SeedAction", seed_reader<items::seeds::SeedAction>("SeedAction")},
      {"MossSeedAction", seed_reader<items::seeds::MossSeedAction>("MossSeedAction")},
      {"BuildingAction", named_reader<items::building::BuildingAction>("BuildingAction")},
      {"SpellAction", named_reader<spells::SpellAction>("SpellAction")},
  };
  return readers;
}

}  // namespace

ActionRecord to_record(const Action& action) { return {std::string(action.tag_name()), action.record_fields()}; }

const std::vector<std::string>& registered_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, reader] : registry()) out.push_back(name);
    return out;
  }();
  return names;
}

std::expected<std::shared_ptr<Action>, std::string> from_record(const ActionRecord& record) {
  const auto it = registry().find(record.type);
  if (it == registry().end()) {
    std::string list;
    // Builds "`BuildingAction`, `MossSeedAction`, `SeedAction`, `SpellAction`": the first name
    // gets only a backtick and each later one gets a comma before it.
    for (const auto& name : registered_names()) list += (list.empty() ? "`" : ", `") + name + "`";
    return std::unexpected("unknown variant `" + record.type + "`, expected one of " + list);
  }
  return it->second(record);
}

}  // namespace game::system::player::action
