// A two-component query of the entity store over 10,000 entities, beside a loop over two plain
// vectors of the same data. Target: the query costs at most three times the loop.
#include <benchmark/benchmark.h>

#include <vector>

#include <glm/vec3.hpp>

#include "game/ecs.hpp"

namespace {

constexpr int kEntities = 10'000;
constexpr float kDt = 1.0f / 60.0f;

struct Position {
  glm::vec3 v;
};
struct Velocity {
  glm::vec3 v;
};
struct Marker {};

glm::vec3 start_velocity(int i) { return {static_cast<float>(i % 7), -1.0f, static_cast<float>(i % 3)}; }

void BM_PlainVectors(benchmark::State& state) {
  std::vector<Position> positions(kEntities);
  std::vector<Velocity> velocities;
  for (int i = 0; i < kEntities; ++i) velocities.push_back({start_velocity(i)});
  for (auto _ : state) {
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i].v += velocities[i].v * kDt;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_PlainVectors);

void BM_StoreQuery(benchmark::State& state) {
  game::ecs::EntityStore store;
  for (int i = 0; i < kEntities; ++i) store.spawn(Position{}, Velocity{start_velocity(i)});
  for (auto _ : state) {
    store.each<Position, const Velocity>([](Position& p, const Velocity& v) { p.v += v.v * kDt; });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_StoreQuery);

// The same with the entity id asked for, as most systems do.
void BM_StoreQueryWithEntity(benchmark::State& state) {
  game::ecs::EntityStore store;
  for (int i = 0; i < kEntities; ++i) store.spawn(Position{}, Velocity{start_velocity(i)});
  std::uint64_t sum = 0;
  for (auto _ : state) {
    store.each<Position, const Velocity>([&](game::ecs::Entity e, Position& p, const Velocity& v) {
      p.v += v.v * kDt;
      sum += e.generation();
    });
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_StoreQueryWithEntity);

// 10,000 matching entities spread over 20,000, every other one carrying a marker the query
// excludes: every word of the walk is partly filled.
void BM_StoreQueryInterleaved(benchmark::State& state) {
  game::ecs::EntityStore store;
  for (int i = 0; i < 2 * kEntities; ++i) {
    const game::ecs::Entity e = store.spawn(Position{}, Velocity{start_velocity(i)});
    if (i % 2) store.add(e, Marker{});
  }
  for (auto _ : state) {
    store.each<Position, const Velocity, game::ecs::Without<Marker>>(
        [](Position& p, const Velocity& v) { p.v += v.v * kDt; });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_StoreQueryInterleaved);

}  // namespace
