// Fuzz target of the record-notation reader (libFuzzer, built by scripts/fuzz.sh with clang),
// through the types the data files read: a species record, a moss record and the string table.
// The reader must refuse with a positioned message or give a value that writes and reads back
// to the same text.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/notation.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"

[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace {

template <typename T>
void check(std::string_view text) {
  const auto read = base::notation::read<T>(text);
  if (!read) {
    if (read.error().message.empty() || read.error().line == 0 || read.error().column == 0) std::abort();
    return;
  }
  const std::string written = base::notation::write(*read);
  const auto again = base::notation::read<T>(written);
  if (!again) {
    std::fprintf(stderr, "written text does not read: %s\n%s\n", again.error().to_string().c_str(), written.c_str());
    std::abort();
  }
  if (base::notation::write(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<libvirid::params::Params>(text);
  check<libvirid::moss::Params>(text);
  check<std::map<std::string, std::string>>(text);
  return 0;
}
