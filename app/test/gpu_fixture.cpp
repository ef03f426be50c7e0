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
}  // namespace app::test
