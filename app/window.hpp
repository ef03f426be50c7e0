// app/window.hpp
// The platform layer: the window library's event loop and the game's window, on X11 through
// GLFW. Only this module includes GLFW; the renderer sees the window's native X11 handles.
// Main thread only: the window library must be started, polled and stopped on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct GLFWwindow;

namespace app::window {

namespace detail {
struct Library;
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

// The started window library. Windows keep it alive, so it stops after the last of them.
class EventLoop {
 public:
  // Starts the window library; the error is the library's own text (for example no display).
  static std::expected<EventLoop, std::string> create();

  // Handles the events that are pending now, without waiting.
  void poll_events();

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

 private:
  Window(GLFWwindow* window, std::shared_ptr<detail::Library> library)
      : window_(window), library_(std::move(library)) {}
  GLFWwindow* window_;
  std::shared_ptr<detail::Library> library_;
};

}  // namespace app::window
