/*
 * Tests TextureStore, which loads image files found relative to its folder onto the GPU as RGBA
 * textures, one per key of path, colour space and mipmap choice. load_texture reads a file only
 * for a key not yet present and otherwise returns the existing TextureId. load_textures decodes
 * each file once for a whole batch of keys. A failed file is remembered and refused without
 * another read until file_changed is called for it. reload_texture and reload_file replace
 * textures under their existing ids and keep the old texture when the new file fails. files_read
 * and the "Loading texture" log lines count reads.
 */
#include "app/render/texture_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <filesystem>
#include <memory>
#include <set>

#include "app/render/gpu_texture.hpp"
#include "app/test/gpu_fixture.hpp"
#include "app/test/png_writer.hpp"
#include "base/test/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace gpu = app::render::gpu;
using app::render::TextureId;
using app::render::texture_store::TextureStore;
using app::test::encode_png;
using app::test::PngColour;
using game::material::AutoGenerate;
using game::material::NoMipmaps;
using game::material::PreserveCoverage;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixture sharing one texture device across the suite while giving each test its own folder of
// sample files and its own captured log.
class TextureStoreTest : public base::test::LogCapture {
 protected:
  static void SetUpTestSuite() { gpu_ = std::make_unique<app::test::TextureDevice>(); }
  static void TearDownTestSuite() { gpu_.reset(); }

