// The garden executable: sets up logging and the fatal-error hook, then runs what is built so far.
#include <CLI/CLI.hpp>

#include "app/logging.hpp"
#include "base/log.hpp"

int main(int argc, char** argv) {
  app::init_logging();
  app::set_panic();

  CLI::App cli{"A voxel garden game"};
  CLI11_PARSE(cli, argc, argv);

  base::log::get("main").warn(
      "The game is not built yet: this build sets up logging and the fatal-error path, then exits.");
  return 0;
}
