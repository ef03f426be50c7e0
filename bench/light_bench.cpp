// Benchmarks of the leaf light world on a garden-like scene (10,000 leaf spheres over terrain):
// the ray cast beside Embree 3 on the same spheres and rays, the light-world build beside one
// plain pass over the same cells (with the build's peak extra memory), and the leaf light pass
// on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <tbb/task_arena.h>

#include "base/random.hpp"
#include "base/utility.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/plant/leaf.hpp"
#include "libvirid/sample_directions.hpp"

// ---------------------------------------------------------------------------------------------
// Allocation tracking for the build's peak extra memory.

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new(std::size_t n, std::align_val_t a) {
  void* p =
      std::aligned_alloc(static_cast<std::size_t>(a), (std::max<std::size_t>(n, 1) + static_cast<std::size_t>(a) - 1) /
                                                          static_cast<std::size_t>(a) * static_cast<std::size_t>(a));
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p != nullptr) g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

using base::terrain_cell::TerrainCell;
using base::types::IVec3;
using base::types::Vec3;
using libvirid::leaf_hash2::CollisionWorld;
using libvirid::leaf_hash2::LeafSphere;
using Terrain = base::Array3<TerrainCell>;

constexpr std::size_t kLeaves = 10000;

// The height of the generated ground at column (x, z), in voxels.
int ground(std::size_t x, std::size_t z, int base_height) {
  const float fx = static_cast<float>(x);
  const float fz = static_cast<float>(z);
  return base_height +
         static_cast<int>(8.0f * std::sin(fx * 0.07f) * std::cos(fz * 0.05f) + 4.0f * std::sin((fx + fz) * 0.13f));
}

// A garden-like scene: rolling ground (concrete under three layers of soil), a pillar every 16
// voxels, and leaves of 0.15 to 0.4 m scattered from 2 to 30 voxels above the ground.
struct Scene {
  Terrain terrain;
  libvirid::garden::Garden garden;
  std::vector<LeafSphere> spheres;
  std::vector<base::utility::Ray> rays;  // ten per leaf, as light_amount2 casts them
};

Scene make_scene(std::size_t ny) {
  Scene s;
  const std::size_t n = 128;
  s.terrain = Terrain({n, ny, n}, TerrainCell::Air);
  const int base_height = static_cast<int>(ny) / 4;
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t z = 0; z < n; ++z) {
      const int h = ground(x, z, base_height);
      const bool pillar = x % 16 == 8 && z % 16 == 8;
      const int top = pillar ? h + 12 : h;
      for (int y = 0; y < std::min<int>(top, static_cast<int>(ny)); ++y)
        s.terrain(x, static_cast<std::size_t>(y), z) =
            (y >= h - 3 && !pillar) ? TerrainCell::Soil : TerrainCell::Concrete;
    }
  libvirid::params::Params p;
  p.name = "bench";
  p.leaf_size = 0.3f;
  libvirid::plant::species::Species species(p);
  base::random::Rng rng(1234);
  for (std::size_t i = 0; i < kLeaves; ++i) {
    const std::size_t x = 4 + base::utility::random_index(rng, n - 8);
    const std::size_t z = 4 + base::utility::random_index(rng, n - 8);
    const float y =
        static_cast<float>(ground(x, z, base_height)) + 2.0f + base::utility::random_range(rng, 0.0f, 28.0f);
    libvirid::plant::leaf::Leaf leaf;
    leaf.transform[3] =
        glm::vec4(Vec3(static_cast<float>(x), std::min(y, static_cast<float>(ny) - 2.0f), static_cast<float>(z)) *
                      base::types::kVoxelSize,
                  1.0f);
    species.leaves.push_back(leaf);
  }
  s.garden.species.put(std::move(species));
  s.garden.bounds_min = IVec3(-4);
  s.garden.bounds_max = IVec3(static_cast<int>(n) + 4, static_cast<int>(ny) + 4, static_cast<int>(n) + 4);
  s.spheres = libvirid::leaf_hash2::leaf_spheres(s.garden);
  for (const LeafSphere& leaf : s.spheres) {
    for (int j = 0; j < 5; ++j) {
      const Vec3 v = libvirid::leaf_hash2::SAMPLE_DIRECTIONS[base::utility::random_index(rng, 800)];
      const Vec3 d(v.x, std::fabs(v.y), v.z);
      s.rays.push_back({leaf.centre + 0.05f * d, d});
    }
    for (int k = 0; k < 5; ++k) {
      const float f = static_cast<float>(k) / 5.0f + base::utility::random_range(rng, 0.0f, 0.2f);
      const Vec3 d = libvirid::leaf_hash2::sun_at(libvirid::leaf_hash2::sun_time(f)).direction;
      s.rays.push_back({leaf.centre + 0.05f * d, d});
    }
  }
  return s;
}

