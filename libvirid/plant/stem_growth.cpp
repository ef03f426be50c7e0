// libvirid/plant/stem_growth.cpp
#include "libvirid/plant/stem_growth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include "base/fatal.hpp"
#include "base/profiler.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/rotor.hpp"

namespace libvirid::plant::stem {

using base::types::Rotor3;
using base::types::Vec3;

namespace {

// The thickest a stem grows: the pipe model's sum has no bound of its own.
constexpr float kMaxStemRadius = params::kMaxOrganSize;

const params::BranchType& branch_type(const params::Params& params, std::uint32_t rank) {
  if (rank >= params.branch_types.size())
    base::fatal(fmt::format("stem of branch type {} in a species with {} branch types", rank, params.branch_types.size()));
  return params.branch_types[rank];
}

float dot4(const Rotor3& a, const Rotor3& b) {
  return a.s * b.s + a.bv.xy * b.bv.xy + a.bv.xz * b.bv.xz + a.bv.yz * b.bv.yz;
}

Rotor3 scaled(const Rotor3& r, float k) { return Rotor3{r.s * k, {r.bv.xy * k, r.bv.xz * k, r.bv.yz * k}}; }
Rotor3 sum(const Rotor3& a, const Rotor3& b) {
  return Rotor3{a.s + b.s, {a.bv.xy + b.bv.xy, a.bv.xz + b.bv.xz, a.bv.yz + b.bv.yz}};
}

// The rest orientation moved by the fraction f toward the bent one, along the shorter arc.
Rotor3 follow_bend(const Rotor3& rest, Rotor3 bent, float f) {
  float d = dot4(rest, bent);
  if (d < 0.0f) {
    bent = scaled(bent, -1.0f);
    d = -d;
  }
  if (d > 0.9995f) return sum(scaled(rest, 1.0f - f), scaled(bent, f));
  const float theta = std::acos(std::clamp(d, -1.0f, 1.0f));
  Rotor3 u = sum(bent, scaled(rest, -d));
  const float n = std::sqrt(dot4(u, u));
  u = scaled(u, 1.0f / n);
  return sum(scaled(rest, std::cos(theta * f)), scaled(u, std::sin(theta * f)));
}

// Half of the rotation that turns the world direction v onto +Y; the identity when v lies on
// the y axis (the plane of the turn is undefined there).
Rotor3 half_way_up(const Vec3& v) {
  float s = 1.0f + v.y, xy = -v.x, yz = v.z;
  const float n = std::sqrt(s * s + xy * xy + yz * yz);
  s /= n;
  xy /= n;
  yz /= n;
  const float b = std::sqrt(xy * xy + yz * yz);
  const float phi = 2.0f * std::atan2(b, s);
  const float ux = xy / b, uz = yz / b;
  if (std::isnan(ux) || std::isnan(uz)) return Rotor3{1.0f, {0.0f, 0.0f, 0.0f}};
  const float k = std::sin(phi / 4.0f);
  return Rotor3{std::cos(phi / 4.0f), {ux * k, 0.0f, uz * k}};
}

}  // namespace

void update_stems(species::Species& species, HormonesMap& hormones, std::uint32_t today) {
  PROFILE_SCOPE("stem::update_stems");
  const params::Params& params = species.params;
  for (const bud::Bud& b : species.buds) hormones.at(b.parent).bud_count += 1;

  const float exponent = params.growth_habit.radius_exponent;
  const std::deque<StemIndex> order = species.stems.dfs_post_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const StemIndex n = *it;
    Hormones& hn = hormones.at(n);
    float q = 0.0f;
    for (const StemIndex c : species.stems.children(n)) {
      const Stem& cs = species.stems[c];
      Hormones& hc = hormones.at(c);
      q += std::pow(cs.radius, exponent);
      hn.child_count += 1;
      hn.stem_count += hc.stem_count;
      hn.bud_count += hc.bud_count;
      if (cs.alive) {
        hc.live_stems += 1;
        hn.live_stems += hc.live_stems;
      }
      hn.leaf_count += hc.leaf_count;
      hn.sugar += hc.sugar;
      hn.auxin += hc.auxin;
    }
    hn.auxin *= 0.7f;

    Stem& s = species.stems[n];
    const params::BranchType& bt = branch_type(params, s.rank);
    if (const StemIndex* p = forest::parent_node(species.stems.relatives_of(n).parent)) {
      const Stem& ps = species.stems[*p];
      s.length = s.length + 0.9f * (bt.internode_length - s.length);
      // A path has no length bound of its own (stems grow a segment a day for as long as the
      // plant lives), so its sum stops at the largest number a save holds.
      s.distance = std::fmin(s.length + ps.distance, static_cast<float>(garden::kMaxStoredMagnitude));
      s.height = ps.height + (s.transform[3][1] - ps.transform[3][1]);
    }

    if (s.alive) {
      const std::uint32_t age = today - s.created_at;
      const bool too_old = params.metabolism.stem_max_age != 0 && age > params.metabolism.stem_max_age;
      const float per_branch = hn.sugar / static_cast<float>(hn.live_stems);
      const bool starving = per_branch < params.metabolism.min_light_per_branch;
      bool dies = false;
      if (starving && (hn.live_stems >= 21 || too_old))
        dies = true;
      else if (!starving && too_old)
        dies = true;
      else
        dies = age >= 11 && hn.live_stems == 0 && hn.leaf_count == 0;
      if (dies) {
        s.alive = false;
        s.created_at = today;
      }
    }

    const float R = species.stems.relatives_of(n).first_child ? std::pow(q, 1.0f / exponent) : 0.0f;
    // A node may gather children without end (a latent bud a day), and a small exponent makes
    // the sum infinite: the pipe model thickens a stem to kMaxStemRadius at most. (It never
    // shrinks, so the turn below stays a fraction between 0 and compilance.)
    const float r = std::fmax(s.radius, std::fmin(R, kMaxStemRadius));
    // A stem without girth has nothing to scale the turn by: it keeps its rest orientation.
    const float f = r > 0.0f ? bt.compilance * (r - s.radius) / r : 0.0f;
    s.local_rotation = follow_bend(s.local_rotation, s.bent_rotation, f);
    s.radius = r;
  }
}

