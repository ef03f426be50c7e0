// The window module's translation of the window library's key tokens and button numbers.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <set>

#include "app/window.hpp"

namespace {

using app::input::KeyboardKey;
using app::input::KeyPosition;
using app::input::NativeScanCode;
namespace native = app::input::native;
namespace button = app::input::button;
using app::window::keyboard_key_from_library;
using app::window::pointer_button_from_library;

// Each case checks one token from a different group (letters, digits, punctuation, navigation,
// function, keypad, modifiers). Every call passes scancode 77 to show that a token with a position
// returns that position and ignores the scancode.
TEST(WindowKeys, TokensMapToPositions) {
  struct Case {
    int token;
    KeyPosition position;
  };
  const Case cases[] = {
      {GLFW_KEY_A, KeyPosition::KeyA},
      {GLFW_KEY_Z, KeyPosition::KeyZ},
      {GLFW_KEY_0, KeyPosition::Digit0},
      {GLFW_KEY_9, KeyPosition::Digit9},
      {GLFW_KEY_APOSTROPHE, KeyPosition::Quote},
      {GLFW_KEY_GRAVE_ACCENT, KeyPosition::Backquote},
      {GLFW_KEY_LEFT_BRACKET, KeyPosition::BracketLeft},
      {GLFW_KEY_WORLD_1, KeyPosition::IntlBackslash},
      {GLFW_KEY_SPACE, KeyPosition::Space},
      {GLFW_KEY_ESCAPE, KeyPosition::Escape},
      {GLFW_KEY_PAGE_DOWN, KeyPosition::PageDown},
      {GLFW_KEY_LEFT, KeyPosition::ArrowLeft},
      {GLFW_KEY_PRINT_SCREEN, KeyPosition::PrintScreen},
      {GLFW_KEY_F1, KeyPosition::F1},
      {GLFW_KEY_F12, KeyPosition::F12},
      {GLFW_KEY_F25, KeyPosition::F25},
      {GLFW_KEY_KP_0, KeyPosition::Numpad0},
      {GLFW_KEY_KP_DECIMAL, KeyPosition::NumpadDecimal},
      {GLFW_KEY_KP_ENTER, KeyPosition::NumpadEnter},
      {GLFW_KEY_KP_EQUAL, KeyPosition::NumpadEqual},
      {GLFW_KEY_LEFT_SHIFT, KeyPosition::ShiftLeft},
      {GLFW_KEY_RIGHT_CONTROL, KeyPosition::ControlRight},
      {GLFW_KEY_RIGHT_ALT, KeyPosition::AltRight},
      {GLFW_KEY_LEFT_SUPER, KeyPosition::SuperLeft},
      {GLFW_KEY_MENU, KeyPosition::ContextMenu},
  };
  // The token is streamed into the failure message so a failing case names its own token.
  for (const auto& c : cases)
    EXPECT_EQ(keyboard_key_from_library(c.token, 77), KeyboardKey(c.position)) << c.token;
}

// Walks every token from 0 to GLFW_KEY_LAST. Tokens with no position come back as a NativeScanCode
// and are skipped, so only named tokens are counted. A token that reuses another's position fails
// the set insert and is reported.
TEST(WindowKeys, EveryTokenHasItsOwnPosition) {
  std::set<KeyboardKey> seen;
  int named = 0;
  for (int token = 0; token <= GLFW_KEY_LAST; ++token) {
    const KeyboardKey key = keyboard_key_from_library(token, 1000);
    // Scancode 1000 stands for any key, so a token without a position always falls back to a scan
    // code here.
    if (std::holds_alternative<NativeScanCode>(key)) continue;
    ++named;
    EXPECT_TRUE(seen.insert(key).second) << "token " << token << " repeats a position";
  }
  // Adding a token to the table or removing one must change this count with it.
  EXPECT_EQ(named, 119);  // every token of the library but WORLD_2
}

// These are the fallbacks. UNKNOWN and WORLD_2 have no position, so they return Xkb holding the
// scancode unchanged.
TEST(WindowKeys, KeysWithoutANameKeepTheirKeycode) {
  EXPECT_EQ(keyboard_key_from_library(GLFW_KEY_UNKNOWN, 191), KeyboardKey(NativeScanCode(native::Xkb{191})));
  EXPECT_EQ(keyboard_key_from_library(GLFW_KEY_WORLD_2, 94), KeyboardKey(NativeScanCode(native::Xkb{94})));
  // A negative scancode has nothing to keep, so it yields Unidentified instead of Xkb.
  EXPECT_EQ(keyboard_key_from_library(GLFW_KEY_UNKNOWN, -1), KeyboardKey(NativeScanCode(native::Unidentified{})));
  // Token 100000 lies beyond GLFW_KEY_LAST, so the range check skips the table lookup and the
  // scancode is used.
  EXPECT_EQ(keyboard_key_from_library(100000, 12), KeyboardKey(NativeScanCode(native::Xkb{12})));
}

// Only the first five library buttons have names. Later buttons become Other carrying the
// library's zero-based number, so GLFW_MOUSE_BUTTON_6 gives Other{5}.
TEST(WindowKeys, ButtonsMapToPointerButtons) {
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_LEFT), app::input::PointerButton(button::Left{}));
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_RIGHT), app::input::PointerButton(button::Right{}));
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_MIDDLE), app::input::PointerButton(button::Middle{}));
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_4), app::input::PointerButton(button::Back{}));
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_5), app::input::PointerButton(button::Forward{}));
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_6), app::input::PointerButton(button::Other{5}));
  EXPECT_EQ(pointer_button_from_library(GLFW_MOUSE_BUTTON_8), app::input::PointerButton(button::Other{7}));
}

}  // namespace
