#include "base/thread_name.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

namespace base::thread_name {
namespace {
thread_local std::optional<std::string> t_name;
}

void set(std::string_view name) { t_name = std::string(name); }

std::string current() {
  if (t_name) return *t_name;
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  return "unnamed";
}

}  // namespace base::thread_name
