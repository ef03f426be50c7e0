/*
 * Tests texture creation and mip generation against one GPU device that the whole suite shares. 2D
 * images are uploaded, and their levels are read back and compared with colours whose averages are
 * exact. Level counts are checked for each size and mipmap mode, coverage-preserving chains are
 * compared with the CPU generator's output, and the mipmap generator's refusals are checked by
 * their error strings. Volume textures are built in every format, filled with a mean chain or with
 * whole-level writes, and resized into a larger volume at an offset. Every readback goes through
 * gpu::read_texture, and as_u8 turns its bytes into vectors that compare directly.
 */
#include "app/render/texture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/render/gpu_texture.hpp"
#include "app/render/mipmap.hpp"
#include "app/rgba_mipmapping.hpp"
#include "app/test/gpu_fixture.hpp"
#include "base/test/log_capture.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::image::Image;
using app::render::image::Layout;
using app::render::mipmap::Error;
using app::render::mipmap::MipmapGenerator;
using app::render::texture::RgbaVoxel;
using app::render::texture::Texture;
using app::render::texture::TextureData3d;
using app::render::texture::TextureFormat3d;
using game::material::AutoGenerate;
using game::material::NoMipmaps;
using game::material::PreserveCoverage;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Copies the bytes read back from the GPU into uint8 values, so they compare directly with
// Image::pixels and with literal lists; an empty input gives an empty vector.
std::vector<std::uint8_t> as_u8(const std::vector<std::byte>& bytes) {
  std::vector<std::uint8_t> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// An RGBA image of 2 x 2 blocks of one colour each, so that each texel of level 1 is one
// block's colour whatever the filter.
Image blocks(std::uint32_t side) {
  // The size is widened to size_t before multiplying, so side * side * 4 is not computed in 32
  // bits.
  Image image{side, side, Layout::Rgba8, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * side + x) * 4];
      // Red and green step by 40 every two texels, so with side 8 the block at (3, 1) has red 120
      // and green 40; blue and alpha are the same everywhere.
      p[0] = static_cast<std::uint8_t>(40 * (x / 2));
      p[1] = static_cast<std::uint8_t>(40 * (y / 2));
      p[2] = 200;
      p[3] = 255;
    }
  return image;
}

// The GPU device and mipmap generator sit in one static object, created once before the suite and
// released after it, so every TextureTest shares them; the base class supplies lines() for
// checking logged messages.
class TextureTest : public base::test::LogCapture {
 protected:
  static void SetUpTestSuite() { gpu_ = std::make_unique<app::test::TextureDevice>(); }
  static void TearDownTestSuite() { gpu_.reset(); }
  const gpu::Context& ctx() const { return gpu_->setup.gpu; }
  const gpu::Device& device() const { return gpu_->setup.gpu.device; }
  const gpu::Queue& queue() const { return gpu_->setup.gpu.queue; }
  const MipmapGenerator& mipmaps() const { return gpu_->mipmaps; }

  // Passes the shared device, queue and mipmap generator to Texture::create, so each test varies
  // only the image, the sRGB flag and the mipmap mode.
  Texture make(const Image& image, bool srgb, const game::material::MipmapVariant& mipmap) const {
    return Texture::create(image, device(), queue(), mipmaps(), srgb, mipmap);
  }

 private:
  static std::unique_ptr<app::test::TextureDevice> gpu_;
};
std::unique_ptr<app::test::TextureDevice> TextureTest::gpu_;

TEST_F(TextureTest, UploadsLevelZeroAndGeneratesTheNextOnTheGpu) {
  const Image image = blocks(8);
  for (bool srgb : {false, true}) {
    const Texture t = make(image, srgb, AutoGenerate{});
    const gpu::TextureDesc desc = gpu::texture_desc(t.texture);
    EXPECT_EQ(desc.format, srgb ? WGPUTextureFormat_RGBA8UnormSrgb : WGPUTextureFormat_RGBA8Unorm);
    // An 8 x 8 image has levels of side 8, 4, 2 and 1, hence four.
    EXPECT_EQ(desc.mip_level_count, 4u);
    // Level 0 must come back byte for byte in both the linear and the sRGB format.
    EXPECT_EQ(as_u8(gpu::read_texture(ctx(), t.texture, 0, 4)), image.pixels) << "srgb " << srgb;
    // Level 1: one texel per block of equal texels, so the average is that colour exactly.
    const std::vector<std::uint8_t> level1 = as_u8(gpu::read_texture(ctx(), t.texture, 1, 4));
    ASSERT_EQ(level1.size(), 4u * 4u * 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) {
        // Level-1 texel (x, y) covers block (x, y) of level 0, whose colour is (40x, 40y, 200,
        // 255); for example, texel (2, 3) must be (80, 120, 200, 255).
        const std::uint8_t* p = &level1[(y * 4 + x) * 4];
        EXPECT_THAT(std::vector<std::uint8_t>(p, p + 4),
                    ElementsAreArray<std::uint8_t>(
                        {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(40 * y), 200, 255}))
            << "texel " << x << ", " << y << " srgb " << srgb;
      }
  }
}

