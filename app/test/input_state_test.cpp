/*
 * Drives InputState through window events, raw mouse motion and frame ends, checking what it
 * reports per key and what it turns into a PlayerInput. Events go in through handle_window_event
 * or handle_mouse_motion with the current Settings; state queries and to_player_input read the
 * frame, and end_frame ages key states and clears per-frame sums. The fixture's frame() keeps that
 * order: read first, then age.
 */
#include "app/input/input_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using app::input::InputState;
using app::input::Key;
using app::input::KeyPosition;
using app::input::KeyState;
using app::input::keyboard;
using app::input::mouse;
using app::settings::Settings;
using game::player_input::PlayerInput;
namespace window = app::window;
namespace button = app::input::button;

window::WindowEvent key_event(KeyPosition position, bool pressed) {
  return window::KeyboardInput{app::input::KeyboardKey(position), pressed};
}
window::WindowEvent button_event(app::input::PointerButton b, bool pressed) {
  return window::MouseInput{b, pressed};
}
// The wheel amount goes in the second component, counted in lines; the cases below show that lines
// come out negated unless scrolling is inverted.
window::WindowEvent wheel(double lines) { return window::MouseWheel{window::MouseWheel::Unit::Lines, 0.0, lines}; }

// Each test starts from default settings and a 1920 by 1080 window at scale 2, which makes the
// logical size 960 by 540.
class Input : public ::testing::Test {
 protected:
  void feed(const window::WindowEvent& e) { state.handle_window_event(e, settings); }
  void press(KeyPosition p) { feed(key_event(p, true)); }
  void release(KeyPosition p) { feed(key_event(p, false)); }
  // Reading before end_frame matters: ageing first would turn this frame's presses into held keys
  // and zero look_delta before they are seen.
  PlayerInput frame() {
    const PlayerInput out = state.to_player_input(settings.key_bindings);
    state.end_frame();
    return out;
  }

  Settings settings;
  InputState state{window::Size{1920, 1080}, 2.0};
};

// What a frame sees of one key after the events of that frame.
struct Seen {
  KeyState state;
  bool down;
  bool just_pressed;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{state " << static_cast<int>(s.state) << ", down " << s.down << ", just " << s.just_pressed << "}";
}

TEST_F(Input, KeysAgeFromFrameToFrame) {
  // Each case: the events of each frame for one key (P press, R release, '-' nothing), and what
  // each frame sees before ageing.
  struct Case {
    std::vector<std::string> frames;
    std::vector<Seen> want;
  };
  constexpr Seen up{KeyState::Up, false, false};
  constexpr Seen pressed{KeyState::Pressed, true, true};
  constexpr Seen held{KeyState::Held, true, false};
  constexpr Seen released{KeyState::Released, false, false};
  // The fourth case shows a release followed by a press within one frame counting as a fresh
  // press; the last shows that press, release, press, release in one frame still leaves the frame
  // seeing the key down and just pressed.
  const Case cases[] = {
      {{"", "P", "-", "-", "R", "-"}, {up, pressed, held, held, released, up}},
      // The system's key repeat sends presses while a key is held: one just-pressed frame only.
      {{"P", "PP", "P", "R"}, {pressed, held, held, released}},
      // Pressed and released inside one frame: the frame still sees the press.
      {{"PR", "-"}, {{KeyState::Released, true, true}, up}},
      {{"P", "RP", "-"}, {pressed, pressed, held}},
      {{"P", "-", "RPR", "-"}, {pressed, held, {KeyState::Released, true, true}, up}},
  };
  const Key key = keyboard(KeyPosition::KeyJ);
  for (const auto& c : cases) {
    // A fresh state per case keeps one case's key from leaking into the next; the fixture's state
    // is not used here.
    InputState s{window::Size{100, 100}, 1.0};
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      for (const char e : c.frames[f])
        if (e != '-') s.handle_window_event(key_event(KeyPosition::KeyJ, e == 'P'), settings);
      // Each frame is checked before end_frame, so the rows that are Released yet down show what
      // the frame saw, and the row after shows them aged to Up.
      EXPECT_EQ((Seen{s.state(key), s.is_down(key), s.just_pressed(key)}), c.want[f])
          << "frame " << f << " of " << ::testing::PrintToString(c.frames);
      s.end_frame();
    }
  }
}

TEST_F(Input, MouseButtonsPressAgainWhileHeldAndResetForgetsPresses) {
  const Key left = mouse(button::Left{});
  feed(button_event(button::Left{}, true));
  state.end_frame();
  EXPECT_EQ(state.state(left), KeyState::Held);
  feed(button_event(button::Left{}, true));  // buttons have no repeat: a press is a press
  EXPECT_TRUE(state.just_pressed(left));
  state.end_frame();

  press(KeyPosition::KeyW);
  state.end_frame();
  // Clears every key, so the held left button reads Up and W counts as not down although no
  // release arrived.
  state.reset_key_states();
  EXPECT_EQ(state.state(left), KeyState::Up);
  EXPECT_FALSE(state.is_down(keyboard(KeyPosition::KeyW)));
  press(KeyPosition::KeyW);  // the next repeat of the still-held key
  EXPECT_TRUE(state.just_pressed(keyboard(KeyPosition::KeyW)));
}

