// libvirid/plant/bud_growth.cpp
#include "libvirid/plant/bud_growth.hpp"

#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/plant/orientation.hpp"
#include "libvirid/plant/stem_growth.hpp"
#include "libvirid/rotor.hpp"

namespace libvirid::plant::bud {

using base::types::Mat4;
using base::types::Vec3;
using params::BranchTypeIndex;

namespace {

// Checks all sixteen entries. One NaN or infinity anywhere makes the frame unusable for placing an
// organ.
bool finite(const Mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

bool finite(const base::types::Rotor3& r) {
  return std::isfinite(r.s) && std::isfinite(r.bv.xy) && std::isfinite(r.bv.xz) && std::isfinite(r.bv.yz);
}

// An out-of-range branch type stops the program rather than reading past the species' list.
const params::BranchType& branch_type(const params::Params& params, std::uint64_t index) {
  if (index >= params.branch_types.size())
    base::fatal(fmt::format("branch type {} in a species with {} branch types", index, params.branch_types.size()));
  return params.branch_types[index];
}

// A transition of the bud's branch type. A list with nothing to draw from (empty, or every
// weight zero or the total not finite at these values) grows nothing: Abort.
BranchTypeIndex pick(const BudContext& context, const params::Params& params, std::uint32_t rank, bool next,
                     const params::branch_type_picker::BranchVariables& variables) {
  (void)branch_type(params, rank);
  // The rank was checked above, so a bad rank is fatal instead of being passed to the picker. A
  // picker that draws nothing yields an empty result, which becomes Abort.
  auto picked = context.picker.pick_next_index(rank, next, variables);
  if (!picked) return params::branch_target::Abort{};
  return *picked;
}

// The twist past which a new segment's is brought back into one turn: a thousand turns, where a
// float still resolves a thirtieth of a degree.
constexpr float kMaxTwist = 360'000.0f;

// The twist of a new segment: its parent's turned on by the internode angle. Chains grow a
// segment a day for as long as a plant lives, so the sum has no bound of its own; past kMaxTwist
// (or when the sum of two huge angles is not finite) the same direction is taken within one turn.
float next_twist(float parent, float angle) {
  // For example, a parent at 359990 plus an angle of 137.5 gives 360127.5, which is past the
  // bound. The fallback gives 350 + 137.5 = 487.5, which is 127.5 after the outer fmod. fmod keeps
  // the sign, so a negative sum lands in (-360, 360).
  const float t = parent + angle;
  if (std::fabs(t) <= kMaxTwist) return t;
  return std::fmod(std::fmod(parent, 360.0f) + std::fmod(angle, 360.0f), 360.0f);
}

// Counts of organs that could not be placed, reported once per phase.
struct Dropped {
  std::size_t buds = 0;
  std::size_t organs = 0;
};

}  // namespace

BudContext BudContext::build(const species::Species& species, HormonesMap hormones, const garden::Season& season,
                             std::uint32_t today) {
  // A weight that fails to compile here ends the program with the species' name and the picker's
  // message.
  auto picker = params::branch_type_picker::BranchTypePicker::build(species.params.branch_types);
  if (!picker) base::fatal(fmt::format("species {}: {}", species.params.name, picker.error()));
  return BudContext{std::move(*picker), std::move(hormones), season, today};
}

std::vector<leaf_hash2::LightAmount> calculate_light(const std::vector<NewSegment>& segments,
                                                     const leaf_hash2::CollisionWorld& world) {
  // Copies the new frames into one contiguous vector so they can be passed as a span. The seed is
  // drawn from the thread's generator, so each call samples differently.
  std::vector<Mat4> frames;
  frames.reserve(segments.size());
  for (const NewSegment& s : segments) frames.push_back(s.stem.transform);
  return calculate_light(world, frames, base::random::thread_rng().next_u64());
}

void update_buds(species::Species& species, BudContext& context, const leaf_hash2::CollisionWorld& world,
                 const terrain::Terrain& terrain) {
  PROFILE_SCOPE("bud::update_buds");
  const params::Params& params = species.params;
  // Only buds present at the start grow in this phase. Side buds appended in pass 2 lie at or past
  // this index and are neither visited nor tested against keep.
  const std::size_t initial = species.buds.size();
  const auto& shape = terrain.cells.shape();
  const garden::ReachBox reach(base::types::IVec3(static_cast<int>(shape[0]), static_cast<int>(shape[1]),
                                                  static_cast<int>(shape[2])));
  std::vector<bool> keep(initial, true);
  std::vector<NewSegment> segments;
  Dropped dropped;

  // Pass 1: growth; a completed bud makes its segment's stem value.
  for (std::size_t i = 0; i < initial; ++i) {
    Bud& b = species.buds[i];
    const stem::Stem* S = species.stems.get(b.parent);
    if (S == nullptr) base::fatal("Parent stem not found!");
    const Hormones& H = context.hormones.at(b.parent);
    // A negative growth speed lowers the progress day after day: the sum is kept to what a save holds.
    b.progress = garden::kept_stored(
        b.progress + (b.apical + (1.0f - b.apical) * (1.0f - H.auxin)) * std::fmin(1.0f, std::fmax(0.0f, H.sugar)) *
                         params.metabolism.growth_speed * H.water * H.water);
    // Written as a negation so that a NaN progress also counts as not complete.
    if (!(b.progress >= 1.0f)) continue;
    b.segment_count += 1;
    b.progress = 0.0f;
    const bool epicormic = b.epicormic;
    b.epicormic = false;
    // Climbing species use the branch type's internode length; every other species uses a fixed
    // 0.01.
    const float L = params.environment.climbing ? branch_type(params, b.rank).internode_length : 0.01f;
    // The parent's frame, turned by the bud's rotation and then moved L along the local y axis,
    // puts the new tip in the translation column.
    Mat4 M = S->transform * rotor::matrix(b.local_rotation) * glm::translate(Mat4(1.0f), Vec3(0.0f, L, 0.0f));
    if (!finite(M)) {
      keep[i] = false;
      ++dropped.buds;
      continue;
    }
    // The tip is clamped into the terrain's reach before the terrain test, so the test sees the
    // final position.
    M[3] = glm::vec4(reach.kept_inside(Vec3(M[3]), stem::kTipInset), 1.0f);
    const Vec3 q = Vec3(M[3]) + Vec3(0.0f, 0.1f, 0.0f);
    // A closest terrain point equal to the point just above the tip is taken as the segment
    // starting in solid terrain. The bud is removed without being counted as dropped.
    if (const auto c = terrain.closest_point(q); c && *c == q) {
      keep[i] = false;
      continue;
    }
    stem::Stem n;
    n.transform = M;
    n.local_rotation = b.local_rotation;
    n.bent_rotation = b.local_rotation;
    n.angular_vel = Vec3(0.0f);
    n.length = L;
    n.twist_angle = next_twist(S->twist_angle, params.growth_habit.internode_angle);
    n.alive = true;
    n.created_at = context.today;
    n.debug = S->debug;
    n.rank = b.rank;
    // Each segment adds 0.01 to the path distance, capped at what a save can store.
    n.distance = std::fmin(S->distance + 0.01f, static_cast<float>(garden::kMaxStoredMagnitude));
    n.height = S->height;
    n.water = 1.0f;
    n.radius = params.growth_habit.radius_initial;
    n.epicormic = epicormic;
    segments.push_back(NewSegment{i, n});
  }
  // Order-preserving compaction: surviving buds, then the side buds of this phase.
  const auto finish = [&] {
    // Surviving buds are moved forward in order. Everything past initial was appended in this
    // phase and is always kept.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < species.buds.size(); ++i)
      if (i >= initial || keep[i]) species.buds[kept++] = species.buds[i];
    species.buds.resize(kept);
    if (dropped.buds + dropped.organs > 0)
      base::log::get("libvirid::bud").warn("{}: {} buds and {} new organs with a frame that is not finite were dropped",
                                          params.name, dropped.buds, dropped.organs);
  };
  // If no bud completed a segment, the light pass and pass 2 are skipped, but removals from pass 1
  // still apply.
  if (segments.empty()) {
    finish();
    return;
  }

  // The light entries come back in segment order, so light[k] belongs to segments[k].
  const std::vector<leaf_hash2::LightAmount> light = calculate_light(segments, world);

  // Pass 2: insert, dress and decide.
  const params::LeafAlignment& leaf_alignment = params.growth_habit.leaf_alignment;
  const params::LeafAlignment& flower_alignment = params.growth_habit.flower_alignment;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const leaf_hash2::LightAmount& A = light[k];
    const std::size_t bi = segments[k].bud;
    // A segment that is too bright is not inserted. Its bud stays, with progress reset to zero and
    // segment_count already raised.
    if (A.total > params.environment.leaf_maximum_light) continue;
    const stem::StemIndex S0 = species.buds[bi].parent;
    // The new stem goes under the bud's old parent. The bud then moves onto it, so its next
    // segment grows from this one.
    const stem::StemIndex N = species.stems.insert(forest::on_node(S0), segments[k].stem);
    species.buds[bi].parent = N;
    const stem::Stem& ns = species.stems[N];
    const Vec3 tip(ns.transform[3]);
    // With w set to 0, the frame's translation is ignored and the result is the segment's
    // direction.
    const Vec3 axis(ns.transform * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));

