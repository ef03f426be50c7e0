// Writes the MagicaVoxel worlds of the Lua test scripts into tests/: island.vox, a concrete
// island with a soil hill and a metal pipe across it. Run from the repository root:
//   build/<preset>/tools/gen_test_worlds
// and commit the output.
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/vox.hpp"

namespace {

// Palette indices as the converter reads them.
constexpr std::uint8_t kConcrete = 0;
constexpr std::uint8_t kSoil = 2;
constexpr std::uint8_t kMetal = 4;

base::vox::VoxData island() {
  // MagicaVoxel's z is up; the converter turns it into the world's y.
  base::vox::Model model;
  model.size = {64, 64, 40};
  auto put = [&](int x, int y, int z, std::uint8_t colour) {
    model.voxels.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                            static_cast<std::uint8_t>(z), colour});
  };
  for (int x = 4; x < 60; ++x)
    for (int y = 4; y < 60; ++y) {
      // A concrete island up to z = 21, above the sea, rounded at its corners.
      const int dx = x < 32 ? 31 - x : x - 32, dy = y < 32 ? 31 - y : y - 32;
      if (dx * dx + dy * dy > 27 * 27) continue;
      for (int z = 0; z < 22; ++z) put(x, y, z, kConcrete);
      // A soil hill on top, up to z = 26 at its middle.
      const int hill = 5 - (dx * dx + dy * dy) / 60;
      for (int z = 22; z < 22 + hill; ++z) put(x, y, z, kSoil);
    }
  // A metal pipe across the island's south side.
  for (int x = 10; x < 54; ++x) put(x, 12, 22, kMetal);
  base::vox::VoxData data;
  data.models.push_back(std::move(model));
  return data;
}

}  // namespace

int main() {
  const std::vector<std::byte> bytes = base::vox::write(island());
  std::ofstream out("tests/island.vox", std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write tests/island.vox\n");
    return 1;
  }
  std::printf("wrote tests/island.vox (%zu bytes)\n", bytes.size());
  return 0;
}