TEST_F(Input, RawMotionIsScaledInvertedAndDroppedWhenNotCaptured) {
  settings.mouse_speed = 0.5f;
  settings.invert_mouse_y = true;
  // Speed 0.5 halves both axes and inversion flips y: (10, 4) becomes (5, -2).
  state.handle_mouse_motion(10.0, 4.0, settings);
  EXPECT_EQ(state.look_delta, glm::vec2(5.0f, -2.0f));
  settings.invert_mouse_y = false;
  // (2, 4) at half speed adds (1, 2), summing to (6, 0); frame() then clears the sum.
  state.handle_mouse_motion(2.0, 4.0, settings);  // a change takes effect at once
  EXPECT_EQ(frame().look_delta, glm::vec2(6.0f, 0.0f));
  EXPECT_EQ(state.look_delta, glm::vec2(0.0f));

  // Without capture the motion is dropped, not stored for later.
  state.captured = false;
  state.handle_mouse_motion(10.0, 4.0, settings);
  EXPECT_EQ(state.look_delta, glm::vec2(0.0f));
}

TEST_F(Input, WheelLinesGoOutWholeAndTheFractionStays) {
  struct Case {
    bool invert;
    std::vector<double> lines;
    std::int32_t scroll;
    float kept;
  };
  // Worked through: 0.75 plus 0.75 is 1.5 lines, held uninverted as -1.5, so -1 goes out and -0.5
  // stays; inverted, 1 plus 1.75 is 2.75, giving 2 and keeping 0.75; three billion lines clamp to
  // the 32-bit limit and keep nothing.
  const Case cases[] = {
      {false, {1.0}, -1, 0.0f},
      {true, {1.0}, 1, 0.0f},
      {false, {0.75, 0.75}, -1, -0.5f},
      {true, {1.0, 1.75}, 2, 0.75f},
      {true, {0.5}, 0, 0.5f},
      {false, {3e9}, std::numeric_limits<std::int32_t>::min(), 0.0f},
      {true, {3e9}, std::numeric_limits<std::int32_t>::max(), 0.0f},
  };
  for (const auto& c : cases) {
    InputState s{window::Size{100, 100}, 1.0};
    settings.invert_scroll = c.invert;
    for (const double l : c.lines) s.handle_window_event(wheel(l), settings);
    // The whole lines are read before end_frame and the kept remainder after it.
    EXPECT_EQ(s.to_player_input(settings.key_bindings).scroll, c.scroll) << c.lines[0];
    s.end_frame();
    EXPECT_EQ(s.scroll, c.kept) << c.lines[0];
  }
  settings.invert_scroll = false;
  // Wheel movement in pixels is not taken.
  feed(window::MouseWheel{window::MouseWheel::Unit::Pixels, 0.0, 120.0});
  EXPECT_EQ(state.scroll, 0.0f);
  // An infinite sum does not stick as NaN.
  feed(wheel(std::numeric_limits<double>::infinity()));
  state.end_frame();
  feed(wheel(-2.0));
  // After the frame end the infinite sum is gone, so the -2 lines alone, negated, give 2.
  EXPECT_EQ(frame().scroll, 2);
}

TEST_F(Input, WindowEventsAndTheCentredCursor) {
  EXPECT_EQ(state.window_width, 960.0);  // 1920 pixels at scale 2
  // Resizes arrive in physical pixels and are divided by the scale of 2: 1000 by 501 becomes 500
  // by 250.5.
  feed(window::Resized{{1000, 501}});
  EXPECT_EQ(state.window_width, 500.0);
  EXPECT_EQ(state.window_height, 250.5);
  // Cursor positions are stored as given, without that division.
  feed(window::CursorMoved{12.5, 40.0});
  EXPECT_EQ(state.cursor_position, glm::vec2(12.5f, 40.0f));
  feed(window::Focused{false});
  EXPECT_FALSE(state.focused);
  feed(window::CloseRequested{});
  EXPECT_TRUE(state.close_requested);
  state.end_frame();
  // close_requested survives end_frame, while the captured cursor is recentred to half the logical
  // size.
  EXPECT_TRUE(state.close_requested);
  EXPECT_EQ(state.cursor_position, glm::vec2(250.0f, 125.0f));  // captured: the centre, in logical units

  // Once not captured, end_frame leaves the last reported cursor position in place.
  state.captured = false;
  feed(window::CursorMoved{3.0, 4.0});
  state.end_frame();
  EXPECT_EQ(state.cursor_position, glm::vec2(3.0f, 4.0f));
}