TEST_F(TextureTest, GeneratedLevelAveragesTwoByTwo) {
  // A checkerboard of 0 and 200: every level-1 texel averages two of each.
  Image image{4, 4, Layout::Rgba8, std::vector<std::uint8_t>(64, 255)};
  // Pixel i lies at column i % 4 and row i / 4, and its red is 200 where column plus row is odd,
  // so every 2 x 2 quad holds two 200s and two 0s.
  for (std::uint32_t i = 0; i < 16; ++i) image.pixels[i * 4] = ((i % 4) + (i / 4)) % 2 ? 200 : 0;
  const Texture t = make(image, false, AutoGenerate{});
  const std::vector<std::uint8_t> level1 = as_u8(gpu::read_texture(ctx(), t.texture, 1, 4));
  // A tolerance of 1 allows for the GPU filter's rounding of 100.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(level1[i * 4], 100, 1) << "texel " << i;
  const std::vector<std::uint8_t> level2 = as_u8(gpu::read_texture(ctx(), t.texture, 2, 4));
  // Level 2 averages four texels that are each about 100, so it stays about 100.
  EXPECT_NEAR(level2[0], 100, 1);
}

TEST_F(TextureTest, LevelCounts) {
  struct Case {
    std::uint32_t w, h;
    game::material::MipmapVariant mipmap;
    std::uint32_t levels;
  };
  // With mipmaps on, the level count is floor(log2(max(w, h))) + 1: 1024 x 256 gives 11 and 6 x 3
  // gives 3; NoMipmaps and 1 x 1 images stay at 1.
  const Case cases[] = {
      {1, 1, AutoGenerate{}, 1},       {1, 1, PreserveCoverage{50}, 1}, {1, 1, NoMipmaps{}, 1},
      {1024, 256, AutoGenerate{}, 11}, {300, 5, NoMipmaps{}, 1},        {6, 3, PreserveCoverage{20}, 3},
  };
  for (const Case& c : cases) {
    const Image image{c.w, c.h, Layout::Rgba8, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 128)};
    const Texture t = make(image, false, c.mipmap);
    const gpu::TextureDesc desc = gpu::texture_desc(t.texture);
    EXPECT_EQ(desc.mip_level_count, c.levels) << c.w << "x" << c.h;
    // Every case, including the one-level ones, must carry the render-attachment usage.
    EXPECT_TRUE(desc.usage & WGPUTextureUsage_RenderAttachment);
  }
  // The last levels of a wide texture keep a height of 1 while the width halves.
  const Image wide{1024, 256, Layout::Rgba8, std::vector<std::uint8_t>(1024 * 256 * 4, 90)};
  const Texture t = make(wide, false, AutoGenerate{});
  // Level 8 of 1024 x 256 is 4 x 1, because 256 >> 8 is 1, and level 10 is 1 x 1 with 90 in each
  // channel.
  EXPECT_EQ(gpu::read_texture(ctx(), t.texture, 8, 4).size(), 4u * 1u * 4u);
  EXPECT_THAT(as_u8(gpu::read_texture(ctx(), t.texture, 10, 4)), ElementsAreArray<std::uint8_t>({90, 90, 90, 90}));
}

