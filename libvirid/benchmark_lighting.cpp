// The lighting benchmark: both light worlds of one garden, and the same recipe of ten rays per
// leaf through each of the three casters, every phase under its own timer.
#include <array>
#include <iostream>
#include <memory>
#include <vector>

#include <glm/geometric.hpp>

#include "base/notation.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/sun.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/leaf_hash.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/sample_directions.hpp"
#include "libvirid/utility.hpp"

namespace libvirid::leaf_hash {
namespace {

using base::types::Vec3;
constexpr std::size_t kDirections = 1000;

// The sun directions of one section: times drawn uniformly over the whole day (not by fifths).
std::vector<Vec3> sun_directions() {
  std::vector<Vec3> out;
  out.reserve(kDirections);
  for (std::size_t i = 0; i < kDirections; ++i)
    out.push_back(leaf_hash2::sun_at(leaf_hash2::sun_time(base::random::thread_rng().next_f32())).direction);
  return out;
}

// The sky directions of one section: table points lifted by one unit upward, normalised.
std::vector<Vec3> sky_directions() {
  std::vector<Vec3> out;
  out.reserve(kDirections);
  for (std::size_t i = 0; i < kDirections; ++i) {
    const Vec3 v = leaf_hash2::SAMPLE_DIRECTIONS[base::utility::random_index(leaf_hash2::SAMPLE_DIRECTIONS.size())];
    out.push_back(glm::normalize(v + Vec3(0.0f, 1.0f, 0.0f)));
  }
  return out;
}

// One caster section: ten rays from every leaf's sphere centre, five toward the sky and five
// toward the sun; cast(origin, direction, ray id) gives the transmission.
template <typename Cast>
void caster_section(const std::vector<leaf_hash2::LeafSphere>& leaves, std::ostream& out, Cast&& cast) {
  const std::vector<Vec3> sun = sun_directions();
  const std::vector<Vec3> sky = sky_directions();
  float sum = 0.0f;
  for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
    const Vec3 p = leaves[leaf].centre;
    float sky_sum = 0.0f;
    float sun_sum = 0.0f;
    for (std::size_t j = 1; j <= 10; ++j) {
      const std::size_t entry = (10 * leaf + j) % kDirections;
      const auto id = static_cast<std::uint32_t>(10 * leaf + j);
      if (j <= 5)
        sky_sum += cast(p, sky[entry], id);
      else
        sun_sum += cast(p, sun[entry], id);
    }
    sum = sum + ((sun_sum * 0.2f) * 0.8f + (sky_sum * 0.2f) * 0.2f);
  }
  out << "New sum:" << base::notation::write(sum) << '\n';
}

}  // namespace

void benchmark_lighting(const garden::Garden& garden, const base::Array3<base::terrain_cell::TerrainCell>& terrain,
                        std::ostream& out) {
  PROFILE_SCOPE("libvirid::leaf_hash::benchmark_lighting");
  using utility::TimerGuard;
  // Each timer is made before the previous one is dropped, so the phases follow each other
  // without gaps.
  const auto next_phase = [](const char* name) { return std::make_unique<TimerGuard>(name); };
  auto old_init = next_phase("old init");
  auto old_world = std::make_unique<CollisionWorld>(CollisionWorld::from_garden(garden, terrain));
  auto new_init = next_phase("new init ");
  old_init.reset();
  auto new_world = std::make_unique<leaf_hash2::CollisionWorld>(leaf_hash2::CollisionWorld::build(terrain, garden));
  // Every leaf in order, degenerate ones included (their rays carry no light), so ray ids and
  // direction entries follow the leaf numbering.
  const std::vector<leaf_hash2::LeafSphere> leaves = leaf_hash2::leaf_spheres(garden);

  auto old_rt = next_phase("old rt");
  new_init.reset();
  std::vector<std::uint32_t> stamps(old_world->occluders.size(), 0);
  caster_section(leaves, out, [&](const Vec3& o, const Vec3& d, std::uint32_t id) {
    return old_world->raycast_no_alloc(o, d, stamps, id);
  });

  auto old_rt2 = next_phase("old rt2");
  old_rt.reset();
  caster_section(leaves, out, [&](const Vec3& o, const Vec3& d, std::uint32_t) { return old_world->raycast(o, d); });

  auto new_rt = next_phase("new rt");
  old_rt2.reset();
  caster_section(leaves, out, [&](const Vec3& o, const Vec3& d, std::uint32_t) { return new_world->raycast(o, d); });

  auto ray_generation = next_phase("ray generation");
  new_rt.reset();
  double checksum = 0.0;  // keeps the draws from being optimised away
  for (std::size_t i = 0; i < kDirections; ++i) {
    // The sun position of the time, as a section computes it.
    checksum += leaf_hash2::sun_at(leaf_hash2::sun_time(base::random::thread_rng().next_f32())).sin_altitude;
  }
  for (std::size_t i = 0; i < kDirections; ++i)
    checksum += static_cast<double>(base::utility::random_index(leaf_hash2::SAMPLE_DIRECTIONS.size()));
  static_cast<void>(checksum);
  stamps = {};
  old_world.reset();
  new_world.reset();
  ray_generation.reset();
}

void benchmark_lighting(const garden::Garden& garden, const base::Array3<base::terrain_cell::TerrainCell>& terrain) {
  benchmark_lighting(garden, terrain, std::cout);
}

}  // namespace libvirid::leaf_hash
