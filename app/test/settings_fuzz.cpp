// Fuzz target of the settings reader (libFuzzer, built by scripts/fuzz.sh with clang): any text
// either fails with an error that says where, or gives settings that write and read back equal.
// Read field by field, a text that fails names at least one mistake, one that reads gives the
// same settings, and the settings kept from either write and read back equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/settings.hpp"

namespace {

// The file's layout, as the settings writer uses it.
const base::notation::WriteSettings kFileLayout{.pretty = true, .new_line = "\r\n"};

// The settings kept from a text read field by field, against the whole reading.
void check_fields(std::string_view text, const std::expected<app::settings::Settings, base::notation::Error>& whole) {
  const app::settings::Reading reading = app::settings::read_text(text);
  if (whole && !(reading.settings == *whole)) std::abort();
  if (!whole && reading.mistakes.empty()) std::abort();
  for (const app::settings::Mistake& m : reading.mistakes)
    if (m.what.empty() || (whole && !m.unknown_field)) std::abort();
  const std::string written = base::notation::write(reading.settings, kFileLayout);
  const auto again = base::notation::read<app::settings::Settings>(written);
  if (!again || !(*again == reading.settings)) {
    std::fprintf(stderr, "settings kept field by field do not read back:\n%s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = base::notation::read<app::settings::Settings>(text);
  check_fields(text, settings);
  if (!settings) {
    if (settings.error().message.empty() || settings.error().line == 0) std::abort();
    return 0;
  }
  const std::string written = base::notation::write(*settings, kFileLayout);
  const auto again = base::notation::read<app::settings::Settings>(written);
  if (!again || !(*again == *settings)) {
    std::fprintf(stderr, "settings do not read back:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
