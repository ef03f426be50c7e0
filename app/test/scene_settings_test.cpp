/*
 * Checks that parse_scene_settings turns scene text into a SceneSettings whose bytes, seen through
 * bytes_of, hold each value at its uniform offset, and that read_scene_settings loads the shipped
 * scene. The complete text kScene is edited by replaced into two kinds of text: variants that must
 * read to an equal record, and broken forms whose error must name the fault.
 */
#include "app/render/scene_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using app::render::uniforms::parse_scene_settings;
using app::render::uniforms::read_scene_settings;
using app::render::uniforms::SceneSettings;
using ::testing::HasSubstr;

// A complete scene without the optional paddings, fields in declared order.
constexpr std::string_view kScene = R"(SceneSettings(
    light_color: (1.0, 0.9, 0.8),
    light_intensity: 2.5,
    light_direction: (0.0, 2.0, 0.0),
    texture_ao_amount: 0.5,
    water_reflection_tint: (0.1, 0.2, 0.3),
    indirect_lighting_brightness: 0.75,
    sky: Sky(color_high: (0.3, 0.5, 0.9), color_low: (0.7, 0.8, 0.9), brightness: 1.5),
    fog: Fog(color: (0.6, 0.7, 0.8), brightness: 1.0, halo_color: (1.0, 0.9, 0.7), density: 0.01, halo_sharpness: 8.0),
    water_fog: (color: (0.1, 0.3, 0.3), brightness: 0.5, halo_color: (0.4, 0.6, 0.5), density: 0.25, halo_sharpness: 4.0),
))";

// memcpy copies the four bytes at a byte offset, so the layout is checked by position and no
// pointer cast reinterprets the storage.
float float_at(const SceneSettings& s, std::size_t offset) {
  float f = 0;
  std::memcpy(&f, app::render::uniforms::bytes_of(s).data() + offset, sizeof f);
  return f;
}

// Replaces the first occurrence only; a piece that is not found is reported with its text.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const std::size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return out.replace(at, from.size(), to);
}

TEST(SceneSettings, ReadsTheFileIntoTheUniformLayout) {
  const auto s = parse_scene_settings(kScene);
  ASSERT_TRUE(s.has_value()) << s.error();
  // The direction is normalised; every other value is kept as written, paddings left out are 0.
  const std::pair<std::size_t, float> expected[] = {
      {0, 1.0f},   {12, 2.5f},  {16, 0.0f},  {20, 1.0f},   {24, 0.0f},  {28, 0.5f}, {44, 0.75f},  {48, 0.3f},
      {60, 0.0f},  {64, 0.7f},  {76, 1.5f},  {80, 0.6f},   {92, 1.0f},  {96, 1.0f}, {108, 0.01f}, {112, 8.0f},
      {116, 0.0f}, {124, 0.0f}, {128, 0.1f}, {156, 0.25f}, {160, 4.0f}, {172, 0.0f}};
  // Floats advance four bytes each: light_color fills 0 to 8, so light_intensity sits at 12.
  // light_direction (0.0, 2.0, 0.0) has length 2 and reads back as (0, 1, 0) at 16, 20 and 24; the
  // sky's color_high starts at 48 and 60 is its padding, which holds 0.
  for (auto [offset, value] : expected) EXPECT_EQ(float_at(*s, offset), value) << "offset " << offset;
}

TEST(SceneSettings, FieldOrderPaddingsAndUnknownFieldsDoNotChangeTheBytes) {
  const auto plain = parse_scene_settings(kScene);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // The second variant also drops the top record name, puts a comment first and adds gamma, a
  // field the reader does not know.
  const std::string variants[] = {
      // Fields in another order.
      replaced(replaced(kScene, "    light_color: (1.0, 0.9, 0.8),\n", ""), "    texture_ao_amount",
               "    light_color: (1.0, 0.9, 0.8),\n    texture_ao_amount"),
      // Paddings given as zero, an unknown field, a comment and no type names.
      replaced(replaced(replaced(kScene, "brightness: 1.5)", "brightness: 1.5, padding: 0.0)"), "SceneSettings(",
                        "// the scene\n(gamma: 2.2, "),
               "halo_sharpness: 8.0)", "halo_sharpness: 8.0, padding1: 0.0, padding2: 0.0, padding3: 0.0)"),
  };
  for (const std::string& text : variants) {
    const auto s = parse_scene_settings(text);
    ASSERT_TRUE(s.has_value()) << s.error() << "\n" << text;
    EXPECT_EQ(*s, *plain) << text;
  }
}

TEST(SceneSettings, RefusedForms) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {replaced(kScene, "    water_fog:", "    other:"), "water_fog"},
      {replaced(kScene, "    light_intensity: 2.5,", "    light_intensity: 2.5, light_intensity: 3.0,"),
       "light_intensity"},
      {replaced(kScene, "sky: Sky(", "sky: Fog("), "Sky"},
      {replaced(kScene, "sky: Sky(color_high: (0.3, 0.5, 0.9), ", "sky: Sky("), "color_high"},
      {std::string(kScene) + "\nSceneSettings()", "line 12"},
      {replaced(kScene, "(0.0, 2.0, 0.0)", "(0.0, 0.0, 0.0)"), "light_direction"},
      {replaced(kScene, "(0.0, 2.0, 0.0)", "(0.0, 2.0)"), "line 4"},
  };
  for (const Case& c : cases) {
    const auto s = parse_scene_settings(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_THAT(s.error(), HasSubstr(c.error)) << c.text;
  }
}

TEST(SceneSettings, ShippedSceneReadsWithAUnitLightDirection) {
  const auto s = read_scene_settings(app::render::uniforms::kSceneFile);
  ASSERT_TRUE(s.has_value()) << s.error();
  const auto& d = s->light_direction;
  EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-6f);
  EXPECT_GT(d[1], 0.0f) << "the sun stands above the horizon";
}

TEST(SceneSettings, FileErrorsNameTheFile) {
  // A missing file's error must carry its path.
  const auto missing = read_scene_settings("data/scenes/no_such_scene.ron");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("data/scenes/no_such_scene.ron"));
}

}  // namespace
