#include "app/test/gpu_fixture.hpp"

#include <dlfcn.h>

namespace app::test {
namespace {

// The Vulkan loader unloads the driver when the last instance goes. LeakSanitizer then reports
// what the driver itself leaked under a wrong module name, where the driver's suppression in
// scripts/lsan.supp cannot match it. Pinning Mesa's software driver for the life of the test
// process keeps its frames named. Without that driver this does nothing.
[[maybe_unused]] const bool g_driver_pinned = [] {
  return dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

}  // namespace

std::vector<std::uint8_t> read_texels(const render::gpu::Context& gpu, const render::gpu::Texture& texture,
                                      std::uint32_t width, std::uint32_t height) {
  namespace wg = render::gpu;
  constexpr std::uint32_t kRow = 256;  // the copy's row alignment
  base::check(width * 4 <= kRow, "read_texels reads textures up to 64 texels wide");
  const wg::Buffer pixels =
      wg::create_buffer(gpu.device, {"texels", kRow * height, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc});
  wg::CommandEncoder encoder = wg::create_command_encoder(gpu.device, "read_texels");
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture.get();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.buffer = pixels.get();
  destination.layout.bytesPerRow = kRow;
  destination.layout.rowsPerImage = height;
  const WGPUExtent3D size{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
  wg::submit(gpu.queue, std::move(encoder));
  const auto bytes = wg::read_buffer(gpu, pixels, 0, kRow * height);
  std::vector<std::uint8_t> out;
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t i = 0; i < width * 4; ++i) out.push_back(static_cast<std::uint8_t>(bytes[row * kRow + i]));
  return out;
}

}  // namespace app::test
