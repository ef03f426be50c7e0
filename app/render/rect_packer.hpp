// app/render/rect_packer.hpp
// Skyline packing of rectangles into a fixed area with the bottom-left rule: each rectangle goes
// where its bottom edge ends up lowest (y grows downwards), ties broken by the smaller x. No
// rotation; a border keeps rectangles away from the area's edges and a spacing keeps them apart.
// The glyph atlas packs its glyphs with it. A plain value, used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace app::render::rect_packer {

// A placed rectangle: its top-left corner and its size, in pixels of the area.
struct Placement {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Placement&) const = default;
};

class SkylinePacker {
 public:
  // An empty area of `width` x `height` pixels. No rectangle comes closer than `border` pixels to
  // an edge of the area, and two rectangles are at least `spacing` pixels apart.
  SkylinePacker(std::uint32_t width, std::uint32_t height, std::uint32_t border, std::uint32_t spacing);

  // Places a rectangle of `width` x `height` (both above 0) and returns where; none when it does
  // not fit anywhere, in which case the area is left as it was.
  std::optional<Placement> pack(std::uint32_t width, std::uint32_t height);

 private:
  // One segment of the skyline: from x, `width` pixels wide, filled down to y (exclusive). The
  // segments cover the packing width without gaps, in ascending x. Coordinates exclude the border.
  struct Segment {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
  };
  // The lowest y at which a rectangle `width` wide starting at segment `first` rests on the
  // skyline; none when it runs past the right edge.
  std::optional<std::uint64_t> rest_height(std::size_t first, std::uint64_t width) const;

  std::uint64_t width_;   // the packing width: the area inside the border plus one spacing
  std::uint64_t height_;  // the same vertically
  std::uint32_t border_;
  std::uint32_t spacing_;
  std::vector<Segment> skyline_;
};

}  // namespace app::render::rect_packer
