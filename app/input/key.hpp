// app/input/key.hpp
// The keys a player can bind: keyboard keys named by their position on a US keyboard (whatever
// layout is active), keys that the platform reports only by a native scan code, and mouse
// buttons. Their text in the record notation (Keyboard(Code(KeyA)), Mouse(Right),
// Keyboard(Unidentified(Xkb(191))), Mouse(Other(8))) is what config.txt holds.
// Plain values, compared and ordered by value; usable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "base/reflect.hpp"

namespace app::input {

// The 194 key positions in their order; each name is the position's text.
#define APP_INPUT_KEY_POSITIONS(X) \
  X(Backquote) X(Backslash) X(BracketLeft) X(BracketRight) X(Comma) X(Digit0) X(Digit1) X(Digit2) \
  X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9) X(Equal) X(IntlBackslash) \
  X(IntlRo) X(IntlYen) X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) \
  X(KeyJ) X(KeyK) X(KeyL) X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) \
  X(KeyV) X(KeyW) X(KeyX) X(KeyY) X(KeyZ) X(Minus) X(Period) X(Quote) X(Semicolon) X(Slash) \
  X(AltLeft) X(AltRight) X(Backspace) X(CapsLock) X(ContextMenu) X(ControlLeft) X(ControlRight) \
  X(Enter) X(SuperLeft) X(SuperRight) X(ShiftLeft) X(ShiftRight) X(Space) X(Tab) X(Convert) \
  X(KanaMode) X(Lang1) X(Lang2) X(Lang3) X(Lang4) X(Lang5) X(NonConvert) X(Delete) X(End) X(Help) \
  X(Home) X(Insert) X(PageDown) X(PageUp) X(ArrowDown) X(ArrowLeft) X(ArrowRight) X(ArrowUp) \
  X(NumLock) X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) \
  X(Numpad7) X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadBackspace) X(NumpadClear) \
  X(NumpadClearEntry) X(NumpadComma) X(NumpadDecimal) X(NumpadDivide) X(NumpadEnter) X(NumpadEqual) \
  X(NumpadHash) X(NumpadMemoryAdd) X(NumpadMemoryClear) X(NumpadMemoryRecall) X(NumpadMemoryStore) \
  X(NumpadMemorySubtract) X(NumpadMultiply) X(NumpadParenLeft) X(NumpadParenRight) X(NumpadStar) \
  X(NumpadSubtract) X(Escape) X(Fn) X(FnLock) X(PrintScreen) X(ScrollLock) X(Pause) X(BrowserBack) \
  X(BrowserFavorites) X(BrowserForward) X(BrowserHome) X(BrowserRefresh) X(BrowserSearch) \
  X(BrowserStop) X(Eject) X(LaunchApp1) X(LaunchApp2) X(LaunchMail) X(MediaPlayPause) \
  X(MediaSelect) X(MediaStop) X(MediaTrackNext) X(MediaTrackPrevious) X(Power) X(Sleep) \
  X(AudioVolumeDown) X(AudioVolumeMute) X(AudioVolumeUp) X(WakeUp) X(Meta) X(Hyper) X(Turbo) \
  X(Abort) X(Resume) X(Suspend) X(Again) X(Copy) X(Cut) X(Find) X(Open) X(Paste) X(Props) X(Select) \
  X(Undo) X(Hiragana) X(Katakana) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) \
  X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) \
  X(F25) X(F26) X(F27) X(F28) X(F29) X(F30) X(F31) X(F32) X(F33) X(F34) X(F35)

enum class KeyPosition : std::uint8_t {
#define APP_INPUT_ENUMERATOR(name) name,
  APP_INPUT_KEY_POSITIONS(APP_INPUT_ENUMERATOR)
#undef APP_INPUT_ENUMERATOR
};

inline constexpr std::size_t kKeyPositionCount = 194;

// The record declarations of the key parts below: a part without payload, and one holding a
// single number written in parentheses after its name.
#define APP_INPUT_UNIT_PART(Name)                                   \
  struct Name {                                                     \
    auto operator<=>(const Name&) const = default;                  \
    static constexpr std::string_view record_name = #Name;          \
    static constexpr auto record_kind = base::reflect::Kind::Unit;  \
    static constexpr auto fields() { return std::tuple{}; }         \
  };
