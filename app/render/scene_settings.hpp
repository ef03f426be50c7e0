// app/render/scene_settings.hpp
// The lighting, sky and fog parameters that every scene shader reads, read once at renderer
// set-up from the scene file and copied unchanged into the "Scene Buffer" uniform buffer each
// frame. The records below are laid out exactly as the shaders' uniform structures (a 3-vector
// is followed by the next scalar in its fourth lane), so they are uploaded byte for byte.
// Main thread only, like the renderer that keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace app::render::uniforms {

// Three consecutive floats: x, y, z or red, green, blue. Written in a scene file as `(a, b, c)`.
using Float3 = std::array<float, 3>;

// The sky gradient.
struct Sky {
  Float3 color_high{};   // colour of the upper sky
  float padding = 0.0f;  // fills the 3-vector's fourth lane; may be left out of the file
  Float3 color_low{};    // colour of the lower sky
  float brightness = 0.0f;

  static constexpr std::string_view record_name = "Sky";
  static constexpr auto fields() {
    namespace r = base::reflect;
    return std::tuple{r::field("color_high", &Sky::color_high), r::field_or_default("padding", &Sky::padding),
                      r::field("color_low", &Sky::color_low), r::field("brightness", &Sky::brightness)};
  }
  bool operator==(const Sky&) const = default;
};

// One fog description (above or under water).
struct Fog {
  Float3 color{};
  float brightness = 0.0f;
  Float3 halo_color{};
  float density = 0.0f;
  float halo_sharpness = 0.0f;
  float padding1 = 0.0f;  // the three paddings fill the record to 48 bytes; may be left out
  float padding2 = 0.0f;
  float padding3 = 0.0f;

  static constexpr std::string_view record_name = "Fog";
  static constexpr auto fields() {
    namespace r = base::reflect;
    return std::tuple{r::field("color", &Fog::color),
                      r::field("brightness", &Fog::brightness),
                      r::field("halo_color", &Fog::halo_color),
                      r::field("density", &Fog::density),
                      r::field("halo_sharpness", &Fog::halo_sharpness),
                      r::field_or_default("padding1", &Fog::padding1),
                      r::field_or_default("padding2", &Fog::padding2),
                      r::field_or_default("padding3", &Fog::padding3)};
  }
  bool operator==(const Fog&) const = default;
};

// Everything of a scene; every field is required in the file. A field name the records do
// not know is skipped with its value.
struct SceneSettings {
  Float3 light_color{};
  float light_intensity = 0.0f;
  Float3 light_direction{};  // unit length once read; the shadow cascades follow it
  float texture_ao_amount = 0.0f;
  Float3 water_reflection_tint{};
  float indirect_lighting_brightness = 0.0f;
  Sky sky;
  Fog fog;        // above water
  Fog water_fog;  // under water

  static constexpr std::string_view record_name = "SceneSettings";
  static constexpr auto fields() {
    namespace r = base::reflect;
    return std::tuple{r::field("light_color", &SceneSettings::light_color),
                      r::field("light_intensity", &SceneSettings::light_intensity),
                      r::field("light_direction", &SceneSettings::light_direction),
                      r::field("texture_ao_amount", &SceneSettings::texture_ao_amount),
                      r::field("water_reflection_tint", &SceneSettings::water_reflection_tint),
                      r::field("indirect_lighting_brightness", &SceneSettings::indirect_lighting_brightness),
                      r::field("sky", &SceneSettings::sky),
                      r::field("fog", &SceneSettings::fog),
                      r::field("water_fog", &SceneSettings::water_fog)};
  }
  bool operator==(const SceneSettings&) const = default;
};

static_assert(sizeof(Sky) == 32 && offsetof(Sky, color_low) == 16 && offsetof(Sky, brightness) == 28);
static_assert(sizeof(Fog) == 48 && offsetof(Fog, halo_color) == 16 && offsetof(Fog, density) == 28 &&
              offsetof(Fog, halo_sharpness) == 32 && offsetof(Fog, padding3) == 44);
static_assert(sizeof(SceneSettings) == 176 && offsetof(SceneSettings, light_direction) == 16 &&
              offsetof(SceneSettings, texture_ao_amount) == 28 &&
              offsetof(SceneSettings, water_reflection_tint) == 32 &&
              offsetof(SceneSettings, indirect_lighting_brightness) == 44 && offsetof(SceneSettings, sky) == 48 &&
              offsetof(SceneSettings, fog) == 80 && offsetof(SceneSettings, water_fog) == 128);
static_assert(offsetof(SceneSettings, water_fog) + offsetof(Fog, density) == 156);

// The scene file the renderer reads at set-up.
inline constexpr std::string_view kSceneFile = "data/scenes/default.ron";

// Parses one SceneSettings value (the type names SceneSettings, Sky and Fog are optional, a
// wrong one is an error) and normalises `light_direction`. Fails with the reader's error and
// its position, or when the light direction has no length (zero, or not finite).
std::expected<SceneSettings, std::string> parse_scene_settings(std::string_view text);

// Reads and parses a scene file; the error names the file.
std::expected<SceneSettings, std::string> read_scene_settings(const std::filesystem::path& path);

// The record as the uniform buffer holds it.
inline std::span<const std::byte, sizeof(SceneSettings)> bytes_of(const SceneSettings& settings) {
  return std::span<const std::byte, sizeof(SceneSettings)>(reinterpret_cast<const std::byte*>(&settings),
                                                           sizeof(SceneSettings));
}

}  // namespace app::render::uniforms
