/*
 * Sets up logging into a file in `dir` made from the local start time, stopping through
 * base::fatal when that fails, and separately installs the fatal-error hook.
 */
#include "app/logging.hpp"

#include <ctime>

#include "base/fatal.hpp"
#include "base/log.hpp"

namespace app {

void init_logging(const std::filesystem::path& dir) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const auto file = base::log::create_log_file(dir, local);
  if (!file) base::fatal(file.error());
  if (auto ok = base::log::init(*file); !ok) base::fatal(ok.error());
  auto& log = base::log::get("main");
  log.info("Logging initialized");
  log.info("Version:{}", kVersion);
}

void set_panic() { base::install_fatal_hook(); }

}  // namespace app
