// libvirid/plant/root_growth.hpp
// The root phases of one species' garden step: water uptake summed over each root tree, the
// roots' health and vigour with the removal of dead roots, the sprouting of dormant root tips
// and the growth of the tips into new roots in free soil. Run on the plant worker's thread
// inside the garden step, in the order declared here (with the rhizome water phase between the
// first two); random draws come from that thread's generator. Each phase writes one diagnostic
// line to standard error.
#pragma once

#include <utility>

#include "libvirid/plant/species.hpp"
#include "libvirid/plant/step_sums.hpp"
#include "libvirid/spatial_hash.hpp"

namespace libvirid::terrain {
struct Terrain;
}

namespace libvirid::plant::root {

// The roots of every species, by (species, root key); the garden's root hash.
using RootHash = spatial_hash::SpatialHash<std::pair<species::SpeciesIndex, RootIndex>>;

// A fresh record for every live root: its uptake (health × m / (m + water_uptake_midpoint), m
// the moisture of its voxel, 0 when dry, not a number or outside the terrain), summed with the
// tip counts and the size measure over each subtree; each tree root's uptake is added to the
// `water` of the rhizome node it hangs on. A root tip or tree root naming no record is fatal.
RootSumsMap sum_roots(const species::Species& species, const terrain::Terrain& terrain,
                      rhizome::RhizomeSumsMap& rhizome_sums);

// Per root tree, from the water the tree draws (RootSums::water of the tree root): rot and
// health of every root, each root's vigour, and the removal (with their subtrees) of roots whose
// health fell below 0 and of tips of a starving tree, 1 in 10 each step; then the tips whose
// root went. Writes "[libvirid/src/plant/root:143:5] root_count = N".
void update_root_health(species::Species& species, RootSumsMap& sums, const terrain::Terrain& terrain);

// Each root with a record sprouts a horizontal tip with chance clamp(vigour, 0, 1)².
void spawn_dormant_root_buds(species::Species& species, const RootSumsMap& sums);

// Advances every tip by its root's vigour times a random factor; a tip that reaches 1 places a
// root 0.1 ahead (or at one of nine jittered retries) on a Soil voxel no root of this species
// comes within 0.09 of, enters it in `root_hash` and may branch. Tips that fail ten tries or
// lose the draw when starving are removed. Writes "[libvirid/src/plant/root:213:5]
// sp.root_buds.len() = N" before the removal.
void grow_roots(species::Species& species, species::SpeciesIndex index, const RootSumsMap& sums,
                const terrain::Terrain& terrain, RootHash& root_hash);

}  // namespace libvirid::plant::root
