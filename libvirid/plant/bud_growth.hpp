// libvirid/plant/bud_growth.hpp
// The shoot-growth phase of one species' garden day: every bud advances by its stem's auxin,
// sugar and water; a bud that completes a segment grows it (unless the segment would start in
// solid terrain or is too bright), dresses the new node with leaves and, by the species' branch
// weights, with side buds or flowers, and then goes on, switches branch type, ends in a flower
// or stops. Runs on the plant worker's thread; the light of the new segments is sampled in one
// parallel batch between the two passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libvirid/leaf_hash2.hpp"
#include "libvirid/params/branch_type_picker.hpp"
#include "libvirid/plant/hormones.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/season.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::plant::bud {

// What the bud phase of one species and day works with; built just before the phase, dropped
// after it.
struct BudContext {
  params::branch_type_picker::BranchTypePicker picker;  // the species' weights, compiled this day
  HormonesMap hormones;                                  // the day's per-stem records, taken over
  garden::Season season;
  std::uint32_t today = 0;                               // low 32 bits of the day counter

  // Compiles the species' branch weights (a weight that does not compile is fatal: species
  // validation refuses it when the file or save is read) and takes over `hormones`.
  static BudContext build(const species::Species& species, HormonesMap hormones, const garden::Season& season,
                          std::uint32_t today);
};

// A bud that completed a segment in the first pass: its index in the bud list and the stem it
// would insert.
struct NewSegment {
  std::size_t bud = 0;
  stem::Stem stem;
};

// The phase. A bud on a stem without a node stops the program ("Parent stem not found!"). A bud
// whose next segment would have a frame that is not finite (degenerate orientation) is removed,
// as are new leaves, flowers and side buds whose frame or orientation is not finite; the phase
// logs how many once. A transition list with nothing to draw from (empty, or all weights zero)
// counts as Abort. New tips are kept params::kMaxOrganSize inside the reach of the terrain's world,
// and a new segment's twist within a thousand turns.
void update_buds(species::Species& species, BudContext& context, const leaf_hash2::CollisionWorld& world,
                 const terrain::Terrain& terrain);

// The light at the tips of the new segments, in list order (the per-bud sampling of
// calculate_light over the segments' frames).
std::vector<leaf_hash2::LightAmount> calculate_light(const std::vector<NewSegment>& segments,
                                                     const leaf_hash2::CollisionWorld& world);

}  // namespace libvirid::plant::bud