#define APP_INPUT_NUMBER_PART(Name, Type, member)                                              \
  struct Name {                                                                                \
    Type member = 0;                                                                           \
    auto operator<=>(const Name&) const = default;                                             \
    static constexpr std::string_view record_name = #Name;                                     \
    static constexpr auto record_kind = base::reflect::Kind::Newtype;                          \
    static constexpr auto fields() { return std::tuple{base::reflect::field("0", &Name::member)}; } \
  };

// The raw code of a key that has no position name, tagged by the platform that reported it.
namespace native {
APP_INPUT_UNIT_PART(Unidentified)
APP_INPUT_NUMBER_PART(Android, std::uint32_t, code)
APP_INPUT_NUMBER_PART(MacOS, std::uint16_t, code)
APP_INPUT_NUMBER_PART(Windows, std::uint16_t, code)
APP_INPUT_NUMBER_PART(Xkb, std::uint32_t, code)
}  // namespace native

using NativeScanCode = std::variant<native::Unidentified, native::Android, native::MacOS, native::Windows, native::Xkb>;

// A mouse button; `Other` carries the window library's button number.
namespace button {
APP_INPUT_UNIT_PART(Left)
APP_INPUT_UNIT_PART(Right)
APP_INPUT_UNIT_PART(Middle)
APP_INPUT_UNIT_PART(Back)
APP_INPUT_UNIT_PART(Forward)
APP_INPUT_NUMBER_PART(Other, std::uint16_t, number)
}  // namespace button

#undef APP_INPUT_UNIT_PART
#undef APP_INPUT_NUMBER_PART

using PointerButton = std::variant<button::Left, button::Right, button::Middle, button::Back, button::Forward, button::Other>;

// A physical key: `Code` holding its position, or `Unidentified` holding its native scan code.
using KeyboardKey = std::variant<KeyPosition, NativeScanCode>;

// A key or mouse button of the key bindings: `Keyboard` or `Mouse`.
using Key = std::variant<KeyboardKey, PointerButton>;

// The key at a keyboard position.
constexpr Key keyboard(KeyPosition position) { return Key(std::in_place_index<0>, KeyboardKey(position)); }
// A keyboard key without a position name.
constexpr Key keyboard(NativeScanCode code) { return Key(std::in_place_index<0>, KeyboardKey(code)); }
// A mouse button.
constexpr Key mouse(PointerButton button) { return Key(std::in_place_index<1>, button); }

// The name of a key position, "KeyA".
std::string_view key_position_name(KeyPosition position);

// A key's text in the record notation, as config.txt holds it: "Keyboard(Code(KeyA))".
std::string key_text(const Key& key);

}  // namespace app::input

template <>
struct base::reflect::EnumTraits<app::input::KeyPosition> {
  static constexpr std::array<std::pair<std::string_view, app::input::KeyPosition>, app::input::kKeyPositionCount>
      variants{{
#define APP_INPUT_VARIANT(name) {#name, app::input::KeyPosition::name},
          APP_INPUT_KEY_POSITIONS(APP_INPUT_VARIANT)
#undef APP_INPUT_VARIANT
      }};
};
template <>
struct base::reflect::VariantTraits<app::input::NativeScanCode> {
  static constexpr std::array<std::string_view, 5> names{"Unidentified", "Android", "MacOS", "Windows", "Xkb"};
};
template <>
struct base::reflect::VariantTraits<app::input::PointerButton> {
  static constexpr std::array<std::string_view, 6> names{"Left", "Right", "Middle", "Back", "Forward", "Other"};
};
template <>
struct base::reflect::VariantTraits<app::input::KeyboardKey> {
  static constexpr std::array<std::string_view, 2> names{"Code", "Unidentified"};
};
template <>
struct base::reflect::VariantTraits<app::input::Key> {
  static constexpr std::array<std::string_view, 2> names{"Keyboard", "Mouse"};
};
