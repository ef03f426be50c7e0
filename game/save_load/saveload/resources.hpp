// game/save_load/saveload/resources.hpp
// The resources file of a save ("resources.cbor"): one stored record of everything of a game
// that is not an entity (terrain with its water, materials, day and frame counters, the
// player's entity id, the garden, fallen leaves, plant and moss species), with no header
// around it. Written by the save step and read by loading, on the thread that does either.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/cbor_checked.hpp"
#include "base/reflect.hpp"
#include "base/slot_store.hpp"
#include "game/ecs.hpp"
#include "game/material.hpp"
#include "game/terrain_data.hpp"
#include "libvirid/dead_leaves.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"

namespace game::save_load::saveload {

struct Resources {
  terrain_data::TerrainData terrain_data;
  material::MaterialStore materials;
  std::uint64_t current_day = 0;        // days simulated since the garden began
  std::uint64_t current_frame = 0;      // game frames since the garden began
  std::uint64_t current_day_frame = 0;  // game frames since the current day began
  ecs::Entity player;                   // the player's entity
  libvirid::garden::Garden garden;
  libvirid::dead_leaves::DeadLeavesMap dead_leaves;
  libvirid::params::SpeciesTable species;
  libvirid::moss::MossTable moss_species;

  // Reading refuses plant species whose parameters the simulation cannot use, a garden whose
  // values do not fit the saved world (Garden::check_values), texture paths outside the data and
  // materials that name more than material::kMaxSavedTextureKeys distinct textures.
  std::optional<std::string> check_stored() const;
  // The checks reading applies to the record and to the records in it whose values change as the
  // game runs (terrain moisture, the water model, the garden): a save runs them on what it is
  // about to write, so it never writes a record that reading refuses (the bookkeeping of the
  // slot tables and forests, which the game keeps whole, is not walked again).
  std::optional<std::string> check_for_writing() const;

  static constexpr std::string_view record_name = "Resources";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("terrain_data", &Resources::terrain_data),
                      field("materials", &Resources::materials),
                      field("current_day", &Resources::current_day),
                      field("current_frame", &Resources::current_frame),
                      field("current_day_frame", &Resources::current_day_frame),
                      field("player", &Resources::player),
                      field("garden", &Resources::garden),
                      field("dead_leaves", &Resources::dead_leaves),
                      field("species", &Resources::species),
                      field("moss_species", &Resources::moss_species)};
  }
};

// Writes the record to an open file (not closed); the file's error, if any, with its path.
std::expected<void, std::string> write_resources(int fd, const std::filesystem::path& path, const Resources& r);

// Reads a resources file whole. An error names the file and carries the reader's text (with
// the byte offset where the bytes themselves are at fault).
std::expected<Resources, std::string> read_resources(const std::filesystem::path& path);

}  // namespace game::save_load::saveload

namespace base::cbor {

// An entity id: one unsigned integer, generation × 2^32 + slot index. An id of generation 0
// names no entity and is refused.
template <>
struct Codec<game::ecs::Entity> {
  static constexpr std::size_t kMaxBytes = 9;
  static std::uint8_t* put(std::uint8_t* p, game::ecs::Entity e) { return encode::head(p, 0, e.to_bits()); }
  static void write(Writer& w, game::ecs::Entity e) { w.write_uint(e.to_bits()); }
  static bool read(Reader& r, game::ecs::Entity& e) {
    std::uint64_t bits = 0;
    if (!Codec<std::uint64_t>::read(r, bits)) return false;
    if ((bits >> 32) == 0) return r.invalid_value("integer `" + std::to_string(bits) + "`", "a valid `Entity` bitpattern");
    e = game::ecs::Entity::from_bits(bits);
    return true;
  }
};

}  // namespace base::cbor
