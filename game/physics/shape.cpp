#include "game/physics/shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/common.hpp>

#include "base/files.hpp"

namespace game::physics::shape {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The swept slab test of a box with half extents `h` at `p` moving by `d` against `b`.
std::optional<SweepHit> sweep_box(const Vec3& h, const Vec3& p, const Vec3& d, const Aabb3& b) {
  const Vec3 lo = p - h;
  const Vec3 hi = p + h;
  // Broad phase: the swept interval must reach the box on every axis; touching counts.
  for (int i = 0; i < 3; ++i) {
    const float swept_lo = std::min(lo[i], lo[i] + d[i]);
    const float swept_hi = std::max(hi[i], hi[i] + d[i]);
    if (swept_hi < b.min[i] || swept_lo > b.max[i]) return std::nullopt;
  }
  Vec3 entry_time;
  float t_enter = -kInfinity;
  float t_exit = kInfinity;
  for (int i = 0; i < 3; ++i) {
    const float entry = d[i] > 0.0f ? b.min[i] - hi[i] : b.max[i] - lo[i];
    const float exit = d[i] > 0.0f ? b.max[i] - lo[i] : b.min[i] - hi[i];
    // An axis without motion (of either zero) never bounds the time of contact.
    entry_time[i] = d[i] == 0.0f ? -kInfinity : entry / d[i];
    const float exit_time = d[i] == 0.0f ? kInfinity : exit / d[i];
    t_enter = std::fmax(t_enter, entry_time[i]);
    t_exit = std::fmin(t_exit, exit_time);
  }
  if (t_enter > t_exit) return std::nullopt;
  if (entry_time.x < 0.0f && entry_time.y < 0.0f && entry_time.z < 0.0f) return std::nullopt;

  // The blocking axis is the latest to enter; ties go to the later axis.
  const float tx = entry_time.x, ty = entry_time.y, tz = entry_time.z;
  int axis;
  if (tx > ty)
    axis = tx > tz ? 0 : 2;
  else
    axis = ty > tz ? 1 : 2;
  // The blocking axis always moves (its entry time is the finite t_enter >= 0), and the shape
  // meets the obstacle ahead of it, so the normal follows the motion. (Taking the sign of the
  // entry distance instead turns the normal away from the obstacle when the shape touches it
  // at the start while moving down an axis.)
  SweepHit hit;
  hit.toi = t_enter;
  hit.normal[axis] = d[axis] > 0.0f ? 1.0f : -1.0f;
  return hit;
}

// +1 for +0 and positive values, -1 for -0 and negative ones.
Vec3 sign_of(const Vec3& v) {
  return {std::copysign(1.0f, v.x), std::copysign(1.0f, v.y), std::copysign(1.0f, v.z)};
}

// The negated outward normal of the box of half size `s` grown by a radius, at the point `q`
// on its surface (relative to its centre): the direction from the nearest point of the inner
// box towards q. When that direction has no length (a radius of 0, or rounding on a face), the
// axis on which q lies furthest outside the inner box gives the face normal instead, so the
// normal is always a finite unit vector.
Vec3 contact_normal(const Vec3& q, const Vec3& s) {
  const Vec3 sgn = sign_of(q);
  const Vec3 outside = glm::abs(q) - s;
  const Vec3 w = glm::max(outside, Vec3(0.0f));
  const float length = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
  if (length > 0.0f && std::isfinite(length)) return -(sgn * (w / length));
  int axis = 0;
  if (outside.y > outside[axis]) axis = 1;
  if (outside.z > outside[axis]) axis = 2;
  Vec3 normal(0.0f);
  normal[axis] = -sgn[axis];
  return normal;
}

// The capsule sweep: the path of the capsule's centre as a ray against the box grown by the
// capsule (its y half size lengthened by `height`, then rounded by `radius`).
std::optional<SweepHit> sweep_capsule(const Capsule& capsule, const Vec3& p, const Vec3& d, const Aabb3& b) {
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(len > 0.0f)) return std::nullopt;
  const Vec3 dir = d / len;
  const Vec3 centre = (b.min + b.max) * 0.5f;
  const Vec3 half = (b.max - b.min) * 0.5f;
  const Vec3 s(half.x, half.y + capsule.height, half.z);
  const float r = capsule.radius;
  const Vec3 o = p - centre;

  // Slab test against the box of half size s + r.
  float t_near = -kInfinity;
  float t_far = kInfinity;
  for (int i = 0; i < 3; ++i) {
    if (dir[i] == 0.0f) {
      // A ray parallel to a slab misses it unless it runs inside (1/0 would give inf - inf).
      if (std::abs(o[i]) > s[i] + r) return std::nullopt;
      continue;
    }
    const float m = 1.0f / dir[i];
    const float n = m * o[i];
    const float k = std::abs(m) * (s[i] + r);
    t_near = std::fmax(t_near, -n - k);
    t_far = std::fmin(t_far, -n + k);
  }
  if (t_near > t_far || t_far < 0.0f) return std::nullopt;

