#include "game/save_load/saveload/resources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>
#include <utility>

#include "base/files.hpp"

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
// each system call costs far more than copying its bytes.
class GatheringSink final : public base::cbor::Sink {
 public:
  explicit GatheringSink(int fd) : file_(fd) { buffer_.reserve(kSize); }
  std::error_code write(std::span<const std::uint8_t> bytes) override {
    if (buffer_.size() + bytes.size() > kSize)
      if (std::error_code e = flush()) return e;
    if (bytes.size() >= kSize) return file_.write(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::error_code flush() {
    const std::error_code e = file_.write(buffer_);
    buffer_.clear();
    return e;
  }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  base::cbor::FileSink file_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::expected<void, std::string> write_resources(int fd, const std::filesystem::path& path, const Resources& r) {
  GatheringSink sink(fd);
  base::cbor::Writer w(sink);
  base::cbor::write_value(w, r);
  std::error_code e = w.flush();
  if (!e) e = sink.flush();
  if (e) return std::unexpected("file " + path.string() + ": " + e.message());
  return {};
}

std::expected<Resources, std::string> read_resources(const std::filesystem::path& path) {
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

}  // namespace game::save_load::saveload
