// app/test/gpu_fixture.hpp
// A renderer device without a window, on the machine's Vulkan driver (Mesa's software driver
// where there is no GPU), for tests that upload to and read back from the GPU.
#pragma once

#include <optional>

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

// That device with the renderer's mip generator, for tests that make textures.
struct TextureDevice {
  render::DeviceSetup setup = headless_device();
  render::mipmap::MipmapGenerator mipmaps{setup.gpu.device, render::mipmap::kTextureFormats};
};

}  // namespace app::test
