// game/test/water_worlds.hpp
// The water model's large test world, shared by its tests and its benchmark: a generated
// 128 x 128 x 128 world with open sea on the rim, a lake inland, hills and floating slabs,
// after the water has flowed for a while.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "game/terrain_data.hpp"

namespace game::test {

inline constexpr int kWaterWorldSize = 128;
inline constexpr int kWaterWorldSeaLevel = 20;

// Hills and a lake basin, a sea bed along the rim, and concrete slabs floating above the hills.
inline terrain_data::TerrainData hills_and_lake_world() {
  using base::terrain_cell::TerrainCell;
  const base::Array3<TerrainCell>::Shape shape{kWaterWorldSize, kWaterWorldSize, kWaterWorldSize};
  terrain_data::TerrainData t;
  t.material = base::Array3<TerrainCell>(shape, TerrainCell::Air);
  t.moisture = base::Array3<float>(shape, 0.0f);
  for (int x = 0; x < kWaterWorldSize; ++x)
    for (int z = 0; z < kWaterWorldSize; ++z) {
      const float fx = static_cast<float>(x), fz = static_cast<float>(z);
      float ground = 24.0f + 10.0f * std::sin(fx * 0.11f) + 8.0f * std::cos(fz * 0.07f + 0.5f * std::sin(fx * 0.05f));
      const float lake = std::hypot(fx - 70.0f, fz - 60.0f);
      if (lake < 20.0f) ground -= (20.0f - lake) * 0.9f;
      const int rim = std::min(std::min(x, z), std::min(kWaterWorldSize - 1 - x, kWaterWorldSize - 1 - z));
      if (rim < 10) ground = 4.0f + static_cast<float>(rim);
      const int top = static_cast<int>(ground);
      for (int y = 0; y <= top; ++y) t.material(x, y, z) = y + 3 > top ? TerrainCell::Soil : TerrainCell::Concrete;
      if ((x / 16 + z / 16) % 3 == 0 && x % 16 > 3 && z % 16 > 3)
        for (int y = 54; y < 57; ++y) t.material(x, y, z) = TerrainCell::Concrete;
    }
  t.water2 = game::water2::Water2(t.material);

  // Fill everything below sea level, and rain on the slabs; then let it flow for a while.
  for (std::uint64_t id = 0; id < t.water2.columns().size(); ++id) {
    game::water2::Column* c = t.water2.column(id);
    if (c == nullptr) continue;
    if (c->start.y < kWaterWorldSeaLevel)
      c->water = std::min(static_cast<float>(c->height), static_cast<float>(kWaterWorldSeaLevel - c->start.y));
    else if (c->start.y > 50)
      c->water = 0.5f;
  }
  for (int frame = 0; frame < 300; ++frame) (void)t.water2.update(static_cast<float>(frame));
  return t;
}

}  // namespace game::test
