// Fuzz target of the glyph atlas's font reading (libFuzzer, built by scripts/fuzz.sh with clang):
// any bytes either build an atlas or are refused with a reason, and the rasteriser never reads
// outside them (the font check runs first). A small atlas at a small size keeps each run short.
#include <cstdlib>
#include <span>

#include "app/render/glyph_atlas.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto atlas = app::render::glyph_atlas::build_atlas(std::span<const std::uint8_t>(data, size), 10.0f, 256);
  if (!atlas && atlas.error().empty()) std::abort();
  if (atlas && atlas->coverage.size() != 256u * 256u) std::abort();
  return 0;
}
