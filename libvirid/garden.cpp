/*
 * Builds a new garden from the species and moss tables, drops spatial-hash nodes whose organ is
 * gone, and checks that a saved garden's seeds and hash nodes name species it holds. Creation puts
 * each species into its slot store in table order and sets the garden box to the world's size. The
 * purge and the stored check both look up a node's species index in that store.
 */
#include "libvirid/garden.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/profiler.hpp"

namespace libvirid::garden {

Garden Garden::create(const params::SpeciesTable& species, const moss::MossTable& moss,
                      const std::array<std::size_t, 3>& world) {
  Garden g;
  species.for_each([&](std::uint64_t i, const params::Params& p) {
    const std::uint64_t i2 = g.species.put(plant::species::Species(p));
    // Seeds and hash nodes name species by slot index, so each put must land on the table's own
    // index.
    base::check(i == i2, "assertion failed: i == i2");
  });
  moss.for_each([&](std::uint64_t, const moss::Params& p) { g.moss_species.put(moss::Species(p)); });
  for (int axis = 0; axis < 3; ++axis) {
    const std::size_t n = world[static_cast<std::size_t>(axis)];
    // Keeps the cast to i32 from wrapping: an axis of 3e9 voxels stops here instead of turning
    // negative.
    base::check(n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()), "world size beyond i32");
    g.size[axis] = static_cast<std::int32_t>(n);
  }
  g.bounds_min = base::types::IVec3(0);
  g.bounds_max = g.size;
  return g;
}

void Garden::purge_spatial_hashes() {
  PROFILE_SCOPE("cleanup");
  const auto held = [&](SpeciesIndex s) -> const plant::species::Species& {
    const plant::species::Species* sp = species.get(s.value);
    if (sp == nullptr) base::fatal(fmt::format("spatial hash: no species at index {}", s.value));
    return *sp;
  };
  rhizome_hash.retain([&](const auto& id) { return held(id.first).rhizomes.contains(id.second); });
  root_hash.retain([&](const auto& id) { return held(id.first).roots.contains(id.second); });
}

namespace {

template <typename Hash>
std::optional<std::string> unknown_species_in(const Hash& hash, std::string_view name, const Garden& g) {
  // Returns at the first node that names a missing species, so a save with several bad nodes
  // reports only one.
  for (const auto& [cell, nodes] : hash.hash)
    for (const auto& n : nodes)
      if (!g.species.contains(n.id.first.value))
        return fmt::format("{}: a node in cell ({}, {}, {}) names species {}, which the garden does not hold", name,
                           cell.x, cell.y, cell.z, n.id.first.value);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Garden::check_stored() const {
  for (std::size_t i = 0; i < new_plants.size(); ++i)
    if (!species.contains(new_plants[i].first.value))
      return fmt::format("new plant {} names species {}, which the garden does not hold", i,
                         new_plants[i].first.value);
  if (auto f = unknown_species_in(rhizome_hash, "rhizome_hash", *this)) return f;
  if (auto f = unknown_species_in(root_hash, "root_hash", *this)) return f;
  return std::nullopt;
}

}  // namespace libvirid::garden
