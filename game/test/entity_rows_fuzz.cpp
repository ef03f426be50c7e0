// Fuzz target of the entity rows reader (libFuzzer, built by scripts/fuzz.sh with clang). Every
// input must either fail with a message and a position or give a world whose text reads back
// to the same text. The list of kinds holds the game's records that the fuzz build can compile
// and stand-ins of every other form (entity references, units, empty records, wrappers,
// variants with a wrapped record or named fields).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/types.hpp"
#include "game/save_load/saveload/entity_rows_internal.hpp"

[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace {

namespace saveload = game::save_load::saveload;
using base::reflect::field;
using saveload::ComponentId;
using saveload::Saved;

struct Half {
  glm::vec3 v{0.0f};
  static constexpr std::string_view record_name = "Half";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{field("0", &Half::v)}; }
};
struct Round {
  float height = 0.0f;
  float radius = 0.0f;
  static constexpr std::string_view record_name = "Round";
  static constexpr auto fields() { return std::tuple{field("height", &Round::height), field("radius", &Round::radius)}; }
};
using Shape = std::variant<Half, Round>;

struct Pipe {
  game::ecs::Entity start;
  game::ecs::Entity end;
  Shape form;
  std::vector<std::optional<std::string>> items;
  std::map<std::string, std::uint64_t> counts;
  static constexpr std::string_view record_name = "Pipe";
  static constexpr auto fields() {
    return std::tuple{field("start", &Pipe::start), field("end", &Pipe::end), field("form", &Pipe::form),
                      field("items", &Pipe::items), field("counts", &Pipe::counts)};
  }
};
struct WaterSpawner {
  static constexpr std::string_view record_name = "WaterSpawner";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};
struct Ladder {
  static constexpr std::string_view record_name = "Ladder";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Shrinker {
  std::int32_t level = 0;
  static constexpr std::string_view record_name = "Shrinker";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{field("0", &Shrinker::level)}; }
};

using Kinds = saveload::SavedList<Saved<ComponentId::Base, game::components::Base>,
                                  Saved<ComponentId::MeshRender, game::components::MeshRender>,
                                  Saved<ComponentId::Pipe, Pipe>, Saved<ComponentId::WaterSpawner, WaterSpawner>,
                                  Saved<ComponentId::Ladder, Ladder>, Saved<ComponentId::Shrinker, Shrinker>>;

}  // namespace

template <>
struct base::reflect::VariantTraits<Shape> {
  static constexpr std::array<std::string_view, 2> names{"Box", "Capsule"};
};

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