TEST_F(TextureTest, PreserveCoverageUploadsTheCpuChain) {
  Image image{16, 16, Layout::Rgba8, std::vector<std::uint8_t>(16 * 16 * 4, 60)};
  // Alpha is 255 only where the column is over 3, the row is over 2 and i is not a multiple of 5,
  // which gives a cut-out shape; every colour channel stays 60.
  for (std::uint32_t i = 0; i < 256; ++i) image.pixels[i * 4 + 3] = (i % 16 > 3 && i / 16 > 2 && i % 5) ? 255 : 0;
  const Texture t = make(image, true, PreserveCoverage{50});
  // The expected chain comes from the CPU generator with the same threshold, 0.5 for
  // PreserveCoverage{50}, and five levels from 16 down to 1, packed one level after another.
  const std::vector<std::uint8_t> chain = app::rgba_mipmapping::generate_mipmaps({16, 16, image.pixels}, 0.5f, 5);
  // The coverage path must have logged its starting coverage.
  EXPECT_THAT(lines(), ::testing::Contains(HasSubstr("Original coverage:")));
  std::size_t offset = 0;
  // offset walks the packed chain in steps of 1024, 256, 64, 16 and 4 bytes for sides 16, 8, 4, 2
  // and 1.
  for (std::uint32_t level = 0, side = 16; level < 5; ++level, side /= 2) {
    const std::size_t size = std::size_t{side} * side * 4;
    EXPECT_EQ(as_u8(gpu::read_texture(ctx(), t.texture, level, 4)),
              std::vector<std::uint8_t>(chain.begin() + offset, chain.begin() + offset + size))
        << "level " << level;
    offset += size;
  }
}

TEST_F(TextureTest, GreyImagesBecomeSingleChannelTextures) {
  // Grey8 pixels must become one byte per texel in R8Unorm even when srgb is requested.
  const Image grey{4, 2, Layout::Grey8, {1, 2, 3, 4, 5, 6, 7, 8}};
  const Texture t = make(grey, true, NoMipmaps{});
  EXPECT_EQ(gpu::texture_desc(t.texture).format, WGPUTextureFormat_R8Unorm);
  EXPECT_EQ(as_u8(gpu::read_texture(ctx(), t.texture, 0, 1)), grey.pixels);
}

TEST_F(TextureTest, GeneratorRefusesWhatItCannotFill) {
  struct Case {
    gpu::TextureDesc desc;
    std::string error;
  };
  const WGPUTextureUsage usual =
      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
  // Each case breaks one requirement: a 3D dimension, a usage of texture binding alone, and
  // R8Unorm, a format the shared generator reports as unknown.
  const Case cases[] = {
      {{{4, 4, 4}, 3, WGPUTextureDimension_3D, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding},
       "UnsupportedDimension(D3)"},
      {{{4, 4, 1}, 3, WGPUTextureDimension_2D, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding},
       "UnsupportedUsage(TEXTURE_BINDING)"},
      {{{4, 4, 1}, 3, WGPUTextureDimension_2D, WGPUTextureFormat_R8Unorm, usual}, "UnknownFormat(R8Unorm)"},
  };
  for (const Case& c : cases) {
    const gpu::Texture texture = gpu::create_texture(device(), c.desc);
    const gpu::CommandEncoder encoder = gpu::create_command_encoder(device(), "test");
    const std::optional<Error> error = mipmaps().generate(device(), encoder, texture, c.desc);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(error->to_string(), c.error);
  }
  // A single level needs nothing.
  const gpu::TextureDesc one{{4, 4, 1}, 1, WGPUTextureDimension_2D, WGPUTextureFormat_RGBA8Unorm, usual};
  const gpu::Texture texture = gpu::create_texture(device(), one);
  const gpu::CommandEncoder encoder = gpu::create_command_encoder(device(), "test");
  // A one-level texture gives no error.
  EXPECT_EQ(mipmaps().generate(device(), encoder, texture, one), std::nullopt);
}

TEST_F(TextureTest, GeneratorSkipsFormatsWithoutAFloatLayout) {
  constexpr WGPUTextureFormat kFormats[] = {WGPUTextureFormat_RGBA8Uint, WGPUTextureFormat_RGBA8Unorm};
  // Building a generator that includes an integer format logs that format and leaves it
  // unsupported, while the float format next to it still works; the log must hold exactly that one
  // line.
  const MipmapGenerator generator(device(), kFormats);
  EXPECT_FALSE(generator.supports(WGPUTextureFormat_RGBA8Uint));
  EXPECT_TRUE(generator.supports(WGPUTextureFormat_RGBA8Unorm));
  EXPECT_THAT(lines(),
              ElementsAreArray({HasSubstr("RenderMipmapGenerator does not support requested format RGBA8Uint")}));
}

