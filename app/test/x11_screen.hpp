// app/test/x11_screen.hpp
// Reads what the X server shows of a window: one pixel, and the window's title. Kept apart
// from the tests because Xlib's macros and type names clash with ordinary C++ names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/window.hpp"

namespace app::test {

// The pixel at (x, y) of the window as 0xRRGGBB, after all requests so far reached the server.
std::optional<std::uint32_t> window_pixel(const window::X11Handles& window, int x, int y);

// The window's title as the X server holds it.
std::string window_title(const window::X11Handles& window);

}  // namespace app::test
