#include "app/window.hpp"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

// The key positions of the library's key tokens; the tokens are named after a US keyboard and
// stand for positions, not for the characters the active layout types.
struct KeyToken {
  int token;
  input::KeyPosition position;
};
using P = input::KeyPosition;
constexpr std::array kKeyTokens{
    KeyToken{GLFW_KEY_SPACE, P::Space},
    KeyToken{GLFW_KEY_APOSTROPHE, P::Quote},
    KeyToken{GLFW_KEY_COMMA, P::Comma},
    KeyToken{GLFW_KEY_MINUS, P::Minus},
    KeyToken{GLFW_KEY_PERIOD, P::Period},
    KeyToken{GLFW_KEY_SLASH, P::Slash},
    KeyToken{GLFW_KEY_0, P::Digit0},
    KeyToken{GLFW_KEY_1, P::Digit1},
    KeyToken{GLFW_KEY_2, P::Digit2},
    KeyToken{GLFW_KEY_3, P::Digit3},
    KeyToken{GLFW_KEY_4, P::Digit4},
    KeyToken{GLFW_KEY_5, P::Digit5},
    KeyToken{GLFW_KEY_6, P::Digit6},
    KeyToken{GLFW_KEY_7, P::Digit7},
    KeyToken{GLFW_KEY_8, P::Digit8},
    KeyToken{GLFW_KEY_9, P::Digit9},
    KeyToken{GLFW_KEY_SEMICOLON, P::Semicolon},
    KeyToken{GLFW_KEY_EQUAL, P::Equal},
    KeyToken{GLFW_KEY_A, P::KeyA},
    KeyToken{GLFW_KEY_B, P::KeyB},
    KeyToken{GLFW_KEY_C, P::KeyC},
    KeyToken{GLFW_KEY_D, P::KeyD},
    KeyToken{GLFW_KEY_E, P::KeyE},
    KeyToken{GLFW_KEY_F, P::KeyF},
    KeyToken{GLFW_KEY_G, P::KeyG},
    KeyToken{GLFW_KEY_H, P::KeyH},
    KeyToken{GLFW_KEY_I, P::KeyI},
    KeyToken{GLFW_KEY_J, P::KeyJ},
    KeyToken{GLFW_KEY_K, P::KeyK},
    KeyToken{GLFW_KEY_L, P::KeyL},
    KeyToken{GLFW_KEY_M, P::KeyM},
    KeyToken{GLFW_KEY_N, P::KeyN},
    KeyToken{GLFW_KEY_O, P::KeyO},
    KeyToken{GLFW_KEY_P, P::KeyP},
    KeyToken{GLFW_KEY_Q, P::KeyQ},
    KeyToken{GLFW_KEY_R, P::KeyR},
    KeyToken{GLFW_KEY_S, P::KeyS},
    KeyToken{GLFW_KEY_T, P::KeyT},
    KeyToken{GLFW_KEY_U, P::KeyU},
    KeyToken{GLFW_KEY_V, P::KeyV},
    KeyToken{GLFW_KEY_W, P::KeyW},
    KeyToken{GLFW_KEY_X, P::KeyX},
    KeyToken{GLFW_KEY_Y, P::KeyY},
    KeyToken{GLFW_KEY_Z, P::KeyZ},
    KeyToken{GLFW_KEY_LEFT_BRACKET, P::BracketLeft},
    KeyToken{GLFW_KEY_BACKSLASH, P::Backslash},
    KeyToken{GLFW_KEY_RIGHT_BRACKET, P::BracketRight},
    KeyToken{GLFW_KEY_GRAVE_ACCENT, P::Backquote},
    KeyToken{GLFW_KEY_WORLD_1, P::IntlBackslash},  // the key between left Shift and Z
    KeyToken{GLFW_KEY_ESCAPE, P::Escape},
    KeyToken{GLFW_KEY_ENTER, P::Enter},
    KeyToken{GLFW_KEY_TAB, P::Tab},
    KeyToken{GLFW_KEY_BACKSPACE, P::Backspace},
    KeyToken{GLFW_KEY_INSERT, P::Insert},
    KeyToken{GLFW_KEY_DELETE, P::Delete},
    KeyToken{GLFW_KEY_RIGHT, P::ArrowRight},
    KeyToken{GLFW_KEY_LEFT, P::ArrowLeft},
    KeyToken{GLFW_KEY_DOWN, P::ArrowDown},
    KeyToken{GLFW_KEY_UP, P::ArrowUp},
    KeyToken{GLFW_KEY_PAGE_UP, P::PageUp},
    KeyToken{GLFW_KEY_PAGE_DOWN, P::PageDown},
    KeyToken{GLFW_KEY_HOME, P::Home},
    KeyToken{GLFW_KEY_END, P::End},
    KeyToken{GLFW_KEY_CAPS_LOCK, P::CapsLock},
    KeyToken{GLFW_KEY_SCROLL_LOCK, P::ScrollLock},
    KeyToken{GLFW_KEY_NUM_LOCK, P::NumLock},
    KeyToken{GLFW_KEY_PRINT_SCREEN, P::PrintScreen},
    KeyToken{GLFW_KEY_PAUSE, P::Pause},
    KeyToken{GLFW_KEY_F1, P::F1},
    KeyToken{GLFW_KEY_F2, P::F2},
    KeyToken{GLFW_KEY_F3, P::F3},
    KeyToken{GLFW_KEY_F4, P::F4},
    KeyToken{GLFW_KEY_F5, P::F5},
    KeyToken{GLFW_KEY_F6, P::F6},
    KeyToken{GLFW_KEY_F7, P::F7},
    KeyToken{GLFW_KEY_F8, P::F8},
    KeyToken{GLFW_KEY_F9, P::F9},
    KeyToken{GLFW_KEY_F10, P::F10},
    KeyToken{GLFW_KEY_F11, P::F11},
    KeyToken{GLFW_KEY_F12, P::F12},
    KeyToken{GLFW_KEY_F13, P::F13},
    KeyToken{GLFW_KEY_F14, P::F14},
    KeyToken{GLFW_KEY_F15, P::F15},
    KeyToken{GLFW_KEY_F16, P::F16},
    KeyToken{GLFW_KEY_F17, P::F17},
    KeyToken{GLFW_KEY_F18, P::F18},
    KeyToken{GLFW_KEY_F19, P::F19},
    KeyToken{GLFW_KEY_F20, P::F20},
    KeyToken{GLFW_KEY_F21, P::F21},
    KeyToken{GLFW_KEY_F22, P::F22},
    KeyToken{GLFW_KEY_F23, P::F23},
    KeyToken{GLFW_KEY_F24, P::F24},
    KeyToken{GLFW_KEY_F25, P::F25},
    KeyToken{GLFW_KEY_KP_0, P::Numpad0},
    KeyToken{GLFW_KEY_KP_1, P::Numpad1},
    KeyToken{GLFW_KEY_KP_2, P::Numpad2},
    KeyToken{GLFW_KEY_KP_3, P::Numpad3},
    KeyToken{GLFW_KEY_KP_4, P::Numpad4},
    KeyToken{GLFW_KEY_KP_5, P::Numpad5},
    KeyToken{GLFW_KEY_KP_6, P::Numpad6},
    KeyToken{GLFW_KEY_KP_7, P::Numpad7},
    KeyToken{GLFW_KEY_KP_8, P::Numpad8},
    KeyToken{GLFW_KEY_KP_9, P::Numpad9},
    KeyToken{GLFW_KEY_KP_DECIMAL, P::NumpadDecimal},
    KeyToken{GLFW_KEY_KP_DIVIDE, P::NumpadDivide},
    KeyToken{GLFW_KEY_KP_MULTIPLY, P::NumpadMultiply},
    KeyToken{GLFW_KEY_KP_SUBTRACT, P::NumpadSubtract},
    KeyToken{GLFW_KEY_KP_ADD, P::NumpadAdd},
    KeyToken{GLFW_KEY_KP_ENTER, P::NumpadEnter},
    KeyToken{GLFW_KEY_KP_EQUAL, P::NumpadEqual},
    KeyToken{GLFW_KEY_LEFT_SHIFT, P::ShiftLeft},
    KeyToken{GLFW_KEY_LEFT_CONTROL, P::ControlLeft},
    KeyToken{GLFW_KEY_LEFT_ALT, P::AltLeft},
    KeyToken{GLFW_KEY_LEFT_SUPER, P::SuperLeft},
    KeyToken{GLFW_KEY_RIGHT_SHIFT, P::ShiftRight},
    KeyToken{GLFW_KEY_RIGHT_CONTROL, P::ControlRight},
    KeyToken{GLFW_KEY_RIGHT_ALT, P::AltRight},
    KeyToken{GLFW_KEY_RIGHT_SUPER, P::SuperRight},
    KeyToken{GLFW_KEY_MENU, P::ContextMenu},
};