const Scene& ray_scene() {
  static const Scene s = make_scene(96);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Ray casting: ours beside Embree.

void BM_RaycastOurs(benchmark::State& state) {
  const Scene& s = ray_scene();
  const CollisionWorld world = CollisionWorld::build(s.terrain, s.garden);
  double sum = 0.0;
  for (auto _ : state) {
    float total = 0.0f;
    for (const base::utility::Ray& r : s.rays) total += world.raycast(r.origin, r.direction);
    benchmark::DoNotOptimize(total);
    sum = total;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.rays.size()));
  state.counters["sum"] = sum;
}
BENCHMARK(BM_RaycastOurs)->Unit(benchmark::kMillisecond);

// The occlusion context: the transmission of the ray in flight and the spheres it is tested on.
struct OcclusionContext {
  RTCIntersectContext base;
  float transmission;
  const LeafSphere* spheres;
};

// Every sphere the ray meets multiplies the transmission by the same factor as our lane test;
// below 0.1 the hit is accepted and the ray stops, otherwise it goes on.
void occlusion_filter(const RTCFilterFunctionNArguments* args) {
  auto* ctx = reinterpret_cast<OcclusionContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] == 0) continue;
    const LeafSphere& s = ctx->spheres[RTCHitN_primID(args->hit, args->N, i)];
    const Vec3 o(RTCRayN_org_x(args->ray, args->N, i), RTCRayN_org_y(args->ray, args->N, i),
                 RTCRayN_org_z(args->ray, args->N, i));
    const Vec3 d(RTCRayN_dir_x(args->ray, args->N, i), RTCRayN_dir_y(args->ray, args->N, i),
                 RTCRayN_dir_z(args->ray, args->N, i));
    const Vec3 q = s.centre - 0.01f * d - o;
    const float proj = d.x * q.x + d.y * q.y + d.z * q.z;
    const float dist2 = (q.x * q.x + q.y * q.y + q.z * q.z) - proj * proj;
    const float r2 = s.radius * s.radius;
    if (proj > 0.0f && dist2 < r2) ctx->transmission *= 1.0f - 0.8f * (1.0f - dist2 / r2);
    if (ctx->transmission >= 0.1f) args->valid[i] = 0;  // keep going
  }
}

