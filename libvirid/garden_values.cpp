// libvirid/garden_values.cpp
// The check of a garden read from a save against the world it is loaded into: every number the
// simulation computes with is finite and of a size the world can hold, so a damaged save is
// refused with the record and field instead of ending the process in a later step.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/float_fields.hpp"
#include "libvirid/garden.hpp"

namespace libvirid::garden {

namespace {

using base::types::IVec3;
using base::types::Vec3;

std::string number(double v) { return fmt::format("{}", v); }

class Checker {
 public:
  explicit Checker(const IVec3& world) : reach_(world) {
    for (int a = 0; a < 3; ++a) extent_ = std::fmax(extent_, reach_.hi[a] - reach_.lo[a]);
  }

  // Every float of `record` finite and of at most kMaxStoredMagnitude.
  template <typename R>
  std::optional<std::string> numbers(const R& record, const std::string& what) const {
    const auto found = base::float_fields::first_out_of_range(record, kMaxStoredMagnitude);
    if (!found) return std::nullopt;
    return fmt::format("{}: `{}` is {}, {}", what, found->path, number(found->value),
                       std::isfinite(found->value) ? "beyond any value a garden holds" : "not a finite number");
  }

  // A position in world units inside the world's reach.
  std::optional<std::string> position(const Vec3& p, const std::string& what, std::string_view field) const {
    if (auto outside = reach_.outside(p)) return fmt::format("{}: `{}` {}", what, field, *outside);
    return std::nullopt;
  }

  // A cell in voxels inside the world's reach.
  std::optional<std::string> cell(const IVec3& c, const std::string& what) const {
    for (int a = 0; a < 3; ++a) {
      const auto hi = static_cast<std::int64_t>(std::floor(reach_.hi[a] * base::types::kVoxelsPerUnit));
      if (!(c[a] >= -kReachMargin && c[a] <= hi))
        return fmt::format("{}: the cell ({}, {}, {}) lies outside the world's reach", what, c.x, c.y, c.z);
    }
    return std::nullopt;
  }

  // A length or size in world units between 0 and the widened world's largest extent.
  std::optional<std::string> size(float v, const std::string& what, std::string_view field) const {
    if (v >= 0.0f && v <= extent_) return std::nullopt;
    return fmt::format("{}: `{}` is {}, outside 0 to {}, the most the world can hold", what, field, number(v), extent_);
  }

  // A rotor or a direction: each part within [-limit, limit].
  template <typename R>
  std::optional<std::string> unit(const R& record, const std::string& what, std::string_view field,
                                  double limit) const {
    std::optional<std::string> fault;
    base::float_fields::visit(record, [&](const std::string& path, double v) {
      if (std::fabs(v) <= limit) return false;
      fault = fmt::format("{}: `{}{}{}` is {}, but it is a part of a unit value", what, field, path.empty() ? "" : ".",
                          path, number(v));
      return true;
    });
    return fault;
  }