  void SetUp() override {
    LogCapture::SetUp();
    // The process id plus the test name keeps folders apart between tests and between concurrent
    // runs of the binary.
    folder_ = fs::temp_directory_path() / ("texture_store_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under this name by an earlier run before the sample files are written.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "leaf");
    // Sample files: noise.png is 4×4 grey 10, and leaf.PNG is 2×2 grey 20 in a sub-folder with a
    // capital extension. The others each trigger one error: an unsupported format, a truncated
    // file, a header claiming 16385 wide with no pixels, a zero width, and an 8193×1 image above
    // the size limit.
    write("noise.png", 4, 10);
    write("leaf/leaf.PNG", 2, 20);
    write("photo.jpg", 2, 30);
    app::test::write_file((folder_ / "broken.png").string(), {0x89, 'P', 'N', 'G', 1, 2, 3});
    app::test::write_file((folder_ / "huge.png").string(), encode_png(16385, 1, PngColour::Grey, 8, {}));
    app::test::write_file((folder_ / "empty.png").string(), encode_png(0, 7, PngColour::Grey, 8, {}));
    app::test::write_file((folder_ / "wide.png").string(),
                          encode_png(8193, 1, PngColour::Grey, 8, std::vector<std::uint8_t>(8193, 1)));
  }
  void TearDown() override {
    fs::remove_all(folder_);
    LogCapture::TearDown();
  }

  // A grey square of one value.
  void write(const std::string& name, std::uint32_t side, std::uint8_t value) {
    app::test::write_file((folder_ / name).string(),
                          encode_png(side, side, PngColour::Grey, 8, std::vector<std::uint8_t>(side * side, value)));
  }

  // Bundles the suite device's device, queue and mipmaps member in the form the store's calls
  // take.
  app::render::texture_store::Gpu gpu() const { return {gpu_->setup.gpu.device, gpu_->setup.gpu.queue, gpu_->mipmaps}; }
  // Reads back the first four bytes of level 0 and keeps the first one, the red byte of the first
  // texel. For a grey PNG this equals the grey value, because the store expands it to RGBA.
  std::uint8_t first_red(const app::render::texture::Texture& t) const {
    return static_cast<std::uint8_t>(gpu::read_texture(gpu_->setup.gpu, t.texture, 0, 4).front());
  }
  // Counts the log lines announcing a read of `name`, so each count is one file read by the store.
  std::size_t loading_lines(std::string_view name) {
    std::size_t n = 0;
    for (const std::string& line : lines()) n += line.find("Loading texture " + std::string(name)) != std::string::npos;
    return n;
  }

  fs::path folder_;
  static std::unique_ptr<app::test::TextureDevice> gpu_;
};
std::unique_ptr<app::test::TextureDevice> TextureStoreTest::gpu_;

// Every distinct setting is its own key: sRGB, NoMipmaps, and two different coverage percentages
// each add a texture, so noise.png ends with 5 textures from a single file.
TEST_F(TextureStoreTest, LoadsEachKeyOnceAndDistinctSettingsApart) {
  TextureStore store(folder_);
  const auto first = store.load_texture(gpu(), "noise.png", false, AutoGenerate{});
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto again = store.load_texture(gpu(), "noise.png", false, AutoGenerate{});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(loading_lines("noise.png"), 1u);

  const std::tuple<bool, game::material::MipmapVariant> others[] = {
      {true, AutoGenerate{}}, {false, NoMipmaps{}}, {false, PreserveCoverage{20}}, {false, PreserveCoverage{50}}};
  std::vector<TextureId> ids = {*first};
  for (const auto& [srgb, mipmap] : others) {
    const auto id = store.load_texture(gpu(), "noise.png", srgb, mipmap);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_THAT(ids, Not(Contains(*id)));
    ids.push_back(*id);
  }
  EXPECT_EQ(store.count(), 5u);
  // The PNG was grey: the texture holds it as RGBA.
  EXPECT_EQ(first_red(*store.get(*first)), 10);
  EXPECT_EQ(gpu::texture_desc(store.get(*first)->texture).format, WGPUTextureFormat_RGBA8Unorm);
}

// Many keys of one file (every alpha reference, both colour spaces, the other mipmap choices),
// loaded as one batch: the file is decoded once, yet each key has a texture of its own, made
// with its settings. A file that fails is read once for all its keys.
TEST_F(TextureStoreTest, ABatchDecodesEachFileOnceForAllItsKeys) {
  TextureStore store(folder_);
  std::vector<game::material::TextureInfo> keys;
  for (std::uint32_t percent = 0; percent <= 100; percent += 5)
    for (const bool srgb : {false, true}) keys.push_back({"noise.png", srgb, PreserveCoverage{percent}});
  keys.push_back({"noise.png", false, AutoGenerate{}});
  keys.push_back({"noise.png", true, NoMipmaps{}});
  keys.push_back({"noise.png", false, AutoGenerate{}});  // twice in the batch
  keys.push_back({"leaf/leaf.PNG", false, NoMipmaps{}});
  keys.push_back({"broken.png", false, AutoGenerate{}});
  keys.push_back({"broken.png", true, PreserveCoverage{50}});
  const auto loaded = store.load_texture(gpu(), "noise.png", true, NoMipmaps{});  // loaded before the batch
  ASSERT_TRUE(loaded.has_value());

  store.load_textures(gpu(), keys);
  EXPECT_EQ(loading_lines("noise.png"), 2u) << "once for the single load, once for the batch";
  EXPECT_EQ(loading_lines("leaf/leaf.PNG"), 1u);
  EXPECT_EQ(loading_lines("broken.png"), 1u);
  EXPECT_EQ(store.files_read(), 4u);

  std::set<TextureId> ids;
  for (const auto& key : keys) {
    if (key.path == "broken.png") {
      // A failed batch file registers no key, and a later single load returns the remembered error
      // without reading again.
      EXPECT_EQ(store.find(key), std::nullopt);
      const auto failed = store.load_texture(gpu(), key.path, key.srgb, key.mipmap);
      ASSERT_FALSE(failed.has_value());
      EXPECT_THAT(failed.error(), HasSubstr("broken.png: not a readable PNG"));
      continue;
    }
    const auto id = store.find(key);
    ASSERT_TRUE(id.has_value()) << key.path;
    ids.insert(*id);
    // The texture is the key's own: its format follows the colour space, its levels the mipmap choice.
    const auto desc = gpu::texture_desc(store.get(*id)->texture);
    EXPECT_EQ(desc.format, key.srgb ? WGPUTextureFormat_RGBA8UnormSrgb : WGPUTextureFormat_RGBA8Unorm);
    // The 4×4 noise file has levels 4, 2 and 1, so 3 mip levels unless NoMipmaps asks for 1.
    // NoMipmaps is the only choice leaf uses here.
    EXPECT_EQ(desc.mip_level_count, std::holds_alternative<NoMipmaps>(key.mipmap) ? 1u : 3u) << key.path;
  }
  // The store holds no texture beyond those the keys name, and duplicate keys share one id.
  EXPECT_EQ(ids.size(), store.count());
  EXPECT_TRUE(ids.contains(*loaded));
  EXPECT_EQ(store.files_read(), 4u) << "the keys were all there, and the failure remembered";
}

TEST_F(TextureStoreTest, FailedLoadsNameTheFileRegisterNothingAndAreReadAgainOnlyOnceTheFileChanged) {
  TextureStore store(folder_);
  struct Case {
    std::string name;
    std::string error;
  };
  // The huge and empty cases check only that the error starts with the file name. The path cases
  // check that a name climbing out of the folder or an absolute name is refused.
  const Case cases[] = {
      {"missing.png", "missing.png: No such file"},
      {"photo.jpg", "photo.jpg: the image format could not be determined"},
      {"broken.png", "broken.png: not a readable PNG"},
      {"huge.png", "huge.png: "},
      {"empty.png", "empty.png: "},
      {"wide.png", "wide.png: the image is 8193 x 1, larger than 8192 on a side"},
      {"../noise.png", "leaves the"},
      {"/etc/passwd.png", "is absolute"},
  };
  for (const Case& c : cases) {
    const auto id = store.load_texture(gpu(), c.name, false, AutoGenerate{});
    ASSERT_FALSE(id.has_value()) << c.name;
    EXPECT_THAT(id.error(), HasSubstr(c.error));
    EXPECT_THAT(id.error(), HasSubstr(c.name));
    // A failure leaves no key behind, and after every case the store still counts 0 textures.
    EXPECT_EQ(store.find({c.name, false, AutoGenerate{}}), std::nullopt);
  }
  EXPECT_EQ(store.count(), 0u);

  // A failed file is read once: asked for again, under any key, it fails at once with the same
  // error, also after it was written anew, until the store is told that it changed.
  const auto first = store.load_texture(gpu(), "broken.png", false, AutoGenerate{});
  for (const bool srgb : {false, true}) {
    const auto again = store.load_texture(gpu(), "broken.png", srgb, NoMipmaps{});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), first.error());
  }
  // Writing a good missing.png is not enough: the remembered failure refuses it without a read, so
  // the log still shows one read.
  write("missing.png", 2, 99);
  EXPECT_FALSE(store.load_texture(gpu(), "missing.png", false, AutoGenerate{}).has_value());
  EXPECT_EQ(loading_lines("missing.png"), 1u);
  EXPECT_EQ(loading_lines("broken.png"), 1u);

  // file_changed reports true only when it forgets a remembered failure, so a second call, or a
  // call for a file that never failed, returns false.
  EXPECT_TRUE(store.file_changed("missing.png"));
  EXPECT_FALSE(store.file_changed("missing.png")) << "forgotten once";
  EXPECT_FALSE(store.file_changed("noise.png")) << "never failed";
  const auto now = store.load_texture(gpu(), "missing.png", false, AutoGenerate{});
  ASSERT_TRUE(now.has_value()) << now.error();
  EXPECT_EQ(first_red(*store.get(*now)), 99);
  EXPECT_EQ(loading_lines("missing.png"), 2u);
  EXPECT_FALSE(store.load_texture(gpu(), "broken.png", false, AutoGenerate{}).has_value());
  // Forgetting missing.png leaves broken.png's failure in place, so broken.png is not read again.
  EXPECT_EQ(loading_lines("broken.png"), 1u) << "another file's change leaves the failure remembered";
}

