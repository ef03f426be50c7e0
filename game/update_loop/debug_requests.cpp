/*
 * These are the plant worker's two debug requests. Both first build a garden terrain from the
 * world copy, which takes the copy's material by move. The cling request walks a point along the
 * walls and records its path as debug lines. The light request builds a light world from that
 * terrain and the garden, and draws the camera's centre ray and the sun's day path. It then casts
 * one light ray per pixel, in parallel tasks of the thread pool, and writes the result as a grey
 * PNG.
 */
#include "game/update_loop/debug_requests.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <oneapi/tbb/parallel_for.h>

#include "base/debug_draw.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/utility.hpp"
#include "libvirid/brickmap.hpp"
#include "libvirid/terrain.hpp"
#include "libvirid/utility.hpp"

// The encoder is compiled into this file alone, every function of it private here.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "base/stb_warnings.hpp"  // IWYU pragma: keep
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace game::update_loop {

using base::types::Vec3;

namespace {

constexpr std::uint32_t kRed = 0xff0000ffu;
constexpr std::uint32_t kBlue = 0xffff0000u;
constexpr std::uint32_t kGreen = 0xff00ff00u;

spdlog::logger& logger() { return base::log::get("game::update_loop"); }

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The debug-draw list is shared between threads, so each push holds its mutex.
void add_line(const Vec3& a, const Vec3& b, std::uint32_t color) {
  std::lock_guard lock(base::debug_draw::DEBUG_DRAW.mutex);
  base::debug_draw::DEBUG_DRAW.draw.lines.push_back({a, b, color});
}

// The garden terrain of a debug request: the water as it stands (not advanced), no diffusion.
libvirid::terrain::Terrain debug_terrain(terrain_data::TerrainData& world) {
  // The water has to be voxelized first, because it reads the material before that material is
  // moved into the terrain.
  auto [moisture, water] = world.water2.voxelize(world.moisture, world.material);
  return libvirid::garden::Garden::create_terrain(std::move(world.material), std::move(moisture), std::move(water));
}

// The voxel of a world point, or none when a coordinate does not convert.
std::optional<base::types::IVec3> voxel_of(const Vec3& p) {
  base::types::IVec3 v;
  for (int a = 0; a < 3; ++a) {
    // The coordinate is scaled into voxel units and floored, so a negative fraction falls into the
    // voxel below zero. A value that coordinate_fault flags cannot become an int32, so the point
    // gets no voxel.
    const float f = std::floor(p[a] * base::types::kVoxelsPerUnit);
    if (base::types::coordinate_fault(f) != base::types::CoordinateFault::None) return std::nullopt;
    v[a] = static_cast<std::int32_t>(f);
  }
  return v;
}

// The centre ray's walk through the light world, cell by cell, drawing every cell with leaves
// and its spheres, until it leaves the grid or meets solid terrain.
void draw_centre_ray(const libvirid::leaf_hash2::CollisionWorld& world, const Vec3& o, const Vec3& dir) {
  const auto& index = world.cells.index;
  // Each index entry spans 8 cells per axis. The `inside` test shifts a cell by the world's offset
  // into these grid coordinates.
  const base::types::IVec3 grid_cells(static_cast<int>(index.nx() * 8), static_cast<int>(index.ny() * 8),
                                      static_cast<int>(index.nz() * 8));
  const auto start = voxel_of(o);
  if (!start || !finite(dir)) return;
  const auto inside = [&](const base::types::IVec3& v) {
    const base::types::IVec3 g = v + world.offset;
    return g.x >= 0 && g.y >= 0 && g.z >= 0 && g.x < grid_cells.x && g.y < grid_cells.y && g.z < grid_cells.z;
  };
  const Vec3 inv(1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z);
  base::utility::Dda dda = base::utility::Dda::new_inv_dir(o * base::types::kVoxelsPerUnit, dir, inv);
  // The sphere tests measure from a point moved 0.01 along the ray, not from the origin itself.
  const Vec3 o2 = o + 0.01f * dir;
  // The walk is capped at 65536 cells. It stops at the first solid cell, and a cell without leaves
  // is passed over.
  for (int guard = 0; guard < 1 << 16 && inside(dda.cell); ++guard, dda.advance()) {
    const std::uint32_t code = world.code_at(dda.cell);
    if ((code & libvirid::leaf_hash2::kCellSolid) != 0) return;
    if ((code & libvirid::leaf_hash2::kCellLeaves) == 0) continue;
    {
      std::lock_guard lock(base::debug_draw::DEBUG_DRAW.mutex);
      base::debug_draw::DEBUG_DRAW.draw.draw_cube(Vec3(dda.cell) * base::types::kVoxelSize,
                                                  Vec3(dda.cell + 1) * base::types::kVoxelSize, kGreen);
    }
    // The cell code's low bits give the cell's first packet. The chain continues while a packet's
    // `more` flag is set, and never runs past the packet array.
    for (std::size_t p = code & libvirid::leaf_hash2::kPacketIndexMask; p < world.packets.size(); ++p) {
      const auto& packet = world.packets[p];
      for (std::size_t lane = 0; lane < 8; ++lane) {
        const Vec3 c(packet.x[lane], packet.y[lane], packet.z[lane]);
        const float r = packet.radius[lane];
        if (r <= 0.0f) continue;  // an empty lane
        const float t = glm::dot(c - o2, dir);
        const float s = glm::dot(c - o2, c - o2) - t * t;
        // Here `t` is how far the centre lies along the ray, and `s` is the squared distance from
        // the centre to the ray. A centre 2 units ahead on the ray, with radius 0.5, gives t = 2
        // and s = 0, so it is crossed.
        const bool crossed = t > 0.0f && s < r * r && 1.0f - s / (r * r) > 0.0f;
        base::debug_draw::point(c, crossed ? kRed : kBlue);
      }
      if (!packet.more) break;
    }
  }
}

}  // namespace

void debug_cling(terrain_data::TerrainData& world, const Vec3& position) {
  if (!finite(position)) {
    logger().error("Refused the wall-clinging request: the position is not finite");
    return;
  }
  const libvirid::terrain::Terrain terrain = debug_terrain(world);
  // The path starts in a random unit direction. Each step moves 0.1 along the direction that
  // cling_to_wall returns, and that direction seeds the next step.
  Vec3 d = glm::normalize(base::utility::random_vector(1.0f));
  Vec3 p = position;
  for (int i = 0; i < 1000; ++i) {
    const Vec3 d2 = terrain.cling_to_wall(p, d);
    const Vec3 p2 = p + 0.1f * d2;
    add_line(p, p2, kRed);
    const auto cell = voxel_of(p2);
    if (!cell) {
      logger().error("The wall-clinging path left the voxel range");
      return;
    }
    const auto* kind = terrain.cells.get(*cell);
    // A cell the terrain has no entry for does not stop the path, just as air does not.
    if (kind != nullptr && *kind != base::terrain_cell::TerrainCell::Air) {
      base::debug_draw::point(p2, kBlue);
      return;
    }
    p = p2;
    d = d2;
  }
}

namespace detail {

base::camera::Camera light_camera(const fps_camera::FpsCamera& camera) {
  // The field of view is in degrees, and f is the cotangent of half of it. A 90° view gives f = 1,
  // and the x scale of 0.5 makes the aspect 2.
  const float f = 1.0f / std::tan(camera.fov * std::numbers::pi_v<float> / 180.0f * 0.5f);
  base::camera::Camera c;
  // The projection sends clip z to a constant 0.05 with w = -z. Depth is then 0.05 / -z, which is
  // 1 at the near plane and falls towards 0 with distance.
  c.projection = glm::mat4(glm::vec4(0.5f * f, 0, 0, 0), glm::vec4(0, f, 0, 0), glm::vec4(0, 0, 0, -1),
                           glm::vec4(0, 0, 0.05f, 0));
  c.finite_projection = glm::mat4(glm::vec4(0.5f * f, 0, 0, 0), glm::vec4(0, f, 0, 0),
                                  glm::vec4(0, 0, -1.00005f, -1), glm::vec4(0, 0, -0.0500025f, 0));
  c.view = camera.transform();
  return c;
}

std::vector<std::uint8_t> light_image(const libvirid::leaf_hash2::CollisionWorld& world, const Vec3& origin,
                                      const std::array<Vec3, 4>& near_corners, std::uint32_t width,
                                      std::uint32_t height) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
  const auto& [left_bottom, left_top, right_bottom, right_top] = near_corners;
  // Each row is its own task and writes only its own bytes, so no lock is needed.
  tbb::parallel_for(std::uint32_t{0}, height, [&](std::uint32_t y) {
    const float v = static_cast<float>(y) / static_cast<float>(height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(width);
      const Vec3 top = (1.0f - u) * left_top + u * right_top;
      const Vec3 bottom = (1.0f - u) * left_bottom + u * right_bottom;
      // The pixel's near-plane point is interpolated across by u and down from the top edge by v.
      // Pixel (0, 0) lands on the left-top corner, and the last column uses u = (width - 1) /
      // width.
      const Vec3 q = (1.0f - v) * top + v * bottom;
      const float light = world.raycast(origin, glm::normalize(q - origin));
      image[static_cast<std::size_t>(y) * width + x] =
          base::saturating_cast<std::uint8_t>(std::clamp(light * 255.0f, 0.0f, 255.0f));
    }
  });
  return image;
}

std::expected<void, std::string> write_grey_png(const std::filesystem::path& file, const std::vector<std::uint8_t>& grey,
                                                std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(grey.size() * 3);
  // Each grey byte is copied three times, into the red, green and blue channels.
  for (std::size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
  // The row stride is three bytes per pixel, and stbi_write_png returns 0 when it fails.
  if (stbi_write_png(file.c_str(), static_cast<int>(width), static_cast<int>(height), 3, rgb.data(),
                     static_cast<int>(width * 3)) == 0)
    return std::unexpected(file.string() + ": the PNG image could not be written");
  return {};
}

}  // namespace detail

bool debug_light(const libvirid::garden::Garden& garden, terrain_data::TerrainData& world,
                 const fps_camera::FpsCamera& camera, const std::filesystem::path& image_file) {
  const libvirid::terrain::Terrain terrain = debug_terrain(world);
  const auto corners = detail::light_camera(camera).frustum_points();
  // These four frustum points are taken as the near-plane corners, in the left-bottom, left-top,
  // right-bottom, right-top order that light_image expects.
  const std::array<Vec3, 4> near{corners[1], corners[3], corners[5], corners[7]};
  const auto light_world = libvirid::leaf_hash2::CollisionWorld::build(terrain.cells, garden);

  const Vec3 o = camera.origin;
  // The centre ray points at the mean of the four near-plane corners.
  const Vec3 centre = 0.25f * (near[0] + near[1] + near[2] + near[3]);
  draw_centre_ray(light_world, o, glm::normalize(centre - o));

  // The day is sampled at 25 fractions, from 0 to 0.96. Each sample draws a line from the camera
  // along that sample's sun direction.
  for (int i = 0; i < 25; ++i) {
    const float f = static_cast<float>(i) / 25.0f;
    const auto sun = libvirid::leaf_hash2::sun_at(std::trunc(libvirid::leaf_hash2::sun_time(f)));
    add_line(o, o + sun.direction, kRed);
  }

  std::vector<std::uint8_t> image;
  {
    // The timer covers the pixel casting only, not the PNG writing.
    const libvirid::utility::TimerGuard timer("2m primary, 20m secondary");
    image = detail::light_image(light_world, o, near, kLightImageWidth, kLightImageHeight);
  }
  // A write failure is logged and reported through the return value, and the request ends without
  // an image.
  if (auto written = detail::write_grey_png(image_file, image, kLightImageWidth, kLightImageHeight); !written) {
    logger().error("The light image was not saved: {}", written.error());
    return false;
  }
  return true;
}

}  // namespace game::update_loop