// The position of each token, indexed by token; tokens without a position hold no value.
constexpr auto kPositionOfToken = [] {
  std::array<std::optional<input::KeyPosition>, GLFW_KEY_LAST + 1> table{};
  for (const KeyToken& t : kKeyTokens) table[static_cast<std::size_t>(t.token)] = t.position;
  return table;
}();

}  // namespace

input::KeyboardKey keyboard_key_from_library(int key, int scancode) {
  if (key >= 0 && key <= GLFW_KEY_LAST)
    if (const auto position = kPositionOfToken[static_cast<std::size_t>(key)]) return *position;
  if (scancode < 0) return input::NativeScanCode(input::native::Unidentified{});
  return input::NativeScanCode(input::native::Xkb{static_cast<std::uint32_t>(scancode)});
}

input::PointerButton pointer_button_from_library(int button) {
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: return input::button::Left{};
    case GLFW_MOUSE_BUTTON_RIGHT: return input::button::Right{};
    case GLFW_MOUSE_BUTTON_MIDDLE: return input::button::Middle{};
    case GLFW_MOUSE_BUTTON_4: return input::button::Back{};
    case GLFW_MOUSE_BUTTON_5: return input::button::Forward{};
    default: return input::button::Other{static_cast<std::uint16_t>(button < 0 ? 0 : button > 0xffff ? 0xffff : button)};
  }
}