// The channels are 7i, 5j and 3k, and alpha alternates like a 3D checkerboard, so each round of
// averaging gives distinct, predictable values; with side 32, 7 * 31 = 217 still fits in a byte.
base::Array3<RgbaVoxel> numbered_volume(std::size_t side) {
  base::Array3<RgbaVoxel> grid({side, side, side});
  for (std::size_t i = 0; i < side; ++i)
    for (std::size_t j = 0; j < side; ++j)
      for (std::size_t k = 0; k < side; ++k)
        grid(i, j, k) = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(j * 5),
                         static_cast<std::uint8_t>(k * 3), static_cast<std::uint8_t>((i + j + k) % 2 ? 255 : 0)};
  return grid;
}

TEST_F(TextureTest, VolumeMeanChainForRgba8) {
  const base::Array3<RgbaVoxel> data = numbered_volume(32);
  // The true argument asks for a mip chain, and 32 gives six levels, from 32 down to 1.
  const Texture t =
      Texture::create_3d({32, 32, 32}, TextureFormat3d::Rgba8Unorm, true, queue(), device(), TextureData3d(data));
  const gpu::TextureDesc desc = gpu::texture_desc(t.texture);
  EXPECT_EQ(desc.mip_level_count, 6u);
  EXPECT_EQ(desc.dimension, WGPUTextureDimension_3D);

  base::Array3<RgbaVoxel> expected = data;
  for (std::uint32_t level = 0; level < 6; ++level) {
    // Each expected level is the CPU halving of the level before it, so the GPU chain must match
    // halve_rgba_volume exactly.
    if (level > 0) expected = app::render::texture::halve_rgba_volume(expected);
    const std::vector<std::byte> read = gpu::read_texture(ctx(), t.texture, level, 4);
    ASSERT_EQ(read.size(), expected.size() * 4) << "level " << level;
    // The raw bytes are compared, so the channel order and the voxel order must both agree.
    EXPECT_EQ(std::memcmp(read.data(), expected.data().data(), read.size()), 0) << "level " << level;
  }
  // Voxel (0, 0, 0) of level 1 is the mean of the eight corner voxels: channel x = 0 and 7
  // (mean 3.5 truncated), alpha four 255s and four 0s (127.5 truncated).
  const base::Array3<RgbaVoxel> level1 = app::render::texture::halve_rgba_volume(data);
  // Likewise 5j and 3k give means of 2.5 and 1.5, which truncate to 2 and 1.
  EXPECT_THAT(level1(0, 0, 0), ElementsAreArray<std::uint8_t>({3, 2, 1, 127}));
}

TEST(HalveRgbaVolume, OddSizesDropTheirLastLayerAndSizesStayAtLeastOne) {
  // The shape {3, 1, 2} halves to 1 in every axis: the first axis drops its index 2, the second
  // stays at 1 and the third halves to 1.
  base::Array3<RgbaVoxel> grid({3, 1, 2});
  grid(0, 0, 0) = {10, 0, 0, 0};
  grid(1, 0, 0) = {20, 0, 0, 0};
  grid(2, 0, 0) = {250, 0, 0, 0};  // the third layer is not sampled
  grid(0, 0, 1) = {30, 0, 0, 0};
  grid(1, 0, 1) = {41, 0, 0, 0};
  // Only the voxels with first index 0 or 1 and last index 0 or 1 are read.
  const base::Array3<RgbaVoxel> half = app::render::texture::halve_rgba_volume(grid);
  EXPECT_EQ(half.shape(), (std::array<std::size_t, 3>{1, 1, 1}));
  // The height of 1 is repeated: (10 + 20 + 30 + 41) * 2 / 8 = 25.25.
  EXPECT_EQ(half(0, 0, 0)[0], 25);
}

