// libvirid/plant/stem_bending.cpp
#include "libvirid/plant/stem_bending.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "base/fatal.hpp"
#include "base/profiler.hpp"

namespace libvirid::plant::stem {

using base::types::Rotor3;
using base::types::Vec3;

namespace {

// These constants are used only in gravity(). A stem's weight is kGravity × stem_density × radius²
// × length. The summed torque is multiplied by kTorqueScale and then divided by a stiffness of r⁴
// × branch stiffness × kStiffnessScale.
constexpr float kGravity = 9.8f;
constexpr float kTorqueScale = 1e-5f;
constexpr float kStiffnessScale = 1e6f;
constexpr float kMinRadius = 0.003f;
constexpr float kDamping = 0.7f;
constexpr float kTimeStep = 0.1f;
constexpr float kSpring = 0.1f;
constexpr float kRestingSpeed2 = 1e-6f;
// Takes effect as a fraction: a dead stem is queued for removal once today − created_at exceeds
// 0.2 × stem_max_age. With max_age 50, that means more than 10 days.
constexpr float kRemovalDelay = 0.2f;  // of stem_max_age

// The load a stem carries: a weight (+y) and the torque at its tip from its descendants.
struct StemLoad {
  Vec3 force{0.0f};
  Vec3 torque{0.0f};
};

// Negating the bivector gives the inverse of a unit rotor.
Rotor3 reverse(const Rotor3& r) { return Rotor3{r.s, {-r.bv.xy, -r.bv.xz, -r.bv.yz}}; }

float bivector_norm(const Rotor3& r) {
  return std::sqrt(r.bv.xy * r.bv.xy + r.bv.xz * r.bv.xz + r.bv.yz * r.bv.yz);
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Rotor3& r) {
  return std::isfinite(r.s) && std::isfinite(r.bv.xy) && std::isfinite(r.bv.xz) && std::isfinite(r.bv.yz);
}

Vec3 axis_of(const Stem& s) { return Vec3(s.transform * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)); }

// A tenth of the way from the bent orientation back to the rest orientation.
Rotor3 spring_rotor(const Stem& n) {
  // d is the rotation that remains between the bent and rest orientations. Its angle comes from
  // atan2 of its bivector length and scalar, and the result turns kSpring of that angle in the
  // same plane.
  const Rotor3 d = detail::mul(reverse(n.bent_rotation), n.local_rotation);
  const float len = bivector_norm(d);
  const float theta = 2.0f * std::atan2(len, d.s);
  const float c = std::cos(kSpring * 0.5f * theta), s = std::sin(kSpring * 0.5f * theta);
  const Rotor3 r{c, {d.bv.xy / len * s, d.bv.xz / len * s, d.bv.yz / len * s}};
  // When d has no bivector part (len 0), the quotients are not finite and the identity is
  // returned.
  return std::isfinite(r.bv.xy) && std::isfinite(r.bv.xz) && std::isfinite(r.bv.yz) ? r : Rotor3{};
}

// The fastest a stem turns, in radians per unit of bending time: the load's torque over the
// stiffness has no bound of its own (a heavy leaf weight on a soft stem), and a speed far past a
// turn a day bends no differently.
constexpr double kMaxAngularSpeed = 1e6;

// `w` shortened to kMaxAngularSpeed; a slower one is returned unchanged.
Vec3 limited_speed(const Vec3& w) {
  // The speed is computed in double so that squaring large components cannot overflow. A NaN speed
  // fails the test below, so w comes back unchanged.
  const double speed = std::sqrt(double{w.x} * w.x + double{w.y} * w.y + double{w.z} * w.z);
  if (!(speed > kMaxAngularSpeed)) return w;
  const double k = kMaxAngularSpeed / speed;
  return Vec3(static_cast<float>(w.x * k), static_cast<float>(w.y * k), static_cast<float>(w.z * k));
}

}  // namespace

namespace detail {

Rotor3 mul(const Rotor3& a, const Rotor3& b) {
  return Rotor3{a.s * b.s - a.bv.xy * b.bv.xy - a.bv.xz * b.bv.xz - a.bv.yz * b.bv.yz,
                {a.bv.xy * b.s + a.s * b.bv.xy + a.bv.yz * b.bv.xz - a.bv.xz * b.bv.yz,
                 a.bv.xz * b.s + a.s * b.bv.xz - a.bv.yz * b.bv.xy + a.bv.xy * b.bv.yz,
                 a.bv.yz * b.s + a.s * b.bv.yz + a.bv.xz * b.bv.xy - a.bv.xy * b.bv.xz}};
}

}  // namespace detail

