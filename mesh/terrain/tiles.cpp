/*
 * Loads tile meshes from a model file, maps a neighbourhood mask to a tile number, computes the
 * relief displacement and places a tile on a voxel. take_tiles moves meshes "0" to "47" out in
 * order, so a vector position equals the tile number tile_index returns. add_tile then copies that
 * tile into a voxel's mesh, lifting each vertex by the displacement at its world position. A
 * missing file, mesh or tile is fatal rather than reported.
 */
#include "mesh/terrain/tiles.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "mesh/gltf.hpp"

namespace mesh::terrain::tiles {

ModelMeshes load_models(std::string_view file) {
  auto models = load_gltf(std::filesystem::path(file));
  if (!models) base::fatal(fmt::format("terrain models: {}", models.error().text()));
  return std::move(*models);
}

DefaultGeometry take_mesh(ModelMeshes& models, std::string_view name, std::string_view file) {
  const auto it = models.find(name);
  if (it == models.end()) base::fatal(fmt::format("terrain models: {}: no mesh named \"{}\"", file, name));
  DefaultGeometry mesh = std::move(it->second);
  // Erasing the entry lets each name be taken once; taking it again is fatal.
  models.erase(it);
  return mesh;
}

std::vector<DefaultGeometry> take_tiles(ModelMeshes& models, std::string_view file) {
  std::vector<DefaultGeometry> tiles;
  tiles.reserve(kTileCount);
  for (std::size_t i = 0; i < kTileCount; ++i) tiles.push_back(take_mesh(models, std::to_string(i), file));
  return tiles;
}

std::size_t tile_index(std::uint32_t mask) {
  // Built at compile time: every slot starts at 255, which tile_index rejects, mask 0 maps to 47
  // and the k-th listed mask to k + 1, e.g. mask 2, the first listed, to tile 1.
  static constexpr auto kTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(255);
    table[0] = 47;
    for (std::size_t k = 0; k < kTileMasks.size(); ++k) table[kTileMasks[k]] = static_cast<std::uint8_t>(k + 1);
    return table;
  }();
  // Masks of 256 and above would index past the table, so they take 255 and are fatal too.
  const std::size_t index = mask < kTable.size() ? kTable[mask] : 255;
  if (index >= kTileCount) base::fatal(fmt::format("no terrain tile for neighbourhood mask {}", mask));
  return index;
}

namespace {
constexpr double kFrequency = 1.0;
constexpr double kLacunarity = base::noise::Fbm::kDefaultLacunarity;
constexpr double kPersistence = base::noise::Fbm::kDefaultPersistence;
constexpr double kScale = base::noise::Fbm::kDefaultScale;
}  // namespace

Relief::Relief()
    : sources_{base::noise::Perlin(0), base::noise::Perlin(1), base::noise::Perlin(2),
               base::noise::Perlin(3), base::noise::Perlin(4), base::noise::Perlin(5)} {}

double Relief::sum(float wx, float wz) const {
  double s = 0.0;
  double px = static_cast<double>(wx) * 2.3 * kFrequency;
  double pz = static_cast<double>(wz) * 2.3 * kFrequency;
  double a = kPersistence;
  for (const base::noise::Perlin& source : sources_) {
    s += source.get2(px, pz) * a;
    a *= a;
    px *= kLacunarity;
    pz *= kLacunarity;
  }
  return s;
}

float Relief::displacement(float wx, float wz, std::uint32_t color) const {
  if ((color & 255u) > 128u) return 0.0f;
  const float d = static_cast<float>(sum(wx, wz) * kScale) * 0.018f;
  return std::fmin(d, 0.017f);
}

void add_tile(DefaultGeometry& mesh, const DefaultGeometry& tile, Voxel v, float variation, const Relief& relief,
              TileExtra extra) {
  // The index base is read before any tile vertex is appended, so the tile's indices land past the
  // vertices already in the mesh.
  const std::uint32_t b = index_base(mesh);
  reserve_more(mesh.indices, tile.indices.size());
  for (const std::uint32_t i : tile.indices) mesh.indices.push_back(i + b);

  constexpr float kInset = 0.00048828125f;
  constexpr float kTile = 0.1240234375f;
  // The variation picks the atlas row from row 4 on; row * 0.125 below moves the coordinates by
  // one eighth of the atlas per row.
  const auto row = static_cast<float>(base::saturating_cast<std::uint32_t>(variation * 4.0f) + 4u);
  const glm::vec3 centre = voxel_centre(v);
  // Only the low byte of each coordinate is kept, and a negative coordinate wraps, so x = -1 gives
  // 255.
  const std::uint32_t voxel_extra = (static_cast<std::uint32_t>(v.x) & 255u) |
                                    (static_cast<std::uint32_t>(v.y) & 255u) << 8 |
                                    (static_cast<std::uint32_t>(v.z) & 255u) << 16;
  reserve_more(mesh.vertices, tile.vertices.size());
  for (const vertex::DefaultVertex& local : tile.vertices) {
    const glm::vec3 l = local.position;
    const glm::vec3 n = local.normal;
    const float wx = centre.x + l.x;
    const float wz = centre.z + l.z;
    const float d = relief.displacement(wx, wz, local.color);
    vertex::DefaultVertex out = local;
    out.position = {wx, l.y + d + static_cast<float>(v.y) * kVoxel + 0.16f, wz};
    // Project onto the tile along the normal's axis; other normals keep the model's coordinates.
    bool projected = true;
    float a = 0.0f, c = 0.0f;
    if (std::fabs(n.x) > 0.99f) {
      a = l.y + d;
      c = l.z;
    } else if (std::fabs(n.y) > 0.99f) {
      a = l.x;
      c = l.z;
    } else if (std::fabs(n.z) > 0.99f) {
      a = l.x;
      c = l.y + d;
    } else {
      projected = false;
    }
    // For a local coordinate from -0.16 to 0.16, (a + 0.16) * 3.125 runs from 0 to 1 across the
    // voxel and is scaled to one tile width; a = 0 lands at half a tile.
    if (projected)
      out.uv = {(a + 0.16f) * 3.125f * kTile + kInset, (c + 0.16f) * 3.125f * kTile + row * 0.125f + kInset};
    if (extra == TileExtra::VoxelCoordinates) out.extra = voxel_extra;
    mesh.vertices.push_back(out);
  }
}

}  // namespace mesh::terrain::tiles
