// libvirid/plant/orientation.cpp
#include "libvirid/plant/orientation.hpp"

#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "base/random.hpp"
#include "base/utility.hpp"
#include "libvirid/rotor.hpp"

namespace libvirid::params::alignment {

using base::types::Mat4;
using base::types::Vec3;

namespace {

constexpr float kPi = 3.1415927f;

// A rotation by t radians about Y, written as GLM columns.
Mat4 rot_y(float t) {
  Mat4 m(1.0f);
  m[0] = {std::cos(t), 0.0f, -std::sin(t), 0.0f};
  m[2] = {std::sin(t), 0.0f, std::cos(t), 0.0f};
  return m;
}

// A rotation by p radians about X, written as GLM columns.
Mat4 rot_x(float p) {
  Mat4 m(1.0f);
  m[1] = {0.0f, std::cos(p), std::sin(p), 0.0f};
  m[2] = {0.0f, -std::sin(p), std::cos(p), 0.0f};
  return m;
}

}  // namespace

std::vector<LeafRotation> rotations_from_alignment(const LeafAlignment& alignment, const Mat4& transform,
                                                   const Vec3& axis, float twist) {
  const std::uint64_t n = alignment.count_per_node;
  std::vector<LeafRotation> out;
  if (n == 0) return out;
  // Converted to radians. The same angle also sets the horizontal turn alpha below.
  const float phi = alignment.stem_petiole_angle * kDegrees;
  std::vector<Vec3> d(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Spaces the organs evenly around the axis: with n = 3 and twist 0, theta is 0°, 120° and
    // 240°.
    const float theta = 2.0f * ((static_cast<float>(i) / static_cast<float>(n)) * kPi) + twist * kDegrees;
    // Tilts (0, 1, 0) by phi about X, turns it by theta about Y, then takes it through the segment
    // transform. A w of 0 drops the translation.
    d[i] = Vec3((transform * rot_y(theta) * rot_x(phi)) * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
  }
  out.reserve(n);
  const Vec3& a = axis;
  // Measures how upright the segment is: a vertical axis gives 1, and a.y = 0.5 gives 0.0625.
  const float ay4 = a.y * a.y * a.y * a.y;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The weight of the tilted direction d. With horizontal_order 0.8 and a.y = 0.5, D = max(0.2,
    // 0.0625) = 0.2, so the petiole mostly follows the sloped horizontal P. An upright axis gives
    // D = 1.
    const float D = std::isnan(ay4) ? 1.0f - alignment.horizontal_order : std::fmax(1.0f - alignment.horizontal_order, ay4);
    // The sign of this horizontal cross term tells which side of the axis the organ lies on, and
    // alpha turns toward that side.
    const float alpha = (d[i].x * a.z - d[i].z * a.x > 0.0f) ? -phi : phi;
    // Turns the axis' horizontal part (x, z) by alpha about Y.
    const Vec3 p(a.x * std::cos(alpha) - a.z * std::sin(alpha), 0.0f, a.x * std::sin(alpha) + a.z * std::cos(alpha));
    const Vec3 P = glm::normalize(Vec3(p.x, alignment.petiole_slope, p.z));
    const Vec3 Q = glm::normalize(P * (1.0f - D) + d[i] * D);
    // The petiole vector is drawn before the blade vector. This order fixes which generator values
    // each one gets.
    const Vec3 r1 = base::utility::random_vector(alignment.randomize_petiole_direction);
    const Vec3 r2 = base::utility::random_vector(alignment.randomize_petiole_direction);
    LeafRotation r;
    r.petiole_direction = glm::normalize(Q + r1);
    const Vec3 H = glm::normalize(r.petiole_direction + r2);
    // Keeps only the horizontal heading of H and sets its rise to leaf_slope.
    r.leaf_direction = glm::normalize(Vec3(H.x, alignment.leaf_slope, H.z));
    const float w = alignment.leaf_normal_stem_weight;
    // A blend between the stem axis and straight up: w = 1 follows the axis, and w = 0 points up.
    const Vec3 N = a * w + Vec3(0.0f, 1.0f, 0.0f) * (1.0f - w);
    r.lamina_normal = glm::normalize(N - alignment.leaf_slope * r.petiole_direction);
    out.push_back(r);
  }
  return out;
}

Mat4 organ_transform(const LeafRotation& rotation, const Vec3& stem_tip, float petiole_length) {
  // A leaf direction parallel to the normal gives a zero cross product, which normalises to
  // non-finite values; the plant-side wrapper checks for that.
  const Vec3 x = glm::normalize(glm::cross(rotation.leaf_direction, rotation.lamina_normal));
  // Not normalised: x is unit and perpendicular to the normal, so z has the normal's length.
  const Vec3 z = glm::cross(x, rotation.lamina_normal);
  const Vec3 p = stem_tip + rotation.petiole_direction * petiole_length;
  Mat4 m(1.0f);
  m[0] = glm::vec4(x, 0.0f);
  m[1] = glm::vec4(rotation.lamina_normal, 0.0f);
  m[2] = glm::vec4(z, 0.0f);
  m[3] = glm::vec4(p, 1.0f);
  return m;
}

}  // namespace libvirid::params::alignment

namespace libvirid::plant::bud {

using base::types::Vec3;

base::types::Rotor3 bud_rotation(const Vec3& base, const Vec3& light_direction, const stem::Stem& stem,
                                 const params::DirectionWeights& weights, const terrain::Terrain& terrain) {
  // The random vector is drawn first, on every call, whatever its weight.
  const Vec3 r = base::utility::random_vector(1.0f);
  const Vec3 G = weights.light * light_direction + weights.bud * base + weights.random * r +
                 weights.gravity * Vec3(0.0f, -1.0f, 0.0f);
  // Influences that cancel (or a vertical pull flattened to nothing) leave no direction to
  // normalise: the bud then grows straight up rather than along NaN.
  const auto unit_or_up = [](const Vec3& v) {
    const float len = glm::length(v);
    return len > 0.0f && std::isfinite(len) ? v / len : Vec3(0.0f, 1.0f, 0.0f);
  };
  Vec3 g = unit_or_up(G);
  // Wall clinging applies only when the walls weight is above 0.1.
  if (weights.walls > 0.1f) {
    g = terrain.cling_to_wall(Vec3(stem.transform[3]), g);
    // Only reports a short result; g is used as it is.
    if (glm::dot(g, g) < 0.001f) std::fprintf(stderr, "cling_to_wall gave a short direction (%g, %g, %g)\n", g.x, g.y, g.z);
  }
  // The vertical scale is applied after clinging. With vertical 0 and g straight up, the flattened
  // vector is zero and becomes straight up.
  const Vec3 d = unit_or_up(Vec3(g.x, weights.vertical * g.y, g.z));
  // The inverse segment transform with w = 0 turns the world direction into the segment's local
  // frame, ignoring translation.
  const Vec3 l = Vec3(glm::inverse(stem.transform) * glm::vec4(d, 0.0f));
  return rotor::from_up_to(l);
}

}  // namespace libvirid::plant::bud

namespace libvirid::plant::species {

using base::types::Vec3;

namespace {

// A uniform angle in [0, 360) degrees: a float draw, drawn again while it rounds up to 360.
float random_twist() {
  // A draw just below 1 can round to 360 when multiplied, so such draws are repeated to keep the
  // range half-open.
  for (;;) {
    const float t = base::random::thread_rng().next_f32() * 360.0f;
    if (t < 360.0f) return t;
  }
}

}  // namespace

void spawn_clone(Species& species, rhizome::RhizomeIndex rhizome, std::uint32_t created_at) {
  const Vec3 c = species.rhizomes.data.at(rhizome).position;
  const float spread = species.params.growth_habit.rhizome_clone_direction_random;
  const base::types::Mat4 T = glm::translate(base::types::Mat4(1.0f), c);
  // Up plus a random vector: a spread of 0 gives a shoot that stands straight up.
  const Vec3 v = base::utility::random_vector(spread) + Vec3(0.0f, 1.0f, 0.0f);
  const base::types::Rotor3 A = rotor::from_up_to(glm::normalize(v));
  const float twist = random_twist();
  stem::Stem s;
  // The shoot frame rotates by A and then moves to the node's position.
  s.transform = T * rotor::to_mat4(A);
  s.local_rotation = A;
  s.bent_rotation = A;
  s.angular_vel = Vec3(0.0f);
  s.length = 0.01f;
  s.twist_angle = twist;
  s.alive = true;
  s.created_at = created_at;
  s.debug = {0, 0, 0, 0};
  s.rank = 0;
  s.distance = 0.0f;
  s.height = 0.0f;
  s.water = 1.0f;
  s.radius = 0.008f;
  s.epicormic = false;
  // Inserted as a stem tree rooted on the rhizome node. This is how base_stems later finds which
  // node a plant grows on.
  const stem::StemIndex shoot = species.stems.insert(forest::on_rhizome<stem::StemIndex>(rhizome), s);

  const Vec3 w = base::utility::random_vector(spread) + Vec3(0.0f, 1.0f, 0.0f);
  bud::Bud b;
  b.parent = shoot;
  b.segment_count = 0;
  // A second draw, so the bud leans independently of the shoot.
  b.local_rotation = rotor::from_up_to(glm::normalize(w));
  b.rank = 0;
  b.progress = 1.0f;
  b.apical = 1.0f;
  b.epicormic = false;
  species.buds.push_back(b);

  // The root sits at the node's own position.
  const root::RootIndex root = species.roots.insert(forest::on_rhizome<root::RootIndex>(rhizome), root::Root{c, 1.0f, 0.0f});
  for (int i = 0; i < 3; ++i) {
    // A vertical draw has no horizontal direction: draw again rather than divide by zero.
    Vec3 r;
    float h = 0.0f;
    do {
      r = base::utility::random_vector(1.0f);
      h = std::sqrt(r.x * r.x + r.z * r.z);
    } while (!(h > 0.0f));
    // Dividing by h makes the horizontal direction unit length.
    species.root_buds.push_back(root::RootBud{Vec3(r.x, 0.0f, r.z) / h, 1.0f, root, false});
  }
}

}  // namespace libvirid::plant::species
