// libvirid/plant/orientation.hpp
// Where new organs point: the leaves, flowers or lateral buds of one node around a new stem
// segment, the growth direction of a bud from its weighted influences, and the first organs of a
// new plant on a rhizome node (its shoot, bud, root and three root tips). Run on the plant
// worker inside the garden step; the random draws come from the calling thread's generator in
// the order the functions state.
#pragma once

#include <vector>

#include "base/transform.hpp"
#include "base/types.hpp"
#include "libvirid/params.hpp"
#include "libvirid/params/alignment.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/terrain.hpp"

namespace libvirid::params::alignment {

// Degrees to radians as the plant model converts them.
inline constexpr float kDegrees = 0.0174533f;

// One frame per organ of the node (none when count_per_node is 0): organ i sits at the angle
// 360° · i / n + twist around the segment's axis, tilted by stem_petiole_angle from it, blended
// toward a sloped horizontal petiole by horizontal_order on leaning segments. Draws two random
// vectors per organ (petiole, then blade). `axis` is transform · (0, 1, 0, 0).
std::vector<LeafRotation> rotations_from_alignment(const LeafAlignment& alignment, const base::types::Mat4& transform,
                                                   const base::types::Vec3& axis, float twist);

// The model matrix of a leaf or flower with frame `rotation` on a stem whose tip is `stem_tip`:
// columns normalise(leaf_direction × lamina_normal), lamina_normal, first × lamina_normal, and
// the position stem_tip + petiole_direction · petiole_length.
base::types::Mat4 organ_transform(const LeafRotation& rotation, const base::types::Vec3& stem_tip, float petiole_length);

}  // namespace libvirid::params::alignment

namespace libvirid::plant::bud {

// The bud's orientation relative to its stem segment: the weighted sum of the light direction,
// `base`, one random unit-scale vector and gravity, clung to walls when `walls` > 0.1, its
// vertical part scaled by `vertical`, taken into the segment's frame and expressed as the rotor
// that turns (0, 1, 0) toward it. A sum or flattened direction of zero length counts as straight
// up. A segment whose frame turns straight up into its own -Y gives a rotor that is not finite.
base::types::Rotor3 bud_rotation(const base::types::Vec3& base, const base::types::Vec3& light_direction,
                                 const stem::Stem& stem, const params::DirectionWeights& weights,
                                 const terrain::Terrain& terrain);

}  // namespace libvirid::plant::bud

namespace libvirid::plant::species {

// Starts a new plant on `rhizome`: a shoot of length 0.01 leaning by a random vector of
// rhizome_clone_direction_random, a random twist, a bud turned by a second such vector, a root
// at the node and three root tips in random horizontal directions. A key without a node is fatal.
void spawn_clone(Species& species, rhizome::RhizomeIndex rhizome, std::uint32_t created_at);

}  // namespace libvirid::plant::species
