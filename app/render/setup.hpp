// app/render/setup.hpp
// The later steps of the renderer's set-up: the fixed volumes and textures the materials read
// (the two noise volumes, the moss volume, the sea-height and sky textures, the stand-by
// texture), the fifteen material pipelines and the two default textures. Renderer::create runs
// them once, in this order, after the targets, buffers and mesh manager exist. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/render/pipeline.hpp"
#include "app/render/texture.hpp"
#include "base/array3.hpp"

namespace app::render {
struct Renderer;
}

namespace app::render::setup {

// The side of both noise volumes.
inline constexpr std::size_t kNoiseSide = 32;

// The fixed hash noise of the particle noise volume: identical on every run, voxel (a, b, c)
// with c fastest, channels R, G, B, A from the hash with offsets 0, 43, 129, 258.
base::Array3<texture::RgbaVoxel> particle_noise();
// The random noise volume, drawn from the thread's generator in memory order.
base::Array3<texture::RgbaVoxel> random_noise();

// One entry of the material table.
struct MaterialPipeline {
  std::string_view name;
  pipeline::PipelineSettings settings;
};
// The material pipelines in the order they are built.
std::span<const MaterialPipeline> material_pipelines();

// The renderer's default textures under data/textures, loaded at set-up and bound by name.
inline constexpr std::string_view kMossDetailTexture = "moss_detail_color.png";
inline constexpr std::string_view kNoiseTexture = "noise.png";

// Steps 18 to 24: the moss volume, both noise volumes, the sea-height texture, the sky cube and
// the 1 x 1 stand-by texture that materials bind in place of a texture that cannot be loaded.
void create_fixed_textures(Renderer& renderer);

// Step 27: the material pipelines (a failure is logged and the material left out), then the two
// default textures (a failure is logged and the stand-by texture is bound in their place).
void create_materials(Renderer& renderer, const shader_builder::ShaderBuilder& builder);

}  // namespace app::render::setup
