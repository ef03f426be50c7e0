// app/render/ui.hpp
// The interface renderer: draws the frame's interface objects (text quads of the glyph atlas
// and whole-texture images) over the finished frame in one render pass "ui" that blends over
// the target's contents. Objects are rebuilt and uploaded every frame; textures are loaded once
// and their bind groups made once. Owned by the render-thread record and replaced on every
// shader reload; main thread only.
//
// Interface units: origin at the window's top-left corner, x right, y down, the window 2160
// units high with square units. Images are placed in display units, twice as large.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/mesh_manager.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture_store.hpp"
#include "mesh/geometry.hpp"

namespace app::render {
struct Renderer;
}

namespace app::render::ui {

// The shader under data/shaders, and the labels the GPU objects carry.
inline constexpr std::string_view kShaderName = "menu";
inline constexpr std::string_view kPipelineLabel = "TUI Pipeline";
inline constexpr std::string_view kUniformsLabel = "tui uniforms";
inline constexpr std::string_view kBindGroupLabel = "tui bind groups";
inline constexpr std::string_view kPassLabel = "ui";

// The interface images under data/textures, read when the interface renderer is made.
inline constexpr std::string_view kMenuBackground = "menu_bg.png";
inline constexpr std::string_view kMenuGradient = "menu_gradient.png";
inline constexpr std::string_view kCrosshair = "crosshair.png";
inline constexpr std::string_view kImages[] = {kMenuBackground, kMenuGradient, kCrosshair};

// One thing to draw: triangles in interface units and the texture they all sample.
struct UiObject {
  mesh::MenuGeometry geometry;
  TextureId texture;
};

// "tui uniforms": the surface size in pixels; the shader maps interface units with it.
struct TuiUniforms {
  float width = 0.0f;
  float height = 0.0f;
  float zero0 = 0.0f;
  float zero1 = 0.0f;
};
static_assert(sizeof(TuiUniforms) == 16);

// The quad of an image at (x, y) with size (w, h) in display units: positions doubled into
// interface units, texture corners (0, 0) to (1, 1), opaque white.
mesh::MenuGeometry image_geometry(float x, float y, float w, float h);

class UiRenderer {
 public:
  // Loads the shader "menu" with `builder` and builds the pipeline "TUI Pipeline" for the
  // surface's format, its bind group layout and the "tui uniforms" buffer, and loads every
  // interface image (kImages), so that a missing one stops the program at start, before any
  // play ("Failed to find background image", naming the file). A missing shader file is fatal
  // too; GPU validation errors are logged ("Error creating terminal ui pipeline:", target
  // main::render::ui) and construction goes on.
  static UiRenderer create(Renderer& renderer, const shader_builder::ShaderBuilder& builder);
  // The same for a shader reload, where a broken shader must not replace a working renderer:
  // an unreadable shader file, an unknown include, a validation error or an interface image
  // that cannot be loaded is returned (naming the file) instead. The images were loaded by
  // create() and are found in the texture store without reading their files.
  static std::expected<UiRenderer, std::string> try_create(Renderer& renderer,
                                                           const shader_builder::ShaderBuilder& builder);

  // Appends the image file `name` (under data/textures, sRGB, no mipmaps; loaded once) as a
  // rectangle in display units. The interface images are loaded already; another image that
  // cannot be loaded the first time is fatal ("Failed to find background image"). Once loaded,
  // a broken file written over it later leaves the loaded picture in place (the texture store
  // keeps it).
  void add_image(Renderer& renderer, float x, float y, float w, float h, std::string_view name);

  // Uploads every object, draws them in order into `target` (which has the surface's format
  // and size) in one pass and one command buffer, then empties `objects`. The pass blends over
  // the target's contents, or over black when `clear` is set (nothing was drawn into the target
  // before). The meshes are released at once; the mesh manager frees them at its next collection.
  void frame(Renderer& renderer, const gpu::TextureView& target, bool clear = false);

  // Drops the bind group made for `texture`, whose texture was replaced or is going away: a
  // kept bind group would draw the old picture under the id.
  void forget_texture(TextureId texture);

  std::vector<UiObject> objects;  // this frame's objects in drawing order; empty between frames
  gpu::RenderPipeline pipeline;   // "TUI Pipeline"
  gpu::Buffer uniforms;           // "tui uniforms", 16 bytes
  std::map<TextureId, gpu::BindGroup> bind_groups;  // one per texture drawn so far
  gpu::BindGroupLayout bind_group_layout;

 private:
  // The renderer over the shader text `source`, with the validation error of its module,
  // layouts and pipeline if there was one.
  static std::pair<UiRenderer, std::optional<std::string>> build(Renderer& renderer, std::string_view source);
  const gpu::BindGroup& bind_group(const Renderer& renderer, TextureId texture);
  // Loads every interface image; the error names the first that cannot be loaded.
  static std::expected<void, std::string> load_images(Renderer& renderer);
  // Scratch of frame(), kept to avoid reallocating it every frame.
  std::vector<std::pair<TextureId, mesh_manager::MeshHandle>> draws_;
};

}  // namespace app::render::ui
