#include "game/save_load/saveload/resources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>
#include <utility>

#include <tbb/task_group.h>

#include "base/files.hpp"
#include "base/pages.hpp"

namespace game::save_load::saveload {

std::optional<std::string> Resources::check_stored() const {
  std::optional<std::string> fault;
  species.for_each([&](std::uint64_t i, const libvirid::params::Params& p) {
    if (fault) return;
    if (auto ok = libvirid::params::validate(p); !ok)
      fault = "species " + std::to_string(i) + " of the save: " + ok.error();
  });
  if (fault) return fault;
  materials.for_each([&](material::MaterialId id, const material::Material& m) {
    for (const material::TextureSlot& t : m.textures) {
      if (fault) return;
      if (auto ok = base::check_data_path(t.texture.path, "data/textures"); !ok)
        fault = "material " + std::to_string(id.value) + ": texture path \"" + t.texture.path + "\" " + ok.error();
    }
  });
  return fault;
}

namespace {

// Gathers the writer's small blocks into large writes: a world's file is tens of megabytes, and
// each system call costs far more than copying its bytes. A full block goes to the file on
// another thread while the encoder fills the other one, so the copying into the file's pages
// overlaps the encoding. The first error of a write is the one returned, at the latest by finish().
class GatheringSink final : public base::cbor::Sink {
 public:
  explicit GatheringSink(int fd) : file_(fd) {
    for (auto& b : buffers_) b.reserve(kSize);
  }
  ~GatheringSink() noexcept override { writing_.wait(); }
  std::error_code write(std::span<const std::uint8_t> bytes) override {
    std::vector<std::uint8_t>& buffer = buffers_[filling_];
    if (buffer.size() + bytes.size() > kSize)
      if (std::error_code e = hand_over()) return e;
    if (bytes.size() >= kSize) {
      writing_.wait();
      if (error_) return error_;
      return error_ = file_.write(bytes);
    }
    buffers_[filling_].insert(buffers_[filling_].end(), bytes.begin(), bytes.end());
    return {};
  }
  // Writes what is gathered and waits for every write.
  std::error_code finish() {
    const std::error_code e = hand_over();
    writing_.wait();
    return e ? e : error_;
  }

 private:
  // Starts the write of the block being filled once the previous write is done.
  std::error_code hand_over() {
    writing_.wait();
    if (error_) return error_;
    std::vector<std::uint8_t>& full = buffers_[filling_];
    filling_ ^= 1;
    if (full.empty()) return {};
    writing_.run([this, &full] {
      error_ = file_.write(full);
      full.clear();
    });
    return {};
  }

