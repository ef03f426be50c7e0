// Fuzz target of the .vox reader (libFuzzer, built by scripts/fuzz.sh with clang): any input
// must be refused with a reason or read into models whose voxels lie inside their sizes, and a
// file read must write back to bytes that read to the same data.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/vox.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = base::vox::parse(std::as_bytes(std::span<const std::uint8_t>(data, size)));
  if (!read) {
    if (read.error().empty()) std::abort();
    return 0;
  }
  for (const base::vox::Model& m : read->models) {
    for (int axis = 0; axis < 3; ++axis)
      if (m.size[axis] == 0 || m.size[axis] > base::vox::kMaxModelSize) std::abort();
    for (const base::vox::Voxel& v : m.voxels)
      if (v.x >= m.size.x || v.y >= m.size.y || v.z >= m.size.z) std::abort();
  }
  const auto again = base::vox::parse(base::vox::write(*read));
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
