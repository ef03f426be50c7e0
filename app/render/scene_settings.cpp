/*
 * Turns scene-file text into SceneSettings: the generic notation reader fills the records, then
 * the light direction is checked and scaled to unit length. Reading from a file runs the same
 * parse and puts the path before either error.
 */
#include "app/render/scene_settings.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/files.hpp"
#include "base/notation.hpp"

namespace app::render::uniforms {

std::expected<SceneSettings, std::string> parse_scene_settings(std::string_view text) {
  auto settings = base::notation::read<SceneSettings>(text);
  if (!settings) return std::unexpected(settings.error().to_string());
  Float3& d = settings->light_direction;
  // For (0, 3, 4) the length is 5 and the direction becomes (0, 0.6, 0.8); a NaN length also fails
  // the test below, since no comparison with NaN is true.
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A zero or non-finite direction would turn into NaN and darken every shadow lookup.
  if (!(length > 0.0f) || !std::isfinite(length))
    return std::unexpected(fmt::format("light_direction ({}, {}, {}) has no direction", d[0], d[1], d[2]));
  const float inverse = 1.0f / length;
  for (float& c : d) c *= inverse;
  return *settings;
}

std::expected<SceneSettings, std::string> read_scene_settings(const std::filesystem::path& path) {
  auto text = base::read_text_file(path);
  if (!text) return std::unexpected(fmt::format("scene file {}: {}", path.string(), text.error()));
  auto settings = parse_scene_settings(*text);
  if (!settings) return std::unexpected(fmt::format("scene file {}: {}", path.string(), settings.error()));
  return settings;
}

}  // namespace app::render::uniforms