    const auto leaf_rotations =
        params::alignment::rotations_from_alignment(leaf_alignment, ns.transform, axis, ns.twist_angle);
    params::LeafAlignment bud_alignment = leaf_alignment;
    // Side buds use the leaf layout, with the branch type's axial bud angle in place of the
    // petiole angle.
    bud_alignment.stem_petiole_angle = branch_type(params, ns.rank).axial_bud_angle;
    const auto bud_rotations =
        params::alignment::rotations_from_alignment(bud_alignment, ns.transform, axis, ns.twist_angle);

    for (const auto& r : leaf_rotations) {
      leaf::Leaf leaf;
      leaf.parent = N;
      leaf.transform = params::alignment::organ_transform(r, tip, leaf_alignment.petiole_length);
      leaf.rotation = r;
      leaf.health = 1.0f;
      leaf.alive = true;
      leaf.created_at = context.today;
      leaf.water = 1.0f;
      leaf.light = A;
      if (!finite(leaf.transform)) {
        ++dropped.organs;
        continue;
      }
      species.leaves.push_back(leaf);
    }

    params::branch_type_picker::BranchVariables v;
    // Copies the season values into the first eight variables. Water and density are always given
    // zero here.
    static_cast<params::expression::SeasonVariables&>(v) = context.season;
    v.water = 0.0f;
    v.distance = ns.distance;
    v.height = ns.height;
    v.branch_len = static_cast<float>(species.buds[bi].segment_count);
    v.light = A.total;
    v.density = 0.0f;
    // Sugar is read from the stem the bud sat on before this node was inserted.
    v.total_sugar = context.hormones.at(S0).total_sugar;
    // Vertical is the upward part of the axis; a downward axis counts as zero.
    v.vertical = std::fmax(axis.y, 0.0f);

