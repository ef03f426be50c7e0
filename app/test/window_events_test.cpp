// The window's events, from the X server through the window module into the input state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/input/input_state.hpp"
#include "app/test/x11_screen.hpp"
#include "app/window.hpp"

namespace {

using app::window::Received;
using app::window::WindowEvent;

// Polls the window's events until one satisfies `wanted` (then returns it) or 10 s have passed.
template <typename F>
std::optional<WindowEvent> wait_for(app::window::EventLoop& loop, app::window::Window& window, F&& wanted) {
  std::vector<Received> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    loop.poll_events();
    window.take_events(events);
    for (const Received& e : events)
      if (const auto* w = std::get_if<WindowEvent>(&e.event); w && wanted(*w)) return *w;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

TEST(WindowEvents, KeysButtonsAndTheWheelReachTheInputState) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  auto loop = app::window::EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  auto made = app::window::Window::create(*loop, "events", {320, 240});
  ASSERT_TRUE(made.has_value()) << made.error();
  app::window::Window& window = **made;
  const auto native = window.x11_handles();

  app::settings::Settings settings;
  app::input::InputState state(window.inner_size(), window.scale_factor());
  const auto is = [](auto kind) {
    return [](const WindowEvent& e) { return std::holds_alternative<decltype(kind)>(e); };
  };

  ASSERT_TRUE(app::test::send_key(native, 0x77 /* w */, true));
  const auto key = wait_for(*loop, window, is(app::window::KeyboardInput{}));
  ASSERT_TRUE(key) << "no key event arrived";
  EXPECT_EQ(std::get<app::window::KeyboardInput>(*key).key, app::input::KeyboardKey(app::input::KeyPosition::KeyW));
  EXPECT_TRUE(std::get<app::window::KeyboardInput>(*key).pressed);
  state.handle_window_event(*key, settings);

  app::test::send_button(native, 3, true);  // the right button
  const auto click = wait_for(*loop, window, is(app::window::MouseInput{}));
  ASSERT_TRUE(click) << "no button event arrived";
  state.handle_window_event(*click, settings);

  app::test::send_button(native, 5, true);  // the wheel, one step towards the user
  const auto step = wait_for(*loop, window, is(app::window::MouseWheel{}));
  ASSERT_TRUE(step) << "no wheel event arrived";
  EXPECT_EQ(std::get<app::window::MouseWheel>(*step).y, -1.0);
  state.handle_window_event(*step, settings);

  const game::player_input::PlayerInput input = state.to_player_input(settings.key_bindings);
  EXPECT_EQ(input.movement, glm::vec2(0.0f, -1.0f));
  EXPECT_TRUE(input.up_pressed);
  EXPECT_TRUE(input.use_item);
  EXPECT_EQ(input.scroll, 1);

  ASSERT_TRUE(app::test::send_key(native, 0x77, false));
  const auto up = wait_for(*loop, window, is(app::window::KeyboardInput{}));
  ASSERT_TRUE(up) << "no key release arrived";
  EXPECT_FALSE(std::get<app::window::KeyboardInput>(*up).pressed);

  // Capturing and releasing the mouse works on a window without a pointer inside it.
  window.set_cursor_captured(true);
  window.set_cursor_captured(false);
}

// The events of the next `count` polls, about 20 ms apart.
std::vector<WindowEvent> events_for(app::window::EventLoop& loop, app::window::Window& window, int count) {
  std::vector<WindowEvent> out;
  std::vector<Received> events;
  for (int i = 0; i < count; ++i) {
    loop.poll_events();
    window.take_events(events);
    for (const Received& e : events)
      if (const auto* w = std::get_if<WindowEvent>(&e.event)) out.push_back(*w);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return out;
}

// A click must land where the pointer is. The window library reports no move to the point it
// last warped the cursor to itself, which is where it puts the cursor back when a capture ends:
// the pointer of a game started by a click on a menu row returns to that row when the game is
// left, and a tool that jumps the pointer back there clicked where the last reported move was.
TEST(WindowEvents, AClickLandsWhereThePointerIsWhenTheJumpThereWasNotReported) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  auto loop = app::window::EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  auto made = app::window::Window::create(*loop, "pointer jumps", {320, 240});
  ASSERT_TRUE(made.has_value()) << made.error();
  app::window::Window& window = **made;
  const auto native = window.x11_handles();
  app::settings::Settings settings;
  app::input::InputState state(window.inner_size(), window.scale_factor());
  const auto feed = [&](const std::vector<WindowEvent>& events) {
    for (const WindowEvent& e : events) state.handle_window_event(e, settings);
  };
  const auto moved_to = [](double x, double y) {
    return [x, y](const WindowEvent& e) {
      const auto* m = std::get_if<app::window::CursorMoved>(&e);
      return m != nullptr && m->x == x && m->y == y;
    };
  };
  feed(events_for(*loop, window, 5));

  app::test::warp_pointer(native, 100, 100);  // onto a row, clicked: the game starts
  const auto first = wait_for(*loop, window, moved_to(100, 100));
  ASSERT_TRUE(first) << "the pointer's first move was not reported";
  state.handle_window_event(*first, settings);
  window.set_cursor_captured(true);
  state.captured = true;  // as in a game: the input state holds the cursor at the window's centre
  feed(events_for(*loop, window, 5));
  state.end_frame();
  window.set_cursor_captured(false);  // the game is left: the cursor goes back to (100, 100)
  state.captured = false;
  feed(events_for(*loop, window, 5));
  EXPECT_EQ(state.cursor_position, glm::vec2(100.0f, 100.0f)) << "the cursor's return was not reported";

  app::test::warp_pointer(native, 200, 50);  // onto another row, clicked
  const auto second = wait_for(*loop, window, moved_to(200, 50));
  ASSERT_TRUE(second) << "the jump to (200, 50) was not reported";
  state.handle_window_event(*second, settings);

  app::test::warp_pointer(native, 100, 100);  // back onto the first row in one jump, and a click
  feed(events_for(*loop, window, 5));
  app::test::send_button(native, 1, true);
  std::vector<WindowEvent> click;
  const auto press = wait_for(*loop, window, [&](const WindowEvent& e) {
    click.push_back(e);
    return std::holds_alternative<app::window::MouseInput>(e);
  });
  ASSERT_TRUE(press) << "no button event arrived";
  feed(click);
  EXPECT_EQ(state.cursor_position, glm::vec2(100.0f, 100.0f)) << "the click landed where the last reported move was";
  app::test::send_button(native, 1, false);
  feed(events_for(*loop, window, 5));
}

// The window library reads the X connection only while the main thread polls. Closes sent
// while the main thread is busy (a long frame) reach the program together at its next poll, but
// each keeps the time it arrived, so that two closes seconds apart are not one double click;
// the events between them keep their order.
TEST(WindowEvents, ClosesSentDuringALongFrameKeepTheirTimes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  auto loop = app::window::EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  auto made = app::window::Window::create(*loop, "closes", {320, 240});
  ASSERT_TRUE(made.has_value()) << made.error();
  app::window::Window& window = **made;
  const auto native = window.x11_handles();
  std::vector<Received> events;
  for (int i = 0; i < 5; ++i) {
    loop->poll_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  window.take_events(events);

  // The main thread is busy for 3 s; meanwhile a close, a key, and a second close 2 s later.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app::test::send_close(native);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    app::test::send_close(native);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(app::test::send_key(native, 0x77 /* w */, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  sender.join();
  const Clock::time_point polled = Clock::now();
  loop->poll_events();
  window.take_events(events);

  std::vector<Received> closes;
  std::vector<std::size_t> kinds;
  for (const Received& e : events) {
    const auto* w = std::get_if<WindowEvent>(&e.event);
    if (!w || !(std::holds_alternative<app::window::KeyboardInput>(*w) ||
                std::holds_alternative<app::window::CloseRequested>(*w)))
      continue;
    kinds.push_back(w->index());
    if (std::holds_alternative<app::window::CloseRequested>(*w)) closes.push_back(e);
  }
  constexpr std::size_t kKey = 0, kClose = 6;
  ASSERT_EQ(kinds, (std::vector<std::size_t>{kClose, kKey, kClose}));
  // Each close's time lies between its sending and the poll, and the two are well apart.
  EXPECT_GE(closes[0].time, start + std::chrono::milliseconds(300));
  EXPECT_LT(closes[0].time, polled - std::chrono::milliseconds(1500));
  EXPECT_GE(closes[1].time - closes[0].time, std::chrono::milliseconds(1000));
  EXPECT_LE(closes[1].time, polled);
}

}  // namespace
