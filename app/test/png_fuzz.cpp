// Fuzz target of texture-file decoding (libFuzzer, built by scripts/fuzz.sh with clang): the
// PNG decoder and the conversion to 8-bit RGBA must refuse bad input with a reason, and a
// decoded image must have the size it claims. Built with -DPNG_FUZZ_SEEDS it is instead a
// small program that writes a seed corpus of valid PNG files into the folder given as its
// argument.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/render/image.hpp"
#include "app/test/png_writer.hpp"

#ifndef PNG_FUZZ_SEEDS

namespace {

// Small enough that no input makes the fuzzer allocate gigabytes; the refusal of large sides
// is the same code path whatever the bound.
constexpr std::uint32_t kFuzzMaxSide = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  app::render::image::Image image;
  std::string error;
  const bool ok = app::render::image::decode_png(std::span<const std::uint8_t>(data, size), kFuzzMaxSide, image, error);
  if (!ok) {
    if (error.empty() || !image.pixels.empty()) std::abort();
    return 0;
  }
  if (image.width == 0 || image.height == 0 || image.width > kFuzzMaxSide || image.height > kFuzzMaxSide) std::abort();
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) std::abort();
  return 0;
}

#else

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using app::test::PngColour;
  struct Seed {
    const char* name;
    PngColour colour;
    int bits;
    int channels;
  };
  const Seed seeds[] = {
      {"grey8", PngColour::Grey, 8, 1},
      {"grey16", PngColour::Grey, 16, 1},
      {"grey_alpha8", PngColour::GreyAlpha, 8, 2},
      {"rgb8", PngColour::Rgb, 8, 3},
      {"rgb16", PngColour::Rgb, 16, 3},
      {"rgba8", PngColour::Rgba, 8, 4},
      {"rgba16", PngColour::Rgba, 16, 4},
  };
  for (const Seed& s : seeds) {
    std::vector<std::uint8_t> samples(std::size_t{3} * 2 * s.channels * (s.bits / 8));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 37);
    app::test::write_file(std::string(argv[1]) + "/" + s.name + ".png",
                          app::test::encode_png(3, 2, s.colour, s.bits, samples));
  }
  return 0;
}

#endif