 private:
  ReachBox reach_;
  float extent_ = 0.0f;
};

// The number of voxels of `world` widened by `margin` on every side.
std::uint64_t voxels(const IVec3& world, std::int64_t margin) {
  std::uint64_t n = 1;
  for (int a = 0; a < 3; ++a) n *= static_cast<std::uint64_t>(std::max<std::int64_t>(world[a], 0) + 2 * margin);
  return n;
}

// Why `count` entries of `what` are more than `most`, or none.
std::optional<std::string> too_many(std::uint64_t count, std::uint64_t most, const std::string& what,
                                    std::string_view why) {
  if (count <= most) return std::nullopt;
  return fmt::format("{} holds {} entries, more than the {} {}", what, count, most, why);
}

// A hash node lies within 4 voxels of the world's cells: its organ grew in a voxel of the world
// and its radius is at most 1 unit (3.125 voxels), so it touches at most 8 cells along an axis.
constexpr std::int64_t kHashMargin = 4;
constexpr std::uint64_t kCellsPerHashNode = 8 * 8 * 8;

// The cells and entries of a spatial hash against the world and the nodes it may list.
template <typename Hash>
std::optional<std::string> hash_counts(const Hash& hash, std::string_view name, const IVec3& world,
                                       std::uint64_t nodes) {
  const std::string what = fmt::format("`{}`", name);
  if (auto f = too_many(hash.hash.size(), voxels(world, kHashMargin), what + " (cells)",
                        "cells its nodes can touch in a world of this size"))
    return f;
  std::uint64_t entries = 0;
  for (const auto& [cell, list] : hash.hash) entries += list.size();
  return too_many(entries, nodes * kCellsPerHashNode, what + " (nodes)",
                  "cell entries the garden's forests of that kind can have");
}

// A little over 1: stored rotors and directions are unit values up to rounding.
constexpr double kUnitSlack = 1.01;

std::optional<std::string> check_species(const plant::species::Species& sp, const std::string& name,
                                         const Checker& c) {
  std::optional<std::string> fault;
  const auto first = [&](std::optional<std::string> f) {
    if (!fault && f) fault = std::move(f);
    return fault.has_value();
  };
  sp.stems.for_each([&](plant::stem::StemIndex k, const plant::stem::Stem& s) {
    if (fault) return;
    const std::string what = name + ", stem node " + forest::to_string(k);
    first(c.numbers(s, what)) || first(c.position(Vec3(s.transform[3]), what, "transform[3]")) ||
        first(c.size(s.length, what, "length")) || first(c.size(s.radius, what, "radius")) ||
        first(c.unit(s.local_rotation, what, "local_rotation", kUnitSlack)) ||
        first(c.unit(s.bent_rotation, what, "bent_rotation", kUnitSlack));
  });
  if (fault) return fault;
  for (std::size_t i = 0; i < sp.leaves.size() && !fault; ++i) {
    const std::string what = name + ", leaf " + std::to_string(i);
    first(c.numbers(sp.leaves[i], what)) || first(c.position(Vec3(sp.leaves[i].transform[3]), what, "transform[3]"));
  }
  for (std::size_t i = 0; i < sp.flowers.size() && !fault; ++i) {
    const std::string what = name + ", flower " + std::to_string(i);
    first(c.numbers(sp.flowers[i], what)) ||
        first(c.position(Vec3(sp.flowers[i].transform[3]), what, "transform[3]"));
  }
  for (std::size_t i = 0; i < sp.buds.size() && !fault; ++i) {
    const std::string what = name + ", bud " + std::to_string(i);
    first(c.numbers(sp.buds[i], what)) || first(c.unit(sp.buds[i].local_rotation, what, "local_rotation", kUnitSlack));
  }
  sp.rhizomes.for_each([&](plant::rhizome::RhizomeIndex k, const plant::rhizome::Rhizome& r) {
    if (fault) return;
    const std::string what = name + ", rhizome node " + forest::to_string(k);
    first(c.numbers(r, what)) || first(c.position(r.position, what, "position"));
  });
  sp.roots.for_each([&](plant::root::RootIndex k, const plant::root::Root& r) {
    if (fault) return;
    const std::string what = name + ", root node " + forest::to_string(k);
    first(c.numbers(r, what)) || first(c.position(r.position, what, "position"));
  });
  for (std::size_t i = 0; i < sp.rhizome_buds.size() && !fault; ++i) {
    const std::string what = name + ", rhizome bud " + std::to_string(i);
    first(c.numbers(sp.rhizome_buds[i], what)) ||
        first(c.unit(sp.rhizome_buds[i].direction, what, "direction", kUnitSlack));
  }
  for (std::size_t i = 0; i < sp.root_buds.size() && !fault; ++i) {
    const std::string what = name + ", root bud " + std::to_string(i);
    first(c.numbers(sp.root_buds[i], what)) || first(c.unit(sp.root_buds[i].direction, what, "direction", kUnitSlack));
  }
  return fault;
}

template <typename Hash>
std::optional<std::string> check_hash(const Hash& hash, std::string_view name, const Checker& c) {
  for (const auto& [cell, nodes] : hash.hash) {
    const std::string what = fmt::format("`{}`, cell ({}, {}, {})", name, cell.x, cell.y, cell.z);
    if (auto f = c.cell(cell, what)) return f;
    for (const auto& n : nodes) {
      if (auto f = c.numbers(n, what)) return f;
      if (auto f = c.position(n.position, what, "position")) return f;
      if (!(n.radius >= 0.0f && n.radius <= 1.0f))
        return fmt::format("{}: a node's `radius` is {}, outside 0 to 1", what, number(n.radius));
    }
  }
  return std::nullopt;
}

// Why an organ's day stamp lies after the garden's day, or none.
std::optional<std::string> stamped_later(std::uint32_t created_at, std::uint64_t today, const std::string& what) {
  if (created_at <= today) return std::nullopt;
  return fmt::format("{}: `created_at` is day {}, after the garden's day {}", what, created_at, today);
}

// The counts of the garden's moss and hashes against the world. Moss spreads only to cells
// whose block lies inside the terrain and is planted on a block the player aims at, so a moss
// species holds at most one cell per voxel of the world and its border. Roots and rhizome nodes
// grow only in soil, each entered once in its hash, which keeps only live nodes after a day.
std::optional<std::string> counts(const Garden& g, const IVec3& world) {
  std::optional<std::string> fault;
  std::uint64_t roots = 0, rhizomes = 0;
  g.species.for_each([&](std::uint64_t, const plant::species::Species& sp) {
    roots += std::max(sp.roots.relatives.slot_count(), sp.roots.data.slot_count());
    rhizomes += std::max(sp.rhizomes.relatives.slot_count(), sp.rhizomes.data.slot_count());
  });
  g.moss_species.for_each([&](std::uint64_t i, const moss::Species& m) {
    if (!fault)
      fault = too_many(m.chunks.size(), voxels(world, 1),
                       fmt::format("moss species {} (\"{}\"), `chunks`", i, m.params.name),
                       "cells of a world of this size and its border");
  });
  if (fault) return fault;
  if (auto f = hash_counts(g.rhizome_hash, "rhizome_hash", world, rhizomes)) return f;
  return hash_counts(g.root_hash, "root_hash", world, roots);
}

// No organ of `sp` stamped with a day after `today`.
std::optional<std::string> stamps(const plant::species::Species& sp, const std::string& name, std::uint64_t today) {
  std::optional<std::string> fault;
  sp.stems.for_each([&](plant::stem::StemIndex k, const plant::stem::Stem& s) {
    if (!fault) fault = stamped_later(s.created_at, today, name + ", stem node " + forest::to_string(k));
  });
  if (fault) return fault;
  for (std::size_t i = 0; i < sp.leaves.size(); ++i)
    if (auto f = stamped_later(sp.leaves[i].created_at, today, name + ", leaf " + std::to_string(i))) return f;
  for (std::size_t i = 0; i < sp.flowers.size(); ++i)
    if (auto f = stamped_later(sp.flowers[i].created_at, today, name + ", flower " + std::to_string(i))) return f;
  return std::nullopt;
}

}  // namespace

ReachBox::ReachBox(const IVec3& world) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = -static_cast<float>(kReachMargin) * base::types::kVoxelSize;
    hi[a] = static_cast<float>(std::int64_t{world[a]} + kReachMargin) * base::types::kVoxelSize;
  }
}