void spawn_latent_buds(species::Species& species, const HormonesMap& hormones) {
  const float mult = species.params.growth_habit.latent_branch_mult;
  for (const StemIndex b : species.stems.roots()) {
    const Hormones& hb = hormones.at(b);
    const float buds = static_cast<float>(hb.bud_count);
    const float ratio = hb.sugar / std::fmax(buds, 0.5f);
    if (!(ratio > mult)) continue;
    // A lone base stem counts no live stems below it: p is infinite and it always sprouts.
    const float p = (hb.sugar / mult - buds) * 0.5f / static_cast<float>(hb.live_stems);
    forest::Bfs<StemIndex> walk(b);
    while (const std::optional<StemIndex> s = walk.next(species.stems)) {
      const Stem& stem = species.stems[*s];
      if (!stem.alive || !base::utility::random_chance(p)) continue;
      bud::Bud bud;
      bud.parent = *s;
      bud.segment_count = 0;
      bud.rank = 0;
      bud.progress = 1.0f;
      bud.apical = 1.0f;
      bud.epicormic = true;
      bud.local_rotation = half_way_up(Vec3(stem.transform * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)));
      species.buds.push_back(bud);
    }
  }
}

void distribute_sugars(species::Species& species, HormonesMap& hormones, const rhizome::RhizomeSumsMap& rhizome_sums,
                       const garden::ReachBox& reach) {
  PROFILE_SCOPE("stem::distribute_sugars");
  const params::Params& params = species.params;
  const bool climbing = params.environment.climbing;
  const float eq = params.metabolism.equalize_sugar;
  std::vector<float> weights;
  forest::Bfs<StemIndex> walk(species.stems.roots());
  while (const std::optional<StemIndex> at = walk.next(species.stems)) {
    const StemIndex n = *at;
    const forest::Parent<StemIndex>& parent = species.stems.relatives_of(n).parent;
    Hormones& hn = hormones.at(n);
    if (const rhizome::RhizomeIndex* r = forest::parent_rhizome(parent)) {
      const rhizome::RhizomeSums& sums = rhizome_sums.at(*r);
      hn.sugar = sums.shared_sugar;
      hn.total_sugar = sums.network_sugar;
    } else {
      const StemIndex p = *forest::parent_node(parent);
      Stem& s = species.stems[n];
      const Stem& ps = species.stems[p];
      const Hormones& hp = hormones.at(p);
      s.transform = ps.transform * rotor::matrix(s.bent_rotation) *
                    glm::translate(base::types::Mat4(1.0f), Vec3(0.0f, s.length, 0.0f));
      s.transform[3] = glm::vec4(reach.kept_inside(Vec3(s.transform[3]), kTipInset), 1.0f);
      if (s.radius < 0.005f && !climbing) {
        s.debug[0] = static_cast<std::uint8_t>(std::min(ps.debug[0] + 70, 255));
        s.debug[1] = ps.radius < 0.005f ? ps.debug[1] : static_cast<std::uint8_t>(base::utility::random_index(255));
      } else {
        s.debug[0] = 0;
        s.debug[1] = 0;
      }
      hn.total_sugar = hp.total_sugar;
      hn.auxin = std::clamp(hn.auxin + params.metabolism.auxin_falloff * hp.auxin / static_cast<float>(hp.child_count),
                            0.0f, 1.0f);
      if (!ps.alive) s.alive = false;
    }

    if (!species.stems.relatives_of(n).first_child) continue;
    weights.clear();
    float total = 0.0f;
    for (const StemIndex c : species.stems.children(n)) {
      float w = 0.0f;
      if (species.stems[c].alive) {
        const Hormones& hc = hormones.at(c);
        const float L = static_cast<float>(hc.live_stems);
        w = std::fmax(eq * L + (1.0f - eq) * (hc.sugar - 0.2f * L), 0.0001f);
      }
      weights.push_back(w);
      total += w;
    }
    if (!(total > 0.0f)) continue;
    std::size_t i = 0;
    for (const StemIndex c : species.stems.children(n)) {
      Hormones& hc = hormones.at(c);
      hc.sugar = weights[i++] * hn.sugar / total;
      const float share = std::fmin(std::fmax(hc.sugar / static_cast<float>(hc.live_stems), 0.0f), 1.0f);
      species.stems[c].debug[2] = static_cast<std::uint8_t>(255.0f * share);
    }
  }
}

}  // namespace libvirid::plant::stem
