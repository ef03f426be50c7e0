// app/render/mipmap.hpp
// The GPU mip generator: fills levels 1 onward of a 2-D texture from level 0, each level drawn
// from the one above it by a full-screen triangle whose linear filter averages 2 x 2 texels
// (on linear values for sRGB formats). Built once at renderer set-up for the renderer's colour
// formats and then only read. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "app/render/gpu.hpp"
#include "app/render/gpu_texture.hpp"

namespace app::render::mipmap {

// How a texture format is sampled in a shader.
enum class SampleType { Float, Uint, Sint };

// The sample type of a format; none for formats the generator cannot sample at all (16-bit
// normalised, packed unsigned integer, stencil, 16-bit depth and the ETC2, EAC and ASTC
// compressed formats).
std::optional<SampleType> sample_type(WGPUTextureFormat format);

// A format's name as the library spells it, for messages ("RGBA8Unorm").
std::string format_name(WGPUTextureFormat format);

// Why a texture's levels cannot be generated.
struct Error {
  enum class Kind { UnsupportedUsage, UnsupportedDimension, UnsupportedFormat, NpotTexture, UnknownFormat };
  Kind kind{};
  std::uint64_t payload = 0;  // the usage set, dimension or format concerned (none for NpotTexture)

  // The variant's name with its payload in parentheses, e.g. "UnknownFormat(R8Unorm)".
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

// The colour formats of loaded textures, which the renderer's generator serves.
inline constexpr WGPUTextureFormat kTextureFormats[] = {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb};

class MipmapGenerator {
 public:
  // Builds a pipeline for each of `formats`, in order. A format whose sample type has no bind
  // group layout here (only filterable float formats have one) is skipped with a warning
  // (target "main::render::mipmap"); a format with no sample type at all is fatal.
  MipmapGenerator(const gpu::Device& device, std::span<const WGPUTextureFormat> formats);

  // Records into `encoder` one render pass per level 1 to n - 1 of `texture`, created with
  // `desc`. Refuses, recording nothing, a texture that is not 2-D, lacks RENDER_ATTACHMENT or
  // TEXTURE_BINDING usage, or whose format has no pipeline. A single level records nothing.
  std::optional<Error> generate(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                                const gpu::Texture& texture, const gpu::TextureDesc& desc) const;

  // Whether a pipeline exists for the format.
  bool supports(WGPUTextureFormat format) const { return pipelines_.contains(format); }

 private:
  gpu::Sampler sampler_;  // linear magnification, nearest minification and mip selection
  std::map<SampleType, gpu::BindGroupLayout> layouts_;
  std::map<WGPUTextureFormat, gpu::RenderPipeline> pipelines_;
};

}  // namespace app::render::mipmap
