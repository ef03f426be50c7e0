#include "app/test/gpu_fixture.hpp"

#include <dlfcn.h>

#include <cstring>

#include "app/render/gpu_texture.hpp"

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
  const std::vector<std::byte> bytes = render::gpu::read_texture(gpu, texture, 0, 4);
  base::check(bytes.size() == std::size_t{width} * height * 4, "read_texels: the texture has another size");
  std::vector<std::uint8_t> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace app::test