  float t = t_near;
  const Vec3 q = o + t * dir;
  const Vec3 sgn = sign_of(q);
  const Vec3 e = q * sgn - s;
  const float flat = std::min({std::max(e.x, e.y), std::max(e.y, e.z), std::max(e.z, e.x)});
  if (flat > 0.0f) {
    // The entry lies in an edge or corner region: intersect the rounded edges and the corner
    // sphere of the octant, mirrored into the positive one.
    const Vec3 om = o * sgn;
    const Vec3 dm = dir * sgn;
    const Vec3 oc = om - s;
    const Vec3 dd = dm * dm;
    const Vec3 oo = oc * oc;
    const Vec3 od = oc * dm;
    const float ra2 = r * r;

    const float beta = od.x + od.y + od.z;
    const float gamma = oo.x + oo.y + oo.z - ra2;
    const float h = beta * beta - gamma;
    t = h > 0.0f ? -beta - std::sqrt(h) : 1e20f;

    // The edge along `axis` is a cylinder in the other two axes j and k.
    const auto edge = [&](int axis, int j, int k) {
      const float a = dd[j] + dd[k];
      const float eb = od[j] + od[k];
      const float eg = oo[j] + oo[k] - ra2;
      const float eh = eb * eb - a * eg;
      if (eh > 0.0f) {
        const float u = (-eb - std::sqrt(eh)) / a;
        if (u > 0.0f && u < t && std::abs(om[axis] + dm[axis] * u) < s[axis]) t = u;
      }
    };
    edge(0, 1, 2);
    edge(1, 2, 0);
    edge(2, 0, 1);
  }
  // Contact exactly at the start or at the end of the motion is not a hit.
  if (!(t > 0.0f && t < len)) return std::nullopt;
  return SweepHit{t / len, contact_normal(o + t * dir, s)};
}

}  // namespace

Aabb3 local_aabb(const Shape& shape) {
  if (const auto* box = std::get_if<Box>(&shape)) return {-box->half_extents, box->half_extents};
  const auto& c = std::get<Capsule>(shape);
  const float up = c.height + c.radius;
  return {{-c.radius, -up, -c.radius}, {c.radius, up, c.radius}};
}

std::optional<SweepHit> sweep_aabb(const Shape& shape, const Vec3& position, const Vec3& delta, const Aabb3& box) {
  if (const auto* b = std::get_if<Box>(&shape)) return sweep_box(b->half_extents, position, delta, box);
  return sweep_capsule(std::get<Capsule>(shape), position, delta, box);
}

bool intersect_aabb(const Shape& shape, const Vec3& position, const Aabb3& box) {
  if (const auto* b = std::get_if<Box>(&shape)) {
    const Vec3 lo = position - b->half_extents;
    const Vec3 hi = position + b->half_extents;
    return hi.x >= box.min.x && box.max.x >= lo.x && hi.y >= box.min.y && box.max.y >= lo.y && hi.z >= box.min.z &&
           box.max.z >= lo.z;
  }
  // A capsule overlaps the box when its segment comes within `radius` of it.
  const auto& c = std::get<Capsule>(shape);
  const auto gap = [](float lo, float hi, float box_lo, float box_hi) {
    return std::max({box_lo - hi, 0.0f, lo - box_hi});
  };
  const float dx = gap(position.x, position.x, box.min.x, box.max.x);
  const float dy = gap(position.y - c.height, position.y + c.height, box.min.y, box.max.y);
  const float dz = gap(position.z, position.z, box.min.z, box.max.z);
  return dx * dx + dy * dy + dz * dz <= c.radius * c.radius;
}

std::string ShapeLoadError::to_string() const {
  switch (kind) {
    case Kind::Io: return "Io(" + message + ")";
    case Kind::Parser: return "Parser(" + parser.to_string() + ")";
  }
  return message;
}

std::expected<ObjectShape, ShapeLoadError> read_object_shape(std::string_view text) {
  // No extension is switched on by the program; a file may switch some on itself.
  auto shape = base::notation::read<ObjectShape>(text, base::notation::ReadSettings{});
  if (!shape) return std::unexpected(ShapeLoadError{ShapeLoadError::Kind::Parser, {}, std::move(shape.error())});
  return std::move(*shape);
}

std::expected<ObjectShape, ShapeLoadError> ObjectShape::load(std::string_view, const std::filesystem::path& path) {
  auto text = base::read_text_file(path);
  if (!text) return std::unexpected(ShapeLoadError{ShapeLoadError::Kind::Io, std::move(text.error())});
  return read_object_shape(*text);
}

ShapeStore load_shapes(const std::filesystem::path& folder) { return ShapeStore(folder); }

}  // namespace game::physics::shape
