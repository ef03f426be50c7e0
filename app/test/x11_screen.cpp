/*
 * Test helpers that work with a real window straight through Xlib, using the display and window
 * handles the window module exposes. They read back what the server shows (one pixel, the title)
 * and forge what a user or window manager would send (keys, buttons, a close request, a pointer
 * jump). Every helper except send_close uses the window's own connection and flushes or syncs it,
 * so its requests reach the server before the test continues.
 */
#include "app/test/x11_screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app::test {

std::optional<std::uint32_t> window_pixel(const window::X11Handles& window, int x, int y) {
  Display* display = static_cast<Display*>(window.display);
  // XSync waits until the server has handled every earlier request, so the pixel shows drawing
  // already sent rather than an older frame.
  XSync(display, False);
  // A 1×1 ZPixmap image yields exactly one pixel value. A null image becomes an empty result.
  XImage* image = XGetImage(display, static_cast<::Window>(window.window), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Only the low 24 bits are kept, dropping any bits above the colour channels.
  return static_cast<std::uint32_t>(pixel & 0xFFFFFFu);
}

std::string window_title(const window::X11Handles& window) {
  Display* display = static_cast<Display*>(window.display);
  char* name = nullptr;
  // XFetchName returns zero on failure and can leave name null when the window has none. Both
  // cases give an empty string.
  if (!XFetchName(display, static_cast<::Window>(window.window), &name) || !name) return {};
  std::string title(name);
  // The name was allocated by Xlib, so it is copied first and then released with XFree.
  XFree(name);
  return title;
}

bool send_key(const window::X11Handles& window, unsigned long keysym, bool press) {
  Display* display = static_cast<Display*>(window.display);
  // The keysym is looked up in the server's current keyboard mapping. Keycode 0 means no key types
  // it, and nothing is sent.
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  XEvent event{};
  event.xkey.type = press ? KeyPress : KeyRelease;
  event.xkey.display = display;
  event.xkey.window = static_cast<::Window>(window.window);
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.time = CurrentTime;
  event.xkey.keycode = code;
  event.xkey.same_screen = True;
  // Propagation is on and the mask matches the event type. The X server marks events made this way
  // as sent by a client.
  XSendEvent(display, event.xkey.window, True, press ? KeyPressMask : KeyReleaseMask, &event);
  XFlush(display);
  return true;
}

// The button number goes into the event as given, with no check.
void send_button(const window::X11Handles& window, unsigned button, bool press) {
  Display* display = static_cast<Display*>(window.display);
  XEvent event{};
  event.xbutton.type = press ? ButtonPress : ButtonRelease;
  event.xbutton.display = display;
  event.xbutton.window = static_cast<::Window>(window.window);
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.time = CurrentTime;
  event.xbutton.button = button;
  event.xbutton.same_screen = True;
  XSendEvent(display, event.xbutton.window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
  XFlush(display);
}

// A separate connection is opened, so this works without the window's connection. XSync before
// XCloseDisplay ensures the message reached the server before the connection goes away.
void send_close(const window::X11Handles& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(window.window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes data.l carry 32-bit items, which the WM_PROTOCOLS message layout expects.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask with propagation off delivers the event to the client that created the
  // window.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

void warp_pointer(const window::X11Handles& window, int x, int y) {
  Display* display = static_cast<Display*>(window.display);
  // Source window None skips the source check, so the jump happens wherever the pointer is. The
  // coordinates are relative to the window.
  XWarpPointer(display, None, static_cast<::Window>(window.window), 0, 0, 0, 0, x, y);
  XFlush(display);
}

}  // namespace app::test
