// app/test/gpu_fixture.hpp
// A renderer device without a window, on the machine's Vulkan driver (Mesa's software driver
// where there is no GPU), for tests that upload to and read back from the GPU.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/mipmap.hpp"
#include "app/render/renderer.hpp"
#include "base/fatal.hpp"

namespace app::test {

// The device as the renderer requests it, without a surface.
inline render::DeviceSetup headless_device() {
  render::gpu::Instance instance = render::gpu::create_instance();
  std::optional<render::gpu::Adapter> adapter = render::gpu::request_adapter(instance, nullptr);
  base::check(adapter.has_value(), "no Vulkan adapter");
  return render::create_device(std::move(instance), *adapter);
}

// The texels of level 0 of a 2-D texture (with copy-out usage) of four bytes per texel (RGBA8,
// for example) and size `width` by `height`, row by row without padding. The copy is ordered
// after all work submitted so far.
std::vector<std::uint8_t> read_texels(const render::gpu::Context& gpu, const render::gpu::Texture& texture,
                                      std::uint32_t width, std::uint32_t height);

// That device with the renderer's mip generator, for tests that make textures.
struct TextureDevice {
  render::DeviceSetup setup = headless_device();
  render::mipmap::MipmapGenerator mipmaps{setup.gpu.device, render::mipmap::kTextureFormats};
};

}  // namespace app::test
