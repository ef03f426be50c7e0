/*
 * Builds GPU textures for the renderer: 2-D textures from decoded images, render targets, and
 * volumes from borrowed voxel grids. Each factory creates the texture, optionally writes its
 * levels through the queue, and pairs it with a view in a Texture. A 2-D mip chain is made either
 * on the CPU (coverage-preserving) and written level by level, or on the GPU by the mip generator
 * after level 0 is written. A volume's chain is built on the CPU by repeated halve_rgba_volume
 * calls, each result written with write_mip_3d. Shapes are kept in array order (D, H, W) and
 * swapped to WebGPU's (width, height, depth) at each call.
 */
#include "app/render/texture.hpp"

#include <algorithm>
#include <cstring>
#include <variant>

#include "app/rgba_mipmapping.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"

namespace app::render::texture {
namespace {

using rgba_mipmapping::mip_level_side;

// Full usage of a volume; wgpu_usage removes the storage bit for formats that cannot take it.
constexpr WGPUTextureUsage kVolumeUsage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;

// Besides what drawing needs (sampling, writes, render passes of the mip generator), 2-D
// textures can be copied from, so that they can be read back.
constexpr WGPUTextureUsage kImageUsage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                         WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;

// The span borrows the grid's storage, so a TextureData3d built from it is valid only while the
// grid lives.
template <typename T>
std::span<const std::byte> bytes_of(const base::Array3<T>& grid) {
  return std::as_bytes(std::span<const T>(grid.data()));
}

}  // namespace

WGPUTextureFormat wgpu_format(TextureFormat3d format) {
  switch (format) {
    case TextureFormat3d::Rgba8Unorm:
      return WGPUTextureFormat_RGBA8Unorm;
    case TextureFormat3d::Rgba16Float:
      return WGPUTextureFormat_RGBA16Float;
    case TextureFormat3d::Rg11b10Float:
      return WGPUTextureFormat_RG11B10Ufloat;
    case TextureFormat3d::R8Unorm:
      return WGPUTextureFormat_R8Unorm;
    case TextureFormat3d::R32Float:
      return WGPUTextureFormat_R32Float;
    case TextureFormat3d::R32Uint:
      return WGPUTextureFormat_R32Uint;
    case TextureFormat3d::Rgba8UnormSrgb:
      return WGPUTextureFormat_RGBA8UnormSrgb;
  }
  // Reached only for a value outside the enumerators, for example one made by a cast.
  base::fatal("unknown volume format");
}

WGPUTextureUsage wgpu_usage(TextureFormat3d format) {
  // sRGB formats cannot be storage textures, and the WebGPU library refuses storage use of
  // RG11B10Ufloat and R8Unorm volumes (even with its r8-unorm-storage feature granted).
  const bool storage = format != TextureFormat3d::Rgba8UnormSrgb && format != TextureFormat3d::Rg11b10Float &&
                       format != TextureFormat3d::R8Unorm;
  // Clearing one bit keeps copies and sampling, so such volumes can still be filled and read back.
  return storage ? kVolumeUsage : kVolumeUsage & ~WGPUTextureUsage_StorageBinding;
}

// Each constructor records the element kind so that element_bytes() gives 1 for R8 and 4 for R32
// and Rgba8, which sizes rows in write_mip_3d.
TextureData3d::TextureData3d(const base::Array3<std::uint8_t>& grid)
    : kind(Kind::R8), shape(grid.shape()), bytes(bytes_of(grid)) {}
TextureData3d::TextureData3d(const base::Array3<std::uint32_t>& grid)
    : kind(Kind::R32), shape(grid.shape()), bytes(bytes_of(grid)) {}
TextureData3d::TextureData3d(const base::Array3<RgbaVoxel>& grid)
    : kind(Kind::Rgba8), shape(grid.shape()), bytes(bytes_of(grid)) {}

Texture Texture::create(const image::Image& image, const gpu::Device& device, const gpu::Queue& queue,
                        const mipmap::MipmapGenerator& mipmaps, bool srgb,
                        const game::material::MipmapVariant& mipmap) {
  // Pixels must be tightly packed: a 100 x 50 RGBA image needs 100 * 50 * 4 = 20000 bytes, a grey
  // one 5000.
  base::check(image.width > 0 && image.height > 0 &&
                  image.pixels.size() == std::size_t{image.width} * image.height * image.bytes_per_pixel(),
              "Texture::create: the pixels do not match the image size");
  const bool grey = image.layout == image::Layout::Grey8;
  const WGPUTextureFormat format = grey   ? WGPUTextureFormat_R8Unorm
                                   : srgb ? WGPUTextureFormat_RGBA8UnormSrgb
                                          : WGPUTextureFormat_RGBA8Unorm;
  const bool single = std::holds_alternative<game::material::NoMipmaps>(mipmap);
  // NoMipmaps gives a single level; both other choices size the chain from the longer side.
  const std::uint32_t levels = single ? 1 : rgba_mipmapping::mip_level_count(std::max(image.width, image.height));
  const gpu::TextureDesc desc{.size = {image.width, image.height, 1},
                              .mip_level_count = levels,
                              .dimension = WGPUTextureDimension_2D,
                              .format = format,
                              .usage = kImageUsage};
  gpu::Texture texture = gpu::create_texture(device, desc);
  const auto bytes_per_pixel = static_cast<std::uint32_t>(image.bytes_per_pixel());

  // The CPU chain holds every level back to back, tightly packed RGBA, which is why grey images
  // are refused here.
  if (const auto* keep = std::get_if<game::material::PreserveCoverage>(&mipmap)) {
    if (grey) base::fatal("Preserve coverage mipmaps only available for RGBA8 textures");
    // alpha_percent is a percentage, so PreserveCoverage{20} gives a cutoff of 0.2.
    const float cutoff = static_cast<float>(keep->alpha_percent) / 100.0f;
    const std::vector<std::uint8_t> chain =
        rgba_mipmapping::generate_mipmaps({image.width, image.height, image.pixels}, cutoff, levels);
    std::size_t offset = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
      const std::uint32_t w = mip_level_side(image.width, level), h = mip_level_side(image.height, level);
      const std::size_t size = std::size_t{w} * h * 4;
      // Each level is cut out of the chain at the running offset; rows are w * 4 bytes because the
      // data is RGBA with no padding.
      gpu::write_texture(queue, texture, level, std::as_bytes(std::span(chain).subspan(offset, size)), w * 4,
                         {w, h, 1});
      offset += size;
    }
  } else {
    // Row pitch follows the layout: 1 byte per pixel for grey, so a 100-wide grey image has
    // 100-byte rows.
    gpu::write_texture(queue, texture, 0, std::as_bytes(std::span(image.pixels)), bytes_per_pixel * image.width,
                       {image.width, image.height, 1});
    if (std::holds_alternative<game::material::AutoGenerate>(mipmap)) {
      // Level 0 was written to the queue before this encoder is submitted, so the generator reads
      // the uploaded pixels.
      gpu::CommandEncoder encoder = gpu::create_command_encoder(device, "");
      if (const std::optional<mipmap::Error> error = mipmaps.generate(device, encoder, texture, desc))
        base::fatal_unexpected(error->to_string());
      gpu::submit(queue, std::move(encoder));
    }
  }
  gpu::TextureView view = gpu::create_view(texture);
  return Texture{std::move(texture), std::move(view)};
}

