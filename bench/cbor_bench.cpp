// Writing and reading a 128^3 terrain-like record (a grid of cells, one of floats, one of u64
// ids: about six million items) with the stored-record codec, beside two references measured
// in the same process: the same bytes written plainly through the same buffered writer, and
// nlohmann-json's CBOR encoding and decoding of the same data. Reading reports the most memory
// it held at once beside the size of the decoded values.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/array3.hpp"
#include "base/cbor.hpp"
#include "base/random.hpp"
#include "base/terrain_cell.hpp"

// ---- allocation tracking: live and peak bytes on the heap ----

#include "bench/heap_count.hpp"

namespace {

using base::Array3;
using base::terrain_cell::TerrainCell;

// The record under test is three 128^3 grids of different element types, described to the codec
// through record_name and fields().
struct World {
  Array3<TerrainCell> cells;
  Array3<float> moisture;
  Array3<std::uint64_t> ids;

  static constexpr std::string_view record_name = "World";
  static constexpr auto fields() {
    using base::reflect::field;
    // Each field pairs a stored name with a member pointer for the codec.
    return std::tuple{field("cells", &World::cells), field("moisture", &World::moisture), field("ids", &World::ids)};
  }
  // Defaulted equality lets the decode benchmarks check the round trip against world().
  bool operator==(const World&) const = default;
};

// Each grid holds 128^3 = 2,097,152 values, so the three grids give about six million items.
constexpr std::size_t kEdge = 128;

// Ground of soil and concrete with air above, moisture in the ground, column ids in the air.
const World& world() {
  // Built once on first use from a fixed seed, so every benchmark and every run sees the same
  // data.
  static const World w = [] {
    base::random::Rng rng(42);
    const Array3<TerrainCell>::Shape shape{kEdge, kEdge, kEdge};
    // Moisture starts at 0 and ids at 0x0fffffff. The loop overwrites moisture only in the ground
    // and ids only in the air.
    World out{Array3<TerrainCell>(shape), Array3<float>(shape, 0.0f), Array3<std::uint64_t>(shape, 0x0fffffff)};
    std::uint64_t column = 0;
    for (std::size_t x = 0; x < kEdge; ++x)
      for (std::size_t z = 0; z < kEdge; ++z) {
        // Ground height per column runs from 20 to 59.
        const std::size_t ground = 20 + rng.next_u32() % 40;
        for (std::size_t y = 0; y < kEdge; ++y) {
          if (y < ground) {
            // About one ground cell in four is concrete.
            out.cells(x, y, z) = rng.next_u32() % 4 == 0 ? TerrainCell::Concrete : TerrainCell::Soil;
            out.moisture(x, y, z) = rng.next_f32();
          } else {
            out.cells(x, y, z) = rng.next_u32() % 50 == 0 ? TerrainCell::BeamX : TerrainCell::Air;
            // Every air cell of a column shares that column's id, so ids run from 0 to 128*128 -
            // 1.
            out.ids(x, y, z) = column;
          }
        }
        ++column;
      }
    return out;
  }();
  return w;
}

// Counts the bytes of the values alone, without container overhead; the 128^3 floats, for example,
// take 8,388,608 bytes.
std::size_t value_bytes(const World& w) {
  return w.cells.size() * sizeof(TerrainCell) + w.moisture.size() * sizeof(float) + w.ids.size() * sizeof(std::uint64_t);
}

// A scratch file in /tmp, truncated before each write.
struct TempFile {
  // mkstemp fills in the XXXXXX and opens the file. Unlinking at once leaves only the open
  // descriptor, so the file is gone once it is closed.
  TempFile() {
    char path[] = "/tmp/cbor_bench_XXXXXX";
    fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::unlink(path);
  }
  ~TempFile() { ::close(fd); }
  // Writers truncate so each iteration starts from an empty file; readers only seek back to the
  // start.
  void rewind(bool truncate) {
    if (truncate && ::ftruncate(fd, 0) != 0) std::abort();
    ::lseek(fd, 0, SEEK_SET);
  }
  int fd = -1;
};

// The codec's encoding of world(), made once. Its size is the byte count that the codec benchmarks
// report.
const std::vector<std::uint8_t>& encoded() {
  static const std::vector<std::uint8_t> bytes = base::cbor::to_bytes(world());
  return bytes;
}

// This is the floor for writing: the encoded bytes are copied through the same Writer in
// kBufferSize slices, with no encoding work.
void BM_PlainWrite(benchmark::State& state) {
  const auto& bytes = encoded();
  TempFile file;
  base::cbor::FileSink sink(file.fd);
  for (auto _ : state) {
    file.rewind(true);
    base::cbor::Writer w(sink);
    for (std::size_t i = 0; i < bytes.size(); i += base::cbor::Writer::kBufferSize)
      w.write_raw({bytes.data() + i, std::min(base::cbor::Writer::kBufferSize, bytes.size() - i)});
    // A truthy flush result is taken as failure here, the reverse of how BM_Encode reads write's
    // result.
    if (w.flush()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  const World& w = world();
  TempFile file;
  base::cbor::FileSink sink(file.fd);
  for (auto _ : state) {
    file.rewind(true);
    if (!base::cbor::write(sink, w)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The codec's own cost: encoding into a sink that drops the bytes.
class NullSink final : public base::cbor::Sink {
 public:
  // DoNotOptimize on the pointer keeps the encoder's output from being dropped as unused.
  std::error_code write(std::span<const std::uint8_t> b) override {
    benchmark::DoNotOptimize(b.data());
    return {};
  }
};

void BM_EncodeToNull(benchmark::State& state) {
  NullSink sink;
  // The result is discarded, so only encoding time is measured.
  for (auto _ : state) (void)base::cbor::write(sink, world());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}
BENCHMARK(BM_EncodeToNull)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  TempFile file;
  base::cbor::FileSink sink(file.fd);
  // The file is written once; each iteration only rewinds it and reads.
  if (!base::cbor::write(sink, world())) std::abort();
  double peak = 0;
  for (auto _ : state) {
    file.rewind(false);
    const std::size_t before = g_live.load();
    // The peak is restarted at the live count, so g_peak minus before is the most heap held during
    // the read above its start, the decoded World included.
    g_peak = before;
    base::cbor::FileSource source(file.fd);
    auto w = base::cbor::read<World>(source);
    peak = static_cast<double>(g_peak.load() - before);
    // Comparing with world() also checks the round trip.
    if (!w || !(*w == world())) state.SkipWithError("read failed");
  }
  // Only the last iteration's peak is reported, beside the size of the values for comparison.
  state.counters["held_MB"] = peak / 1e6;
  state.counters["values_MB"] = static_cast<double>(value_bytes(world())) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// Decodes from the in-memory bytes, so no file reads are timed.
void BM_DecodeFromMemory(benchmark::State& state) {
  const auto& bytes = encoded();
  for (auto _ : state) {
    auto w = base::cbor::from_bytes<World>(bytes);
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeFromMemory)->Unit(benchmark::kMillisecond);

// ---- nlohmann-json: the same record as a JSON document, CBOR-encoded ----

template <typename T>
nlohmann::json grid_json(const Array3<T>& a) {
  // Each grid becomes {v, dim, data}, with data flat in a's storage order. Terrain cells go in by
  // name, so the document carries strings for them.
  nlohmann::json data = nlohmann::json::array();
  // Reserving through the array reference avoids regrowth across about two million pushes.
  data.get_ref<nlohmann::json::array_t&>().reserve(a.size());
  for (const T& v : a.data()) {
    if constexpr (std::is_same_v<T, TerrainCell>)
      data.push_back(base::terrain_cell::name(v));
    else
      data.push_back(v);
  }
  return {{"v", 1}, {"dim", {a.nx(), a.ny(), a.nz()}}, {"data", std::move(data)}};
}

template <typename T>
Array3<T> grid_from_json(const nlohmann::json& j) {
  const auto& dim = j.at("dim");
  std::vector<T> data;
  const auto& items = j.at("data").get_ref<const nlohmann::json::array_t&>();
  data.reserve(items.size());
  for (const auto& v : items) {
    if constexpr (std::is_same_v<T, TerrainCell>) {
      const auto& s = v.get_ref<const std::string&>();
      std::size_t i = 0;
      while (i < base::terrain_cell::kCellKinds && base::terrain_cell::name(TerrainCell{static_cast<std::uint8_t>(i)}) != s) ++i;
      data.push_back(TerrainCell{static_cast<std::uint8_t>(i)});
    } else {
      data.push_back(v.get<T>());
    }
  }
  // Rebuilds the grid from dim and the flat data, in the order grid_json wrote it.
  return Array3<T>({dim[0].get<std::size_t>(), dim[1].get<std::size_t>(), dim[2].get<std::size_t>()}, std::move(data));
}

void BM_NlohmannEncode(benchmark::State& state) {
  const World& w = world();
  std::size_t size = 0;
  for (auto _ : state) {
    // Building the JSON document is timed together with to_cbor.
    const nlohmann::json j = {{"cells", grid_json(w.cells)}, {"moisture", grid_json(w.moisture)}, {"ids", grid_json(w.ids)}};
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(j);
    // Every iteration encodes the same data, so the last size stands for all of them.
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NlohmannEncode)->Unit(benchmark::kMillisecond);

void BM_NlohmannDecode(benchmark::State& state) {
  const World& w = world();
  const nlohmann::json j = {{"cells", grid_json(w.cells)}, {"moisture", grid_json(w.moisture)}, {"ids", grid_json(w.ids)}};
  const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(j);
  for (auto _ : state) {
    // The timing covers the CBOR parse, the conversion back to a World and the comparison.
    const nlohmann::json doc = nlohmann::json::from_cbor(bytes);
    World out{grid_from_json<TerrainCell>(doc.at("cells")), grid_from_json<float>(doc.at("moisture")),
              grid_from_json<std::uint64_t>(doc.at("ids"))};
    if (!(out == w)) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannDecode)->Unit(benchmark::kMillisecond);

}  // namespace

