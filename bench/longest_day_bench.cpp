// bench/longest_day_bench.cpp
// The longest day a garden the game grows can take: the whole soil floor of a world sown with
// one seed in every top voxel (as dense as sowing one seed per voxel goes), the species given
// taking turns along the rows, grown day after day until the organ count has not risen for
// `--flat` days (or `--days` days, or `--budget` seconds). Prints every day's organ count and the
// time of its garden step, and at the end the longest day and its time per organ-day. The save
// waits this long for the plant worker's garden (game::Game::save_wait), with room to spare.
//
// With --meshes, also prints what the garden's stem, leaf and flower meshes take of the
// renderer's mesh buffers (every level of detail, as the plant worker builds them) every D days
// and on the day the organs peak.
//
// Usage, from the repository root (which holds data/):
//   bench_longest_day [--side N] [--height H] [--days D] [--flat F] [--budget S] [--wet M]
//                     [--meshes D] data/species/NAME.ron ...
//   --side N    floor of N x N voxels (128, the largest world's floor)
//   --height H  world height in voxels (128)
//   --days D    at most D days (400)
//   --flat F    stop once the organ count has not risen for F days (20)
//   --budget S  stop after S seconds of growing (1500)
//   --wet M     soil moisture (0.5)
//   --meshes D  the meshes' bytes every D days and at the peak (off)
// Exits with 1 when a species file does not read or none is given.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/random.hpp"
#include "base/types.hpp"
#include "game/update_loop/plant_draw.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/terrain.hpp"
#include "libvirid/utility.hpp"

