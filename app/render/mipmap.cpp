/*
 * Generates the mip levels of 2D textures by drawing each level from the one above it with a
 * render pipeline. The constructor makes one clamping sampler and a bind group layout for float
 * sampling only, then builds one pipeline for each requested format whose sample type has a
 * layout. `generate` checks the texture's dimension, usage and format, makes one view per level,
 * and records one fullscreen draw per level on the caller's encoder. The remaining helpers turn
 * formats, usages and dimensions into text for labels, warnings and Error::to_string.
 */
#include "app/render/mipmap.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "base/log.hpp"

namespace app::render::mipmap {
namespace {

// A triangle over the whole target: vertices 0, 1, 2 at clip positions (-1, -1), (3, -1),
// (-1, 3) with texture coordinates (0, 1), (2, 1), (0, -1), so the visible square maps to the
// source with its top row first. Each target pixel centre then falls where four source texels
// meet, so the linear filter at the source's own level averages them.
constexpr std::string_view kShader = R"(
struct VertexOutput {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  var uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
  var out: VertexOutput;
  out.position = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
  uv.y = 1.0 - uv.y;
  out.uv = uv;
  return out;
}

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var source_sampler: sampler;

@fragment
fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
  return textureSampleLevel(source, source_sampler, uv, 0.0);
}
)";

// format_name reads this table by the format's numeric value, so each entry names the format whose
// value is its index, from Undefined through the last BC format.
constexpr std::array<std::string_view, 58> kFormatNames = {
    "Undefined",      "R8Unorm",
    "R8Snorm",        "R8Uint",
    "R8Sint",         "R16Uint",
    "R16Sint",        "R16Float",
    "RG8Unorm",       "RG8Snorm",
    "RG8Uint",        "RG8Sint",
    "R32Float",       "R32Uint",
    "R32Sint",        "RG16Uint",
    "RG16Sint",       "RG16Float",
    "RGBA8Unorm",     "RGBA8UnormSrgb",
    "RGBA8Snorm",     "RGBA8Uint",
    "RGBA8Sint",      "BGRA8Unorm",
    "BGRA8UnormSrgb", "RGB10A2Uint",
    "RGB10A2Unorm",   "RG11B10Ufloat",
    "RGB9E5Ufloat",   "RG32Float",
    "RG32Uint",       "RG32Sint",
    "RGBA16Uint",     "RGBA16Sint",
    "RGBA16Float",    "RGBA32Float",
    "RGBA32Uint",     "RGBA32Sint",
    "Stencil8",       "Depth16Unorm",
    "Depth24Plus",    "Depth24PlusStencil8",
    "Depth32Float",   "Depth32FloatStencil8",
    "BC1RGBAUnorm",   "BC1RGBAUnormSrgb",
    "BC2RGBAUnorm",   "BC2RGBAUnormSrgb",
    "BC3RGBAUnorm",   "BC3RGBAUnormSrgb",
    "BC4RUnorm",      "BC4RSnorm",
    "BC5RGUnorm",     "BC5RGSnorm",
    "BC6HRGBUfloat",  "BC6HRGBFloat",
    "BC7RGBAUnorm",   "BC7RGBAUnormSrgb",
};

// Used in the bind group layout's label; the Float text matches the layout's filterable texture
// binding.
std::string_view sample_type_name(SampleType type) {
  switch (type) {
    case SampleType::Float:
      return "Float { filterable: true }";
    case SampleType::Uint:
      return "Uint";
    case SampleType::Sint:
      return "Sint";
  }
  // Reached only for a value outside the enum's three members.
  return "?";
}