// Single-level 2-D target with the same usage as image textures, so it can be sampled, drawn into
// and copied.
Texture Texture::create_target(const gpu::Device& device, std::uint32_t width, std::uint32_t height,
                               WGPUTextureFormat format) {
  gpu::Texture texture =
      gpu::create_texture(device, {.size = {width, height, 1}, .format = format, .usage = kImageUsage});
  gpu::TextureView view = gpu::create_view(texture);
  return Texture{std::move(texture), std::move(view)};
}

Texture Texture::create_3d(std::array<std::uint32_t, 3> shape, TextureFormat3d format, bool mipmapped,
                           const gpu::Queue& queue, const gpu::Device& device,
                           const std::optional<TextureData3d>& data) {
  PROFILE_SCOPE("new_3d");
  // Shape is (D, H, W); the texture size below is given as {w, h, d}.
  const auto [d, h, w] = shape;
  const std::uint32_t levels = mipmapped ? rgba_mipmapping::mip_level_count(std::max({d, h, w})) : 1;
  gpu::Texture texture = gpu::create_texture(device, {.size = {w, h, d},
                                                      .mip_level_count = levels,
                                                      .dimension = WGPUTextureDimension_3D,
                                                      .format = wgpu_format(format),
                                                      .usage = wgpu_usage(format)});
  if (data) {
    // Level 0 goes first; write_mip_3d checks that the data's shape and byte count match the
    // volume.
    write_mip_3d(queue, texture, {w, h, d}, 0, *data);
    if (mipmapped && levels > 1) {
      if (data->kind != TextureData3d::Kind::Rgba8)
        base::fatal("not implemented: a CPU mip chain of R8 or R32 volumes");
      // The level-0 check above already guaranteed bytes equals count voxels, so the copy fills
      // the whole vector.
      const std::size_t count = data->shape[0] * data->shape[1] * data->shape[2];
      std::vector<RgbaVoxel> voxels(count);
      std::memcpy(voxels.data(), data->bytes.data(), std::min(data->bytes.size(), count * sizeof(RgbaVoxel)));
      base::Array3<RgbaVoxel> level(data->shape, std::move(voxels));
      // Each pass halves the previous level; the borrowed TextureData3d of `level` is written
      // before `level` is replaced on the next pass.
      for (std::uint32_t l = 1; l < levels; ++l) {
        level = halve_rgba_volume(level);
        write_mip_3d(queue, texture, {mip_level_side(w, l), mip_level_side(h, l), mip_level_side(d, l)}, l,
                     TextureData3d(level));
      }
    }
  }
  // The view names the format and the 3-D dimension explicitly.
  gpu::TextureView view =
      gpu::create_view(texture, {.format = wgpu_format(format), .dimension = WGPUTextureViewDimension_3D});
  return Texture{std::move(texture), std::move(view)};
}