namespace {

using base::terrain_cell::TerrainCell;

constexpr std::size_t kSoil = 3;  // soil layers

libvirid::terrain::Terrain floor_world(std::size_t side, std::size_t height, float wet) {
  const base::Array3<TerrainCell>::Shape shape{side, height, side};
  libvirid::terrain::Terrain t(base::Array3<TerrainCell>(shape, TerrainCell::Air), base::Array3<float>(shape, 0.0f),
                               base::Array3<float>(shape, 0.0f));
  for (std::size_t x = 0; x < side; ++x)
    for (std::size_t z = 0; z < side; ++z)
      for (std::size_t y = 0; y < kSoil; ++y) {
        t.cells(x, y, z) = TerrainCell::Soil;
        t.moisture(x, y, z) = wet;
      }
  return t;
}

std::size_t organs(const libvirid::garden::Garden& g) {
  std::size_t n = 0;
  g.species.for_each([&](std::uint64_t, const libvirid::plant::species::Species& s) {
    n += s.stems.size() + s.leaves.size() + s.buds.size() + s.flowers.size() + s.roots.size() + s.rhizomes.size();
  });
  return n;
}

// What the garden's plant meshes take of the mesh buffers: 4 bytes an index, 56 a vertex.
struct MeshBytes {
  std::uint64_t index = 0;
  std::uint64_t vertex = 0;
};

MeshBytes mesh_bytes(const libvirid::garden::Garden& g, game::update_loop::ModelCache& models) {
  MeshBytes out;
  base::random::Rng rng = base::random::Rng::for_item(7, 0);
  g.species.for_each([&](std::uint64_t index, const libvirid::plant::species::Species& s) {
    const auto built = game::update_loop::build_species_meshes(s, *models.get(s.params.geometry.path), index,
                                                               static_cast<std::uint32_t>(g.timestep), rng);
    for (const auto* set : {&built.stems.geometry, &built.leaves.geometry, &built.flowers.geometry})
      for (const auto& [chunk, levels] : *set)
        for (const auto& [level, distance] : levels) {
          out.index += level.indices.size() * 4;
          if (level.vertices) out.vertex += level.vertices->size() * 56;
        }
  });
  return out;
}

void print_mesh_bytes(const libvirid::garden::Garden& g, game::update_loop::ModelCache& models, std::size_t organs) {
  const MeshBytes b = mesh_bytes(g, models);
  fmt::print("  meshes: {} bytes of indices, {} bytes of vertices ({:.1f} and {:.1f} bytes an organ)\n", b.index,
             b.vertex, organs > 0 ? static_cast<double>(b.index) / static_cast<double>(organs) : 0.0,
             organs > 0 ? static_cast<double>(b.vertex) / static_cast<double>(organs) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t side = 128;
  std::size_t height = 128;
  int days = 400;
  int flat = 20;
  double budget = 1500.0;
  float wet = 0.5f;
  int meshes = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--side" && i + 1 < argc) side = std::stoul(argv[++i]);
    else if (a == "--height" && i + 1 < argc) height = std::stoul(argv[++i]);
    else if (a == "--days" && i + 1 < argc) days = std::stoi(argv[++i]);
    else if (a == "--flat" && i + 1 < argc) flat = std::stoi(argv[++i]);
    else if (a == "--budget" && i + 1 < argc) budget = std::stod(argv[++i]);
    else if (a == "--wet" && i + 1 < argc) wet = std::stof(argv[++i]);
    else if (a == "--meshes" && i + 1 < argc) meshes = std::stoi(argv[++i]);
    else files.push_back(a);
  }
  if (files.empty()) {
    fmt::print(stderr, "usage: {} [options] data/species/NAME.ron ...\n", argv[0]);
    return 1;
  }
  libvirid::garden::Garden g;
  std::vector<std::string> names;
  for (const std::string& file : files) {
    auto params = libvirid::utility::read_species_file(file);
    if (!params) {
      fmt::print(stderr, "{}: {}\n", file, params.error().to_string());
      return 1;
    }
    names.push_back(params->name);
    g.species.put(libvirid::plant::species::Species(*params));
  }
  const libvirid::terrain::Terrain world = floor_world(side, height, wet);
  g.update_bounds(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(height),
                  static_cast<std::uint32_t>(side));
  // A seed in every top soil voxel, where sowing puts it (the voxel's centre across, just below
  // the surface); the species take turns along the rows.
  const float k = base::types::kVoxelSize;
  for (std::size_t x = 0; x < side; ++x)
    for (std::size_t z = 0; z < side; ++z)
      g.new_plants.push_back({{(x + z) % files.size()},
                              {static_cast<float>(x) * k + 0.16f, static_cast<float>(kSoil - 1) * k + 0.272f,
                               static_cast<float>(z) * k + 0.16f}});
  fmt::print("{} seeds of {} on a {} x {} floor, world height {}\n", side * side, fmt::join(names, ", "), side, side,
             height);

  base::random::seed_thread(7);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t most = 0;
  int since_rise = 0;
  double longest = 0.0;
  std::size_t longest_organs = 0;
  int longest_day = 0;
  game::update_loop::ModelCache models;
  std::optional<libvirid::garden::Garden> peak;  // the garden on its day of most organs, with --meshes
  for (int day = 1; day <= days; ++day) {
    const std::size_t before = organs(g);
    const auto t0 = Clock::now();
    (void)g.step(world);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::size_t after = organs(g);
    if (seconds > longest) {
      longest = seconds;
      longest_organs = before;
      longest_day = day;
    }
    fmt::print("day {} organs {} -> {} step {:.3f} s ({:.2f} us an organ-day)\n", day, before, after, seconds,
               before > 0 ? seconds * 1e6 / static_cast<double>(before) : 0.0);
    if (meshes > 0 && day % meshes == 0) print_mesh_bytes(g, models, after);
    std::fflush(stdout);
    if (after > most) {
      most = after;
      since_rise = 0;
      if (meshes > 0) peak = g;
    } else if (++since_rise >= flat) {
      fmt::print("the organ count has not risen for {} days\n", flat);
      break;
    }
    if (std::chrono::duration<double>(Clock::now() - start).count() > budget) {
      fmt::print("stopped at the time budget\n");
      break;
    }
  }
  fmt::print("longest day: day {}, {:.3f} s with {} organs ({:.2f} us an organ-day); most organs {}\n", longest_day,
             longest, longest_organs,
             longest_organs > 0 ? longest * 1e6 / static_cast<double>(longest_organs) : 0.0, most);
  if (peak) print_mesh_bytes(*peak, models, most);
  return 0;
}
