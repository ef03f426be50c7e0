// libvirid/plant/rhizome_growth.hpp
// The rhizome phases of one species' garden step: the network sums that share sugar between
// the plants of a runner network and give each node its shoot signal, the network's water and
// saturation handed to stems, leaves and root trees, the sprouting of dormant rhizome tips, the
// pruning of nodes outside soil, and the growth of the tips with the cloning of new plants far
// from existing ones. Run on the plant worker's thread inside the garden step; random draws
// come from that thread's generator.
#pragma once

#include <cstdint>
#include <utility>

#include "libvirid/plant/hormones.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/plant/step_sums.hpp"
#include "libvirid/spatial_hash.hpp"

namespace libvirid::terrain {
struct Terrain;
}

namespace libvirid::plant::rhizome {

// The rhizome nodes of every species, by (species, node key); the garden's rhizome hash.
using RhizomeHash = spatial_hash::SpatialHash<std::pair<species::SpeciesIndex, RhizomeIndex>>;

// A fresh record for every live node: the sugar and bud counts of the base stems on it (from
// `hormones`), its rhizome tips, its shoot signal (1 with a plant, falling off by
// rhizome_shoot_suppression_falloff per edge, written to the node's `debug` too) and its share
// of its network's sugar. A network without plant buds shares nothing by bud count (its share
// per bud is 0). Writes "[libvirid/src/plant/rhizome:297:5] rhizome_count = N".
RhizomeSumsMap redistribute_rhizome_sugar(species::Species& species, const HormonesMap& hormones);

// Per network: the total water taken up (from sum_roots) and the saturation W / (max(sugar,
// 0.1) × evaporation), handed to every stem of its plants and their leaves (clamped to [0, 1]),
// and each root tree's draw, network sugar / W × the tree's uptake × evaporation (0 for a
// network that took up no water).
void redistribute_rhizome_water(species::Species& species, RhizomeSumsMap& sums, HormonesMap& hormones,
                                root::RootSumsMap& root_sums);

// Each node sprouts a horizontal tip with chance sugar_per_bud × rhizome_latent_branch_mult ×
// min(saturation, 1)² (a saturation that is not a number counts as 1).
void spawn_dormant_rhizome_buds(species::Species& species, const RhizomeSumsMap& sums);

// Removes the nodes whose voxel is not Soil and that carry no plant (their children start
// networks of their own), the tips on them, the root trees hanging on them and those trees' tips.
void prune_rhizomes(species::Species& species, const terrain::Terrain& terrain);

// Advances every tip at its network's rate; a tip that reaches 1 places a node 2 ×
// rhizome_radius ahead (or at one of nine jittered retries) on Soil where no node of any species
// overlaps, enters it in `rhizome_hash` and may branch; tips that fail ten tries are removed.
// Then nodes with a shoot signal below 0.1 clone a plant (created at the low 32 bits of
// `timestep`) with chance min(saturation, 1)² × rhizome_clone_chance.
void grow_rhizomes(species::Species& species, species::SpeciesIndex index, const RhizomeSumsMap& sums,
                   const terrain::Terrain& terrain, RhizomeHash& rhizome_hash, std::uint64_t timestep);

}  // namespace libvirid::plant::rhizome
