/*
 * Runs one simulated day for every converter. Each converter that holds metal counts the flowers
 * of the two driving species around it and turns each count into a line speed. It adds the speeds
 * to its progress and, when a line passes 1, trades one metal for one box of that line.
 * species_named resolves both species once per call, before any converter runs. count_flowers
 * walks the picking grid cells around the converter and keeps only flowers inside the reach
 * sphere.
 */
#include "game/system/converter_day.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/plant_picking.hpp"

namespace game::system::converter {

namespace {

// Returns the index of the first entry whose name matches, since later matches are ignored once
// found is set; returns none when no entry matches.
std::optional<std::uint64_t> species_named(const libvirid::params::SpeciesTable& table, std::string_view name) {
  std::optional<std::uint64_t> found;
  table.for_each([&](std::uint64_t i, const libvirid::params::Params& p) {
    if (!found && p.name == name) found = i;
  });
  return found;
}

// Stops the program when the value is NaN, infinite or outside the int32 range, so the saturating
// cast below only ever converts in-range values.
std::int32_t cell_coordinate(float v) {
  if (!std::isfinite(v) || v >= 2147483648.0f || v < -2147483648.0f)
    base::fatal("called `Result::unwrap()` on an `Err` value");
  return base::saturating_cast<std::int32_t>(v);
}

// A species absent from the counts gives speed 0. The clamp caps the speed at 1 from 100 flowers
// upward (100 × 0.01).
float line_speed(const std::map<std::uint64_t, std::uint64_t>& counts, std::uint64_t species) {
  const auto it = counts.find(species);
  const float n = it == counts.end() ? 0.0f : static_cast<float>(it->second);
  return std::clamp(n * kSpeedPerFlower, 0.0f, 1.0f);
}

}  // namespace

// Each axis converts the box edges p ± kReach, relative to the grid origin, into cell coordinates.
// The loops then visit every cell in that inclusive range.
std::map<std::uint64_t, std::uint64_t> count_flowers(const plant_picking::PickingData& picking, glm::vec3 p) {
  std::map<std::uint64_t, std::uint64_t> counts;
  std::int32_t lo[3];
  std::int32_t hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = cell_coordinate((p[a] - kReach - picking.origin[a]) * plant_picking::PickingData::kCellsPerUnit);
    hi[a] = cell_coordinate((p[a] + kReach - picking.origin[a]) * plant_picking::PickingData::kCellsPerUnit);
  }
  const std::int64_t size[3] = {static_cast<std::int64_t>(picking.grid.nx()), static_cast<std::int64_t>(picking.grid.ny()),
                                static_cast<std::int64_t>(picking.grid.nz())};
  for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
    for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
      for (std::int64_t z = lo[2]; z <= hi[2]; ++z) {
        // Part of the search box may lie outside the grid; those cells are skipped rather than
        // indexed.
        if (x < 0 || y < 0 || z < 0 || x >= size[0] || y >= size[1] || z >= size[2]) continue;
        for (const std::uint64_t n : picking.grid(std::size_t(x), std::size_t(y), std::size_t(z))) {
          if (n >= picking.nodes.size()) base::fatal("a picking cell names a node beyond the node list");
          const auto* flower = std::get_if<plant_picking::FlowerNode>(&picking.nodes[n]);
          // The sphere test drops flowers that sit in a searched cell but are kReach or farther
          // from p.
          if (flower != nullptr && glm::length(flower->position - p) < kReach) counts[flower->species] += 1;
        }
      }
  return counts;
}

void update(Game& game) {
  const auto red = species_named(game.cache.species, kRedSpecies);
  const auto yellow = species_named(game.cache.species, kYellowSpecies);
  // Without both species no converter advances. Their progress and speeds stay as they were.
  if (!red || !yellow) {
    base::log::get("game::system::converter")
        .warn("The species {} and {} are needed to run converters; none run today", kRedSpecies, kYellowSpecies);
    return;
  }
  game.world.each<const components::Base, Converter, items::inventory::Inventory>(
      [&](const components::Base& base, Converter& c, items::inventory::Inventory& inventory) {
        auto& items = inventory.items;
        const auto metal = [&] {
          const auto it = items.find("metal");
          return it == items.end() ? std::uint64_t{0} : it->second;
        };
        // Without metal both lines lose their progress, and the speeds keep their last values.
        if (metal() == 0) {
          c.progress_red = 0.0f;
          c.progress_yellow = 0.0f;
          return;
        }
        const auto counts = count_flowers(game.cache.picking_data, glm::vec3(base.transform[3]));
        c.speed_red = line_speed(counts, *red);
        c.speed_yellow = line_speed(counts, *yellow);
        c.progress_red += c.speed_red;
        c.progress_yellow += c.speed_yellow;
        // The test is strictly greater than 1, so 50 flowers (speed 0.5) give 0.5, 1.0, then 1.5 →
        // box with 0.5 kept; after that a box comes every second day. Metal is known to be nonzero
        // here from the check above.
        if (c.progress_red > 1.0f) {
          c.progress_red -= 1.0f;
          items["metal"] -= 1;
          items["red_box"] += 1;
        }
        if (c.progress_yellow > 1.0f) {
          c.progress_yellow -= 1.0f;
          // Metal is read again because the red line may have used the last unit. If none is left,
          // the yellow progress is still spent but no box is made.
          if (metal() != 0) {
            items["metal"] -= 1;
            items["yellow_box"] += 1;
          }
        }
      });
}

}  // namespace game::system::converter
