// The physics update of a frame over 3,000 awake bodies resting and sliding on the ground of a
// 128 × 32 × 128 world (they may not sleep, so every frame sweeps each of them), and the sweep of
// the player's box walking into a ledge beside the same sweep done as the rules state it, over
// the whole list of gathered boxes that get_colliders allocates. Target: 60 frames per second
// leave the update a small part of a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <optional>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/physics.hpp"

namespace {

using base::terrain_cell::TerrainCell;
using game::physics::Physics;
using game::physics::intersection::CellGrid;
using game::terrain_data::TerrainData;
using game::physics::intersection::Vec3;
using game::physics::intersection::VoxelSweep;
namespace shape = game::physics::shape;

// Soil four voxels deep (its top at 1.28) with a ledge one voxel high from x = 64. Collision
// reads only the cell grid.
TerrainData make_world() {
  TerrainData world;
  world.material = CellGrid({128, 32, 128}, TerrainCell::Air);
  for (std::size_t x = 0; x < 128; ++x)
    for (std::size_t z = 0; z < 128; ++z)
      for (std::size_t y = 0; y < (x >= 64 ? 5u : 4u); ++y) world.material(x, y, z) = TerrainCell::Soil;
  return world;
}

void BM_UpdatePhysics3000Bodies(benchmark::State& state) {
  const TerrainData world = make_world();
  game::ecs::EntityStore store;
  for (int i = 0; i < 3000; ++i) {
    const float x = 1.0f + static_cast<float>(i % 60) * 0.6f;
    const float z = 1.0f + static_cast<float>(i / 60) * 0.6f;
    const shape::Shape body_shape = i % 4 == 0 ? shape::Shape(shape::Capsule{0.1f, 0.1f}) : shape::Box{Vec3(0.1f)};
    const float half_height = i % 4 == 0 ? 0.2f : 0.1f;
    const Vec3 position(x, 1.28f + half_height + 0.01f, z);
    store.spawn(game::components::Base{"item", glm::translate(glm::mat4(1.0f), position)},
                Physics{.shape = body_shape, .velocity = Vec3(0.3f, 0.0f, 0.2f), .damping = 0.0f, .sleep = false});
  }
  for (auto _ : state) {
    game::physics::update_physics(store, world);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_UpdatePhysics3000Bodies)->Unit(benchmark::kMillisecond);

const shape::Shape kPlayer = shape::Box{{0.2f, 0.7f, 0.2f}};
const Vec3 kStart(20.48f - 0.25f, 1.28f + 0.701f, 10.0f);
const Vec3 kEnd = kStart + Vec3(0.1f, -0.002f, 0.0f);

void BM_SweepPlayerIntoLedge(benchmark::State& state) {
  const TerrainData world = make_world();
  for (auto _ : state) {
    auto result = game::physics::intersection::sweep_voxel_shape(kStart, kEnd, kPlayer, world, true);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SweepPlayerIntoLedge);

// The reference: the rules over the whole gathered list.
void BM_SweepPlayerIntoLedgeOverTheWholeList(benchmark::State& state) {
  const TerrainData world = make_world();
  for (auto _ : state) {
    const auto boxes = game::physics::intersection::get_colliders(kStart, kEnd, shape::local_aabb(kPlayer), world);
    std::optional<shape::SweepHit> best;
    shape::SweepHit lifted;
    const Vec3 delta = kEnd - kStart;
    for (const auto& box : boxes) {
      if (auto hit = shape::sweep_aabb(kPlayer, kStart, delta, box); hit && hit->toi < (best ? best->toi : 1.0f))
        best = hit;
      if (auto hit = shape::sweep_aabb(kPlayer, kStart + Vec3(0, 0.32f, 0), delta, box); hit && hit->toi < lifted.toi)
        lifted = *hit;
    }
    benchmark::DoNotOptimize(best);
    benchmark::DoNotOptimize(lifted);
  }
}
BENCHMARK(BM_SweepPlayerIntoLedgeOverTheWholeList);

}  // namespace
