// libvirid/plant/stem_growth.hpp
// The stem passes of one species' garden day: the hormone records summed from the tips toward
// the base with growth in length and girth and the deaths of stems; the latent buds of plants
// with sugar to spare; and the walk from the base outward that rebuilds the stems' frames,
// shares auxin downward and splits each plant's sugar among its branches. Sequential, on the
// plant worker's thread.
#pragma once

#include <cstdint>

#include "libvirid/plant/hormones.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/plant/step_sums.hpp"

namespace libvirid::garden {
struct ReachBox;
}

namespace libvirid::plant::stem {

// How far inside the world's reach growth keeps stem tips: the leaves and flowers on a stem lie at
// most a petiole length (params::kMaxOrganSize) from its tip, so they stay inside the reach too.
inline constexpr float kTipInset = params::kMaxOrganSize;

// Children before parents: counts, leaves, sugar and auxin summed over each subtree (auxin
// decaying by 0.7 a level), lengths eased toward the branch type's internode length, distance
// (at most garden::kMaxStoredMagnitude) and height from the base, deaths by age, starvation and
// bareness (re-stamped with `today`), radius by the pipe model (grown to params::kMaxOrganSize
// at most) and the rest orientation turned toward the bent one as the stem thickens. A rank outside the branch types or a stem without a record is fatal.
void update_stems(species::Species& species, HormonesMap& hormones, std::uint32_t today);

// Epicormic buds: on a plant whose sugar per bud exceeds latent_branch_mult, every live stem
// (breadth first from the base) sprouts a bud pointing half way from its axis to straight up
// with the chance (sugar / latent_branch_mult − buds) / 2 / live stems.
void spawn_latent_buds(species::Species& species, const HormonesMap& hormones);

// Base outward: every stem's frame rebuilt from its parent's, its bent rotation and length, its
// tip kept params::kMaxOrganSize inside `reach` (the world's reach); thin chains coloured; the network's sugar and auxin handed down; stems under dead parents
// killed; each stem's sugar split among its live children by the equalize_sugar blend. Base
// stems take their sugar from `rhizome_sums` (a node without sums is fatal).
void distribute_sugars(species::Species& species, HormonesMap& hormones, const rhizome::RhizomeSumsMap& rhizome_sums,
                       const garden::ReachBox& reach);

}  // namespace libvirid::plant::stem
