// game/update_loop/debug_requests.hpp
// The plant worker's two requests for looking into the simulation while developing it: the path
// of a point creeping along the terrain's walls, and what the light world lets through from the
// player's camera (lines into the shared debug-draw list and a grey image file). Both build
// their own garden terrain from the world copy and leave the garden unchanged. Run on the plant
// worker's thread; the image rows are cast in parallel tasks of the thread pool, each writing
// its own rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/camera.hpp"
#include "game/fps_camera.hpp"
#include "game/terrain_data.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/leaf_hash2.hpp"

namespace game::update_loop {

// The image file of the light request, in the working directory.
inline constexpr const char* kLightImageFile = "light.png";
inline constexpr std::uint32_t kLightImageWidth = 2048;
inline constexpr std::uint32_t kLightImageHeight = 1024;

// Draws the path of a point from `position` that follows cling_to_wall in steps of 0.1: red
// line segments, at most 1000, ending with a blue point where the path enters a cell that is
// not air. A position that is not finite, or a path that leaves the voxel range, is logged and
// ends the request.
void debug_cling(terrain_data::TerrainData& world, const base::types::Vec3& position);

// Draws the camera's centre ray through the light world (the cells with leaves it passes, and
// each of their leaf spheres, red when the ray crosses it ahead of the camera, else blue) and the sun's path of the day from
// the camera, then renders the light let through along one ray per pixel into `image_file` as
// a grey PNG of kLightImageWidth × kLightImageHeight. Returns whether the file was written; a
// failure to write it is logged, not fatal (a read-only working folder must not end a game).
bool debug_light(const libvirid::garden::Garden& garden, terrain_data::TerrainData& world,
                 const fps_camera::FpsCamera& camera, const std::filesystem::path& image_file);

namespace detail {

// The camera of the light request: aspect 2, near plane 0.05, no far plane (depth 1 at the near
// plane), and the FPS camera's view.
base::camera::Camera light_camera(const fps_camera::FpsCamera& camera);

// The light image: one byte per pixel (rows top to bottom), trunc(clamp(light × 255, 0, 255)) of
// the ray from `origin` through the near-plane point of the pixel, the near-plane corners being
// left-bottom, left-top, right-bottom, right-top.
std::vector<std::uint8_t> light_image(const libvirid::leaf_hash2::CollisionWorld& world, const base::types::Vec3& origin,
                                      const std::array<base::types::Vec3, 4>& near_corners, std::uint32_t width,
                                      std::uint32_t height);

// Writes a grey image as an RGB PNG (each byte three times); the error names the file.
std::expected<void, std::string> write_grey_png(const std::filesystem::path& file, const std::vector<std::uint8_t>& grey,
                                                std::uint32_t width, std::uint32_t height);

}  // namespace detail
}  // namespace game::update_loop
