#include "game/save_load/saveload/resources.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>
#include <utility>

#include <fmt/format.h>
#include <tbb/task_group.h>

#include "base/files.hpp"
#include "game/save_load/save_files.hpp"

namespace game::save_load::saveload {

namespace {

// Why the garden's species slots (plant or moss, named `kind`) are not the slots of the save's
// table of that kind with the same parameters, or none: the game names and draws the species
// from the table and grows them from the garden's copies.
template <typename Garden, typename Table>
std::optional<std::string> species_match(const Garden& garden, const Table& table, std::string_view kind) {
  const std::uint64_t n = std::max(garden.size(), table.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto* held = garden.get(i);
    const auto* listed = table.get(i);
    if (held == nullptr && listed == nullptr) continue;
    if (held == nullptr)
      return fmt::format("garden: {} species {} (\"{}\") of the save's table is not in the garden", kind, i,
                         listed->name);
    if (listed == nullptr)
      return fmt::format("garden: {} species {} (\"{}\") is not in the save's species table", kind, i,
                         held->params.name);
    if (!(held->params == *listed))
      return fmt::format("garden: {} species {} (\"{}\") has other parameters than species {} (\"{}\") of the "
                         "save's species table",
                         kind, i, held->params.name, i, listed->name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Resources::check_stored() const {
  std::optional<std::string> fault;
  species.for_each([&](std::uint64_t i, const libvirid::params::Params& p) {
    if (fault) return;
    if (auto ok = libvirid::params::validate(p); !ok)
      fault = "species " + std::to_string(i) + " of the save: " + ok.error();
  });
  if (fault) return fault;
  const auto& cells = terrain_data.material;
  const auto axis = [](std::size_t n) { return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)); };
  const base::types::IVec3 world(axis(cells.nx()), axis(cells.ny()), axis(cells.nz()));
  if (current_day > libvirid::garden::kMaxStoredDay)
    return fmt::format("`current_day` is {}, beyond the day {} a saved game may have reached", current_day,
                       libvirid::garden::kMaxStoredDay);
  if (auto f = species_match(garden.species, species, "plant")) return f;
  if (auto f = species_match(garden.moss_species, moss_species, "moss")) return f;
  if (auto f = garden.check_values(world)) return "garden: " + *f;
  materials.for_each([&](material::MaterialId id, const material::Material& m) {
    for (const material::TextureSlot& t : m.textures) {
      if (fault) return;
      if (auto ok = base::check_data_path(t.texture.path, "data/textures"); !ok)
        fault = "material " + std::to_string(id.value) + ": texture path \"" + t.texture.path + "\" " + ok.error();
      else if (const auto* keep = std::get_if<material::PreserveCoverage>(&t.texture.mipmap);
               keep && keep->alpha_percent > material::kMaxCoveragePercent)
        fault = fmt::format("material {}: texture \"{}\" asks for coverage-keeping mipmaps at an alpha of {} %, "
                            "above {} %",
                            id.value, t.texture.path, keep->alpha_percent, material::kMaxCoveragePercent);
    }
  });
  if (fault) return fault;
  // Each key is a texture the renderer makes and keeps, whether or not another key reads the
  // same file.
  if (const std::size_t keys = material::count_texture_keys(materials); keys > material::kMaxSavedTextureKeys)
    return fmt::format("materials: the materials name {} distinct textures (a file in one colour space with one "
                       "choice of mipmaps each), more than the {} a save may name",
                       keys, material::kMaxSavedTextureKeys);
  return std::nullopt;
}

std::optional<std::string> Resources::check_for_writing() const {
  if (auto f = terrain_data.water2.check_stored()) return f;
  if (auto f = terrain_data.check_stored()) return f;
  if (auto f = garden.check_stored()) return "garden: " + *f;
  std::optional<std::string> fault;
  garden.species.for_each([&](std::uint64_t, const libvirid::plant::species::Species& s) {
    if (!fault) {
      if (auto f = s.check_stored()) fault = "garden: " + *f;  // the fault names the species
    }
  });
  if (fault) return fault;
  return check_stored();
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

}  // namespace

std::expected<void, std::string> write_resources(int fd, const std::filesystem::path& path, const Resources& r) {
  GatheringSink sink(fd);
  base::cbor::Writer w(sink);
  base::cbor::write_value(w, r);
  std::error_code e = w.flush();
  if (const std::error_code written = sink.finish(); !e) e = written;
  if (e) return std::unexpected("file " + path.string() + ": " + e.message());
  return {};
}

std::expected<Resources, std::string> read_resources(const std::filesystem::path& path) {
  const auto file = base::open_regular_file(path, kResourcesFileLimit);
  if (!file) return std::unexpected("file " + path.string() + ": " + file.error().message);
  // A buffer of a quarter megabyte reads a world's file in a hundred calls instead of thousands,
  // and stays small beside the grids it is decoded into.
  base::cbor::FileSource source(file->fd());
  base::cbor::Reader reader(source, 256 * 1024);
  Resources r;
  const bool ok = base::cbor::read_document(reader, r);
  if (!ok) return std::unexpected("file " + path.string() + ": " + reader.error().text());
  return r;
}

}  // namespace game::save_load::saveload