TEST_F(TextureTest, VolumesOfEveryFormatAndWholeLevelWrites) {
  const TextureFormat3d formats[] = {TextureFormat3d::Rgba8Unorm,    TextureFormat3d::Rgba16Float,
                                     TextureFormat3d::Rg11b10Float,  TextureFormat3d::R8Unorm,
                                     TextureFormat3d::R32Float,      TextureFormat3d::R32Uint,
                                     TextureFormat3d::Rgba8UnormSrgb};
  for (TextureFormat3d format : formats) {
    // The shape {2, 4, 8} is given in array order, so the texture is 8 wide and 2 deep; with no
    // data and false, it has one level.
    const Texture t = Texture::create_3d({2, 4, 8}, format, false, queue(), device());
    const gpu::TextureDesc desc = gpu::texture_desc(t.texture);
    EXPECT_EQ(desc.format, app::render::texture::wgpu_format(format));
    EXPECT_EQ(desc.size.width, 8u);
    EXPECT_EQ(desc.size.depthOrArrayLayers, 2u);
    EXPECT_EQ(desc.mip_level_count, 1u);
    // Storage binding is expected on every format except the sRGB, packed-float and R8 ones.
    EXPECT_EQ(bool(desc.usage & WGPUTextureUsage_StorageBinding), format != TextureFormat3d::Rgba8UnormSrgb &&
                                                                      format != TextureFormat3d::Rg11b10Float &&
                                                                      format != TextureFormat3d::R8Unorm);
  }
  // Without data a volume reads as zero; a whole-level write of R32 values lands in order.
  const Texture t = Texture::create_3d({2, 2, 3}, TextureFormat3d::R32Uint, false, queue(), device());
  // A 2 x 2 x 3 volume of R32 texels is 12 values of 4 bytes each, so it reads as 48 zero bytes.
  EXPECT_EQ(as_u8(gpu::read_texture(ctx(), t.texture, 0, 4)), std::vector<std::uint8_t>(48, 0));
  base::Array3<std::uint32_t> values({2, 2, 3});
  for (std::size_t i = 0; i < values.size(); ++i) values.data()[i] = 1000 + static_cast<std::uint32_t>(i);
  // The extent passed to write_mip_3d is {3, 2, 2}, the reverse of the array shape {2, 2, 3}, and
  // the write goes to level 0.
  Texture::write_mip_3d(queue(), t.texture, {3, 2, 2}, 0, TextureData3d(values));
  const std::vector<std::byte> read = gpu::read_texture(ctx(), t.texture, 0, 4);
  ASSERT_EQ(read.size(), 48u);
  // The values run from 1000 to 1011 in memory order and must read back in that order.
  EXPECT_EQ(std::memcmp(read.data(), values.data().data(), 48), 0);
}

TEST_F(TextureTest, ResizeCopiesLevelZeroToTheOffset) {
  base::Array3<std::uint8_t> data({4, 4, 4});
  for (std::size_t i = 0; i < data.size(); ++i) data.data()[i] = static_cast<std::uint8_t>(i + 1);
  const Texture old = Texture::create_3d({4, 4, 4}, TextureFormat3d::R8Unorm, true, queue(), device());
  Texture::write_mip_3d(queue(), old.texture, {4, 4, 4}, 0, TextureData3d(data));
  // resize makes an 8 x 8 x 8 volume and copies level 0 of the old one at offset {1, 2, 3}; the
  // new volume keeps the old level count of 3 (sides 4, 2 and 1).
  const Texture resized = old.resize(device(), queue(), {8, 8, 8}, {1, 2, 3});
  const gpu::TextureDesc desc = gpu::texture_desc(resized.texture);
  EXPECT_EQ(desc.mip_level_count, 3u) << "the level count of the old volume";
  EXPECT_EQ(desc.size.width, 8u);

  const std::vector<std::uint8_t> read = as_u8(gpu::read_texture(ctx(), resized.texture, 0, 1));
  ASSERT_EQ(read.size(), 512u);
  // Old texel (x, y, z) lands at (x + 3, y + 2, z + 1): the offset is in array order.
  auto at = [&](std::size_t x, std::size_t y, std::size_t z) { return read[(z * 8 + y) * 8 + x]; };
  // The readback runs x fastest, then y, then z, across an 8-wide volume.
  EXPECT_EQ(at(3, 2, 1), data(0, 0, 0));
  EXPECT_EQ(at(6, 5, 4), data(3, 3, 3));
  // Array index (0, 0, 1) is old x = 1, so it lands one step to the right of (3, 2, 1).
  EXPECT_EQ(at(4, 2, 1), data(0, 0, 1));
  // Texels outside the copied 4 x 4 x 4 block stay zero.
  EXPECT_EQ(at(0, 0, 0), 0);
  EXPECT_EQ(at(7, 7, 7), 0);
  // The log prints the offset with x, y and z as given, 1, 2 and 3.
  EXPECT_THAT(lines(), ::testing::Contains(HasSubstr("offset = IVec3 { x: 1, y: 2, z: 3 }")));
  // The old volume is untouched.
  EXPECT_EQ(as_u8(gpu::read_texture(ctx(), old.texture, 0, 1)), data.data());
}

}  // namespace
