#include "app/settings.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

namespace app::settings {

namespace {

spdlog::logger& logger() { return base::log::get("main::settings"); }

}  // namespace

std::expected<Settings, base::notation::Error> parse(std::string_view text) {
  return base::notation::read<Settings>(text);
}

std::string to_text(const Settings& settings) {
  return base::notation::write(settings, base::notation::WriteSettings{.pretty = true, .new_line = "\r\n"});
}

Settings Settings::load(const std::filesystem::path& file) {
  // Far above any settings file; a folder, pipe or device in its place is refused, not read.
  auto text = base::read_file(file, std::uint64_t{1} << 20);
  if (!text) {
    // No file (or none this process may open) is the usual first run: the defaults, quietly.
    if (text.error().stage == base::FileError::Stage::Open) return Settings{};
    logger().error("Settings Loading Error: {}: {}", file.string(), text.error().message);
    return Settings{};
  }
  auto settings = parse(*text);
  if (!settings) {
    logger().error("Settings Loading Error: {}", settings.error().to_string());
    return Settings{};
  }
  const Settings defaults;
  for (const NumberRange& range : kNumberRanges) {
    float& value = (*settings).*range.field;
    if (range.holds(value)) continue;
    const float fallback = defaults.*range.field;
    logger().warn("{}: {} {} is outside {} to {}; the default {} is used", file.string(), range.name, value,
                  range.min, range.max, fallback);
    value = fallback;
  }
  return *settings;
}

void Settings::save(const std::filesystem::path& file) const {
  const auto written = base::write_file_atomically(file, to_text(*this));
  if (!written) {
    if (written.error().stage == base::FileError::Stage::Open)
      logger().error("Settings Saving Error: {}", written.error().message);
    else
      logger().error("Settings Saving Error:{}", written.error().message);
    return;
  }
  logger().info("Settings saved");
}

}  // namespace app::settings
