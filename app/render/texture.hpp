// app/render/texture.hpp
// The renderer's unit of sampled image data: one GPU texture and a view of all of it. 2-D
// textures come from decoded images with their mip chain (made on the GPU, or on the CPU so
// that alpha-tested cut-outs keep their coverage); volumes (3-D textures) of a fixed set of
// formats come with optional voxel data and a CPU-built mip chain, and are grown or shifted
// by `resize`. A Texture never changes once made. Main thread only, through the renderer's
// device and queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <glm/vec3.hpp>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/gpu_texture.hpp"
#include "app/render/image.hpp"
#include "app/render/mipmap.hpp"
#include "base/array3.hpp"
#include "game/material.hpp"

namespace app::render::texture {

// The formats a volume can have. Each allows copies both ways and sampling; all but
// Rgba8UnormSrgb, Rg11b10Float and R8Unorm also storage binding.
enum class TextureFormat3d { Rgba8Unorm, Rgba16Float, Rg11b10Float, R8Unorm, R32Float, R32Uint, Rgba8UnormSrgb };

WGPUTextureFormat wgpu_format(TextureFormat3d format);
WGPUTextureUsage wgpu_usage(TextureFormat3d format);

// A voxel of four 8-bit channels: red, green, blue, alpha.
using RgbaVoxel = std::array<std::uint8_t, 4>;

// Voxel data for a volume, borrowed: a grid of shape (D, H, W), D outermost, whose element
// (i, j, k) is texel (x = k, y = j, z = i). The element kind must suit the volume's format.
struct TextureData3d {
  enum class Kind { R8, R32, Rgba8 };
  Kind kind = Kind::R8;
  std::array<std::size_t, 3> shape{};  // (D, H, W)
  std::span<const std::byte> bytes;    // the elements in standard order

  explicit TextureData3d(const base::Array3<std::uint8_t>& grid);
  explicit TextureData3d(const base::Array3<std::uint32_t>& grid);
  explicit TextureData3d(const base::Array3<RgbaVoxel>& grid);
  std::size_t element_bytes() const { return kind == Kind::R8 ? 1 : 4; }
};

struct Texture {
  gpu::Texture texture;
  gpu::TextureView view;  // all levels, all aspects

  // A 2-D texture of the image (8-bit grey becomes R8Unorm; RGBA Rgba8UnormSrgb when `srgb`,
  // else Rgba8Unorm) with a full mip chain unless `mipmap` is NoMipmaps: made on the GPU for
  // AutoGenerate, on the CPU with the alpha coverage kept for PreserveCoverage (RGBA only).
  // Usage: copy both ways, sampling and render attachment. A failure of the generator, or
  // PreserveCoverage of a grey image, is fatal.
  static Texture create(const image::Image& image, const gpu::Device& device, const gpu::Queue& queue,
                        const mipmap::MipmapGenerator& mipmaps, bool srgb, const game::material::MipmapVariant& mipmap);

  // A render target of `width` x `height` texels in `format` with one level, usable for copies
  // both ways, sampling and as a render attachment; its view is the whole texture. The renderer's
  // window-size targets are these.
  static Texture create_target(const gpu::Device& device, std::uint32_t width, std::uint32_t height,
                               WGPUTextureFormat format);

  // A volume of `shape` (D, H, W): width W, height H, depth D, with a full mip chain when
  // `mipmapped`. `data`, when given, fills level 0, and with `mipmapped` (Rgba8 data only)
  // each further level takes the mean of 2 x 2 x 2 voxels of the level before it.
  static Texture create_3d(std::array<std::uint32_t, 3> shape, TextureFormat3d format, bool mipmapped,
                           const gpu::Queue& queue, const gpu::Device& device,
                           const std::optional<TextureData3d>& data = std::nullopt);

  // Writes a whole level of a volume: `size` is (width, height, depth) and `data` of shape
  // (depth, height, width); its bytes must cover the level.
  static void write_mip_3d(const gpu::Queue& queue, const gpu::Texture& texture, std::array<std::uint32_t, 3> size,
                           std::uint32_t mip_level, const TextureData3d& data);

  // A new volume of `new_shape` (D, H, W) with this one's format, usage and level count, whose
  // level 0 holds this volume's level 0 at `offset`, in array order like the shape (so texel
  // (offset.z, offset.y, offset.x)); the rest of it and the
  // other levels start cleared. This texture is left as it is. The offset is logged at debug
  // level (target "main::render::texture").
  Texture resize(const gpu::Device& device, const gpu::Queue& queue, std::array<std::uint32_t, 3> new_shape,
                 glm::ivec3 offset) const;
};

// One level of the CPU volume chain: per channel the mean of the 2 x 2 x 2 voxels of `previous`
// (shape (D, H, W)) that each new voxel covers, the sum times 0.125 truncated. Sizes halve with
// the remainder dropped but stay at least 1, repeating the last layer where a size is 1.
base::Array3<RgbaVoxel> halve_rgba_volume(const base::Array3<RgbaVoxel>& previous);

}  // namespace app::render::texture
