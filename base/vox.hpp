// base/vox.hpp
// Reading and writing MagicaVoxel .vox files: a "VOX " header and a MAIN chunk whose children are
// the models (a SIZE chunk followed by its XYZI voxel list) and the RGBA palette; every other
// chunk (scene graph, materials, layers) is skipped. Files come from users, so every size and
// count is checked against the bytes at hand before anything is allocated.
// Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace base::vox {

// The largest model edge a file may give, in voxels.
inline constexpr std::uint32_t kMaxModelSize = 256;

struct Voxel {
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  std::uint8_t z = 0;  // MagicaVoxel's z is up
  // The palette index stored in the file minus one (stored indices run from 1; a stored 0
  // also gives 0).
  std::uint8_t colour_index = 0;
  bool operator==(const Voxel&) const = default;
};

struct Model {
  glm::uvec3 size{0};  // 1 to kMaxModelSize along each axis
  std::vector<Voxel> voxels;  // in file order, every one inside size
  bool operator==(const Model&) const = default;
};

struct VoxData {
  std::uint32_t version = 150;
  std::vector<Model> models;
  std::optional<std::array<std::uint32_t, 256>> palette;  // RGBA words as stored, when the file has one
  bool operator==(const VoxData&) const = default;
};

// Reads a file's bytes. Errors say what is wrong and at which byte offset, for example
// "chunk XYZI at byte 56 runs past the end of the file".
std::expected<VoxData, std::string> parse(std::span<const std::byte> bytes);

// The largest file `load` reads: eight models of 256 x 256 x 256 voxels, every voxel set.
inline constexpr std::uint64_t kFileLimit = std::uint64_t{512} << 20;

// Reads a regular file of at most `kFileLimit` bytes; errors start with the file's path.
std::expected<VoxData, std::string> load(const std::filesystem::path& path);

// The bytes of a file holding `data` (colour indices are written back plus one).
std::vector<std::byte> write(const VoxData& data);

}  // namespace base::vox
