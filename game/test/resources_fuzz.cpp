// Fuzz target of the resources file reader (libFuzzer, built by scripts/fuzz.sh with clang).
// Every input must either fail with a message or give a record that writes and reads back to
// the same bytes.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/save_load/saveload/resources.hpp"

[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using game::save_load::saveload::Resources;
  base::cbor::Reader r(std::span<const std::uint8_t>(data, size));
  Resources v{};
  if (!base::cbor::read_document(r, v)) {
    if (r.error().text().empty()) std::abort();
    return 0;
  }
  const std::vector<std::uint8_t> bytes = base::cbor::to_bytes(v);
  base::cbor::Reader again(bytes);
  Resources w{};
  if (!base::cbor::read_document(again, w)) {
    std::fprintf(stderr, "written value does not read: %s\n", again.error().text().c_str());
    std::abort();
  }
  if (base::cbor::to_bytes(w) != bytes) std::abort();
  return 0;
}
