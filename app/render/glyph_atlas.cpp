#include "app/render/glyph_atlas.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/render/rect_packer.hpp"
#include "base/files.hpp"

// The rasteriser is compiled into this file alone, every function of it private here. It trusts
// the font's bytes; check_font below runs first.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include "base/stb_warnings.hpp"  // IWYU pragma: keep
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace app::render::glyph_atlas {
namespace {

// Big-endian reads that say when they would leave the bytes.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  std::optional<std::uint32_t> u8(std::uint64_t offset) const {
    if (!has(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  std::optional<std::uint32_t> u16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    return std::uint32_t{bytes_[offset]} << 8 | bytes_[offset + 1];
  }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    return std::uint32_t{bytes_[offset]} << 24 | std::uint32_t{bytes_[offset + 1]} << 16 |
           std::uint32_t{bytes_[offset + 2]} << 8 | bytes_[offset + 3];
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct Table {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// The first face's offset: the file itself, or the first entry of a collection.
std::expected<std::uint32_t, std::string> face_offset(const Reader& r) {
  const auto tag = r.u32(0);
  if (!tag) return std::unexpected("the file is too short");
  if (*tag != 0x74746366u) return 0u;  // "ttcf"
  const auto count = r.u32(8);
  const auto first = r.u32(12);
  if (!count || !first || *count == 0) return std::unexpected("the collection has no faces");
  return *first;
}

std::expected<Table, std::string> find_table(const Reader& r, std::uint32_t face, std::string_view tag) {
  const auto count = r.u16(face + 4);
  // The rasteriser walks the whole directory when it looks for a table.
  if (!count || !r.has(face + 12ull, 16ull * *count)) return std::unexpected("the table directory is cut off");
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = face + 12ull + 16ull * i;
    if (!r.has(entry, 16)) return std::unexpected("the table directory is cut off");
    const auto t = r.u32(entry);
    const std::uint32_t want = std::uint32_t(std::uint8_t(tag[0])) << 24 | std::uint32_t(std::uint8_t(tag[1])) << 16 |
                               std::uint32_t(std::uint8_t(tag[2])) << 8 | std::uint8_t(tag[3]);
    if (*t != want) continue;
    const Table table{*r.u32(entry + 8), *r.u32(entry + 12)};
    if (!r.has(table.offset, table.length))
      return std::unexpected(fmt::format("the table '{}' lies outside the file", tag));
    return table;
  }
  return std::unexpected(fmt::format("the table '{}' is missing", tag));
}

// Checks that one glyph's outline lies inside its entry, as the rasteriser reads it; compound
// glyphs are followed to their components, at most `depth` levels deep (a glyph that refers to
// itself would otherwise never end).
std::expected<void, std::string> check_glyph(const Reader& r, const Table& glyf, const Table& loca, bool long_loca,
                                             std::uint32_t glyph_count, std::uint32_t glyph, int depth) {
  if (glyph >= glyph_count) return std::unexpected(fmt::format("glyph {} does not exist", glyph));
  if (depth > 8) return std::unexpected(fmt::format("glyph {} nests its components too deeply", glyph));
  const auto at = [&](std::uint32_t g) -> std::optional<std::uint64_t> {
    if (long_loca) return r.u32(loca.offset + 4ull * g);
    const auto v = r.u16(loca.offset + 2ull * g);
    return v ? std::optional<std::uint64_t>(2ull * *v) : std::nullopt;
  };
  const auto start = at(glyph);
  const auto end = at(glyph + 1);
  if (!start || !end) return std::unexpected("the glyph locations are cut off");
  if (*start == *end) return {};  // an empty glyph
  if (*start > *end || *end > glyf.length)
    return std::unexpected(fmt::format("glyph {} lies outside its table", glyph));
  const std::uint64_t base = glyf.offset + *start;
  const std::uint64_t size = *end - *start;
  const auto inside = [&](std::uint64_t offset, std::uint64_t n) { return offset <= size && n <= size - offset; };
  const std::string cut = fmt::format("glyph {} is cut off", glyph);
  if (!inside(0, 10)) return std::unexpected(cut);
  const auto contours = static_cast<std::int16_t>(*r.u16(base));
  if (contours >= 0) {
    std::uint64_t p = 10;
    if (!inside(p, 2ull * static_cast<std::uint64_t>(contours) + 2)) return std::unexpected(cut);
    const std::uint32_t points = contours == 0 ? 0 : *r.u16(base + p + 2ull * (contours - 1)) + 1;
    // Contours end at rising point numbers; the rasteriser walks them in that order.
    for (std::int32_t c = 1; c < contours; ++c)
      if (*r.u16(base + p + 2ull * c) <= *r.u16(base + p + 2ull * (c - 1)))
        return std::unexpected(fmt::format("glyph {} has contours out of order", glyph));
    p += 2ull * static_cast<std::uint64_t>(contours);
    p += 2 + *r.u16(base + p);  // the instructions
    std::uint64_t x_bytes = 0;
    std::uint64_t y_bytes = 0;
    std::uint32_t flag = 0;
    for (std::uint32_t i = 0; i < points;) {
      if (!inside(p, 1)) return std::unexpected(cut);
      flag = *r.u8(base + p);
      ++p;
      std::uint32_t repeat = 1;
      if (flag & 8) {
        if (!inside(p, 1)) return std::unexpected(cut);
        repeat += *r.u8(base + p);
        ++p;
      }
      const std::uint64_t x = (flag & 2) ? 1 : (flag & 16) ? 0 : 2;
      const std::uint64_t y = (flag & 4) ? 1 : (flag & 32) ? 0 : 2;
      x_bytes += x * repeat;
      y_bytes += y * repeat;
      i += repeat;
    }
    if (!inside(p, x_bytes + y_bytes)) return std::unexpected(cut);
    // A last contour of one point off the curve makes the rasteriser look one point past the end.
    const std::uint32_t last_start = contours < 2 ? 0 : *r.u16(base + 10 + 2ull * (contours - 2)) + 1;
    if (contours > 0 && last_start + 1 == points && !(flag & 1))
      return std::unexpected(fmt::format("glyph {} ends with a contour of one point off the curve", glyph));
    return {};
  }
  // A compound glyph: a list of components, each a flag word, a glyph index, two arguments and
  // an optional transform.
  std::uint64_t p = 10;
  for (;;) {
    if (!inside(p, 4)) return std::unexpected(cut);
    const std::uint32_t flags = *r.u16(base + p);
    const std::uint32_t component = *r.u16(base + p + 2);
    // Components placed by matching points instead of by an offset cannot be drawn.
    if (!(flags & 2)) return std::unexpected(fmt::format("glyph {} places a component by matching points", glyph));
    p += 4 + ((flags & 1) ? 4 : 2);
    p += (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
    if (!inside(0, p)) return std::unexpected(cut);
    if (auto ok = check_glyph(r, glyf, loca, long_loca, glyph_count, component, depth + 1); !ok) return ok;
    if (!(flags & 32)) return {};
  }
}

// Checks the character map's subtables that the rasteriser may pick (Unicode and Windows
// platforms): each must lie inside the file with the length it declares.
std::expected<void, std::string> check_cmap(const Reader& r, const Table& cmap) {
  const auto count = r.u16(cmap.offset + 2);
  if (!count || !r.has(cmap.offset, 4ull + 8ull * *count)) return std::unexpected("the character map is cut off");
  // The rasteriser looks glyphs up in the last Unicode or Windows Unicode subtable; it stops the
  // program on a format it cannot read.
  std::optional<std::uint32_t> picked_format;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t record = cmap.offset + 4ull + 8ull * i;
    const std::uint64_t sub = cmap.offset + std::uint64_t{*r.u32(record + 4)};
    const auto format = r.u16(sub);
    if (!format) return std::unexpected("a character map subtable lies outside the file");
    const std::uint32_t platform = *r.u16(record), encoding = *r.u16(record + 2);
    if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) picked_format = *format;
    std::optional<std::uint64_t> length;
    switch (*format) {
      case 0: length = 262; break;
      case 4:
      case 6: length = r.u16(sub + 2); break;
      case 12:
      case 13: {
        const auto groups = r.u32(sub + 12);
        if (groups) length = 16ull + 12ull * *groups;
        break;
      }
      default: continue;  // formats the rasteriser does not read
    }
    if (!length || !r.has(sub, *length)) return std::unexpected("a character map subtable lies outside the file");
    if (*format == 4) {
      // Four arrays of segCount words follow the 14-byte header and a reserved word.
      const auto seg_x2 = r.u16(sub + 6);
      if (!seg_x2 || 16ull + 4ull * *seg_x2 > *length)
        return std::unexpected("a character map subtable is cut off");
    }
  }
  if (picked_format && *picked_format != 0 && *picked_format != 4 && *picked_format != 6 && *picked_format != 12 &&
      *picked_format != 13)
    return std::unexpected(fmt::format("the character map's format {} cannot be read", *picked_format));
  return {};
}

}  // namespace

// The largest font file read; the interface font is about 100 KB.
constexpr std::uint64_t kFontFileLimit = std::uint64_t{64} << 20;

std::expected<std::vector<std::uint8_t>, std::string> read_font(const std::filesystem::path& path) {
  auto bytes = base::read_file(path, kFontFileLimit);
  if (!bytes) return std::unexpected(fmt::format("Font not found: {}: {}", path.string(), bytes.error().message));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::expected<void, std::string> check_font(std::span<const std::uint8_t> font) {
  const Reader r(font);
  const auto face = face_offset(r);
  if (!face) return std::unexpected(face.error());
  if (!r.has(*face, 12)) return std::unexpected("the file is too short");
  Table tables[7];
  const std::string_view names[] = {"cmap", "head", "hhea", "hmtx", "loca", "glyf", "maxp"};
  for (int i = 0; i < 7; ++i) {
    auto t = find_table(r, *face, names[i]);
    if (!t) return std::unexpected(t.error());
    tables[i] = *t;
  }
  const Table& cmap = tables[0];
  const Table& head = tables[1];
  const Table& loca = tables[4];
  const Table& glyf = tables[5];
  const Table& maxp = tables[6];
  if (head.length < 54 || maxp.length < 6 || tables[2].length < 36)
    return std::unexpected("a header table is too short");
  const std::uint32_t loca_format = *r.u16(head.offset + 50);
  if (loca_format > 1) return std::unexpected("the glyph location format is unknown");
  const std::uint32_t glyph_count = *r.u16(maxp.offset + 4);
  if (glyph_count == 0) return std::unexpected("the font has no glyphs");
  if (std::uint64_t{glyph_count} + 1 > loca.length / (loca_format ? 4u : 2u))
    return std::unexpected("the glyph location table is too short");
  if (auto ok = check_cmap(r, cmap); !ok) return ok;
  for (std::uint32_t g = 0; g < glyph_count; ++g)
    if (auto ok = check_glyph(r, glyf, loca, loca_format == 1, glyph_count, g, 0); !ok) return ok;
  return {};
}

namespace {

// Whether every point of the glyph's outline (control points included, so the curves between
// them too) lies inside the box its header gives.
bool outline_inside_box(const stbtt_fontinfo& info, int glyph, int x0, int y0, int x1, int y1) {
  stbtt_vertex* vertices = nullptr;
  const int n = stbtt_GetGlyphShape(&info, glyph, &vertices);
  bool inside = true;
  const auto in = [&](int x, int y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
  for (int i = 0; i < n && inside; ++i) {
    const stbtt_vertex& v = vertices[i];
    inside = in(v.x, v.y) && (v.type == STBTT_vline || v.type == STBTT_vmove || in(v.cx, v.cy)) &&
             (v.type != STBTT_vcubic || in(v.cx1, v.cy1));
  }
  stbtt_FreeShape(&info, vertices);
  return inside;
}

}  // namespace

std::expected<Atlas, std::string> build_atlas(std::span<const std::uint8_t> font, float px, std::uint32_t side) {
  if (!std::isfinite(px) || px <= 0.0f) return std::unexpected(fmt::format("invalid font: pixel size {}", px));
  if (auto ok = check_font(font); !ok) return std::unexpected("invalid font: " + ok.error());
  stbtt_fontinfo info{};
  const int offset = stbtt_GetFontOffsetForIndex(font.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&info, font.data(), offset))
    return std::unexpected("invalid font: the rasteriser refused it");
  const float scale = stbtt_ScaleForMappingEmToPixels(&info, px);

  Atlas atlas;
  atlas.side = side;
  atlas.coverage.assign(std::size_t{side} * side, 0);
  rect_packer::SkylinePacker packer(side, side, kBorder, kSpacing);
  const float inv = 1.0f / static_cast<float>(side);
  std::vector<std::uint8_t> bitmap;

  for (std::uint32_t c = 0; c < kGlyphCount; ++c) {
    int width = 0, height = 0, x_min = 0, y_min = 0;
    float outline_height = 0.0f;
    if (c == 0) {
      width = height = static_cast<int>(kFillSide);
      bitmap.assign(kFillSide * kFillSide, 255);
    } else {
      // Code points the font lacks map to glyph 0, its missing-glyph shape.
      const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
      if (x1 <= x0 || y1 <= y0) continue;  // nothing to draw: the record stays all zeros
      width = x1 - x0;
      height = y1 - y0;
      // A glyph larger than the atlas cannot be placed; say so before allocating its bitmap.
      if (static_cast<std::uint64_t>(width) > side || static_cast<std::uint64_t>(height) > side)
        return std::unexpected("Font texture too small");
      x_min = x0;
      y_min = -y1;  // the bitmap's bottom edge, y upwards
      int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
      stbtt_GetGlyphBox(&info, glyph, &bx0, &by0, &bx1, &by1);
      // The bitmap is sized from the glyph's stored box; an outline that leaves that box would
      // be drawn outside the bitmap, which the rasteriser does not survive.
      if (!outline_inside_box(info, glyph, bx0, by0, bx1, by1))
        return std::unexpected(fmt::format("invalid font: the outline of glyph {} leaves its box", glyph));
      outline_height = static_cast<float>(by1 - by0) * scale;
      bitmap.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
      stbtt_MakeGlyphBitmap(&info, bitmap.data(), width, height, width, scale, scale, glyph);
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    const std::optional<rect_packer::Placement> place = packer.pack(w, h);
    if (!place) return std::unexpected("Font texture too small");
    for (std::uint32_t j = 0; j < h; ++j)
      std::memcpy(&atlas.coverage[std::size_t{place->y + j} * side + place->x], &bitmap[std::size_t{j} * w], w);
    const auto f = [](std::uint32_t v) { return static_cast<float>(v); };
    atlas.glyphs[c] = TuiGlyph{
        f(place->x) * inv,     f(place->y) * inv,           f(place->x + w) * inv, f(place->y + h) * inv, f(w), f(h),
        static_cast<float>(x_min), -static_cast<float>(y_min) - outline_height,
    };
  }
  return atlas;
}

std::vector<std::uint8_t> rgba_texels(const Atlas& atlas) {
  std::vector<std::uint8_t> texels(atlas.coverage.size() * 4);
  for (std::size_t i = 0; i < atlas.coverage.size(); ++i) {
    texels[4 * i + 0] = 255;
    texels[4 * i + 1] = 255;
    texels[4 * i + 2] = 255;
    texels[4 * i + 3] = atlas.coverage[i];
  }
  return texels;
}

}  // namespace app::render::glyph_atlas
