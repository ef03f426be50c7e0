// app/render/gpu_texture.hpp
// The WebGPU calls for textures, kept beside gpu.hpp in a module of their own: creating
// textures and views of chosen levels, queue writes of a level, texture copies and read-back,
// and the full-screen render pass that fills one mip level from the level above it (its
// pipeline and bind group come from gpu_shader.hpp).
// Like gpu.hpp, everything else sees only the owners and plain descriptions. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"

namespace app::render::gpu {

// A texture's descriptor; the texture's own format is its one view format, its sample count 1.
struct TextureDesc {
  WGPUExtent3D size{1, 1, 1};
  std::uint32_t mip_level_count = 1;
  WGPUTextureDimension dimension = WGPUTextureDimension_2D;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureUsage usage = WGPUTextureUsage_None;
  std::string_view label = {};  // empty: no label
};
Texture create_texture(const Device& device, const TextureDesc& desc);

// The largest side of a 2-D texture the device accepts.
std::uint32_t max_texture_side_2d(const Device& device);

// What a texture was created with (the label is not kept).
TextureDesc texture_desc(const Texture& texture);

// A view of some of a texture's levels and layers; fields left undefined take the texture's own.
struct ViewDesc {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureViewDimension dimension = WGPUTextureViewDimension_Undefined;
  std::uint32_t base_mip_level = 0;
  std::uint32_t mip_level_count = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  std::uint32_t base_array_layer = 0;
  std::uint32_t array_layer_count = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  WGPUTextureAspect aspect = WGPUTextureAspect_All;
};
TextureView create_view(const Texture& texture, const ViewDesc& desc);

// Queues a write of `extent` texels of `mip_level` from origin (0, 0, 0), all aspects, from
// tightly packed `bytes` (`bytes_per_row` per row, extent.height rows per image). Ordered
// after all work submitted so far.
void write_texture(const Queue& queue, const Texture& texture, std::uint32_t mip_level,
                   std::span<const std::byte> bytes, std::uint32_t bytes_per_row, WGPUExtent3D extent);

// The same into level 0 at `origin`: `extent` texels from `bytes`, which hold rows of
// `bytes_per_row` bytes and images of `rows_per_image` rows.
void write_texture_region(const Queue& queue, const Texture& texture, WGPUOrigin3D origin,
                          std::span<const std::byte> bytes, std::uint32_t bytes_per_row,
                          std::uint32_t rows_per_image, WGPUExtent3D extent);

// Records a copy of `size` texels of level 0 of `source` from its origin into level 0 of
// `destination` at `destination_origin`, all aspects.
void copy_texture_to_texture(const CommandEncoder& encoder, const Texture& source, const Texture& destination,
                             WGPUOrigin3D destination_origin, WGPUExtent3D size);

// Copies a whole level of `texture` (which needs COPY_SRC usage) back and waits for it; rows of
// `bytes_per_texel` * width bytes, tightly packed, layer after layer.
std::vector<std::byte> read_texture(const Context& gpu, const Texture& texture, std::uint32_t mip_level,
                                    std::uint32_t bytes_per_texel);

// ---- Full-screen passes -----------------------------------------------------------------

// Records a render pass into `target` that keeps its content (load) and draws vertices 0 to 2
// with `pipeline` and `bind_group` at index 0.
void record_fullscreen_draw(const CommandEncoder& encoder, const TextureView& target, const RenderPipeline& pipeline,
                            const BindGroup& bind_group);

}  // namespace app::render::gpu
