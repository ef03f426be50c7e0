#include "app/test/x11_screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app::test {

std::optional<std::uint32_t> window_pixel(const window::X11Handles& window, int x, int y) {
  Display* display = static_cast<Display*>(window.display);
  XSync(display, False);
  XImage* image = XGetImage(display, static_cast<::Window>(window.window), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<std::uint32_t>(pixel & 0xFFFFFFu);
}

std::string window_title(const window::X11Handles& window) {
  Display* display = static_cast<Display*>(window.display);
  char* name = nullptr;
  if (!XFetchName(display, static_cast<::Window>(window.window), &name) || !name) return {};
  std::string title(name);
  XFree(name);
  return title;
}

}  // namespace app::test
