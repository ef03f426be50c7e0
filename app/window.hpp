// app/window.hpp
// The platform layer: the window library's event loop and the game's window, on X11 through
// GLFW. Only this module includes GLFW; the renderer sees the window's native X11 handles.
// Main thread only: the window library must be started, polled and stopped on one thread, and
// it reports events through callbacks on that thread while events are polled.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/input/key.hpp"

struct GLFWwindow;

namespace app::window {

namespace detail {
struct Library;
struct Callbacks;
class CloseClock;
}

// The title and the logical inner size of the game's window.
inline constexpr std::string_view kTitle = "Zaf";
inline constexpr std::uint32_t kWidth = 1920;
inline constexpr std::uint32_t kHeight = 1080;

// A window as X11 knows it: the display connection and the window id.
struct X11Handles {
  void* display = nullptr;
  std::uint64_t window = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Window events, as the rest of the program sees them.
struct KeyboardInput {  // a key went down (also the system's repeats while held) or up
  input::KeyboardKey key;
  bool pressed = false;
};
struct MouseInput {  // a mouse button went down or up
  input::PointerButton button;
  bool pressed = false;
};
struct MouseWheel {  // wheel movement; positive y is away from the user
  enum class Unit { Lines, Pixels };
  Unit unit = Unit::Lines;
  double x = 0.0;
  double y = 0.0;
};
struct CursorMoved {  // the cursor's position in the client area, pixels from the top-left corner
  double x = 0.0;
  double y = 0.0;
};
struct Resized {  // the client area's new size in pixels
  Size size;
};
struct Focused {  // the window gained or lost the keyboard focus
  bool focused = false;
};
struct CloseRequested {};  // the window's close button was used

using WindowEvent = std::variant<KeyboardInput, MouseInput, MouseWheel, CursorMoved, Resized, Focused, CloseRequested>;

// Relative mouse motion in device counts, reported whatever the cursor does.
struct MouseMotion {
  double dx = 0.0;
  double dy = 0.0;
};

using Event = std::variant<WindowEvent, MouseMotion>;

// The key at the position of one of the window library's key tokens (named after a US keyboard,
// whatever the layout). A key the library cannot name is reported by its X keycode.
input::KeyboardKey keyboard_key_from_library(int key, int scancode);

// The mouse button of one of the window library's button numbers (0 left, 1 right, 2 middle,
// 3 back, 4 forward; higher numbers are `Other` holding the number).
input::PointerButton pointer_button_from_library(int button);

// An event and when it happened: when the window library reported it, or, for a close that came
// while the main thread was busy (a long frame), when it reached the program.
struct Received {
  Event event;
  std::chrono::steady_clock::time_point time;
};

// The started window library. Windows keep it alive, so it stops after the last of them.
class EventLoop {
 public:
  // Starts the window library; the error is the library's own text (for example no display).
  static std::expected<EventLoop, std::string> create();

  // Handles the events that are pending now, without waiting.
  void poll_events();
  // Waits until an event arrives or `seconds` have passed (returning at once for 0 or less),
  // then handles the pending events.
  void wait_events(double seconds);

 private:
  friend class Window;
  explicit EventLoop(std::shared_ptr<detail::Library> library) : library_(std::move(library)) {}
  std::shared_ptr<detail::Library> library_;
};

class Window {
 public:
  // Opens a window with `title` and an inner size of `size` in screen coordinates; every other
  // attribute is the library's default, except that no OpenGL context is made (the window is
  // presented to through WebGPU). The error is the window library's own text.
  static std::expected<std::shared_ptr<Window>, std::string> create(EventLoop& loop, std::string_view title,
                                                                    Size size);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // The native handles that a presentation surface is made from.
  X11Handles x11_handles() const;
  // The inner size in pixels.
  Size inner_size() const;
  // True once the user has asked to close the window.
  bool close_requested() const;
  // Physical pixels per logical unit, as the system reports it now.
  double scale_factor() const;

  // Captures the mouse for looking around (the cursor hidden and held in the window, motion read
  // raw where the system offers it) or gives it back, reporting where the free cursor is.
  void set_cursor_captured(bool captured);

  // Borderless fullscreen on the monitor the window is on (on), or back to a window of the size
  // it had before (off). Switching to the state it is in does nothing.
  void set_fullscreen(bool fullscreen);
  // Whether the window library holds the window fullscreen on a monitor now.
  bool fullscreen() const;

  // Moves the events collected since the last call into `out` (emptied first), oldest first.
  // The two buffers trade places, so a steady stream of events allocates nothing.
  void take_events(std::vector<Received>& out);

 private:
  friend struct detail::Callbacks;
  Window(GLFWwindow* window, std::shared_ptr<detail::Library> library);
  void install_callbacks();
  void push(Event event);
  // Reports the free cursor's place as a move when it differs from the last one known.
  void report_cursor();

  GLFWwindow* window_;
  std::shared_ptr<detail::Library> library_;
  std::vector<Received> events_;  // filled by the library's callbacks while events are polled
  // Notes the arrival of close requests while the main thread does not poll (see window.cpp).
  std::unique_ptr<detail::CloseClock> close_clock_;
  bool captured_ = false;
  bool fullscreen_ = false;
  int windowed_[4] = {0, 0, 0, 0};  // x, y, width, height before fullscreen
  bool have_cursor_ = false;   // cursor_x_/cursor_y_ hold the last position, for motion
  double cursor_x_ = 0.0;
  double cursor_y_ = 0.0;
};

}  // namespace app::window