  static constexpr std::size_t kSize = 1 << 20;
  base::cbor::FileSink file_;
  std::vector<std::uint8_t> buffers_[2];
  int filling_ = 0;
  std::error_code error_;  // of the last write; read only after writing_.wait()
  tbb::task_group writing_;
};

// ---- reading a world's file on several threads ----
//
// The save step writes the record in one form: a map of the ten fields in their declared order,
// the terrain first as a map of its grids and the water model's parts. The terrain is nearly all
// of the file, most of it in grids. A quick walk over item heads finds where each grid lies; each
// grid is decoded on a worker from where it begins, while this thread decodes the other parts and
// then the rest of the record, with an empty terrain standing in for the real one. The result is taken only when every part read
// without error and ended where the walk said, the water model and the terrain passed their own
// checks and all parts together stayed within the memory budget of one reader of the whole
// file. Anything else (another form, any error) reads the whole file again in order, so values
// and errors are always exactly those of the ordinary reading.

// Walks over one data item without decoding it. False for what the walk does not take
// (indefinite lengths, reserved codes, items past the end, arrays, maps and tags nested more
// than kWalkDepth deep): the caller then reads in order. A part the walk took therefore stays
// far inside the readers' nesting limit wherever it begins, so reading it apart and in place
// meet the same limits. Runs of scalar items with the same initial byte (the same length) take
// one compare each.
constexpr int kWalkDepth = 16;
static_assert(kWalkDepth + 8 < base::cbor::Reader::kNestingLimit);
bool skip_item(const std::uint8_t*& at, const std::uint8_t* end) {
  const std::uint8_t* p = at;
  std::uint64_t need[kWalkDepth + 1];  // items still to come in each open container
  int depth = 0;
  need[0] = 1;
  for (;;) {
    while (need[depth] == 0) {
      if (depth == 0) {
        at = p;
        return true;
      }
      --depth;
    }
    if (p == end) return false;
    const std::uint8_t* const item = p;
    const std::uint8_t initial = *p;
    const unsigned major = initial >> 5;
    const unsigned info = initial & 31u;
    std::uint64_t arg = info;
    std::size_t head = 1;
    if (info >= 24) {
      if (info > 27) return false;
      head += std::size_t{1} << (info - 24);
      if (static_cast<std::size_t>(end - p) < head) return false;
      arg = base::cbor::decode::load_be(p + 1, head - 1);
    }
    p += head;
    --need[depth];
    const auto left = static_cast<std::uint64_t>(end - p);
    if (major >= 4 && major <= 6) {
      // An array, a map or a tag opens a level of `arg` items, `2 arg` entries or the one item.
      const std::uint64_t items = major == 4 ? arg : major == 5 ? (arg > left / 2 ? left + 1 : 2 * arg) : 1;
      if (items > left || depth == kWalkDepth) return false;
      need[++depth] = items;
      continue;
    }
    if (major == 2 || major == 3) {
      if (arg > left) return false;
      p += arg;
    }
    // Items whose length the initial byte alone gives: a run of them with the same initial
    // byte is passed at a fixed stride.
    if (need[depth] > 0 && (major < 2 || major == 7 || info < 24)) {
      const auto length = static_cast<std::size_t>(p - item);
      const std::uint64_t most = std::min<std::uint64_t>(need[depth], static_cast<std::uint64_t>(end - p) / length);
      std::uint64_t k = 0;
      while (k < most && p[k * length] == initial) ++k;
      p += k * length;
      need[depth] -= k;
    }
  }
}

// Passes over `bytes` when they stand next in the input.
bool expect(const std::uint8_t*& at, const std::uint8_t* end, std::string_view bytes) {
  if (static_cast<std::size_t>(end - at) < bytes.size() || std::memcmp(at, bytes.data(), bytes.size()) != 0)
    return false;
  at += bytes.size();
  return true;
}

// The input of the rest of the record: the bytes before the terrain's value, a stand-in value,
// the bytes after it.
class PiecesSource final : public base::cbor::Source {
 public:
  explicit PiecesSource(std::array<std::span<const std::uint8_t>, 3> pieces) : pieces_(pieces) {}
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code&) override {
    std::size_t n = 0;
    while (n < buffer.size() && piece_ < pieces_.size()) {
      const std::span<const std::uint8_t> from = pieces_[piece_].subspan(at_);
      const std::size_t take = std::min(from.size(), buffer.size() - n);
      std::memcpy(buffer.data() + n, from.data(), take);
      n += take;
      at_ += take;
      if (at_ == pieces_[piece_].size()) {
        ++piece_;
        at_ = 0;
      }
    }
    return n;
  }
  std::optional<std::uint64_t> remaining() const override {
    std::uint64_t left = 0;
    for (std::size_t i = piece_; i < pieces_.size(); ++i) left += pieces_[i].size();
    return left - at_;
  }

 private:
  std::array<std::span<const std::uint8_t>, 3> pieces_;
  std::size_t piece_ = 0;
  std::size_t at_ = 0;
};

// One value read from the bytes from `from` to the end of the input: whether it read without
// error, the memory it charged, the bytes it took and the bytes the walk over it found.
struct Part {
  bool ok = false;
  std::uint64_t charged = 0;
  std::uint64_t size = 0;
  std::uint64_t walked = 0;
};
template <typename T>
void read_part(const std::uint8_t* from, const std::uint8_t* end, T& out, Part& part) {
  base::cbor::Reader r(std::span(from, end));
  part.ok = base::cbor::read_value(r, out);
  part.charged = r.memory_charged();
  part.size = r.offset();
}

// The parts being decoded, each on a task of `tasks`.
struct Parts {
  tbb::task_group tasks;
  std::array<Part, 16> parts;
  std::size_t used = 0;
  ~Parts() noexcept { tasks.wait(); }
  // Starts the decoding of `out` at `at` and walks `at` over the value.
  template <typename T>
  bool start(const std::uint8_t*& at, const std::uint8_t* end, T& out) {
    if (used == parts.size()) return false;
    Part& part = parts[used++];
    tasks.run([from = at, end, &out, &part] { read_part(from, end, out, part); });
    const std::uint8_t* const from = at;
    if (!skip_item(at, end)) return false;
    part.walked = static_cast<std::uint64_t>(at - from);
    return true;
  }
  // Decodes `out` at `at` on this thread while a task walks over it (for its nesting), and
  // moves `at` past it.
  template <typename T>
  bool read_here(const std::uint8_t*& at, const std::uint8_t* end, T& out) {
    if (used == parts.size()) return false;
    Part& part = parts[used++];
    tasks.run([from = at, end, &part] {
      const std::uint8_t* to = from;
      part.walked = skip_item(to, end) ? static_cast<std::uint64_t>(to - from) : ~std::uint64_t{0};
    });
    read_part(at, end, out, part);
    if (!part.ok) return false;
    at += part.size;
    return true;
  }
  // After the tasks: whether every part read without error and took the bytes the walk found.
  bool all_read() const {
    for (std::size_t i = 0; i < used; ++i)
      if (!parts[i].ok || parts[i].size != parts[i].walked) return false;
    return true;
  }
  std::uint64_t charged() const {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < used; ++i) sum += parts[i].charged;
    return sum;
  }
};