// Joins the names of the set usage bits with " | ", in the table's order, and skips bits the table
// lacks. With no known bit it gives "(empty)"; for example, CopyDst | TextureBinding gives
// "COPY_DST | TEXTURE_BINDING".
std::string usage_names(std::uint64_t usage) {
  constexpr std::pair<WGPUTextureUsage, std::string_view> kNames[] = {
      {WGPUTextureUsage_CopySrc, "COPY_SRC"},
      {WGPUTextureUsage_CopyDst, "COPY_DST"},
      {WGPUTextureUsage_TextureBinding, "TEXTURE_BINDING"},
      {WGPUTextureUsage_StorageBinding, "STORAGE_BINDING"},
      {WGPUTextureUsage_RenderAttachment, "RENDER_ATTACHMENT"},
  };
  std::string out;
  for (auto [bit, name] : kNames) {
    if (!(usage & bit)) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out.empty() ? "(empty)" : out;
}

// Takes the dimension as a plain integer because Error carries it in its payload; any other value
// gives "Undefined".
std::string_view dimension_name(std::uint64_t dimension) {
  switch (dimension) {
    case WGPUTextureDimension_1D:
      return "D1";
    case WGPUTextureDimension_2D:
      return "D2";
    case WGPUTextureDimension_3D:
      return "D3";
    default:
      return "Undefined";
  }
}

// A format with no sample type ends the program here instead of yielding an Error, both in the
// constructor and in generate.
SampleType sample_type_or_fatal(WGPUTextureFormat format) {
  const std::optional<SampleType> type = sample_type(format);
  if (!type) base::fatal("not implemented: sampling the texture format " + format_name(format));
  return *type;
}

}  // namespace

std::optional<SampleType> sample_type(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Uint:
    case WGPUTextureFormat_R16Uint:
    case WGPUTextureFormat_RG8Uint:
    case WGPUTextureFormat_R32Uint:
    case WGPUTextureFormat_RG16Uint:
    case WGPUTextureFormat_RGBA8Uint:
    case WGPUTextureFormat_RG32Uint:
    case WGPUTextureFormat_RGBA16Uint:
    case WGPUTextureFormat_RGBA32Uint:
      return SampleType::Uint;
    case WGPUTextureFormat_R8Sint:
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_RG8Sint:
    case WGPUTextureFormat_R32Sint:
    case WGPUTextureFormat_RG16Sint:
    case WGPUTextureFormat_RGBA8Sint:
    case WGPUTextureFormat_RG32Sint:
    case WGPUTextureFormat_RGBA16Sint:
    case WGPUTextureFormat_RGBA32Sint:
      return SampleType::Sint;
    // Undefined, RGB10A2Uint, Stencil8, Depth16Unorm and Depth32FloatStencil8 answer none, so
    // sample_type_or_fatal ends the program for them.
    case WGPUTextureFormat_Undefined:
    case WGPUTextureFormat_RGB10A2Uint:
    case WGPUTextureFormat_Stencil8:
    case WGPUTextureFormat_Depth16Unorm:
    case WGPUTextureFormat_Depth32FloatStencil8:
      return std::nullopt;
    default:
      // Every other format up to the last BC format samples as filterable float; the ETC2,
      // EAC and ASTC formats after it are not sampled here.
      if (format <= WGPUTextureFormat_BC7RGBAUnormSrgb) return SampleType::Float;
      return std::nullopt;
  }
}

// For example, value 18 gives "RGBA8Unorm", and a value past the table, such as 0x100, gives
// "TextureFormat(0x100)".
std::string format_name(WGPUTextureFormat format) {
  const auto index = static_cast<std::size_t>(format);
  if (index < kFormatNames.size()) return std::string(kFormatNames[index]);
  return fmt::format("TextureFormat({:#x})", index);
}

// The payload is read according to the kind: a usage bitmask, a dimension value or a format value.
std::string Error::to_string() const {
  switch (kind) {
    case Kind::UnsupportedUsage:
      return "UnsupportedUsage(" + usage_names(payload) + ")";
    case Kind::UnsupportedDimension:
      return fmt::format("UnsupportedDimension({})", dimension_name(payload));
    case Kind::UnsupportedFormat:
      return "UnsupportedFormat(" + format_name(static_cast<WGPUTextureFormat>(payload)) + ")";
    case Kind::NpotTexture:
      return "NpotTexture";
    case Kind::UnknownFormat:
      return "UnknownFormat(" + format_name(static_cast<WGPUTextureFormat>(payload)) + ")";
  }
  return "?";
}

