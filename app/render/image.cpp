#include "app/render/image.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <optional>

// The decoder is compiled into this file alone, every function of it private here, reading PNG
// only and from memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16384
#include "base/stb_warnings.hpp"  // IWYU pragma: keep
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace app::render::image {
namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// The 8-bit value nearest to a 16-bit one.
std::uint8_t narrow(std::uint16_t v) { return static_cast<std::uint8_t>((unsigned{v} + 128) / 257); }

std::string failure(std::string_view what) {
  const char* reason = stbi_failure_reason();
  std::string text(what);
  if (reason) text.append(": ").append(reason);
  return text;
}

// The decoder grows its buffer of compressed data to whatever size a chunk header claims before
// it reads the chunk, so a few bytes claiming a gigabyte would cost a gigabyte. Walking the
// chunks first and refusing one that runs past the end of the file bounds it by the file size.
bool chunks_fit(std::span<const std::uint8_t> bytes, std::string& error) {
  constexpr std::size_t kSignature = 8, kChunkFrame = 12;  // length, type, checksum
  std::size_t at = kSignature;
  while (at < bytes.size()) {
    if (bytes.size() - at < kChunkFrame) {
      error = "the PNG file ends inside a chunk header";
      return false;
    }
    const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                               (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
    if (length > bytes.size() - at - kChunkFrame) {
      error = "a PNG chunk claims " + std::to_string(length) + " bytes, more than the file holds";
      return false;
    }
    const bool end = bytes[at + 4] == 'I' && bytes[at + 5] == 'E' && bytes[at + 6] == 'N' && bytes[at + 7] == 'D';
    at += kChunkFrame + length;
    if (end) break;
  }
  return true;
}

// A copy of the file without its empty pixel-data chunks, or nothing when it has none. They are
// valid PNG, but the decoder copies their zero bytes into a buffer it has not allocated yet.
// Expects chunks_fit() to hold.
std::optional<std::vector<std::uint8_t>> without_empty_idat(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kSignature = 8, kChunkFrame = 12;
  std::optional<std::vector<std::uint8_t>> out;
  std::size_t at = kSignature, kept = kSignature;  // bytes before `kept` are copied or to be copied
  while (at + kChunkFrame <= bytes.size()) {
    const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                               (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
    const bool empty_idat =
        length == 0 && bytes[at + 4] == 'I' && bytes[at + 5] == 'D' && bytes[at + 6] == 'A' && bytes[at + 7] == 'T';
    if (empty_idat) {
      if (!out) out.emplace(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
      out->insert(out->end(), bytes.begin() + static_cast<std::ptrdiff_t>(kept),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
      kept = at + kChunkFrame;
    }
    at += kChunkFrame + length;
  }
  if (out) out->insert(out->end(), bytes.begin() + static_cast<std::ptrdiff_t>(kept), bytes.end());
  return out;
}

}  // namespace

bool decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side, Image& out, std::string& error) {
  out = Image{};
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "the file is too large";
    return false;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // The header alone first: the size is checked before any pixel memory is allocated.
  if (!stbi_info_from_memory(data, size, &w, &h, &channels)) {
    error = failure("not a readable PNG image");
    return false;
  }
  if (!chunks_fit(bytes, error)) return false;
  const std::optional<std::vector<std::uint8_t>> filtered = without_empty_idat(bytes);
  if (filtered) {
    data = filtered->data();
    size = static_cast<int>(filtered->size());
  }
  if (w <= 0 || h <= 0) {
    error = "the image has no pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    return false;
  }
  if (static_cast<std::uint32_t>(w) > max_side || static_cast<std::uint32_t>(h) > max_side) {
    error = "the image is " + std::to_string(w) + " x " + std::to_string(h) + ", larger than " +
            std::to_string(max_side) + " on a side";
    return false;
  }

  // The decoder converts to four channels itself: grey into red, green and blue, a missing
  // alpha to full. Only 16-bit samples are narrowed here.
  const int header_w = w, header_h = h;
  const std::size_t samples = std::size_t(w) * std::size_t(h) * 4;
  const bool sixteen_bit = stbi_is_16_bit_from_memory(data, size) != 0;
  std::unique_ptr<void, StbFree> decoded(
      sixteen_bit ? static_cast<void*>(stbi_load_16_from_memory(data, size, &w, &h, &channels, 4))
                  : static_cast<void*>(stbi_load_from_memory(data, size, &w, &h, &channels, 4)));
  if (!decoded) {
    error = failure("the PNG image could not be decoded");
    return false;
  }
  if (w != header_w || h != header_h) {
    error = "the PNG image's size changed while decoding";
    return false;
  }
  std::vector<std::uint8_t> rgba(samples);
  if (sixteen_bit) {
    const auto* in = static_cast<const std::uint16_t*>(decoded.get());
    std::transform(in, in + samples, rgba.begin(), narrow);
  } else {
    const auto* in = static_cast<const std::uint8_t*>(decoded.get());
    std::copy(in, in + samples, rgba.begin());
  }
  out = Image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), Layout::Rgba8, std::move(rgba)};
  return true;
}

bool has_png_extension(std::string_view name) {
  constexpr std::string_view kPng = ".png";
  if (name.size() < kPng.size()) return false;
  const std::string_view tail = name.substr(name.size() - kPng.size());
  return std::equal(tail.begin(), tail.end(), kPng.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace app::render::image
