// app/input/input_state.hpp
// What the keyboard, the mouse and the window report between two displayed frames, kept so that
// each frame reads one consistent snapshot: a press state per key or mouse button, the look
// motion, the wheel, the cursor and a few window facts. Once per frame, while a game is shown,
// it becomes the frame's PlayerInput; then end_frame() ages it for the next frame.
// Owned by the window event loop on the main thread; nothing else touches it.
#pragma once

#include <cstdint>
#include <map>

#include <glm/vec2.hpp>

#include "app/input/key.hpp"
#include "app/settings.hpp"
#include "app/window.hpp"
#include "game/player_input.hpp"

namespace app::input {

// The press state of a key. A key that never produced an event reads as Up.
enum class KeyState : std::uint8_t {
  Up = 0,        // released in an earlier frame
  Pressed = 1,   // went down during this frame
  Held = 2,      // down since an earlier frame
  Released = 3,  // went up during this frame
};

class InputState {
 public:
  // The state of a new window: `window_pixels` is its client size in pixels, `scale_factor` the
  // ratio of pixels to logical units, which nothing updates later.
  InputState(window::Size window_pixels, double scale_factor);

  // Takes in one window event. Keys and buttons change their press state; the wheel adds lines
  // to `scroll` (in the direction the settings ask); the cursor, size, focus and close request
  // are recorded. Other events leave the state as it is.
  void handle_window_event(const window::WindowEvent& event, const settings::Settings& settings);

  // Whether `event` is a key or button press that would be taken together with an earlier press
  // that no frame has used yet (end_frame() not called since). The event loop then runs a frame
  // first, so that every press reaches the frame on its own and in order. A repeat of a held key
  // adds no press and waits for nothing.
  bool press_waits_for_frame(const window::WindowEvent& event) const;

  // Adds raw mouse motion (device counts) to the look motion, scaled by the mouse speed and with
  // the vertical sign the settings ask for. Dropped while the mouse is not captured.
  void handle_mouse_motion(double dx, double dy, const settings::Settings& settings);

  // The frame's input for the game, read through the key bindings. Changes nothing.
  game::player_input::PlayerInput to_player_input(const settings::KeyBindings& bindings) const;

  // Ages the state after the frame has used it: presses become holds, releases are forgotten,
  // the look motion is cleared, the whole wheel lines handed out are taken away (the fraction
  // stays), and while captured the cursor is put back at the window's centre.
  void end_frame();

  // Forgets every press: each key reads as up until its next press event.
  void reset_key_states();

  // The press state of a key.
  KeyState state(const Key& key) const;
  // Down: pressed this frame or held. A key that went down and up again within this frame counts
  // as down for this frame too.
  bool is_down(const Key& key) const;
  // Went down during this frame. A press and a release within one frame still count.
  bool just_pressed(const Key& key) const;
  // Some key or mouse button went down during this frame.
  bool any_just_pressed() const;

  glm::vec2 cursor_position{0.0f};  // physical pixels, origin top-left, y downwards
  glm::vec2 look_delta{0.0f};       // this frame's look motion, already scaled
  double window_width = 0.0;        // client size in logical units
  double window_height = 0.0;
  double scale_factor = 1.0;        // physical pixels per logical unit
  float scroll = 0.0f;              // wheel lines: the whole part goes out each frame
  bool close_requested = false;     // the window's close button was used; never reset
  bool captured = true;             // the mouse looks around; set by the event loop each frame
  bool focused = true;

 private:
  struct Entry {
    KeyState state = KeyState::Up;
    // Went down since the last end_frame(), even if it has gone up again since: a press and a
    // release inside one frame must not be lost.
    bool pressed_this_frame = false;
  };
  // `keep_hold`: a held key stays held (the system's key repeat sends presses while a key is down).
  void press(const Key& key, bool keep_hold);
  void release(const Key& key);

  std::map<Key, Entry> keys_;  // one entry per key or button that produced an event; never removed
};

}  // namespace app::input
