// base/thread_name.hpp
// Names of the program's threads, as the log and the fatal-error report show them.
// Each thread sets its own name; the main thread is always "main" and a thread that
// never set one is "unnamed".
#pragma once

#include <string>
#include <string_view>

namespace base::thread_name {

// Gives the calling thread a name; later calls replace it.
void set(std::string_view name);

// The calling thread's name: "main" on the process's main thread, the name given by set(),
// or "unnamed".
std::string current();

}  // namespace base::thread_name