void gravity(species::Species& species, std::uint64_t t) {
  PROFILE_SCOPE("stem::gravity");
  const params::Params& p = species.params;
  // Climbing species return before any load is built, so their stems neither bend nor get pruned
  // here.
  if (p.environment.climbing) return;

  forest::SecondaryMap<StemIndex, StemLoad> loads;
  species.stems.for_each([&](StemIndex k, const Stem& s) {
    // Example: with density 1, radius 0.01 and length 0.5, the weight is 9.8 × 1e-4 × 0.5 = 4.9e-4
    // along +y.
    loads.insert(k, StemLoad{Vec3(0.0f, kGravity * p.growth_habit.stem_density * s.radius * s.radius * s.length, 0.0f),
                             Vec3(0.0f)});
  });
  // at() is fatal for a leaf whose parent has no load record.
  for (const leaf::Leaf& l : species.leaves) loads.at(l.parent).force += Vec3(0.0f, kGravity * p.growth_habit.leaf_weight, 0.0f);

  std::vector<StemIndex> removal;
  const std::uint32_t today = static_cast<std::uint32_t>(t);
  const std::uint32_t max_age = p.metabolism.stem_max_age;
  const auto order = species.stems.dfs_post_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const StemIndex k = *it;
    Stem& n = species.stems[k];
    if (max_age != 0 && !n.alive &&
        static_cast<float>(today - n.created_at) > kRemovalDelay * static_cast<float>(max_age))
      removal.push_back(k);

    StemLoad& load = loads.at(k);
    bool has_children = false;
    for (const StemIndex c : species.stems.children(k)) {
      has_children = true;
      const Stem& cs = species.stems[c];
      const StemLoad& cl = loads.at(c);
      load.force += cl.force;
      // The child's tip torque is carried over, plus the lever of its force at the child's length
      // along the child's world axis.
      load.torque += cl.torque + cs.length * glm::cross(axis_of(cs), cl.force);
    }
    // A dead stem without children is queued at once, whatever its age.
    if (!n.alive && !has_children) removal.push_back(k);

    if (n.rank >= p.branch_types.size())
      base::fatal(fmt::format("stem bending: stem rank {} beyond the {} branch types", n.rank, p.branch_types.size()));
    const params::BranchType& bt = p.branch_types[n.rank];
    // The radius floor bounds r⁴ from below. At r = 0.003, r⁴ × kStiffnessScale is 8.1e-5 times
    // the branch stiffness.
    const float r = std::max(n.radius, kMinRadius);
    const float stiffness = r * r * r * r * bt.stiffness * kStiffnessScale;
    // A w of 0 drops the translation, so only the frame's rotation carries the torque into local
    // axes.
    const Vec3 local_torque = Vec3(glm::inverse(n.transform) * glm::vec4(load.torque * kTorqueScale, 0.0f));
    const Vec3 omega = kDamping * n.angular_vel - local_torque / stiffness;
    // A torque without a usable direction in the stem's frame leaves only the damping.
    const bool degenerate = !finite(omega);
    // A degenerate result keeps only the damping of a finite old velocity; a non-finite old
    // velocity is reset to zero.
    n.angular_vel = degenerate ? (finite(n.angular_vel) ? kDamping * n.angular_vel : Vec3(0.0f)) : omega;
    n.angular_vel = limited_speed(n.angular_vel);

    const Rotor3 spring = spring_rotor(n);
    const float speed2 = glm::dot(n.angular_vel, n.angular_vel);
    if (!degenerate && speed2 > kRestingSpeed2) {
      const float speed = std::sqrt(speed2);
      const Vec3 u = n.angular_vel / speed;
      const float half = 0.5f * kTimeStep * speed;
      const float sn = std::sin(half);
      // The parts map (u.x, u.y, u.z) through the rotor/quaternion correspondence. The result is a
      // turn of kTimeStep × speed about u, applied after the spring, and it is kept only if
      // finite.
      const Rotor3 turn{std::cos(half), {-sn * u.z, sn * u.y, -sn * u.x}};
      const Rotor3 bent = detail::mul(detail::mul(n.bent_rotation, spring), turn);
      if (finite(bent)) n.bent_rotation = bent;
    }

    const float bend = 2.0f * std::atan2(bivector_norm(spring), spring.s);
    const float e = n.epicormic ? 2.0f : 1.0f;
    // Example: radius 0.05, bend 0.2 and coefficient 100 give exactly 1, so the stem stays. The
    // same stem marked epicormic gives 2 and breaks.
    if (n.radius * bend * bt.break_coefficent * e > 1.0f) removal.push_back(k);
  }

  // A key can be queued twice, or vanish with an ancestor's subtree, so each key is checked before
  // removal.
  for (auto it = removal.rbegin(); it != removal.rend(); ++it)
    if (species.stems.contains(*it)) species.stems.remove_recursive(*it);

  // Organs on a removed or dead stem count as orphans.
  const auto orphan = [&](StemIndex parent) {
    return !species.stems.contains(parent) || !species.stems[parent].alive;
  };
  std::erase_if(species.leaves, [&](const leaf::Leaf& l) { return orphan(l.parent); });
  std::erase_if(species.flowers, [&](const Flower& f) { return orphan(f.parent); });
  std::erase_if(species.buds, [&](const bud::Bud& b) { return orphan(b.parent); });
}

}  // namespace libvirid::plant::stem