template <typename T>
constexpr bool is_grid = false;
template <typename T>
constexpr bool is_grid<base::Array3<T>> = true;

// Walks the record R at `at` in the written form (a map of all its fields in declared order,
// the keys as short text): each grid is decoded on a task while this thread walks over it (its
// items are mostly runs that the walk passes quickly), any other field on this thread while a
// task walks over it (records take about as long to walk over as to decode); the water model's
// fields are parts of their own. False for any other form.
template <typename R>
bool start_fields(const std::uint8_t*& at, const std::uint8_t* end, R& out, Parts& parts) {
  static constexpr auto fields = R::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  static_assert(n < 24);
  if (at == end || *at != 0xa0 + n) return false;
  ++at;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      constexpr auto fd = std::get<I>(fields);
      static_assert(fd.name.size() < 24);
      if (at == end || *at != 0x60 + fd.name.size()) return false;
      ++at;
      if (!expect(at, end, fd.name)) return false;
      using T = typename decltype(fd)::value_type;
      if constexpr (std::is_same_v<T, water2::Water2>)
        return start_fields(at, end, fd.get(out), parts);
      else if constexpr (is_grid<T>)
        return parts.start(at, end, fd.get(out));
      else
        return parts.read_here(at, end, fd.get(out));
    }() && ...);
  }(std::make_index_sequence<n>{});
}

}  // namespace

namespace detail {

std::optional<Resources> read_in_parallel(std::span<const std::uint8_t> file) {
  using namespace std::string_view_literals;
  const std::uint8_t* const begin = file.data();
  const std::uint8_t* const end = begin + file.size();
  const std::uint8_t* p = begin;
  if (!expect(p, end, "\xaa\x6cterrain_data"sv)) return std::nullopt;
  const std::uint8_t* const terrain = p;

  // The terrain in parts; the rest of the record, behind it, with an empty terrain in its place.
  terrain_data::TerrainData grids;
  Resources record;
  bool rest_ok = false;
  std::uint64_t rest_charged = 0;
  {
    Parts parts;
    if (!start_fields(p, end, grids, parts)) return std::nullopt;
    static const std::vector<std::uint8_t> stand_in = base::cbor::to_bytes(terrain_data::TerrainData{});
    PiecesSource source({std::span(begin, terrain), std::span(stand_in), std::span(p, end)});
    base::cbor::Reader r(source, 64 * 1024);
    rest_ok = base::cbor::read_document(r, record);
    rest_charged = r.memory_charged();
    parts.tasks.wait();
    if (!rest_ok || !parts.all_read()) return std::nullopt;
    const base::cbor::Reader whole(file);
    if (parts.charged() + rest_charged > whole.memory_budget()) return std::nullopt;
  }
  if (grids.water2.check_stored() || grids.check_stored()) return std::nullopt;
  record.terrain_data = std::move(grids);
  return record;
}

}  // namespace detail

std::expected<void, std::string> write_resources(int fd, const std::filesystem::path& path, const Resources& r) {
  GatheringSink sink(fd);
  base::cbor::Writer w(sink);
  base::cbor::write_value(w, r);
  std::error_code e = w.flush();
  if (const std::error_code written = sink.finish(); !e) e = written;
  if (e) return std::unexpected("file " + path.string() + ": " + e.message());
  return {};
}

std::expected<Resources, std::string> read_resources_in_order(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("file " + path.string() + ": " + std::error_code(errno, std::system_category()).message());
  // A buffer of a quarter megabyte reads a world's file in a hundred calls instead of thousands,
  // and stays small beside the grids it is decoded into.
  base::cbor::FileSource source(fd);
  base::cbor::Reader reader(source, 256 * 1024);
  Resources r;
  const bool ok = base::cbor::read_document(reader, r);
  ::close(fd);
  if (!ok) return std::unexpected("file " + path.string() + ": " + reader.error().text());
  return r;
}

std::expected<Resources, std::string> read_resources(const std::filesystem::path& path) {
  // The file whole in memory (on large pages: a world's file is tens of megabytes), for the
  // reading in parts; a file that cannot be read so, or whose parts do not read, is read in order.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_resources_in_order(path);
  struct stat info {};
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    size = static_cast<std::size_t>(info.st_size);
    bytes.reset(new std::uint8_t[size + 1]);
    base::pages::prefer_large_pages(bytes.get(), size + 1);
    std::size_t at = 0;
    // One byte more than the size asked for: a file that grew is read in order.
    while (at <= size) {
      const ssize_t n = ::read(fd, bytes.get() + at, size + 1 - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (at != size) bytes.reset();
  }
  ::close(fd);
  if (bytes)
    if (auto r = detail::read_in_parallel(std::span<const std::uint8_t>(bytes.get(), size))) return std::move(*r);
  return read_resources_in_order(path);
}

}  // namespace game::save_load::saveload