    const auto add_flower = [&](const params::alignment::LeafRotation& r) {
      Flower f;
      f.parent = N;
      f.rotation = r;
      f.transform = params::alignment::organ_transform(r, tip, flower_alignment.petiole_length);
      f.state = FlowerState::Growing;
      f.timer = 0;
      f.created_at = context.today;
      if (!finite(f.transform)) {
        ++dropped.organs;
        return;
      }
      species.flowers.push_back(f);
    };

    const std::uint32_t rank = species.buds[bi].rank;
    // The first draw (next = false) decides what the node bears: side buds of the picked type,
    // flowers, or nothing.
    const BranchTypeIndex node = pick(context, params, rank, false, v);
    if (const auto* branch = std::get_if<params::branch_target::Branch>(&node)) {
      const params::BranchType& bt = branch_type(params, branch->index);
      for (const auto& r : bud_rotations) {
        Bud lateral;
        lateral.parent = N;
        lateral.segment_count = 0;
        // Each side bud is oriented from its petiole direction, the sampled light direction and
        // the new stem's frame toward the picked type's direction.
        lateral.local_rotation = bud_rotation(glm::normalize(r.petiole_direction), A.direction, ns, bt.direction, terrain);
        lateral.rank = static_cast<std::uint32_t>(branch->index);
        lateral.progress = 0.0f;
        lateral.apical = 0.0f;
        lateral.epicormic = false;
        if (!finite(lateral.local_rotation)) {
          ++dropped.organs;
          continue;
        }
        species.buds.push_back(lateral);
      }
    } else if (std::holds_alternative<params::branch_target::Flower>(node)) {
      for (const auto& r : params::alignment::rotations_from_alignment(flower_alignment, ns.transform, axis, ns.twist_angle))
        add_flower(r);
    }

    // The second draw (next = true) decides the bud itself: continue with a type, end in a flower,
    // or stop.
    const BranchTypeIndex next = pick(context, params, rank, true, v);
    Bud& b = species.buds[bi];
    if (const auto* branch = std::get_if<params::branch_target::Branch>(&next)) {
      const params::BranchType& bt = branch_type(params, branch->index);
      b.rank = static_cast<std::uint32_t>(branch->index);
      b.local_rotation = bud_rotation(axis, A.direction, ns, bt.direction, terrain);
      // Apical moves a fifth of the way toward the type's priority each segment. For example,
      // starting from 0 with priority 1, it becomes 0.2 and then 0.36.
      b.apical += 0.2f * (bt.priority - b.apical);
      if (!finite(b.local_rotation)) {
        keep[bi] = false;
        ++dropped.buds;
      }
    } else if (std::holds_alternative<params::branch_target::Flower>(next)) {
      const auto rotations = params::alignment::rotations_from_alignment(flower_alignment, ns.transform, axis, ns.twist_angle);
      // A terminal flower needs at least one flower rotation, so a species with none stops the
      // program.
      if (rotations.empty()) base::fatal(fmt::format("species {}: a terminal flower without flowers per node", params.name));
      add_flower(rotations.front());
      // Only the first flower rotation is used, and the bud ends there.
      keep[bi] = false;
    } else {
      // Abort removes the bud, but the segment it just grew stays.
      keep[bi] = false;
    }
  }

  // Compacts the bud list and logs any organs dropped in both passes.
  finish();
}

}  // namespace libvirid::plant::bud
