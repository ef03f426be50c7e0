// Fuzz target of the entity rows reader (libFuzzer, built by scripts/fuzz.sh with clang). Every
// input must either fail with a message and a position or give a world whose text reads back
// to the same text. It reads the game's own saved component kinds; the hotbar's actions are read
// by a stand-in of the action registry that keeps each record as it was read (the registry's
// own types pull in the whole game).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "game/save_load/saveload/entity_rows.hpp"
#include "game/save_load/saveload/entity_rows_internal.hpp"

[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace game::system::player::action {

namespace {

// An action that is only its stored record.
class StoredAction final : public Action {
 public:
  explicit StoredAction(ActionRecord record) : record_(std::move(record)) {}
  bool action(Game&, const player_input::PlayerInput&, const world_picking::Hit&, bool) const override { return false; }
  std::optional<std::uint64_t> get_count(const Game&) const override { return std::nullopt; }
  std::string name() const override { return record_.type; }
  std::string_view tag_name() const override { return record_.type; }
  std::vector<std::pair<std::string, std::variant<std::string, std::uint64_t>>> record_fields() const override {
    return record_.fields;
  }

 private:
  ActionRecord record_;
};

}  // namespace

// The registry's four type names; their fields are kept as read.
std::expected<std::shared_ptr<Action>, std::string> from_record(const ActionRecord& record) {
  for (std::string_view type : {"BuildingAction", "MossSeedAction", "SeedAction", "SpellAction"})
    if (record.type == type) return std::shared_ptr<Action>(std::make_shared<StoredAction>(record));
  return std::unexpected("unknown variant `" + record.type + "`");
}

ActionRecord to_record(const Action& action) { return {std::string(action.tag_name()), action.record_fields()}; }

}  // namespace game::system::player::action

namespace {

namespace saveload = game::save_load::saveload;
using Kinds = saveload::SavedComponents;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto world = saveload::detail::world_from_text<Kinds>(text);
  if (!world) {
    if (world.error().message.empty() || world.error().line == 0) std::abort();
    return 0;
  }
  const std::string written = saveload::detail::world_to_text<Kinds>(*world);
  auto again = saveload::detail::world_from_text<Kinds>(written);
  if (!again) {
    std::fprintf(stderr, "written text does not read: %s\n", again.error().to_string().c_str());
    std::abort();
  }
  if (saveload::detail::world_to_text<Kinds>(*again) != written) std::abort();
  return 0;
}
