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

// Sends the window a key event of the key that types `keysym` (an X keysym, such as 0x61 for
// `a`), as the X server would deliver it. False when no key types it.
bool send_key(const window::X11Handles& window, unsigned long keysym, bool press);

// Sends the window a press or release of X mouse button `button` (1 left, 2 middle, 3 right,
// 4 and 5 the wheel).
void send_button(const window::X11Handles& window, unsigned button, bool press);

// Asks the window to close as a window manager does for its close button (WM_DELETE_WINDOW,
// sent without a time), over a connection of its own, so any thread may call it.
void send_close(const window::X11Handles& window);

// Moves the pointer in one jump to (x, y) of the window, as a tool that drives the pointer would.
void warp_pointer(const window::X11Handles& window, int x, int y);

}  // namespace app::test