TEST_F(Input, MovementModesAndDrop) {
  press(KeyPosition::KeyA);
  press(KeyPosition::KeyD);
  // Opposite keys cancel to zero.
  EXPECT_EQ(frame().movement, glm::vec2(0.0f, 0.0f));
  release(KeyPosition::KeyA);
  press(KeyPosition::KeyS);
  // D and S give (1, 1), scaled to unit length: about 0.7071 on each axis.
  const PlayerInput diagonal = frame();
  EXPECT_FLOAT_EQ(diagonal.movement.x, 0.70710677f);
  EXPECT_FLOAT_EQ(diagonal.movement.y, 0.70710677f);
  release(KeyPosition::KeyD);
  EXPECT_EQ(frame().movement, glm::vec2(0.0f, 1.0f));  // backwards is positive y
  release(KeyPosition::KeyS);

  press(KeyPosition::ControlLeft);
  // Control alone gives mode 1.
  EXPECT_EQ(frame().move_mode, 1);
  press(KeyPosition::ShiftLeft);
  EXPECT_EQ(frame().move_mode, 2);  // sprint wins over crawl
  press(KeyPosition::KeyQ);
  // With Shift and Control held at the press, drop is 2; a plain press gives 1 and a key merely
  // held gives 0.
  EXPECT_EQ(frame().drop, 2);
  release(KeyPosition::ShiftLeft);
  release(KeyPosition::ControlLeft);
  release(KeyPosition::KeyQ);
  press(KeyPosition::KeyQ);
  EXPECT_EQ(frame().drop, 1);
  EXPECT_EQ(frame().drop, 0);  // held, not pressed again
  EXPECT_EQ(frame().move_mode, 0);
}

TEST_F(Input, FixedKeysIgnoreTheBindings) {
  // Rebinding run_simulation does not move it: T is ignored, while the fixed R sets it and H sets
  // show_help.
  settings.key_bindings.run_simulation = keyboard(KeyPosition::KeyT);
  press(KeyPosition::KeyT);
  EXPECT_FALSE(frame().run_simulation);
  press(KeyPosition::KeyR);
  press(KeyPosition::KeyH);
  press(KeyPosition::F1);
  press(KeyPosition::F12);
  press(KeyPosition::F13);
  PlayerInput in = frame();
  EXPECT_TRUE(in.run_simulation);
  EXPECT_TRUE(in.show_help);
  std::array<bool, 12> want{};
  // F1 and F12 fill the first and last of twelve slots; F13 has no slot.
  want[0] = want[11] = true;
  EXPECT_EQ(in.function_keys, want);
  in = frame();
  EXPECT_TRUE(in.run_simulation);  // held
  EXPECT_EQ(in.function_keys, (std::array<bool, 12>{}));  // pressed in the last frame only
}

TEST_F(Input, PlayerInputFromASequenceOfFrames) {
  // Slot 3 moves to mouse button 9, so Digit4 no longer selects anything.
  settings.key_bindings.select[3] = mouse(button::Other{9});
  settings.key_bindings.use_item = keyboard(KeyPosition::Space);  // shared with jump

  // Frame 1: forward, jump, a hotbar key, the rebound slot, a click, the inventory.
  press(KeyPosition::KeyW);
  press(KeyPosition::Space);
  press(KeyPosition::Digit2);
  press(KeyPosition::Digit4);  // no longer bound
  feed(button_event(button::Other{9}, true));
  feed(button_event(button::Left{}, true));
  feed(button_event(button::Left{}, false));  // a click inside one frame
  press(KeyPosition::Tab);
  // -1.5 lines, uninverted, give one whole step of scroll 1 and leave half a line.
  feed(wheel(-1.5));
  state.handle_mouse_motion(3.0, -1.0, settings);
  // Unset fields stay at their defaults, so the equality also proves nothing else fired, such as a
  // select from Digit4.
  PlayerInput want1;
  want1.movement = {0.0f, -1.0f};
  want1.look_delta = {3.0f, -1.0f};
  want1.scroll = 1;
  want1.select[1] = true;
  want1.select[3] = true;
  want1.jump = true;
  want1.use_item = true;
  want1.use_world = true;
  want1.inventory = true;
  want1.up_pressed = true;
  EXPECT_EQ(frame(), want1);

  // Frame 2: everything still held except the click; half a line of wheel left over.
  feed(wheel(-0.5));
  // select, inventory and use_world appear only on the frame of their press, while jump and
  // use_item follow the still-held Space.
  PlayerInput want2;
  want2.movement = {0.0f, -1.0f};
  want2.scroll = 1;
  want2.jump = true;
  want2.use_item = true;
  EXPECT_EQ(frame(), want2);

  // Frame 3: let go of everything, press left.
  for (const auto p : {KeyPosition::KeyW, KeyPosition::Space, KeyPosition::Digit2, KeyPosition::Digit4, KeyPosition::Tab})
    release(p);
  feed(button_event(button::Other{9}, false));
  press(KeyPosition::KeyA);
  PlayerInput want3;
  want3.movement = {-1.0f, 0.0f};
  // left_pressed is set only on A's first frame; the next frame keeps the movement but not the
  // flag.
  want3.left_pressed = true;
  EXPECT_EQ(frame(), want3);
  PlayerInput want4;
  want4.movement = {-1.0f, 0.0f};
  EXPECT_EQ(frame(), want4);
}

}  // namespace
