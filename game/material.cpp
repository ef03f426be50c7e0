/*
 * Gives texture keys a fixed order and counts the distinct keys a material store names, and
 * appends the standard and leaf texture slot sets to a material's texture list. The ordering
 * compares the mipmap kind and, through coverage_percent, the coverage percentage, so keys
 * differing only in mipmap choice stay distinct.
 */
#include "game/material.hpp"

#include <set>
#include <tuple>
#include <utility>

namespace game::material {

namespace {

// Yields 0 for AutoGenerate and NoMipmaps; since the kind index is compared first, this 0 only
// ever meets another key of the same non-coverage kind, where the two are equal.
std::uint32_t coverage_percent(const MipmapVariant& mipmap) {
  const auto* keep = std::get_if<PreserveCoverage>(&mipmap);
  return keep ? keep->alpha_percent : 0;
}

}  // namespace

// Lexicographic: for the same path and colour space, PreserveCoverage{50} sorts before
// AutoGenerate (kind index 0 before 1), and PreserveCoverage{30} before PreserveCoverage{50}.
bool TextureKeyOrder::operator()(const TextureInfo& a, const TextureInfo& b) const {
  return std::forward_as_tuple(a.path, a.srgb, a.mipmap.index(), coverage_percent(a.mipmap)) <
         std::forward_as_tuple(b.path, b.srgb, b.mipmap.index(), coverage_percent(b.mipmap));
}

// The set holds pointers into the store's materials but compares what they point to, so equal keys
// in different materials collapse into one entry without copying paths; the pointers are used only
// while this call runs.
std::size_t count_texture_keys(const MaterialStore& store) {
  const auto order = [](const TextureInfo* a, const TextureInfo* b) { return TextureKeyOrder()(*a, *b); };
  std::set<const TextureInfo*, decltype(order)> keys(order);
  store.for_each([&](MaterialId, const Material& m) {
    for (const TextureSlot& t : m.textures) keys.insert(&t.texture);
  });
  return keys.size();
}

// For name "wall" and texture "stone" this appends "wall_basecolor" reading "stone_basecolor.png"
// in sRGB, then "wall_normal" and "wall_aux" read as linear data.
void add_texture_set(std::vector<TextureSlot>& textures, std::string_view name, std::string_view texture) {
  for (std::string_view suffix : {"_basecolor", "_normal", "_aux"}) {
    textures.push_back(TextureSlot{
        .name = std::string(name).append(suffix),
        .texture = {.path = std::string(texture).append(suffix).append(".png"),
                    .srgb = suffix == "_basecolor",
                    .mipmap = AutoGenerate{}},
    });
  }
}

void add_leaf_texture_set(std::vector<TextureSlot>& textures, std::string_view name) {
  struct Slot {
    std::string_view slot;
    std::string_view suffix;
    bool srgb;
    MipmapVariant mipmap;
  };
  const Slot slots[] = {
      {"t_bottom_albedo_translucency", "_bottom_albedo_translucency.png", true, AutoGenerate{}},
      {"t_bottom_normal_roughness", "_bottom_normal_roughness.png", false, AutoGenerate{}},
      {"t_top_albedo_damage", "_top_albedo_damage.png", true, PreserveCoverage{50}},
      {"t_top_normal_roughness", "_top_normal_roughness.png", false, AutoGenerate{}},
  };
  for (const Slot& s : slots) {
    // For name "fern" and the suffix "_top_albedo_damage.png" the path is
    // "fern/fern_top_albedo_damage.png".
    std::string path = std::string(name).append("/").append(name).append(s.suffix);
    textures.push_back(TextureSlot{.name = std::string(s.slot),
                                   .texture = {.path = std::move(path), .srgb = s.srgb, .mipmap = s.mipmap}});
  }
}

}  // namespace game::material
