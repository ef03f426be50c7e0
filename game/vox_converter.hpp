// game/vox_converter.hpp
// Turns a MagicaVoxel model into the terrain of a new world, so that worlds can be modelled in
// MagicaVoxel and played: the first model's voxels become cells by their palette index, the
// model's z axis becoming the world's y. Runs on whichever thread builds the world.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "base/vox.hpp"

namespace game::vox_converter {

using Cells = base::Array3<base::terrain_cell::TerrainCell>;

// The cell of a palette index as the reader yields it: 0 Concrete, 1 ConcreteOrnament, 2 Soil,
// 3 ConcreteBox, 4 Metal, 5 to 7 Color1 to Color3, 8 Gabion, 9 Walkway, 10 to 12 the beams along
// x, y and z, 13 and above Color1.
base::terrain_cell::TerrainCell cell_of_colour(std::uint8_t index);

// The cells of the first model, of shape (size.x, size.z, size.y), Air where it has no voxel; a
// later voxel at the same place replaces an earlier one. Fails with "Empty .vox file!" when the
// data holds no model.
std::expected<Cells, std::string> convert(base::vox::VoxData data);

// Pads x and z with Air up to the next multiples of 16, the sizes a world needs.
Cells pad_to_chunks(Cells cells);

// Reads a .vox file and makes the cells of a new world from it: converted, padded and checked
// as a world size. Errors name the file.
std::expected<Cells, std::string> load_world(const std::filesystem::path& path);

}  // namespace game::vox_converter
