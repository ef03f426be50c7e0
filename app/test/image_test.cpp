/*
 * Tests decode_png on PNGs built in memory by encode_png. It checks that every colour type at 8
 * and 16 bits becomes RGBA8, that rows stay top first, that an empty pixel-data chunk is skipped,
 * and that bad input fails with a message and leaves no pixels. It also checks the
 * case-insensitive .png extension test. The decoded_pixels helper marks a failed decode as a test
 * failure but still returns the pixels.
 */
#include "app/render/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test/png_writer.hpp"

namespace {

using app::render::image::decode_png;
using app::render::image::Image;
using app::render::image::kMaxSide;
using app::test::encode_png;
using app::test::PngColour;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
// value.
std::vector<std::uint8_t> decoded_pixels(const std::vector<std::uint8_t>& png) {
  Image image;
  std::string error;
  EXPECT_TRUE(decode_png(png, kMaxSide, image, error)) << error;
  return image.pixels;
}

TEST(DecodePng, ConvertsEveryLayoutToRgba8) {
  struct Case {
    const char* what;
    PngColour colour;
    int bits;
    std::vector<std::uint8_t> samples;  // one pixel, big-endian 16-bit samples
    std::vector<std::uint8_t> rgba;
  };
  // 16-bit samples are rounded to 8 bits as value/257: 257 gives 1, 128 gives 0 (0.498), 129 gives
  // 1 (0.502), 0x7FFF gives 127, 0x1234 gives 18 and 0x8080 gives 128. Grey fills R, G and B, and
  // a missing alpha becomes 255.
  const Case cases[] = {
      {"16-bit grey white", PngColour::Grey, 16, {0xFF, 0xFF}, {255, 255, 255, 255}},
      {"16-bit grey 257", PngColour::Grey, 16, {0x01, 0x01}, {1, 1, 1, 255}},
      {"16-bit grey 128 rounds down", PngColour::Grey, 16, {0x00, 0x80}, {0, 0, 0, 255}},
      {"16-bit grey 129 rounds up", PngColour::Grey, 16, {0x00, 0x81}, {1, 1, 1, 255}},
      {"16-bit grey 0x7FFF", PngColour::Grey, 16, {0x7F, 0xFF}, {127, 127, 127, 255}},
      {"8-bit grey", PngColour::Grey, 8, {77}, {77, 77, 77, 255}},
      {"8-bit grey-alpha", PngColour::GreyAlpha, 8, {77, 9}, {77, 77, 77, 9}},
      {"16-bit grey-alpha", PngColour::GreyAlpha, 16, {0x12, 0x34, 0x80, 0x80}, {18, 18, 18, 128}},
      {"8-bit RGB", PngColour::Rgb, 8, {1, 2, 3}, {1, 2, 3, 255}},
      {"16-bit RGB", PngColour::Rgb, 16, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00}, {255, 0, 128, 255}},
      {"8-bit RGBA", PngColour::Rgba, 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"16-bit RGBA", PngColour::Rgba, 16, {0, 0, 0x01, 0x01, 0x02, 0x02, 0xFE, 0x80}, {0, 1, 2, 254}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(decoded_pixels(encode_png(1, 1, c.colour, c.bits, c.samples)), ElementsAreArray(c.rgba)) << c.what;
}

TEST(DecodePng, KeepsRowsTopFirst) {
  Image image;
  std::string error;
  ASSERT_TRUE(decode_png(encode_png(2, 2, PngColour::Grey, 8, {1, 2, 3, 4}), kMaxSide, image, error)) << error;
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.layout, app::render::image::Layout::Rgba8);
  EXPECT_THAT(image.pixels, ElementsAreArray<std::uint8_t>({1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}));
}

TEST(DecodePng, SkipsEmptyPixelDataChunks) {
  // An empty IDAT chunk before the real one: valid, and decoded as if it were not there.
  const std::vector<std::uint8_t> plain = encode_png(2, 1, PngColour::Grey, 8, {5, 6});
  // 8 bytes of signature plus the header chunk: a 4-byte length, a 4-byte type, 13 data bytes and
  // a 4-byte CRC, 25 in all.
  const std::size_t idat = 8 + 25;  // after the signature and the header chunk
  std::vector<std::uint8_t> with_empty(plain.begin(), plain.begin() + idat);
  // A chunk with length field 0, the IDAT type and its four-byte CRC, with no data.
  with_empty.insert(with_empty.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
  with_empty.insert(with_empty.end(), plain.begin() + idat, plain.end());
  EXPECT_THAT(decoded_pixels(with_empty), ElementsAreArray<std::uint8_t>({5, 5, 5, 255, 6, 6, 6, 255}));
}

TEST(DecodePng, RefusesBadFilesWithAReason) {
  const std::vector<std::uint8_t> whole = encode_png(4, 4, PngColour::Rgba, 8, std::vector<std::uint8_t>(64, 7));
  // The first pixel-data chunk starts at byte 33, so 60 bytes end partway through its data.
  const std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + 60);  // ends inside the pixel data
  // A pixel-data chunk whose length field says 1 GiB: refused without reserving that much.
  std::vector<std::uint8_t> claims_gigabyte = whole;
  const std::size_t idat = 8 + 25;  // after the signature and the header chunk
  // The length field is big-endian, so 0x40 followed by three zeros is 0x40000000 = 1073741824,
  // the number the expected message quotes.
  claims_gigabyte[idat] = 0x40;
  claims_gigabyte[idat + 1] = claims_gigabyte[idat + 2] = claims_gigabyte[idat + 3] = 0;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t max_side;
    std::string error;
  };
  // An empty expected text matches any message, so for "no pixels" and "too wide" only a non-empty
  // error (checked below) is required. "wider than asked" has width 64 against a limit of 32.
  const Case cases[] = {
      {"empty", {}, kMaxSide, "not a readable PNG"},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, kMaxSide, "not a readable PNG"},
      {"no pixels", encode_png(0, 0, PngColour::Grey, 8, {}), kMaxSide, ""},
      {"too wide", encode_png(20000, 1, PngColour::Grey, 8, {}), kMaxSide, ""},
      {"wider than asked", encode_png(64, 2, PngColour::Grey, 8, std::vector<std::uint8_t>(128)), 32, "larger than 32"},
      {"truncated", truncated, kMaxSide, "more than the file holds"},
      {"chunk claims a gigabyte", claims_gigabyte, kMaxSide, "claims 1073741824 bytes"},
  };
  for (const Case& c : cases) {
    Image image;
    std::string error;
    EXPECT_FALSE(decode_png(c.bytes, c.max_side, image, error)) << c.what;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // A refused file must also leave the output image without pixels.
    EXPECT_TRUE(image.pixels.empty()) << c.what;
  }
}

TEST(DecodePng, ExtensionIsPngInAnyCase) {
  using app::render::image::has_png_extension;
  // Only the last extension counts, and it is compared without regard to case. A bare "png" with
  // no dot is not an extension.
  EXPECT_TRUE(has_png_extension("noise.png"));
  EXPECT_TRUE(has_png_extension("leaf/leaf.PNG"));
  EXPECT_FALSE(has_png_extension("noise.jpg"));
  EXPECT_FALSE(has_png_extension("png"));
  EXPECT_FALSE(has_png_extension("noise.png.txt"));
}

}  // namespace
