/*
 * Parses and writes the chunked byte layout declared in the header. parse checks the "VOX " magic
 * and reads the version and the MAIN chunk header. It then walks MAIN's children in order with
 * chunk_at. Along the way it pairs each SIZE with the next XYZI through a pending size, and it
 * keeps the last RGBA palette it meets. Every read is bounded first: chunk_at confines each child
 * to its parent's range, and read_size and read_voxels check their content lengths before
 * indexing. load wraps parse with the file read and a path prefix on errors. write emits the same
 * layout, patching MAIN's children size once every model is out.
 */
#include "base/vox.hpp"

#include <cstring>
#include <string_view>

#include "base/files.hpp"

namespace base::vox {
namespace {

using Bytes = std::span<const std::byte>;

// Little-endian read where byte at+i fills bits 8*i, so bytes 01 02 00 00 give 0x0201 = 513.
// Callers must already know that at+4 fits in b.
std::uint32_t u32_at(Bytes b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Gives four id bytes as text for error messages. A byte outside printable ASCII, including any
// high byte that turns negative as char, shows as '?'.
std::string id_text(Bytes b, std::size_t at) {
  std::string id;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<char>(b[at + i]);
    id += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return id;
}

// Compares exactly four bytes. `id` must hold at least four characters, and b must have four bytes
// at `at`.
bool id_is(Bytes b, std::size_t at, std::string_view id) {
  return std::memcmp(b.data() + at, id.data(), 4) == 0;
}

// Wraps a message as the error of any of the expected results here, so each failure is a single
// return.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// A chunk is a 12-byte header (id, content size, children size), then its content, then its
// children, so end() is the first byte after the children.
struct Chunk {
  std::size_t at = 0;        // offset of the chunk's id
  std::size_t content = 0;   // offset of its content
  std::size_t content_size = 0;
  std::size_t children_size = 0;
  std::size_t end() const { return content + content_size + children_size; }
};

// The chunk header at `at`, inside [at, limit).
std::expected<Chunk, std::string> chunk_at(Bytes b, std::size_t at, std::size_t limit) {
  // Written as limit - at so nothing can overflow; callers keep at <= limit.
  if (limit - at < 12) return fail("truncated chunk header at byte " + std::to_string(at));
  Chunk c{at, at + 12, u32_at(b, at + 4), u32_at(b, at + 8)};
  // Both sizes are compared by subtracting from limit, which the earlier checks keep nonnegative,
  // so huge stored sizes cannot wrap the offsets. Example: with content at 20, limit 40 and
  // content_size 30, the check fails because 30 > 20.
  if (c.content_size > limit - c.content || c.children_size > limit - c.content - c.content_size)
    return fail("chunk " + id_text(b, at) + " at byte " + std::to_string(at) + " runs past the end of " +
                (limit == b.size() ? "the file (truncated?)" : "its parent chunk"));
  return c;
}

std::expected<glm::uvec3, std::string> read_size(Bytes b, const Chunk& c) {
  // Extra bytes beyond the three edges are ignored.
  if (c.content_size < 12) return fail("SIZE chunk at byte " + std::to_string(c.at) + " is shorter than 12 bytes");
  const glm::uvec3 size{u32_at(b, c.content), u32_at(b, c.content + 4), u32_at(b, c.content + 8)};
  // Edges of 1 to kMaxModelSize keep every in-bounds coordinate within the 0..255 that a Voxel
  // byte can hold.
  for (int axis = 0; axis < 3; ++axis)
    if (size[axis] == 0 || size[axis] > kMaxModelSize)
      return fail("model size " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                  std::to_string(size.z) + " at byte " + std::to_string(c.at) + " is outside 1 to " +
                  std::to_string(kMaxModelSize));
  return size;
}

std::expected<std::vector<Voxel>, std::string> read_voxels(Bytes b, const Chunk& c, glm::uvec3 size) {
  if (c.content_size < 4) return fail("XYZI chunk at byte " + std::to_string(c.at) + " is shorter than 4 bytes");
  const std::size_t count = u32_at(b, c.content);
  // The count is checked against the room left before reserve, so a forged count cannot force a
  // large allocation. With content_size 12 there is room for (12 - 4) / 4 = 2 voxels.
  if (count > (c.content_size - 4) / 4)
    return fail("XYZI chunk at byte " + std::to_string(c.at) + " announces " + std::to_string(count) +
                " voxels but holds room for " + std::to_string((c.content_size - 4) / 4));
  std::vector<Voxel> voxels;
  voxels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = c.content + 4 + 4 * i;
    // Stored indices start at 1, so stored 5 becomes 4; a stored 0 stays 0 instead of wrapping to
    // 255.
    const auto stored = static_cast<std::uint8_t>(b[at + 3]);
    const Voxel v{static_cast<std::uint8_t>(b[at]), static_cast<std::uint8_t>(b[at + 1]),
                  static_cast<std::uint8_t>(b[at + 2]), static_cast<std::uint8_t>(stored == 0 ? 0 : stored - 1)};
    // Coordinates are bytes, so only the model size bounds them: x = 10 in a model 10 wide fails.
    if (v.x >= size.x || v.y >= size.y || v.z >= size.z)
      return fail("voxel " + std::to_string(i) + " at (" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " +
                  std::to_string(v.z) + ") lies outside its model's size " + std::to_string(size.x) + " x " +
                  std::to_string(size.y) + " x " + std::to_string(size.z));
    voxels.push_back(v);
  }
  return voxels;
}

}  // namespace

std::expected<VoxData, std::string> parse(Bytes b) {
  if (b.size() < 8) return fail("truncated file: no .vox header");
  if (!id_is(b, 0, "VOX ")) return fail("not a .vox file: it does not start with \"VOX \"");
  VoxData data;
  data.version = u32_at(b, 4);
  // MAIN is bounded by the whole file. Because chunk_at has already checked 12 bytes at offset 8,
  // the id test below reads inside them.
  auto main = chunk_at(b, 8, b.size());
  if (!main) return std::unexpected(std::move(main.error()));
  if (!id_is(b, 8, "MAIN")) return fail("the first chunk is " + id_text(b, 8) + ", not MAIN");
  // A SIZE waits here until its XYZI arrives; pending_at keeps the SIZE's offset for error
  // messages.
  std::optional<glm::uvec3> pending_size;
  std::size_t pending_at = 0;
  // MAIN's own content is skipped, and only its children are walked.
  std::size_t at = main->content + main->content_size;
  const std::size_t end = main->end();
  while (at < end) {
    // Each child is bounded by MAIN's end, not the file's, so it cannot reach past its parent.
    auto c = chunk_at(b, at, end);
    if (!c) return std::unexpected(std::move(c.error()));
    if (id_is(b, at, "SIZE")) {
      // A second SIZE before an XYZI would leave the first one without voxels.
      if (pending_size) return fail("SIZE chunk at byte " + std::to_string(pending_at) + " has no XYZI chunk");
      auto size = read_size(b, *c);
      if (!size) return std::unexpected(std::move(size.error()));
      pending_size = *size;
      pending_at = at;
    } else if (id_is(b, at, "XYZI")) {
      if (!pending_size) return fail("XYZI chunk at byte " + std::to_string(at) + " has no SIZE chunk before it");
      auto voxels = read_voxels(b, *c, *pending_size);
      if (!voxels) return std::unexpected(std::move(voxels.error()));
      data.models.push_back({*pending_size, std::move(*voxels)});
      pending_size.reset();
    } else if (id_is(b, at, "RGBA")) {
      // The palette needs 256 u32 words, which are kept in stored order. A later RGBA chunk
      // replaces an earlier one.
      if (c->content_size < 1024) return fail("RGBA chunk at byte " + std::to_string(at) + " is shorter than 1024 bytes");
      std::array<std::uint32_t, 256> palette{};
      for (std::size_t i = 0; i < 256; ++i) palette[i] = u32_at(b, c->content + 4 * i);
      data.palette = palette;
    }
    // Any other id is skipped whole, children included. Since end() is at least at + 12, the walk
    // always advances.
    at = c->end();
  }
  // A SIZE still pending when MAIN ends has no voxels.
  if (pending_size) return fail("SIZE chunk at byte " + std::to_string(pending_at) + " has no XYZI chunk");
  return data;
}

std::expected<VoxData, std::string> load(const std::filesystem::path& path) {
  // kFileLimit is passed to read_file as its cap, before any parsing.
  const auto raw = read_file(path, kFileLimit);
  if (!raw) return fail(path.string() + ": " + raw.error().message);
  // The chars are viewed as bytes through the span, not copied.
  auto data = parse(std::as_bytes(std::span<const char>(*raw)));
  if (!data) return fail(path.string() + ": " + data.error());
  return data;
}

std::vector<std::byte> write(const VoxData& data) {
  std::vector<std::byte> out;
  const auto put_u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
  };
  const auto put_id = [&](std::string_view id) {
    for (const char c : id) out.push_back(static_cast<std::byte>(c));
  };
  put_id("VOX ");
  put_u32(data.version);
  put_id("MAIN");
  // MAIN has no content of its own.
  put_u32(0);
  // The children size is not known yet, so a zero placeholder goes here and is patched at the end.
  const std::size_t children_at = out.size();
  put_u32(0);
  for (const Model& m : data.models) {
    put_id("SIZE");
    put_u32(12);
    put_u32(0);
    put_u32(m.size.x);
    put_u32(m.size.y);
    put_u32(m.size.z);
    put_id("XYZI");
    // The content is the u32 count plus four bytes per voxel: 3 voxels give 16.
    put_u32(static_cast<std::uint32_t>(4 + 4 * m.voxels.size()));
    put_u32(0);
    put_u32(static_cast<std::uint32_t>(m.voxels.size()));
    for (const Voxel& v : m.voxels) {
      out.push_back(static_cast<std::byte>(v.x));
      out.push_back(static_cast<std::byte>(v.y));
      out.push_back(static_cast<std::byte>(v.z));
      // Colour indices go back up by one, so index 4 is stored as 5.
      out.push_back(static_cast<std::byte>(v.colour_index + 1));
    }
  }
  if (data.palette) {
    put_id("RGBA");
    put_u32(1024);
    put_u32(0);
    for (const std::uint32_t c : *data.palette) put_u32(c);
  }
  // Every byte after the placeholder word belongs to MAIN's children.
  const auto children = static_cast<std::uint32_t>(out.size() - children_at - 4);
  for (int i = 0; i < 4; ++i) out[children_at + static_cast<std::size_t>(i)] = static_cast<std::byte>(children >> (8 * i));
  return out;
}

}  // namespace base::vox
