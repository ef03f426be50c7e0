// game/player_input.hpp
// The player's input of one frame as the game reads it: movement, look motion, wheel steps,
// movement mode and the presses of the bound actions. The shell builds it from its input state
// and key bindings on the main thread and sends a copy with each frame command; the game thread
// only reads it. Key identities stay with the shell: the game sees actions, not keys.
#pragma once

#include <array>
#include <cstdint>

#include <glm/vec2.hpp>

namespace game::player_input {

// How the player moves this frame.
enum class MoveMode : std::uint8_t { Walk = 0, Crawl = 1, Sprint = 2 };

struct PlayerInput {
  glm::vec2 movement{0.0f};       // x: right − left, y: backward − forward, at most length 1
  glm::vec2 look_delta{0.0f};     // mouse motion, scaled by the mouse speed, vertical sign applied
  std::int32_t scroll = 0;        // whole wheel lines this frame
  std::uint8_t move_mode = 0;     // a MoveMode value
  std::uint8_t drop = 0;          // 0 no drop, 1 drop one, 2 drop with sprint held
  std::array<bool, 12> function_keys{};  // F1 to F12 just pressed
  std::array<bool, 10> select{};         // the hotbar slot keys just pressed
  bool jump = false;              // held
  bool use_item = false;          // held
  bool use_world = false;         // just pressed
  bool inventory = false;         // just pressed
  bool up_pressed = false;        // just pressed, one field per movement key
  bool down_pressed = false;
  bool left_pressed = false;
  bool right_pressed = false;
  bool run_simulation = false;    // held: the plant simulation runs while this is set
  bool show_help = false;         // held

  bool operator==(const PlayerInput&) const = default;
};

}  // namespace game::player_input
