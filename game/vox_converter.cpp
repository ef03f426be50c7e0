/*
 * Loads a MagicaVoxel file and turns it into world terrain. load_world reads the file, then
 * convert maps the first model's voxels to cells with the model's z as the world's y, then
 * pad_to_chunks grows x and z to multiples of 16, and finally the padded size is checked as a
 * world size.
 */
#include "game/vox_converter.hpp"

#include <array>
#include <utility>

#include "game/system/chunked_update.hpp"

namespace game::vox_converter {

using base::terrain_cell::TerrainCell;

TerrainCell cell_of_colour(std::uint8_t index) {
  static constexpr std::array<TerrainCell, 13> kTable = {
      TerrainCell::Concrete, TerrainCell::ConcreteOrnament, TerrainCell::Soil,   TerrainCell::ConcreteBox,
      TerrainCell::Metal,    TerrainCell::Color1,           TerrainCell::Color2, TerrainCell::Color3,
      TerrainCell::Gabion,   TerrainCell::Walkway,          TerrainCell::BeamX,  TerrainCell::BeamY,
      TerrainCell::BeamZ};
  // Indices 13 to 255 fall past the table's 13 entries and become Color1.
  return index < kTable.size() ? kTable[index] : TerrainCell::Color1;
}

std::expected<Cells, std::string> convert(base::vox::VoxData data) {
  if (data.models.empty()) return std::unexpected("Empty .vox file!");
  const base::vox::Model& model = data.models.front();
  // The shape swaps y and z: a model of size 10×20×5 gives cells of 10×5×20.
  Cells cells({model.size.x, model.size.z, model.size.y}, TerrainCell::Air);
  for (const base::vox::Voxel& v : model.voxels) {
    // The reader keeps every voxel inside its model; data built elsewhere is checked here.
    if (v.x >= model.size.x || v.y >= model.size.y || v.z >= model.size.z) continue;
    cells(v.x, v.z, v.y) = cell_of_colour(v.colour_index);
  }
  return cells;
}

Cells pad_to_chunks(Cells cells) {
  // For example, 17 rounds up to 32, while 16 and 0 stay as they are.
  const auto round_up = [](std::size_t n) { return (n + 15) / 16 * 16; };
  const Cells::Shape padded{round_up(cells.nx()), cells.ny(), round_up(cells.nz())};
  // Sizes that are already multiples of 16 are returned with no copy.
  if (padded == cells.shape()) return cells;
  Cells out(padded, TerrainCell::Air);
  for (std::size_t x = 0; x < cells.nx(); ++x)
    for (std::size_t y = 0; y < cells.ny(); ++y)
      for (std::size_t z = 0; z < cells.nz(); ++z) out(x, y, z) = cells(x, y, z);
  return out;
}

std::expected<Cells, std::string> load_world(const std::filesystem::path& path) {
  auto data = base::vox::load(path);
  // The reader's error is passed on unchanged; the errors from convert and the size check below
  // get the path in front.
  if (!data) return std::unexpected(std::move(data.error()));
  auto cells = convert(std::move(*data));
  if (!cells) return std::unexpected(path.string() + ": " + cells.error());
  Cells padded = pad_to_chunks(std::move(*cells));
  const glm::ivec3 size(static_cast<int>(padded.nx()), static_cast<int>(padded.ny()), static_cast<int>(padded.nz()));
  if (auto ok = system::chunked_update::check_world_size(size); !ok)
    return std::unexpected(path.string() + ": " + ok.error());
  return padded;
}

}  // namespace game::vox_converter