namespace detail {

// glfwInit on creation, glfwTerminate on destruction. `polling` is held while the library reads
// and reports events, so that a window's close clock never reads the queue at the same time.
struct Library {
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { glfwTerminate(); }
  std::mutex polling;
};

// When the window's close requests arrive. The library reads the X connection only while the
// main thread polls, and a frame can hold the main thread for seconds or minutes (a big garden
// on the software driver): every close sent meanwhile would reach the program at the same
// moment, and two closes seconds apart would look like one double click. So while the main
// thread does not poll, this thread looks every few milliseconds at the connection and notes the
// time at which each close request arrived; the close callback takes those times in order. It
// only reads events into Xlib's queue and looks at them there: the events stay queued, and the
// library reports every one of them in order at its next poll. (Xlib is made safe for several
// threads before the library opens the display.)
class CloseClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{10};

  CloseClock(Library& library, Display* display, ::Window window)
      : library_(library),
        display_(display),
        window_(window),
        protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
        delete_window_(XInternAtom(display, "WM_DELETE_WINDOW", False)),
        thread_([this] { run(); }) {}
  CloseClock(const CloseClock&) = delete;
  CloseClock& operator=(const CloseClock&) = delete;
  ~CloseClock() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // The arrival time of the oldest close request not yet reported (called by the close callback,
  // in the order the library reports them), or `now` when it arrived while the library polled.
  Clock::time_point take(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (arrivals_.empty()) return now;
    const Clock::time_point arrived = arrivals_.front();
    arrivals_.pop_front();
    return arrived;
  }

 private:
  struct Count {
    const CloseClock* clock;
    std::size_t closes = 0;
  };
  // Counts the queued close requests of the window; never takes an event out of the queue.
  static Bool count_close(Display*, XEvent* event, XPointer arg) {
    auto* count = reinterpret_cast<Count*>(arg);
    const CloseClock& c = *count->clock;
    if (event->type == ClientMessage && event->xclient.window == c.window_ &&
        event->xclient.message_type == c.protocols_ && static_cast<Atom>(event->xclient.data.l[0]) == c.delete_window_)
      ++count->closes;
    return False;
  }

