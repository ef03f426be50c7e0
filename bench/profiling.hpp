// bench/profiling.hpp
// GARDEN_PROFILING=1 in the environment runs a benchmark with the profiler recording every
// scope, to weigh its cost against a run without it (the default, as the game without debug
// mode runs).
#pragma once

#include <cstdlib>
#include <cstring>

#include "base/profiler.hpp"

namespace bench {

inline const bool kProfiling = [] {
  const char* value = std::getenv("GARDEN_PROFILING");
  const bool on = value != nullptr && std::strcmp(value, "1") == 0;
  base::profiler::set_enabled(on);
  return on;
}();

}  // namespace bench
