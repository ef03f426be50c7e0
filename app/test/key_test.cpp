/*
 * Pins the text form of input keys: every KeyPosition's name in enumeration order, how key_text
 * writes keyboard positions, mouse buttons and native codes, and that base::notation::read<Key>
 * reads each text back to an equal Key. It also lists texts that must be refused, and checks that
 * Key ordering and equality look at both the alternative and its payload, as std::set needs.
 */
#include "app/input/key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "base/notation.hpp"

namespace {

using app::input::Key;
using app::input::KeyPosition;
using app::input::keyboard;
using app::input::mouse;
namespace button = app::input::button;
namespace native = app::input::native;

// The position names in the enumeration's order, written out here so that a change of a name or
// of the order shows.
constexpr std::array<std::string_view, 194> kNames{
      "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Digit0", "Digit1", "Digit2",
      "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Equal", "IntlBackslash",
      "IntlRo", "IntlYen", "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ",
      "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW",
      "KeyX", "KeyY", "KeyZ", "Minus", "Period", "Quote", "Semicolon", "Slash", "AltLeft", "AltRight",
      "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter", "SuperLeft",
      "SuperRight", "ShiftLeft", "ShiftRight", "Space", "Tab", "Convert", "KanaMode", "Lang1", "Lang2",
      "Lang3", "Lang4", "Lang5", "NonConvert", "Delete", "End", "Help", "Home", "Insert", "PageDown",
      "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock", "Numpad0", "Numpad1", "Numpad2",
      "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9", "NumpadAdd",
      "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma", "NumpadDecimal", "NumpadDivide",
      "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd", "NumpadMemoryClear",
      "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract", "NumpadMultiply", "NumpadParenLeft",
      "NumpadParenRight", "NumpadStar", "NumpadSubtract", "Escape", "Fn", "FnLock", "PrintScreen",
      "ScrollLock", "Pause", "BrowserBack", "BrowserFavorites", "BrowserForward", "BrowserHome",
      "BrowserRefresh", "BrowserSearch", "BrowserStop", "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail",
      "MediaPlayPause", "MediaSelect", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep",
      "AudioVolumeDown", "AudioVolumeMute", "AudioVolumeUp", "WakeUp", "Meta", "Hyper", "Turbo", "Abort",
      "Resume", "Suspend", "Again", "Copy", "Cut", "Find", "Open", "Paste", "Props", "Select", "Undo",
      "Hiragana", "Katakana", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
      "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27",
      "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35",
};

TEST(Key, EveryPositionHasItsNameInOrderAndReadsBack) {
  // Checked first because the loop casts every index below kNames.size() to a KeyPosition; a count
  // mismatch would otherwise walk past the enumeration.
  ASSERT_EQ(app::input::kKeyPositionCount, kNames.size());
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto position = static_cast<KeyPosition>(i);
    EXPECT_EQ(app::input::key_position_name(position), kNames[i]);
    // A keyboard position is written as its name wrapped in Code and then Keyboard, as in
    // Keyboard(Code(KeyA)).
    const std::string text = "Keyboard(Code(" + std::string(kNames[i]) + "))";
    EXPECT_EQ(app::input::key_text(keyboard(position)), text);
    // The read must succeed and equal the key it came from, so names and texts round-trip in both
    // directions.
    const auto read = base::notation::read<Key>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    EXPECT_EQ(*read, keyboard(position)) << text;
  }
}

TEST(Key, NativeCodesAndButtonsHaveTheirTexts) {
  struct Case {
    Key key;
    std::string_view text;
  };
  // Other and MacOS sit at 65535, one below the 65536 that the refusal cases reject; Android takes
  // the largest 32-bit value; a native code is wrapped in Unidentified and tagged by its platform.
  const Case cases[] = {
      {mouse(button::Left{}), "Mouse(Left)"},
      {mouse(button::Right{}), "Mouse(Right)"},
      {mouse(button::Middle{}), "Mouse(Middle)"},
      {mouse(button::Back{}), "Mouse(Back)"},
      {mouse(button::Forward{}), "Mouse(Forward)"},
      {mouse(button::Other{8}), "Mouse(Other(8))"},
      {mouse(button::Other{65535}), "Mouse(Other(65535))"},
      {keyboard(native::Unidentified{}), "Keyboard(Unidentified(Unidentified))"},
      {keyboard(native::Android{4294967295u}), "Keyboard(Unidentified(Android(4294967295)))"},
      {keyboard(native::MacOS{65535}), "Keyboard(Unidentified(MacOS(65535)))"},
      {keyboard(native::Windows{86}), "Keyboard(Unidentified(Windows(86)))"},
      {keyboard(native::Xkb{191}), "Keyboard(Unidentified(Xkb(191)))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::input::key_text(c.key), c.text);
    const auto read = base::notation::read<Key>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.key) << c.text;
  }
  // White space and comments may stand between any two tokens.
  EXPECT_EQ(base::notation::read<Key>(" Keyboard ( Code\t( /* a */ KeyA )\n) ").value(),
            keyboard(KeyPosition::KeyA));
}

TEST(Key, RefusesMalformedKeys) {
  // Each text fails in one place: the case of a tag or name, a missing level or parenthesis, a
  // payload out of range or missing, parentheses on a button without payload, an unknown platform,
  // or an extra wrapper.
  const std::string_view texts[] = {
      "Keyboard(Code(keya))",                     // names are case-sensitive
      "Keyboard(Code(KeyAA))",                    // not a position
      "keyboard(Code(KeyA))",
      "Joystick(Left)",
      "Keyboard(KeyA)",                           // the Code level is required
      "Keyboard(Code(KeyA)",                      // a closing parenthesis short
      "Mouse(Other(65536))",                      // beyond 16 bits
      "Mouse(Other(-1))",
      "Mouse(Other)",
      "Mouse(Right())",
      "Keyboard(Unidentified(Windows(70000)))",  // beyond 16 bits
      "Keyboard(Unidentified(MacOS(65536)))",
      "Keyboard(Unidentified(Xkb(4294967296)))",  // beyond 32 bits
      "Keyboard(Unidentified(Linux(3)))",
      "Key(Keyboard(Code(KeyA)))",
  };
  // Only failure is checked, not which error read reports.
  for (const auto text : texts) EXPECT_FALSE(base::notation::read<Key>(text)) << text;
}

TEST(Key, KeysCompareByAlternativeAndPayload) {
  // Six keys, one a duplicate of KeyA: Xkb 38 and Windows 38 share a payload but differ in
  // alternative, and Left differs from Other 0, so five remain.
  const std::set<Key> keys{keyboard(KeyPosition::KeyA), keyboard(KeyPosition::KeyA), keyboard(native::Xkb{38}),
                           keyboard(native::Windows{38}), mouse(button::Left{}), mouse(button::Other{0})};
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_NE(keyboard(native::Xkb{38}), keyboard(native::Android{38}));
  EXPECT_NE(mouse(button::Other{1}), mouse(button::Other{2}));
}

}  // namespace