// Files whose header claims more than the device takes, each a few hundred bytes holding one
// row: they are refused from the header, with the size error. Decoding them (gigabytes of
// pixels) would end in a decoding error instead, as the rows are missing.
TEST_F(TextureStoreTest, ImagesLargerThanTheDeviceTakesAreRefusedFromTheirHeader) {
  // The size limit comes from the device, so the expected message follows whatever it reports.
  const std::uint32_t limit = gpu::max_texture_side_2d(gpu_->setup.gpu.device);
  struct Case {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    PngColour colour;
    int bits;
  };
  const Case cases[] = {
      {"square.png", 16384, 16384, PngColour::Grey, 8},
      {"deep.png", 16384, 16384, PngColour::Rgba, 16},
      {"tall.png", 1, limit + 1, PngColour::Rgb, 8},
      {"wide_row.png", limit + 1, 2, PngColour::GreyAlpha, 8},
  };
  TextureStore store(folder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t channels = c.colour == PngColour::Grey        ? 1
                                 : c.colour == PngColour::GreyAlpha ? 2
                                 : c.colour == PngColour::Rgb       ? 3
                                                                    : 4;
    // Only one row of pixel data is encoded, whatever height the header claims. So the file stays
    // small, and only a check of the header dimensions can produce the size error.
    const std::vector<std::uint8_t> row(c.width * channels * static_cast<std::size_t>(c.bits / 8), 7);
    const std::vector<std::uint8_t> png = encode_png(c.width, c.height, c.colour, c.bits, row);
    // Guards that the encoder kept the file tiny, so the refusal cannot come from the file's own
    // size.
    ASSERT_LT(png.size(), std::size_t{200'000});
    app::test::write_file((folder_ / c.name).string(), png);
    const auto id = store.load_texture(gpu(), c.name, true, AutoGenerate{});
    ASSERT_FALSE(id.has_value());
    EXPECT_THAT(id.error(), HasSubstr(fmt::format("{}: the image is {} x {}, larger than {} on a side", c.name,
                                                  c.width, c.height, limit)));
  }
  EXPECT_EQ(store.count(), 0u);
}

TEST_F(TextureStoreTest, CapitalExtensionsAndSubfoldersLoad) {
  TextureStore store(folder_);
  const auto id = store.load_texture(gpu(), "leaf/leaf.PNG", true, PreserveCoverage{50});
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(gpu::texture_desc(store.get(*id)->texture).format, WGPUTextureFormat_RGBA8UnormSrgb);
}

TEST_F(TextureStoreTest, ByNameFindsATextureWhateverItsSettingsFirstInKeyOrder) {
  TextureStore store(folder_);
  const auto srgb = store.load_texture(gpu(), "noise.png", true, AutoGenerate{});
  const auto linear = store.load_texture(gpu(), "noise.png", false, NoMipmaps{});
  ASSERT_TRUE(srgb && linear);
  // Keys order by path, then the colour flag (false first): the linear texture comes first.
  EXPECT_EQ(&store.get_texture_by_name("noise.png"), store.get(*linear));
}

TEST_F(TextureStoreTest, ByNameOfANameNeverLoadedIsFatal) {
  // The threadsafe style re-runs the test binary for the child that must die, instead of forking a
  // process that already holds the suite's device.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TextureStore store(folder_);
        (void)store.get_texture_by_name("noise.png");
      },
      "");
}

