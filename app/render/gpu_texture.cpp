/*
 * Turns TextureDesc and ViewDesc into WebGPU descriptors, queues uploads, records texture copies,
 * reads a level back to host memory and records a full-screen triangle pass. read_texture is the
 * blocking path: it sizes a staging buffer with rows padded to 256 bytes, submits a copy into it,
 * reads the bytes back through read_buffer, then strips the padding. The other functions only
 * queue or record work for later submission.
 */
#include "app/render/gpu_texture.hpp"

#include <cstring>

#include "app/render/gpu_internal.hpp"
#include "base/fatal.hpp"

namespace app::render::gpu {
namespace {

using detail::view_of;

// Rows of a texture-to-buffer copy must start at multiples of 256 bytes.
constexpr std::uint32_t kCopyRowAlignment = 256;

}  // namespace

Texture create_texture(const Device& device, const TextureDesc& desc) {
  WGPUTextureDescriptor d{};
  d.label = view_of(desc.label);
  d.usage = desc.usage;
  d.dimension = desc.dimension;
  d.size = desc.size;
  d.format = desc.format;
  d.mipLevelCount = desc.mip_level_count;
  // The sample count is fixed at 1. The texture's own format is its only view format, so views
  // cannot reinterpret it as another format.
  d.sampleCount = 1;
  d.viewFormatCount = 1;
  // Points at the caller's desc.format, which stays valid for the duration of the call.
  d.viewFormats = &desc.format;
  return Texture(wgpuDeviceCreateTexture(device.get(), &d));
}

std::uint32_t max_texture_side_2d(const Device& device) {
  WGPULimits limits{};
  // If the limits cannot be read, 8192 is returned.
  if (wgpuDeviceGetLimits(device.get(), &limits) != WGPUStatus_Success) return 8192;  // the WebGPU default
  return limits.maxTextureDimension2D;
}

// Every field is queried from the live texture; the label cannot be recovered and comes back
// empty.
TextureDesc texture_desc(const Texture& texture) {
  WGPUTexture t = texture.get();
  return TextureDesc{
      .size = {wgpuTextureGetWidth(t), wgpuTextureGetHeight(t), wgpuTextureGetDepthOrArrayLayers(t)},
      .mip_level_count = wgpuTextureGetMipLevelCount(t),
      .dimension = wgpuTextureGetDimension(t),
      .format = wgpuTextureGetFormat(t),
      .usage = wgpuTextureGetUsage(t),
      .label = {},
  };
}

TextureView create_view(const Texture& texture, const ViewDesc& desc) {
  WGPUTextureViewDescriptor d{};
  d.format = desc.format;
  d.dimension = desc.dimension;
  d.baseMipLevel = desc.base_mip_level;
  d.mipLevelCount = desc.mip_level_count;
  d.baseArrayLayer = desc.base_array_layer;
  d.arrayLayerCount = desc.array_layer_count;
  d.aspect = desc.aspect;
  // Usage None makes the view take the texture's own usage.
  d.usage = WGPUTextureUsage_None;
  return TextureView(wgpuTextureCreateView(texture.get(), &d));
}

void write_texture(const Queue& queue, const Texture& texture, std::uint32_t mip_level,
                   std::span<const std::byte> bytes, std::uint32_t bytes_per_row, WGPUExtent3D extent) {
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture.get();
  destination.mipLevel = mip_level;
  destination.origin = {0, 0, 0};
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.offset = 0;
  layout.bytesPerRow = bytes_per_row;
  // Rows per image equals extent.height, so images follow each other with no spare rows between
  // them.
  layout.rowsPerImage = extent.height;
  // The whole span's size is passed as the data size; WebGPU checks that it covers `extent` under
  // this layout.
  wgpuQueueWriteTexture(queue.get(), &destination, bytes.data(), bytes.size(), &layout, &extent);
}

void write_texture_region(const Queue& queue, const Texture& texture, WGPUOrigin3D origin,
                          std::span<const std::byte> bytes, std::uint32_t bytes_per_row,
                          std::uint32_t rows_per_image, WGPUExtent3D extent) {
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture.get();
  destination.mipLevel = 0;
  destination.origin = origin;
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.offset = 0;
  layout.bytesPerRow = bytes_per_row;
  layout.rowsPerImage = rows_per_image;
  // `rows_per_image` may exceed extent.height when the source images carry extra rows.
  wgpuQueueWriteTexture(queue.get(), &destination, bytes.data(), bytes.size(), &layout, &extent);
}

void copy_texture_to_texture(const CommandEncoder& encoder, const Texture& source, const Texture& destination,
                             WGPUOrigin3D destination_origin, WGPUExtent3D size) {
  WGPUTexelCopyTextureInfo from{};
  from.texture = source.get();
  from.mipLevel = 0;
  // The copy always reads level 0 from the source's origin and writes level 0 of the destination.
  from.origin = {0, 0, 0};
  from.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo to{};
  to.texture = destination.get();
  to.mipLevel = 0;
  to.origin = destination_origin;
  to.aspect = WGPUTextureAspect_All;
  wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &size);
}