  void look() {
    // While the library polls, it reads and reports the events itself.
    std::unique_lock polling(library_.polling, std::try_to_lock);
    if (!polling.owns_lock()) return;
    XEventsQueued(display_, QueuedAfterReading);
    Count count{this};
    XEvent unused;
    XCheckIfEvent(display_, &unused, count_close, reinterpret_cast<XPointer>(&count));
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(mutex_);
    // Every queued close has a time, in order: a new one arrived now. (More times than closes
    // would mean the library dropped a close; the oldest times are then the ones without one.)
    while (arrivals_.size() > count.closes) arrivals_.pop_front();
    while (arrivals_.size() < count.closes) arrivals_.push_back(now);
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      look();
      lock.lock();
      wake_.wait_for(lock, kPeriod, [this] { return stop_; });
    }
  }

  Library& library_;
  Display* display_;
  ::Window window_;
  Atom protocols_;
  Atom delete_window_;
  std::mutex mutex_;  // guards arrivals_ and stop_
  std::condition_variable wake_;
  std::deque<Clock::time_point> arrivals_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above are made
};

// The library's callbacks for one window; each finds its Window through the user pointer and
// appends to its event list. Called on the main thread from inside poll_events().
struct Callbacks {
  static Window& of(GLFWwindow* window) { return *static_cast<Window*>(glfwGetWindowUserPointer(window)); }

  static void key(GLFWwindow* w, int key, int scancode, int action, int /*mods*/) {
    of(w).push(WindowEvent(KeyboardInput{keyboard_key_from_library(key, scancode), action != GLFW_RELEASE}));
  }
  // A free cursor's place is read at every button event: the library reports no move to the
  // point it last warped the cursor to itself (where it puts the cursor back when a capture
  // ends), so a pointer that jumps there would click where the last reported move was.
  static void mouse_button(GLFWwindow* w, int button, int action, int /*mods*/) {
    Window& window = of(w);
    if (!window.captured_) window.report_cursor();
    window.push(WindowEvent(MouseInput{pointer_button_from_library(button), action == GLFW_PRESS}));
  }
  // The library reports the wheel in lines (steps of the wheel).
  static void scroll(GLFWwindow* w, double x, double y) {
    of(w).push(WindowEvent(MouseWheel{MouseWheel::Unit::Lines, x, y}));
  }
  // Motion is the step from the last position. While the mouse is captured the library reports
  // an unbounded virtual position whose steps are the raw motion, so no cursor move goes out.
  static void cursor(GLFWwindow* w, double x, double y) {
    Window& window = of(w);
    if (window.have_cursor_)
      window.push(MouseMotion{x - window.cursor_x_, y - window.cursor_y_});
    window.have_cursor_ = true;
    window.cursor_x_ = x;
    window.cursor_y_ = y;
    if (!window.captured_) window.push(WindowEvent(CursorMoved{x, y}));
  }
  static void framebuffer_size(GLFWwindow* w, int width, int height) {
    of(w).push(WindowEvent(Resized{{static_cast<std::uint32_t>(width < 0 ? 0 : width),
                                                    static_cast<std::uint32_t>(height < 0 ? 0 : height)}}));
  }
  static void focus(GLFWwindow* w, int focused) {
    of(w).push(WindowEvent(Focused{focused == GLFW_TRUE}));
  }
  // A close is timed by its arrival, which may have been long before this poll.
  static void close(GLFWwindow* w) {
    Window& window = of(w);
    window.events_.push_back({WindowEvent(CloseRequested{}), window.close_clock_->take(std::chrono::steady_clock::now())});
  }
};
}  // namespace detail

std::expected<EventLoop, std::string> EventLoop::create() {
  // One library for the whole process: a second loop shares the running one.
  static std::weak_ptr<detail::Library> running;
  if (auto library = running.lock()) return EventLoop(std::move(library));
  // The window's close clock reads the X connection from a thread of its own (GLFW asks for
  // this too, and Xlib 1.8 does it by default).
  XInitThreads();
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() != GLFW_TRUE) return std::unexpected(take_last_error("GLFW could not start"));
  auto library = std::make_shared<detail::Library>();
  running = library;
  return EventLoop(std::move(library));
}

void EventLoop::poll_events() {
  const std::lock_guard polling(library_->polling);
  glfwPollEvents();
}

