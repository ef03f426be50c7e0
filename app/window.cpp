#include "app/window.hpp"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <string>


namespace app::window {
namespace {

// The text of the window library's last error. Written by its error callback, which GLFW
// calls on the thread that made the failing call: the main thread.
std::string g_last_error;

void on_glfw_error(int code, const char* description) {
  g_last_error = "GLFW error " + std::to_string(code) + ": " + (description ? description : "");
}

std::string take_last_error(std::string_view fallback) {
  std::string error = g_last_error.empty() ? std::string(fallback) : std::move(g_last_error);
  g_last_error.clear();
  return error;
}

}  // namespace

namespace detail {
// glfwInit on creation, glfwTerminate on destruction.
struct Library {
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { glfwTerminate(); }
};
}  // namespace detail

std::expected<EventLoop, std::string> EventLoop::create() {
  // One library for the whole process: a second loop shares the running one.
  static std::weak_ptr<detail::Library> running;
  if (auto library = running.lock()) return EventLoop(std::move(library));
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() != GLFW_TRUE) return std::unexpected(take_last_error("GLFW could not start"));
  auto library = std::make_shared<detail::Library>();
  running = library;
  return EventLoop(std::move(library));
}

void EventLoop::poll_events() { glfwPollEvents(); }

std::expected<std::shared_ptr<Window>, std::string> Window::create(EventLoop& loop, std::string_view title,
                                                                   Size size) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  const std::string title_text(title);
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(size.width), static_cast<int>(size.height),
                                        title_text.c_str(), nullptr, nullptr);
  if (!window) return std::unexpected(take_last_error("GLFW could not create the window"));
  return std::shared_ptr<Window>(new Window(window, loop.library_));
}

Window::~Window() { glfwDestroyWindow(window_); }

X11Handles Window::x11_handles() const {
  return {glfwGetX11Display(), static_cast<std::uint64_t>(glfwGetX11Window(window_))};
}

Size Window::inner_size() const {
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

bool Window::close_requested() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

}  // namespace app::window