TEST_F(TextureStoreTest, ReloadReplacesTheTextureUnderItsIdAndABrokenFileKeepsTheOldOne) {
  TextureStore store(folder_);
  const game::material::TextureInfo key{"noise.png", false, AutoGenerate{}};
  const auto id = store.load_texture(gpu(), key.path, key.srgb, key.mipmap);
  ASSERT_TRUE(id.has_value());
  const auto other = store.load_texture(gpu(), "leaf/leaf.PNG", false, AutoGenerate{});
  ASSERT_TRUE(other.has_value());

  // Broken, missing or half written: an error naming the file, and the key keeps its texture.
  for (const char* broken : {"\x89PNG\r\n", "", "not a picture"}) {
    app::test::write_file((folder_ / "noise.png").string(), std::vector<std::uint8_t>(broken, broken + std::strlen(broken)));
    const auto failed = store.reload_texture(gpu(), key);
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), HasSubstr("noise.png"));
    EXPECT_EQ(store.find(key), *id);
    EXPECT_EQ(first_red(*store.get(*id)), 10);
  }
  fs::remove(folder_ / "noise.png");
  EXPECT_FALSE(store.reload_texture(gpu(), key).has_value());
  EXPECT_EQ(first_red(*store.get(*id)), 10);

  // A good file: the same id, the new picture; nothing else moves.
  write("noise.png", 4, 77);
  const auto reloaded = store.reload_texture(gpu(), key);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
  EXPECT_EQ(*reloaded, *id);
  EXPECT_EQ(first_red(*store.get(*id)), 77);
  EXPECT_EQ(first_red(*store.get(*other)), 20);
  EXPECT_EQ(store.count(), 2u);
  // After release_replaced the current texture still reads 77, so only the replaced texture is
  // given up.
  store.release_replaced();
  EXPECT_EQ(first_red(*store.get(*id)), 77);

  // A key that was never loaded is loaded.
  const game::material::TextureInfo fresh{"noise.png", true, NoMipmaps{}};
  // Reloading a key that was never loaded behaves as a first load and registers it.
  const auto loaded = store.reload_texture(gpu(), fresh);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(store.find(fresh), *loaded);

  // The whole file: read once for both its keys, each replaced under its id; a broken file
  // changes neither.
  const std::uint64_t reads = store.files_read();
  write("noise.png", 4, 55);
  // Both keys of noise.png come back in key order, the linear one before the sRGB one, each
  // refreshed from a single read.
  const auto both = store.reload_file(gpu(), "noise.png");
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_THAT(*both, ::testing::ElementsAre(*id, *loaded));
  EXPECT_EQ(first_red(*store.get(*id)), 55);
  EXPECT_EQ(first_red(*store.get(*loaded)), 55);
  app::test::write_file((folder_ / "noise.png").string(), {1, 2, 3});
  const auto broken = store.reload_file(gpu(), "noise.png");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error(), HasSubstr("noise.png"));
  EXPECT_EQ(first_red(*store.get(*id)), 55);
  // Each reload_file call counts one read, including the call whose file failed.
  EXPECT_EQ(store.files_read(), reads + 2);
  // A file that no key names gives an empty list rather than an error.
  const auto none = store.reload_file(gpu(), "never_loaded.png");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
