// game/save_load/saveload/component_id.hpp
// The component kinds of the entity rows file: ComponentId with the kinds' names, the list type
// that ties kinds to component types, and the form of an entity reference in the record
// notation. Plain declarations, usable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/notation.hpp"
#include "base/reflect.hpp"
#include "game/ecs.hpp"

namespace game::save_load::saveload {

// The saved component kinds, in their write order. A kind's name is its key in the file.
enum class ComponentId : std::uint8_t {
  Base,
  MeshRender,
  Player,
  Physics,
  CharacterController,
  StaticCollider,
  Breakable,
  Anchor,
  Pipe,
  Sprinkler,
  SupportedBy,
  Pump,
  Item,
  Shrinkable,
  WaterSpawner,
  TestPump,
  Ladder,
  Hotbar,
  Inventory,
  Converter,
  Shrinker,
  ShrinkingCube,
  ExpandingCube,
  RemoveColors,
  SeedMarker,
};

inline constexpr std::size_t kComponentKinds = 25;
inline constexpr std::array<std::string_view, kComponentKinds> kComponentNames{
    "Base",      "MeshRender", "Player",   "Physics",      "CharacterController", "StaticCollider",
    "Breakable", "Anchor",     "Pipe",     "Sprinkler",    "SupportedBy",         "Pump",
    "Item",      "Shrinkable", "WaterSpawner", "TestPump", "Ladder",              "Hotbar",
    "Inventory", "Converter",  "Shrinker", "ShrinkingCube", "ExpandingCube",      "RemoveColors",
    "SeedMarker"};

// One saved kind and the component type that holds it. The type's record name must be the
// kind's name.
template <ComponentId Id, typename T>
struct Saved {
  static constexpr ComponentId id = Id;
  using type = T;
};

namespace detail {
template <typename... S>
constexpr bool ascending_ids() {
  constexpr std::array<std::size_t, sizeof...(S)> ids{static_cast<std::size_t>(S::id)...};
  for (std::size_t i = 1; i < ids.size(); ++i)
    if (ids[i - 1] >= ids[i]) return false;
  return true;
}
}  // namespace detail

// The saved kinds that this program has types for, in ComponentId order.
template <typename... S>
struct SavedList {
  static_assert(detail::ascending_ids<S...>(), "saved components are listed once each, in ComponentId order");
  static_assert(((base::reflect::RecordTraits<typename S::type>::name == kComponentNames[static_cast<std::size_t>(S::id)]) && ...),
                "a saved component's record name is its kind's name");
};

}  // namespace game::save_load::saveload

namespace base::notation {

// An entity reference: the entity's id as an unsigned integer; an id of generation 0 names no
// entity and is refused.
template <>
struct Form<game::ecs::Entity> {
  static bool read(detail::Parser& ps, game::ecs::Entity& e) {
    const char* at = ps.pos();
    std::uint64_t bits = 0;
    bool negative = false;
    if (!ps.read_integer(detail::integer_type<std::uint64_t>(), bits, negative)) return false;
    if ((bits >> 32) == 0)
      return ps.fail(ErrorCode::InvalidValue, at,
                     "invalid entity id " + std::to_string(bits) + ": its generation (the upper 32 bits) is 0");
    e = game::ecs::Entity::from_bits(bits);
    return true;
  }
  static void write(detail::Writer& w, game::ecs::Entity e) { w.write_unsigned(e.to_bits()); }
};

}  // namespace base::notation
