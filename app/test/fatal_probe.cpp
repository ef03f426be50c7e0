// Starts logging like the game, then stops in the way argv[1] names:
//   before-hook  a fatal error before the hook is installed
//   message      a fatal error with a text, after a dawn record that must not be written
//   no-message   a fatal error without text
//   thread       a fatal error on an unnamed thread
//   named        a fatal error on a thread named "worker"
//   exception    an uncaught exception
// With a second argument "--stdout-to-log", standard output is appended to the log file, so the
// order of the report and the backtrace can be read from one file.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/logging.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "before-hook") base::fatal("too early");
  app::init_logging();
  app::set_panic();
  if (argc > 2 && std::strcmp(argv[2], "--stdout-to-log") == 0) {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      if (entry.path().filename().string().starts_with("log_")) {
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, STDOUT_FILENO);
      }
    }
  }
  base::log::get("dawn::native").warn("a record of the GPU library");
  base::log::get("game").debug("a debug record");
  if (mode == "message") base::fatal("the water ran out");
  if (mode == "no-message") base::fatal("");
  if (mode == "thread") std::thread([] { base::fatal("on the game thread"); }).join();
  if (mode == "named") std::thread([] {
      base::thread_name::set("worker");
      base::fatal("on a named thread");
    }).join();
  if (mode == "exception") throw std::runtime_error("nobody caught me");
  return 0;
}