void Texture::write_mip_3d(const gpu::Queue& queue, const gpu::Texture& texture, std::array<std::uint32_t, 3> size,
                           std::uint32_t mip_level, const TextureData3d& data) {
  const auto [w, h, d] = size;
  // data.shape is (depth, height, width) while size is (width, height, depth); both orders must
  // describe the same box, and the bytes must cover it exactly.
  base::check(data.shape == std::array<std::size_t, 3>{d, h, w} &&
                  data.bytes.size() == std::size_t{w} * h * d * data.element_bytes(),
              "write_mip_3d: the voxel data does not match the level's size");
  // Rows are tightly packed: an R32 volume 64 wide has 4 * 64 = 256-byte rows.
  gpu::write_texture(queue, texture, mip_level, data.bytes, static_cast<std::uint32_t>(data.element_bytes()) * w,
                     {w, h, d});
}

Texture Texture::resize(const gpu::Device& device, const gpu::Queue& queue, std::array<std::uint32_t, 3> new_shape,
                        glm::ivec3 offset) const {
  // Like shapes, the offset is in array order: its x runs along the depth, its z along the width.
  const gpu::TextureDesc old = gpu::texture_desc(texture);
  // Copying the old description keeps format, usage, dimension and level count; only the size
  // changes.
  gpu::TextureDesc desc = old;
  desc.size = {new_shape[2], new_shape[1], new_shape[0]};
  // The copy must land inside the new volume; callers only ever grow a volume around its content.
  const auto fits = [](int at, std::uint32_t extent, std::uint32_t side) {
    // The sum is taken in 64 bits so a large offset cannot wrap; a negative offset fails. Example:
    // old width 64 into new width 128 fits at offset 32 (96 <= 128) but not at 80 (144 > 128).
    return at >= 0 && std::uint64_t(at) + extent <= side;
  };
  base::check(fits(offset.z, old.size.width, desc.size.width) && fits(offset.y, old.size.height, desc.size.height) &&
                  fits(offset.x, old.size.depthOrArrayLayers, desc.size.depthOrArrayLayers),
              "Texture::resize: the old volume does not fit into the new size at the offset");
  // The new texture starts cleared; only the copied region holds old content.
  gpu::Texture resized = gpu::create_texture(device, desc);
  gpu::TextureView resized_view = gpu::create_view(resized);

  gpu::CommandEncoder encoder = gpu::create_command_encoder(device, "resize");
  // The offset is swapped into the copy origin as (z, y, x), i.e. width, height, depth, to match
  // the texture axes.
  gpu::copy_texture_to_texture(encoder, texture, resized,
                               {static_cast<std::uint32_t>(offset.z), static_cast<std::uint32_t>(offset.y),
                                static_cast<std::uint32_t>(offset.x)},
                               old.size);
  // The copy is submitted before the new Texture is returned; the source stays untouched and owned
  // by this object.
  gpu::submit(queue, std::move(encoder));
  base::log::get("main::render::texture")
      .debug("offset = IVec3 {{ x: {}, y: {}, z: {} }}", offset.x, offset.y, offset.z);
  return Texture{std::move(resized), std::move(resized_view)};
}

// Each output voxel averages a 2 x 2 x 2 block; a side of 1 yields 1 and an odd side drops its
// last slice, so 5 becomes 2 and index 4 is never read.
base::Array3<RgbaVoxel> halve_rgba_volume(const base::Array3<RgbaVoxel>& previous) {
  const auto [pd, ph, pw] = previous.shape();
  const std::array<std::size_t, 3> shape{std::max<std::size_t>(pd / 2, 1), std::max<std::size_t>(ph / 2, 1),
                                         std::max<std::size_t>(pw / 2, 1)};
  base::Array3<RgbaVoxel> next(shape);
  for (std::size_t a = 0; a < shape[0]; ++a) {
    // Indices are clamped to the last slice, so with a side of 1 both picks are 0 and that layer
    // is counted twice in the eight.
    const std::size_t i0 = std::min(2 * a, pd - 1), i1 = std::min(2 * a + 1, pd - 1);
    for (std::size_t b = 0; b < shape[1]; ++b) {
      const std::size_t j0 = std::min(2 * b, ph - 1), j1 = std::min(2 * b + 1, ph - 1);
      for (std::size_t c = 0; c < shape[2]; ++c) {
        const std::size_t k0 = std::min(2 * c, pw - 1), k1 = std::min(2 * c + 1, pw - 1);
        RgbaVoxel& out = next(a, b, c);
        for (std::size_t ch = 0; ch < 4; ++ch) {
          float sum = 0.0f;
          for (std::size_t i : {i0, i1})
            for (std::size_t j : {j0, j1})
              for (std::size_t k : {k0, k1}) sum += static_cast<float>(previous(i, j, k)[ch]);
          // The sum of eight samples is divided by 8 and clamped to 0..255 before the cast, e.g.
          // 10,10,10,10,20,20,20,21 sums to 121, giving 15.125.
          out[ch] = base::saturating_cast<std::uint8_t>(std::clamp(sum * 0.125f, 0.0f, 255.0f));
        }
      }
    }
  }
  return next;
}

}  // namespace app::render::texture
