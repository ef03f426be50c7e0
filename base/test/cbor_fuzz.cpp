// Fuzz target of the stored-record reader (libFuzzer, built by scripts/fuzz.sh with clang).
// Reads the input as several types; the reader must fail cleanly or produce a value that
// writes and reads back to the same bytes. Built with -DCBOR_FUZZ_SEEDS it is instead a small
// program that writes a seed corpus of valid documents into the folder given as its argument.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/test/cbor_test_types.hpp"

// The fuzz build links only the codec, not the logging fatal path: a failed check aborts,
// which libFuzzer reports as a crash.
[[noreturn]] void base::fatal(std::string_view message, std::source_location) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace {

using namespace cbor_test;
using base::terrain_cell::TerrainCell;

template <typename T>
void check(const std::uint8_t* data, std::size_t size) {
  base::cbor::Reader r(std::span<const std::uint8_t>(data, size));
  T v{};
  if (!base::cbor::read_document(r, v)) {
    if (r.error().text().empty()) std::abort();
    return;
  }
  const std::vector<std::uint8_t> bytes = base::cbor::to_bytes(v);
  base::cbor::Reader again(bytes);
  T w{};
  if (!base::cbor::read_document(again, w)) {
    std::fprintf(stderr, "written value does not read: %s\n", again.error().text().c_str());
    std::abort();
  }
  if (base::cbor::to_bytes(w) != bytes) std::abort();
}

// Hands out the input in pieces of 1 to 7 bytes, so that items cross the reader's refills.
class ChunkSource final : public base::cbor::Source {
 public:
  ChunkSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code&) override {
    const std::size_t n = std::min({buffer.size(), size_ - pos_, std::size_t{1} + pos_ % 7});
    std::memcpy(buffer.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Reading from memory and reading piece by piece give the same value or the same error.
template <typename T>
void check_streamed(const std::uint8_t* data, std::size_t size) {
  base::cbor::Reader memory(std::span<const std::uint8_t>(data, size));
  ChunkSource chunks(data, size);
  base::cbor::Reader streamed(chunks);
  T a{}, b{};
  const bool ok_a = base::cbor::read_document(memory, a);
  const bool ok_b = base::cbor::read_document(streamed, b);
  if (ok_a != ok_b) std::abort();
  if (ok_a ? base::cbor::to_bytes(a) != base::cbor::to_bytes(b) : memory.error().text() != streamed.error().text()) {
    std::fprintf(stderr, "memory: %s\nstreamed: %s\n", memory.error().text().c_str(), streamed.error().text().c_str());
    std::abort();
  }
}

}  // namespace

#ifndef CBOR_FUZZ_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check<Everything>(data, size);
  check_streamed<Everything>(data, size);
  check<Sample>(data, size);
  check<std::vector<Shape>>(data, size);
  check<base::Array3<TerrainCell>>(data, size);
  check<base::slot_store::SlotStore<Sample>>(data, size);
  check<std::map<std::uint32_t, std::vector<std::optional<std::string>>>>(data, size);
  return 0;
}

#else

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  base::random::Rng rng(1);
  auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::exit(1);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  for (int i = 0; i < 8; ++i) save("everything" + std::to_string(i), base::cbor::to_bytes(random_everything(rng, true)));
  base::Array3<TerrainCell> cells({2, 2, 2});
  cells(1, 0, 1) = TerrainCell::Soil;
  save("cells", base::cbor::to_bytes(cells));
  save("shapes", base::cbor::to_bytes(std::vector<Shape>{Empty{}, Index{3}, Pair2{1, 2.0f}, Circle{}}));
  base::slot_store::SlotStore<Sample> store;
  store.put(Sample{1, "a", 1.0f});
  store.put(Sample{});
  store.remove(0);
  save("store", base::cbor::to_bytes(store));
  return 0;
}

#endif