std::vector<std::byte> read_texture(const Context& gpu, const Texture& texture, std::uint32_t mip_level,
                                    std::uint32_t bytes_per_texel) {
  const TextureDesc desc = texture_desc(texture);
  // Only a 3-D texture's depth shrinks with the mip level; array layers do not. A 64x32x8 3-D
  // texture at level 2 gives 16x8x2, while a 2-D array of 8 layers gives 16x8x8.
  const bool volume = desc.dimension == WGPUTextureDimension_3D;
  const WGPUExtent3D extent{
      std::max(desc.size.width >> mip_level, 1u), std::max(desc.size.height >> mip_level, 1u),
      volume ? std::max(desc.size.depthOrArrayLayers >> mip_level, 1u) : desc.size.depthOrArrayLayers};
  const std::uint32_t row = extent.width * bytes_per_texel;
  // Rounds the row up to the next multiple of 256; 100 texels at 4 bytes each gives 400 bytes,
  // padded to 512.
  const std::uint32_t padded_row = (row + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
  // The product is computed in 64 bits, so large levels do not wrap around.
  const std::uint64_t size = std::uint64_t{padded_row} * extent.height * extent.depthOrArrayLayers;

  const Buffer buffer =
      create_buffer(gpu.device, {"read_texture", size, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst});
  CommandEncoder encoder = create_command_encoder(gpu.device, "read_texture");
  WGPUTexelCopyTextureInfo from{};
  from.texture = texture.get();
  from.mipLevel = mip_level;
  // The origin stays at zero from value-initialisation, so the whole level is copied.
  from.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo to{};
  to.buffer = buffer.get();
  to.layout.offset = 0;
  to.layout.bytesPerRow = padded_row;
  to.layout.rowsPerImage = extent.height;
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
  // The encoder is moved into submit, which takes ownership of it.
  submit(gpu.queue, std::move(encoder));

  // Reads the padded copy back in full; per the header's contract, read_texture waits for this
  // data.
  const std::vector<std::byte> padded = read_buffer(gpu, buffer, 0, size);
  std::vector<std::byte> out(std::size_t{row} * extent.height * extent.depthOrArrayLayers);
  // Copies each row of every layer while dropping the padding: row r moves from offset
  // r*padded_row to r*row, for example 400 bytes out of every 512.
  for (std::size_t r = 0; r < std::size_t{extent.height} * extent.depthOrArrayLayers; ++r)
    std::memcpy(out.data() + r * row, padded.data() + r * padded_row, row);
  return out;
}

// ---- Full-screen passes -----------------------------------------------------------------

void record_fullscreen_draw(const CommandEncoder& encoder, const TextureView& target, const RenderPipeline& pipeline,
                            const BindGroup& bind_group) {
  // Load keeps the target's existing content.
  WGPURenderPassEncoder pass = detail::begin_colour_pass(encoder.get(), target.get(), WGPULoadOp_Load);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline.get());
  wgpuRenderPassEncoderSetBindGroup(pass, 0, bind_group.get(), 0, nullptr);
  // Draws three vertices and one instance with no vertex buffer bound, so the pipeline's vertex
  // stage must work from the vertex index alone.
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  // A raw pass encoder, released by hand right after End.
  wgpuRenderPassEncoderRelease(pass);
}

}  // namespace app::render::gpu
