// libvirid/plant/leaf_growth.hpp
// The first two phases of one species' garden day: the per-stem hormone records are made, then
// every leaf samples its light, smooths it, credits its surplus to its stem and pays for age,
// drought and too much or too little light; the leaves that die are removed and reported. Run
// on the plant worker's thread; only the light samples are spread over the thread pool.
#pragma once

#include <cstdint>
#include <vector>

#include "libvirid/garden.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/plant/hormones.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::plant {

// One record with the starting values for every stem node (dead ones too), each bud's apical
// value added to its stem's auxin. A bud on a stem without a node is fatal.
HormonesMap init_hormones(const species::Species& species);

}  // namespace libvirid::plant

namespace libvirid::plant::leaf {

// The leaf phase of day `today`: light, wall turning (climbing species), credit to the stem,
// health, removal. Returns the leaves that died, in list order, at their positions. A leaf whose
// position is not finite (degenerate orientation) cannot be placed: it is removed without being
// reported and the phase logs how many once. A leaf on a stem without a record is fatal.
std::vector<garden::DeadLeaves::Leaf> update_leaves(species::Species& species, const leaf_hash2::CollisionWorld& world,
                                                    const terrain::Terrain& terrain, HormonesMap& hormones,
                                                    std::uint32_t today);

// Pushes a leaf (a cube of half-size 0.05 at `position`) out of the solid boxes of the cells
// around it, at most three passes, and turns its petiole and blade directions by the x and z
// of the push when it moved more than sqrt(0.001). The position must be finite.
void turn_from_walls(params::alignment::LeafRotation& rotation, const base::types::Vec3& position,
                     const terrain::Terrain& terrain);

}  // namespace libvirid::plant::leaf
