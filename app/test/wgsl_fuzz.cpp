// Fuzz target of the WGSL reader behind shader reflection and of the include matcher (libFuzzer,
// built by scripts/fuzz.sh with clang). Any input must give a result or a clean error; a result
// names only bindings that its entries hold, and include matches stay inside the source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/render/shader_builder.hpp"
#include "app/render/wgsl_reflection.hpp"
#include "base/fatal.hpp"

// The fuzz build links the readers without the logging fatal path: a fatal stop aborts, which
// libFuzzer reports as a crash.
[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}
[[noreturn]] void base::fatal_unexpected(std::string_view error, std::source_location where) {
  base::fatal(error, where);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  for (std::uint32_t group = 0; group < 2; ++group) {
    auto reflected = app::render::wgsl_reflection::bind_group_layout_from_source(source, group == 0, group);
    if (!reflected) {
      if (reflected.error().empty()) std::abort();
      continue;
    }
    for (const auto& [name, binding] : reflected->names) {
      bool held = false;
      for (const auto& entry : reflected->entries) held = held || entry.binding == binding;
      if (!held || name.empty()) std::abort();
    }
  }
  std::size_t from = 0;
  while (auto match = app::render::shader_builder::find_include(source, from)) {
    if (match->begin < from || match->end > source.size() || match->end <= match->begin) std::abort();
    from = match->end;
  }
  return 0;
}