std::optional<std::string> ReachBox::outside(const Vec3& p) const {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= lo[a] && p[a] <= hi[a]))
      return fmt::format("({}, {}, {}) lies outside the world's reach ({} to {} along {})", p.x, p.y, p.z, lo[a],
                         hi[a], "xyz"[a]);
  return std::nullopt;
}

Vec3 ReachBox::kept_inside(const Vec3& p, float inset) const {
  Vec3 out;
  for (int a = 0; a < 3; ++a) out[a] = std::fmin(std::fmax(p[a], lo[a] + inset), hi[a] - inset);
  return out;
}

std::optional<std::string> Garden::check_values(const IVec3& world) const {
  if (size != world)
    return fmt::format("`size` is ({}, {}, {}), but the saved world is ({}, {}, {})", size.x, size.y, size.z, world.x,
                       world.y, world.z);
  if (timestep > kMaxStoredDay)
    return fmt::format("`timestep` is {}, beyond the day {} a saved garden may have reached", timestep, kMaxStoredDay);
  if (auto f = counts(*this, world)) return f;
  const Checker c(world);
  std::optional<std::string> fault;
  species.for_each([&](std::uint64_t i, const plant::species::Species& sp) {
    const std::string name = fmt::format("plant species {} (\"{}\")", i, sp.params.name);
    if (!fault) fault = check_species(sp, name, c);
    if (!fault) fault = stamps(sp, name, timestep);
  });
  if (fault) return fault;
  for (std::size_t i = 0; i < new_plants.size(); ++i) {
    const std::string what = fmt::format("seed {} of `new_plants`", i);
    if (auto f = c.numbers(new_plants[i].second, what)) return f;
    if (auto f = c.position(new_plants[i].second, what, "position")) return f;
  }
  moss_species.for_each([&](std::uint64_t i, const moss::Species& m) {
    for (const auto& [key, cell] : m.chunks) {
      if (fault) return;
      const std::string what =
          fmt::format("moss species {} (\"{}\"), cell ({}, {}, {})", i, m.params.name, key.x, key.y, key.z);
      if (!(fault = c.cell(key, what))) fault = c.numbers(cell, what);
    }
  });
  if (fault) return fault;
  if (auto f = check_hash(rhizome_hash, "rhizome_hash", c)) return f;
  if (auto f = check_hash(root_hash, "root_hash", c)) return f;
  return std::nullopt;
}

void Garden::clamp_bounds() {
  for (int a = 0; a < 3; ++a) {
    bounds_min[a] = std::clamp(bounds_min[a], -kReachMargin, 0);
    bounds_max[a] = std::clamp(bounds_max[a], size[a], size[a] + kReachMargin);
  }
}

}  // namespace libvirid::garden