// Only a Float layout exists. A requested integer format therefore finds no layout and is skipped
// with a warning, while a format with no sample type at all ends the program.
MipmapGenerator::MipmapGenerator(const gpu::Device& device, std::span<const WGPUTextureFormat> formats) {
  // Clamping keeps samples taken at a level's edges from wrapping around to the opposite side.
  sampler_ = gpu::create_sampler(device, {.address_mode = WGPUAddressMode_ClampToEdge,
                                          .mag_filter = WGPUFilterMode_Linear,
                                          .min_filter = WGPUFilterMode_Nearest,
                                          .mipmap_filter = WGPUMipmapFilterMode_Nearest,
                                          .lod_min_clamp = 0.0f,
                                          .lod_max_clamp = 32.0f});

  const gpu::LayoutEntry entries[] = {
      {0, WGPUShaderStage_Fragment, gpu::TextureBinding{WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D}},
      {1, WGPUShaderStage_Fragment, gpu::SamplerBinding{WGPUSamplerBindingType_Filtering}},
  };
  layouts_.emplace(
      SampleType::Float,
      gpu::create_bind_group_layout(
          device, fmt::format("mipmap generator bind group layout {}", sample_type_name(SampleType::Float)), entries));

  // The module is needed only while the pipelines are made.
  const gpu::ShaderModule module = gpu::create_shader_module(device, "mipmap generator", kShader);
  for (WGPUTextureFormat format : formats) {
    const auto layout = layouts_.find(sample_type_or_fatal(format));
    if (layout == layouts_.end()) {
      base::log::get("main::render::mipmap")
          .warn("RenderMipmapGenerator does not support requested format {}", format_name(format));
      continue;
    }
    const gpu::BindGroupLayout* const layouts[] = {&layout->second};
    // Each format gets its own pipeline layout over the single layout its sample type found.
    const gpu::PipelineLayout pipeline_layout = gpu::create_pipeline_layout(device, "", layouts);
    gpu::ColorTarget target;
    target.format = format;  // no blending: the output replaces the level
    const std::string label = "mipmap generator pipeline " + format_name(format);
    gpu::RenderPipelineDesc desc;
    desc.label = label;
    desc.layout = &pipeline_layout;
    desc.module = &module;
    desc.vertex_entry = "vs_main";
    desc.fragment_entry = "fs_main";
    desc.targets = std::span(&target, 1);
    desc.cull_mode = WGPUCullMode_Back;
    // With insert_or_assign, a format listed twice keeps the pipeline made last.
    pipelines_.insert_or_assign(format, gpu::create_render_pipeline(device, desc));
  }
}

// Returns an error and records nothing when the texture is not 2D, lacks RenderAttachment or
// TextureBinding usage, or has a format the constructor made no pipeline for. Otherwise it only
// records draws; submitting the encoder is left to the caller.
std::optional<Error> MipmapGenerator::generate(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                                               const gpu::Texture& texture, const gpu::TextureDesc& desc) const {
  if (desc.dimension != WGPUTextureDimension_2D) return Error{Error::Kind::UnsupportedDimension, desc.dimension};
  constexpr WGPUTextureUsage kNeeded = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  // Both usages are needed because each level is rendered to and then sampled; a texture with only
  // TextureBinding fails here, and the error carries its whole usage mask.
  if ((desc.usage & kNeeded) != kNeeded) return Error{Error::Kind::UnsupportedUsage, desc.usage};
  const auto pipeline = pipelines_.find(desc.format);
  if (pipeline == pipelines_.end()) return Error{Error::Kind::UnknownFormat, desc.format};
  const auto layout = layouts_.find(sample_type_or_fatal(desc.format));
  if (layout == layouts_.end()) return Error{Error::Kind::UnknownFormat, desc.format};

  // One single-level view per level, made up front, so that level n's view serves as the target of
  // one draw and as the source of the next.
  std::vector<gpu::TextureView> views;
  views.reserve(desc.mip_level_count);
  for (std::uint32_t level = 0; level < desc.mip_level_count; ++level)
    views.push_back(gpu::create_view(texture, {.base_mip_level = level, .mip_level_count = 1}));
  // Levels run upward from 1 in order, so each source level has already been drawn from its own
  // parent before it is read. A mip_level_count of 0 or 1 draws nothing. Each level needs its own
  // bind group because each binds a different source view.
  for (std::uint32_t level = 1; level < desc.mip_level_count; ++level) {
    const gpu::BindGroupEntry entries[] = {{0, &views[level - 1]}, {1, &sampler_}};
    const gpu::BindGroup group = gpu::create_bind_group(device, "", layout->second, entries);
    gpu::record_fullscreen_draw(encoder, views[level], pipeline->second, group);
  }
  return std::nullopt;
}

}  // namespace app::render::mipmap
