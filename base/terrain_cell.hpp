// base/terrain_cell.hpp
// The one-byte kind of every voxel of the world and what the rest of the game derives from it:
// the layer that draws it, whether water columns pass, the box it presents to collision sweeps
// and ray casts, and whether seeds may be planted on it. Stored and shown by its name.
// Pure values and functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <glm/vec4.hpp>

#include "base/numeric.hpp"
#include "base/reflect.hpp"
#include "base/types.hpp"

namespace base::terrain_cell {

enum class TerrainCell : std::uint8_t {
  Air,
  Concrete,
  ConcreteOrnament,
  ConcreteTiles,
  ConcreteBox,
  Color1,
  Color2,
  Color3,
  Metal,
  Soil,
  Walkway,
  Gabion,
  BeamX,
  BeamY,
  BeamZ,
};

inline constexpr std::size_t kCellKinds = 15;

}  // namespace base::terrain_cell

namespace base::reflect {

template <>
struct EnumTraits<terrain_cell::TerrainCell> {
  using C = terrain_cell::TerrainCell;
  static constexpr std::array<std::pair<std::string_view, C>, terrain_cell::kCellKinds> variants = {{
      {"Air", C::Air},
      {"Concrete", C::Concrete},
      {"ConcreteOrnament", C::ConcreteOrnament},
      {"ConcreteTiles", C::ConcreteTiles},
      {"ConcreteBox", C::ConcreteBox},
      {"Color1", C::Color1},
      {"Color2", C::Color2},
      {"Color3", C::Color3},
      {"Metal", C::Metal},
      {"Soil", C::Soil},
      {"Walkway", C::Walkway},
      {"Gabion", C::Gabion},
      {"BeamX", C::BeamX},
      {"BeamY", C::BeamY},
      {"BeamZ", C::BeamZ},
  }};
};

}  // namespace base::reflect

namespace base::terrain_cell {

// The terrain layer whose processor draws a cell.
enum class Layer : std::uint8_t { None, Cubes, Soil, Walkway, Beams };

// The shape of the box a cell presents to collision sweeps and ray casts.
enum class BoxKind : std::uint8_t { None, Full, UpperHalf, BeamX, BeamY, BeamZ };

// The cells towards which a cube cell shows a face (Air, Soil, Walkway and the beams), as a bit
// set over the values; a face between two cube cells is hidden.
inline constexpr std::uint32_t kCubeFaceNeighbours = 0x7601;

constexpr std::uint8_t value(TerrainCell c) { return static_cast<std::uint8_t>(c); }

// The cell's name, its text form everywhere (debug output and stored form).
constexpr std::string_view name(TerrainCell c) { return reflect::variant_name(c); }

constexpr Layer drawn_by(TerrainCell c) {
  switch (c) {
    case TerrainCell::Air: return Layer::None;
    case TerrainCell::Soil: return Layer::Soil;
    case TerrainCell::Walkway: return Layer::Walkway;
    case TerrainCell::BeamX:
    case TerrainCell::BeamY:
    case TerrainCell::BeamZ: return Layer::Beams;
    default: return Layer::Cubes;
  }
}

// Whether a cube cell next to `neighbour` shows the face between them.
constexpr bool shows_cube_face_towards(TerrainCell neighbour) {
  return ((kCubeFaceNeighbours >> value(neighbour)) & 1) != 0;
}

// Cells 1 to 9 end a water column; Air and every cell from Walkway on let it pass.
constexpr bool water_passes(TerrainCell c) { return value(c) == 0 || value(c) >= 10; }

// The plant-seed action plants only on soil.
constexpr bool accepts_seeds(TerrainCell c) { return c == TerrainCell::Soil; }

constexpr BoxKind box_kind(TerrainCell c) {
  switch (c) {
    case TerrainCell::Air: return BoxKind::None;
    case TerrainCell::Walkway: return BoxKind::UpperHalf;
    case TerrainCell::BeamX: return BoxKind::BeamX;
    case TerrainCell::BeamY: return BoxKind::BeamY;
    case TerrainCell::BeamZ: return BoxKind::BeamZ;
    default: return BoxKind::Full;
  }
}

// The world-space box of cell `c` in voxel `v`, or nothing for Air. The full voxel and the
// walkway's upper half run from the corner v × 0.32; a beam runs ±0.16 along its axis from the
// voxel's centre.
inline std::optional<types::Aabb3> cell_box(TerrainCell c, const types::IVec3& v) {
  const types::Vec3 corner = types::Vec3(v) * types::kVoxelSize;
  const types::Vec3 centre = corner + 0.16f;
  const auto around = [&](float hx, float hy, float hz) {
    const types::Vec3 half(hx, hy, hz);
    return types::Aabb3{centre - half, centre + half};
  };
  switch (box_kind(c)) {
    case BoxKind::None: return std::nullopt;
    case BoxKind::Full: return types::Aabb3{corner, corner + types::kVoxelSize};
    case BoxKind::UpperHalf:
      return types::Aabb3{{corner.x, corner.y + 0.16f, corner.z}, corner + types::kVoxelSize};
    case BoxKind::BeamX: return around(0.16f, 0.0515f, 0.02725f);
    case BoxKind::BeamY: return around(0.0878f, 0.16f, 0.0878f);
    case BoxKind::BeamZ: return around(0.02725f, 0.0515f, 0.16f);
  }
  return std::nullopt;
}

// The atlas tile of a cell kind as (u, v, width, height) in texture coordinates. The terrain
// atlas is eight by eight tiles of 0.125; each kind owns a column and a first row, and the
// variation (below 1) picks one of four rows from there (variation × 4, truncated; negative or
// NaN gives the first). Each rectangle is inset by 1/2048 on every side. Air has no tile: 0.
inline glm::vec4 uv(TerrainCell c, float variation) {
  struct Tile {
    std::uint32_t column, row;
  };
  static constexpr std::array<Tile, kCellKinds> kTiles = {{
      {0, 0},  // Air (not used)
      {0, 0},  // Concrete
      {1, 0},  // ConcreteOrnament
      {2, 0},  // ConcreteTiles
      {3, 0},  // ConcreteBox
      {4, 0},  // Color1
      {5, 0},  // Color2
      {6, 0},  // Color3
      {7, 0},  // Metal
      {1, 4},  // Soil
      {7, 0},  // Walkway
      {4, 4},  // Gabion
      {7, 0},  // BeamX
      {7, 0},  // BeamY
      {7, 0},  // BeamZ
  }};
  if (c == TerrainCell::Air) return glm::vec4(0.0f);
  constexpr float kInset = 0.00048828125f;
  constexpr float kSize = 0.1240234375f;  // 0.125 - 2 * kInset
  const auto row = saturating_cast<std::uint32_t>(variation * 4.0f);
  const Tile& tile = kTiles[value(c)];
  return {static_cast<float>(tile.column) * 0.125f + kInset, static_cast<float>(row + tile.row) * 0.125f + kInset,
          kSize, kSize};
}

}  // namespace base::terrain_cell
