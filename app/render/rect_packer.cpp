#include "app/render/rect_packer.hpp"

#include <algorithm>
#include <limits>

namespace app::render::rect_packer {

// Each rectangle reserves its size plus the spacing to its right and below. The packing area
// is widened by one spacing so that the last rectangle of a row or column may end exactly at
// the border: its reserved spacing then lies on the border, which is empty anyway.
SkylinePacker::SkylinePacker(std::uint32_t width, std::uint32_t height, std::uint32_t border, std::uint32_t spacing)
    : border_(border), spacing_(spacing) {
  const auto inner = [&](std::uint32_t side) -> std::uint64_t {
    return side > 2ull * border ? std::uint64_t{side} - 2ull * border + spacing : 0;
  };
  width_ = inner(width);
  height_ = inner(height);
  if (width_ > 0) skyline_.push_back({0, 0, width_});
}

std::optional<std::uint64_t> SkylinePacker::rest_height(std::size_t first, std::uint64_t width) const {
  if (skyline_[first].x + width > width_) return std::nullopt;
  std::uint64_t y = 0;
  std::uint64_t covered = 0;
  for (std::size_t i = first; covered < width; ++i) {
    y = std::max(y, skyline_[i].y);
    covered += skyline_[i].width;
  }
  return y;
}

std::optional<Placement> SkylinePacker::pack(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint64_t w = std::uint64_t{width} + spacing_;
  const std::uint64_t h = std::uint64_t{height} + spacing_;

  std::size_t best = skyline_.size();
  std::uint64_t best_bottom = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t best_y = 0;
  for (std::size_t i = 0; i < skyline_.size(); ++i) {
    const std::optional<std::uint64_t> y = rest_height(i, w);
    if (!y || *y + h > height_) continue;
    // Segments are visited in ascending x, so a strict comparison keeps the leftmost on ties.
    if (*y + h < best_bottom) {
      best = i;
      best_bottom = *y + h;
      best_y = *y;
    }
  }
  if (best == skyline_.size()) return std::nullopt;

  // Replace the covered part of the skyline by one segment at the rectangle's bottom.
  const std::uint64_t x = skyline_[best].x;
  const Segment placed{x, best_bottom, w};
  std::size_t end = best;
  while (end < skyline_.size() && skyline_[end].x + skyline_[end].width <= x + w) ++end;
  if (end < skyline_.size() && skyline_[end].x < x + w) {
    // The last segment is covered in part: keep its right piece.
    Segment& rest = skyline_[end];
    rest.width = rest.x + rest.width - (x + w);
    rest.x = x + w;
  }
  skyline_.erase(skyline_.begin() + static_cast<std::ptrdiff_t>(best), skyline_.begin() + static_cast<std::ptrdiff_t>(end));
  skyline_.insert(skyline_.begin() + static_cast<std::ptrdiff_t>(best), placed);
  // Merge neighbours of equal height, so the skyline stays short.
  for (std::size_t i = 0; i + 1 < skyline_.size();) {
    if (skyline_[i].y == skyline_[i + 1].y) {
      skyline_[i].width += skyline_[i + 1].width;
      skyline_.erase(skyline_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
  return Placement{static_cast<std::uint32_t>(x + border_), static_cast<std::uint32_t>(best_y + border_), width,
                   height};
}

}  // namespace app::render::rect_packer
