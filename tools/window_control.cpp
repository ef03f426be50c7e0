// tools/window_control.cpp
// Drives a running program's window on an X display from outside, for the end-to-end tests and
// for the README's screenshot: finds the window by its title, then writes what it shows to a PNG
// file, types a key into it, or asks it to close as its close button would.
//
//   window_control TITLE wait SECONDS     wait until a window with that title exists
//   window_control TITLE shot FILE.png    write the window's picture
//   window_control TITLE key KEYSYM       press and release a key (an X keysym name: F6, Escape)
//   window_control TITLE hold KEYSYM S    press a key, hold it S seconds, release it (slow frames)
//   window_control TITLE close            send the window manager's close request
//
// Exit status: 0 done, 1 bad arguments or failure, 2 no such window.
#include <algorithm>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "base/stb_warnings.hpp"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// The first window below `root` (depth first) whose name is `title`.
std::optional<Window> find_window(Display* display, Window root, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(display, root, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return root;
  }
  Window parent_return;
  Window root_return;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
  if (children) XFree(children);
  return found;
}

bool shot(Display* display, Window window, const char* file) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  // Only the part of the window on the screen can be read back (a window larger than the
  // virtual screen is refused whole), so the shot is clipped to the screen.
  int left = 0;
  int top = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &left, &top, &child);
  const int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - std::max(left, 0));
  const int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - std::max(top, 0));
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, window, std::max(-left, 0), std::max(-top, 0), static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb[at++] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      rgb[at++] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      rgb[at++] = static_cast<unsigned char>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return stbi_write_png(file, width, height, 3, rgb.data(), width * 3) != 0;
}

bool key(Display* display, Window window, const char* keysym_name, double hold_seconds = 0.1) {
  const KeySym keysym = XStringToKeysym(keysym_name);
  if (keysym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  for (const bool press : {true, false}) {
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = CurrentTime;
    event.xkey.keycode = code;
    event.xkey.same_screen = True;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(display);
    // Apart by more than a frame, so the program sees the key down in one frame.
    std::this_thread::sleep_for(std::chrono::duration<double>(hold_seconds));
  }
  return true;
}

void close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE wait SECONDS | shot FILE.png | key KEYSYM | hold KEYSYM SECONDS | close\n",
                 argv[0]);
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const std::string_view title = argv[1];
  const std::string_view command = argv[2];
  const double wait_seconds = command == "wait" && argc > 3 ? std::atof(argv[3]) : 0.0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  std::optional<Window> window = find_window(display, DefaultRootWindow(display), title);
  while (!window && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window = find_window(display, DefaultRootWindow(display), title);
  }
  int status = 0;
  if (!window) {
    status = 2;
  } else if (command == "shot" && argc > 3) {
    status = shot(display, *window, argv[3]) ? 0 : 1;
  } else if (command == "key" && argc > 3) {
    status = key(display, *window, argv[3]) ? 0 : 1;
  } else if (command == "hold" && argc > 4) {
    status = key(display, *window, argv[3], std::atof(argv[4])) ? 0 : 1;
  } else if (command == "close") {
    close_window(display, *window);
  } else if (command != "wait") {
    status = 1;
  }
  XCloseDisplay(display);
  return status;
}