void EventLoop::wait_events(double seconds) {
  const std::lock_guard polling(library_->polling);
  if (seconds > 0.0) {
    glfwWaitEventsTimeout(seconds);
  } else {
    glfwPollEvents();
  }
}

std::expected<std::shared_ptr<Window>, std::string> Window::create(EventLoop& loop, std::string_view title,
                                                                   Size size) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  const std::string title_text(title);
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(size.width), static_cast<int>(size.height),
                                        title_text.c_str(), nullptr, nullptr);
  if (!window) return std::unexpected(take_last_error("GLFW could not create the window"));
  std::shared_ptr<Window> result(new Window(window, loop.library_));
  result->install_callbacks();
  result->close_clock_ = std::make_unique<detail::CloseClock>(*result->library_, glfwGetX11Display(),
                                                              glfwGetX11Window(window));
  return result;
}

void Window::install_callbacks() {
  glfwSetWindowUserPointer(window_, this);
  glfwSetKeyCallback(window_, detail::Callbacks::key);
  glfwSetMouseButtonCallback(window_, detail::Callbacks::mouse_button);
  glfwSetScrollCallback(window_, detail::Callbacks::scroll);
  glfwSetCursorPosCallback(window_, detail::Callbacks::cursor);
  glfwSetFramebufferSizeCallback(window_, detail::Callbacks::framebuffer_size);
  glfwSetWindowFocusCallback(window_, detail::Callbacks::focus);
  glfwSetWindowCloseCallback(window_, detail::Callbacks::close);
}

double Window::scale_factor() const {
  float x = 1.0f;
  float y = 1.0f;
  glfwGetWindowContentScale(window_, &x, &y);
  return x > 0.0f ? x : 1.0;
}

void Window::set_fullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  fullscreen_ = fullscreen;
  if (!fullscreen) {
    glfwSetWindowMonitor(window_, nullptr, windowed_[0], windowed_[1], windowed_[2], windowed_[3], GLFW_DONT_CARE);
    return;
  }
  glfwGetWindowPos(window_, &windowed_[0], &windowed_[1]);
  glfwGetWindowSize(window_, &windowed_[2], &windowed_[3]);
  // The monitor that holds the window's centre, else the primary one.
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  const int cx = windowed_[0] + windowed_[2] / 2;
  const int cy = windowed_[1] + windowed_[3] / 2;
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode != nullptr && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) monitor = monitors[i];
  }
  if (monitor == nullptr) return;
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (mode == nullptr) return;
  glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

bool Window::fullscreen() const { return glfwGetWindowMonitor(window_) != nullptr; }

void Window::set_cursor_captured(bool captured) {
  if (captured == captured_) return;
  captured_ = captured;
  glfwSetInputMode(window_, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
  if (glfwRawMouseMotionSupported() == GLFW_TRUE)
    glfwSetInputMode(window_, GLFW_RAW_MOUSE_MOTION, captured ? GLFW_TRUE : GLFW_FALSE);
  // The reported position jumps between the real and the virtual cursor: start motion afresh.
  glfwGetCursorPos(window_, &cursor_x_, &cursor_y_);
  have_cursor_ = true;
  // Released, the cursor is back where the capture found it, and the library reports no move.
  if (!captured) push(WindowEvent(CursorMoved{cursor_x_, cursor_y_}));
}

void Window::report_cursor() {
  double x = 0.0;
  double y = 0.0;
  glfwGetCursorPos(window_, &x, &y);
  if (have_cursor_ && x == cursor_x_ && y == cursor_y_) return;
  have_cursor_ = true;
  cursor_x_ = x;
  cursor_y_ = y;
  push(WindowEvent(CursorMoved{x, y}));
}

Window::Window(GLFWwindow* window, std::shared_ptr<detail::Library> library)
    : window_(window), library_(std::move(library)) {}

void Window::push(Event event) { events_.push_back({std::move(event), std::chrono::steady_clock::now()}); }

void Window::take_events(std::vector<Received>& out) {
  out.clear();
  std::swap(out, events_);
}

Window::~Window() {
  close_clock_.reset();  // its thread looks at the window's events until then
  glfwDestroyWindow(window_);
}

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
