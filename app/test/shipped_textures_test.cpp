// The content check of the texture files: every texture that a shipped data file names exists
// under data/textures and decodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
