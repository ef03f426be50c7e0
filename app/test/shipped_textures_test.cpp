// The content check of the texture files: every texture that a shipped data file or the game
// names exists under data/textures and decodes at its size, and the textures repeated over
// surfaces tile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/setup.hpp"
#include "app/render/texture_store.hpp"
#include "game/material.hpp"
#include "libvirid/utility.hpp"

namespace {

using game::material::TextureSlot;

// The files of a species' leaf texture set: <name>/<name><suffix>, the top colour texture with
// the alpha cut-out whose coverage its mip chain keeps.
std::vector<std::string> leaf_files(const std::string& name) {
  std::vector<std::string> files;
  for (const char* suffix : {"_bottom_albedo_translucency.png", "_bottom_normal_roughness.png",
                             "_top_albedo_damage.png", "_top_normal_roughness.png"})
    files.push_back(name + "/" + name + suffix);
  return files;
}

TEST(ShippedTextures, EveryTextureASpeciesNamesExistsAndDecodes) {
  const auto species = libvirid::utility::read_species_folder("data/species");
  ASSERT_TRUE(species.has_value()) << species.error();
  ASSERT_GT(species->count(), 0u);
  species->for_each([](std::uint64_t, const libvirid::params::Params& params) {
    std::vector<TextureSlot> slots;
    for (const std::string* set : {&params.textures.stem, &params.textures.young_bark, &params.textures.old_bark})
      game::material::add_texture_set(slots, "t", *set);
    std::vector<std::string> files;
    for (const TextureSlot& slot : slots) files.push_back(slot.texture.path);
    for (const std::string& file : leaf_files(params.textures.leaf)) files.push_back(file);

    for (const std::string& file : files) {
      const auto image = app::render::texture_store::read_texture_file("data/textures/" + file);
      EXPECT_TRUE(image.has_value()) << params.name << ": " << image.error();
    }
    // The leaf's cut-out: some texels are clear and some opaque.
    const auto top =
        app::render::texture_store::read_texture_file("data/textures/" + leaf_files(params.textures.leaf)[2]);
    ASSERT_TRUE(top.has_value());
    std::vector<std::uint8_t> alphas;
    for (std::size_t i = 3; i < top->pixels.size(); i += 4) alphas.push_back(top->pixels[i]);
    EXPECT_THAT(alphas, ::testing::Contains(0)) << params.name;
    EXPECT_THAT(alphas, ::testing::Contains(255)) << params.name;
  });
}

// The texture sets the game's own materials name (terrain layers, block and item previews, loose
// items, seeds, pipes and the placed objects), with the side of their square pictures.
struct GameTextureSet {
  const char* name;
  std::uint32_t side;
};
constexpr GameTextureSet kGameTextureSets[] = {
    {"tiles", 512},  {"sand", 256},   {"walkway", 256}, {"pipes", 512},    {"pipe", 128},
    {"items", 256},  {"seed", 128},   {"anchor", 256},  {"pump", 256},     {"outlet", 256},
    {"ladder", 256}, {"cabinet", 256}, {"shrinker", 256}, {"converter", 256},
};

std::expected<app::render::image::Image, std::string> read(const std::string& file) {
  return app::render::texture_store::read_texture_file("data/textures/" + file);
}

TEST(ShippedTextures, EveryTextureSetTheGameNamesExistsAndDecodesAtItsSize) {
  for (const GameTextureSet& set : kGameTextureSets) {
    std::vector<TextureSlot> slots;
    game::material::add_texture_set(slots, "t", set.name);
    ASSERT_EQ(slots.size(), 3u);
    for (const TextureSlot& slot : slots) {
      const auto image = read(slot.texture.path);
      ASSERT_TRUE(image.has_value()) << image.error();
      EXPECT_EQ(image->width, set.side) << slot.texture.path;
      EXPECT_EQ(image->height, set.side) << slot.texture.path;
    }
  }
  for (const std::string_view file : {std::string_view{"waves.png"}, std::string_view{"waves_normal.png"},
                                      app::render::setup::kMossDetailTexture, app::render::setup::kNoiseTexture}) {
    const auto image = read(std::string{file});
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 256u) << file;
    EXPECT_EQ(image->height, 256u) << file;
  }
}

// Mean absolute difference of the red, green and blue bytes between two columns (or rows).
double line_difference(const app::render::image::Image& image, bool columns, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t length = columns ? image.height : image.width;
  double sum = 0.0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::size_t pa = columns ? (std::size_t{i} * image.width + a) : (std::size_t{a} * image.width + i);
    const std::size_t pb = columns ? (std::size_t{i} * image.width + b) : (std::size_t{b} * image.width + i);
    for (int c = 0; c < 3; ++c) sum += std::abs(int{image.pixels[4 * pa + c]} - int{image.pixels[4 * pb + c]});
  }
  return sum / (3.0 * length);
}

// A texture repeated over a surface meets itself at its edges: across the wrap (last line to
// first) it changes no more than between neighbouring lines inside it.
TEST(ShippedTextures, TexturesRepeatedOverSurfacesTile) {
  for (const char* file : {"sand_basecolor.png", "sand_normal.png", "walkway_basecolor.png", "walkway_normal.png",
                           "pipe_basecolor.png", "waves.png", "waves_normal.png", "moss_detail_color.png", "noise.png"}) {
    const auto image = read(file);
    ASSERT_TRUE(image.has_value()) << image.error();
    for (const bool columns : {true, false}) {
      const std::uint32_t n = columns ? image->width : image->height;
      double inside = 0.0;
      for (std::uint32_t k = 0; k + 1 < n; ++k) inside = std::max(inside, line_difference(*image, columns, k, k + 1));
      EXPECT_LE(line_difference(*image, columns, n - 1, 0), inside) << file << (columns ? " across" : " down");
    }
  }
}

}  // namespace