void BM_RaycastEmbree(benchmark::State& state) {
  const Scene& s = ray_scene();
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_SPHERE_POINT);
  auto* vertices = static_cast<float*>(
      rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 4 * sizeof(float), s.spheres.size()));
  for (std::size_t i = 0; i < s.spheres.size(); ++i) {
    vertices[4 * i + 0] = s.spheres[i].centre.x;
    vertices[4 * i + 1] = s.spheres[i].centre.y;
    vertices[4 * i + 2] = s.spheres[i].centre.z;
    vertices[4 * i + 3] = s.spheres[i].radius;
  }
  rtcSetGeometryOccludedFilterFunction(geom, occlusion_filter);
  rtcCommitGeometry(geom);
  rtcAttachGeometry(scene, geom);
  rtcReleaseGeometry(geom);
  rtcCommitScene(scene);

  double sum = 0.0;
  for (auto _ : state) {
    float total = 0.0f;
    for (const base::utility::Ray& r : s.rays) {
      OcclusionContext ctx;
      rtcInitIntersectContext(&ctx.base);
      ctx.transmission = 1.0f;
      ctx.spheres = s.spheres.data();
      RTCRay ray{};
      ray.org_x = r.origin.x;
      ray.org_y = r.origin.y;
      ray.org_z = r.origin.z;
      ray.dir_x = r.direction.x;
      ray.dir_y = r.direction.y;
      ray.dir_z = r.direction.z;
      ray.tnear = 0.0f;
      ray.tfar = std::numeric_limits<float>::infinity();
      ray.mask = 0xFFFFFFFFu;
      rtcOccluded1(scene, &ctx.base, &ray);
      total += ctx.transmission < 0.1f ? 0.0f : ctx.transmission;
    }
    benchmark::DoNotOptimize(total);
    sum = total;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.rays.size()));
  state.counters["sum"] = sum;
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
}
BENCHMARK(BM_RaycastEmbree)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Building the world of a 128³ world beside one plain pass over the same cells.

const Scene& build_scene() {
  static const Scene s = make_scene(128);
  return s;
}

void BM_BuildWorld(benchmark::State& state) {
  const Scene& s = build_scene();
  std::size_t extra = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    const CollisionWorld world = CollisionWorld::build(s.terrain, s.garden);
    extra = g_peak.load() - before;
    bytes = world.memory_bytes();
    benchmark::DoNotOptimize(world.packets.data());
  }
  state.counters["peak_extra_MiB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
  state.counters["world_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond);

// The world of a garden step kept between steps and rebuilt in place: no new pages.
void BM_RebuildWorld(benchmark::State& state) {
  const Scene& s = build_scene();
  CollisionWorld world = CollisionWorld::build(s.terrain, s.garden);
  std::size_t extra = 0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    world.rebuild(s.terrain, s.garden);
    extra = g_peak.load() - before;
    benchmark::DoNotOptimize(world.packets.data());
  }
  state.counters["peak_extra_MiB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RebuildWorld)->Unit(benchmark::kMillisecond);

// One pass that reads every terrain cell and visits every cell of every leaf box, doing the
// least work with each: the floor under the build's cost.
void BM_PlainPassSameCells(benchmark::State& state) {
  const Scene& s = build_scene();
  static const auto blocks = [] {
    std::array<bool, 256> t{};
    for (std::size_t k = 0; k < t.size(); ++k)
      t[k] = libvirid::leaf_hash2::blocks_light(static_cast<TerrainCell>(static_cast<std::uint8_t>(k)));
    return t;
  }();
  for (auto _ : state) {
    std::size_t solid = 0;
    for (const TerrainCell c : s.terrain.data()) solid += blocks[static_cast<std::uint8_t>(c)] ? 1 : 0;
    std::size_t listed = 0;
    for (const LeafSphere& leaf : s.spheres) {
      const IVec3 lo = base::types::world_to_voxel(leaf.centre - Vec3(leaf.radius));
      const IVec3 hi = base::types::world_to_voxel(leaf.centre + Vec3(leaf.radius));
      for (int x = lo.x; x <= hi.x; ++x)
        for (int y = lo.y; y <= hi.y; ++y)
          for (int z = lo.z; z <= hi.z; ++z) listed += static_cast<std::size_t>(x + y + z) & 1u;
    }
    benchmark::DoNotOptimize(solid);
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_PlainPassSameCells)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The leaf light pass (light_amount2 with five sky samples per leaf) on 1 and 8 threads.

void BM_LeafLightPass(benchmark::State& state) {
  const Scene& s = ray_scene();
  const CollisionWorld world = CollisionWorld::build(s.terrain, s.garden);
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::uint64_t seed = 1;
  for (auto _ : state) {
    arena.execute([&] {
      const auto light = libvirid::plant::leaf::calculate_light(*s.garden.species.get(0), world, seed++);
      benchmark::DoNotOptimize(light.data());
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLeaves));
}
BENCHMARK(BM_LeafLightPass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
