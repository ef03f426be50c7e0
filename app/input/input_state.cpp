/*
 * Keeps the keyboard and mouse state between frames and turns it into the game's per-frame input.
 * Window events feed press, release, scroll, cursor, size and focus through handle_window_event,
 * and raw motion adds to look_delta only while the cursor is captured. Each frame reads the state
 * through to_player_input and the queries, then end_frame ages it: presses become holds, released
 * keys go up, look_delta is cleared and whole scroll lines are dropped. A press stays visible for
 * its frame through pressed_this_frame even if it was released first.
 */
#include "app/input/input_state.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "base/numeric.hpp"

namespace app::input {

namespace {

// Joins the lambdas below into one visitor for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

// Sizes are kept in logical units: 1920 physical pixels at scale 1.5 give 1280.
InputState::InputState(window::Size window_pixels, double scale)
    : window_width(window_pixels.width / scale), window_height(window_pixels.height / scale), scale_factor(scale) {}

void InputState::press(const Key& key, bool keep_hold) {
  Entry& entry = keys_[key];
  // With keep_hold, a keyboard repeat on a held key is not a new press; mouse buttons pass false
  // and always count as one.
  if (!(keep_hold && entry.state == KeyState::Held)) {
    entry.state = KeyState::Pressed;
    entry.pressed_this_frame = true;
  }
}

void InputState::release(const Key& key) { keys_[key].state = KeyState::Released; }

void InputState::handle_window_event(const window::WindowEvent& event, const settings::Settings& settings) {
  std::visit(Overloaded{
                 [&](const window::KeyboardInput& e) {
                   const Key key(std::in_place_index<0>, e.key);
                   e.pressed ? press(key, true) : release(key);
                 },
                 [&](const window::MouseInput& e) {
                   const Key key = mouse(e.button);
                   e.pressed ? press(key, false) : release(key);
                 },
                 [&](const window::MouseWheel& e) {
                   // Only line-based wheel steps are summed and pixel scrolling is ignored; unless
                   // invert_scroll is set, the sign is flipped.
                   if (e.unit != window::MouseWheel::Unit::Lines) return;
                   const auto lines = static_cast<float>(e.y);
                   scroll += settings.invert_scroll ? lines : -lines;
                 },
                 [&](const window::CursorMoved& e) {
                   cursor_position = {static_cast<float>(e.x), static_cast<float>(e.y)};
                 },
                 [&](const window::Resized& e) {
                   window_width = e.size.width / scale_factor;
                   window_height = e.size.height / scale_factor;
                 },
                 [&](const window::Focused& e) { focused = e.focused; },
                 [&](const window::CloseRequested&) { close_requested = true; },
             },
             event);
}

bool InputState::press_waits_for_frame(const window::WindowEvent& event) const {
  if (const auto* key = std::get_if<window::KeyboardInput>(&event)) {
    // A release, or a repeat of a held key, never waits; a new press waits only while another
    // press has not been through a frame yet.
    if (!key->pressed || state(Key(std::in_place_index<0>, key->key)) == KeyState::Held) return false;
  } else if (const auto* button = std::get_if<window::MouseInput>(&event)) {
    if (!button->pressed) return false;
  } else {
    return false;
  }
  return any_just_pressed();
}

void InputState::handle_mouse_motion(double dx, double dy, const settings::Settings& settings) {
  // Motion outside capture, as in the menus, does not turn the view.
  if (!captured) return;
  const auto x = static_cast<float>(dx);
  auto y = static_cast<float>(dy);
  if (settings.invert_mouse_y) y = -y;
  look_delta += glm::vec2(x * settings.mouse_speed, y * settings.mouse_speed);
}

KeyState InputState::state(const Key& key) const {
  const auto it = keys_.find(key);
  return it == keys_.end() ? KeyState::Up : it->second.state;
}

bool InputState::is_down(const Key& key) const {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return false;
  // pressed_this_frame keeps a key that was pressed and released between two frames down for that
  // one frame.
  return it->second.state == KeyState::Pressed || it->second.state == KeyState::Held || it->second.pressed_this_frame;
}

bool InputState::just_pressed(const Key& key) const {
  const auto it = keys_.find(key);
  return it != keys_.end() && it->second.pressed_this_frame;
}

bool InputState::any_just_pressed() const {
  return std::any_of(keys_.begin(), keys_.end(), [](const auto& entry) { return entry.second.pressed_this_frame; });
}

game::player_input::PlayerInput InputState::to_player_input(const settings::KeyBindings& bindings) const {
  game::player_input::PlayerInput out;
  const auto axis = [&](const Key& plus, const Key& minus) {
    return (is_down(plus) ? 1.0f : 0.0f) + (is_down(minus) ? -1.0f : 0.0f);
  };
  const glm::vec2 movement(axis(bindings.right, bindings.left), axis(bindings.down, bindings.up));
  const float length = std::sqrt(movement.x * movement.x + movement.y * movement.y);
  // Diagonals are scaled to length 1, so (1, 1) becomes about (0.707, 0.707); opposite keys held
  // together cancel to 0.
  out.movement = length > 1.0f ? movement * (1.0f / length) : movement;
  out.look_delta = look_delta;
  out.scroll = base::saturating_cast<std::int32_t>(scroll);

  const bool sprint = is_down(bindings.sprint);
  using game::player_input::MoveMode;
  // Sprint wins when both sprint and crawl are down.
  out.move_mode = static_cast<std::uint8_t>(sprint ? MoveMode::Sprint
                                            : is_down(bindings.crawl) ? MoveMode::Crawl
                                                                      : MoveMode::Walk);
  // Drop gives 2 with sprint down, 1 without it, and 0 when its key was not just pressed.
  out.drop = just_pressed(bindings.drop) ? (sprint ? 2 : 1) : 0;

  for (std::size_t k = 0; k < out.function_keys.size(); ++k)
    out.function_keys[k] = just_pressed(keyboard(static_cast<KeyPosition>(static_cast<std::size_t>(KeyPosition::F1) + k)));
  for (std::size_t k = 0; k < out.select.size(); ++k) out.select[k] = just_pressed(bindings.select[k]);

  out.jump = is_down(bindings.jump);
  out.use_item = is_down(bindings.use_item);
  out.use_world = just_pressed(bindings.use_world);
  out.inventory = just_pressed(bindings.inventory);
  out.up_pressed = just_pressed(bindings.up);
  out.down_pressed = just_pressed(bindings.down);
  out.left_pressed = just_pressed(bindings.left);
  out.right_pressed = just_pressed(bindings.right);
  // Fixed keys, whatever the bindings say.
  out.run_simulation = is_down(keyboard(KeyPosition::KeyR));
  out.show_help = is_down(keyboard(KeyPosition::KeyH));
  return out;
}

void InputState::end_frame() {
  look_delta = {0.0f, 0.0f};
  for (auto& [key, entry] : keys_) {
    // Pressed and Held become Held; Released and Up become Up.
    entry.state = (entry.state == KeyState::Pressed || entry.state == KeyState::Held) ? KeyState::Held : KeyState::Up;
    entry.pressed_this_frame = false;
  }
  // A captured cursor is put back at the centre, floored: a 1280 by 720 window gives (640, 360).
  if (captured)
    cursor_position = {std::floor(static_cast<float>(window_width) * 0.5f),
                       std::floor(static_cast<float>(window_height) * 0.5f)};
  // Only the fraction carries to the next frame: 2.5 leaves 0.5, and -1.25 leaves -0.25.
  scroll -= std::trunc(scroll);
  // An infinite wheel sum would stay NaN from here on and swallow every later line.
  if (!std::isfinite(scroll)) scroll = 0.0f;
}

void InputState::reset_key_states() {
  for (auto& [key, entry] : keys_) entry = Entry{};
}

}  // namespace app::input
