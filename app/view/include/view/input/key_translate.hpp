// One key message of the window system to the key event a session receives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "session_core/input.hpp"

namespace keyboard::evdev {

// The Caps Lock bit of the window system's modifier state (X11's LockMask; XKB numbers it the
// same on Wayland).
inline constexpr std::uint32_t kCapsLockModifier = 1u << 1;

// As the window system reports a key: its XKB key code (the evdev number plus 8, what Qt gives
// as the native scan code on X11 and Wayland), the keysym it produced, the modifier state before
// the event and the first character it typed.
struct KeyMessage {
  std::uint32_t xkb_keycode = 0;
  bool pressed = false;
  bool repeat = false;
  // session_core::input::no_character when the key typed nothing.
  std::uint32_t character = session_core::input::no_character;
  // 0 when unknown. On the keypad it tells a digit (NumLock on) from a navigation key.
  std::uint32_t keysym = 0;
  std::uint32_t modifiers = 0;
};

// What each held key was sent as at its press: the character it typed and its key code, so that
// its release carries the same ones whatever the modifiers and NumLock are by then.
class KeyState {
 public:
  KeyState() { reset(); }
  void reset() {
    characters_.fill(session_core::input::no_character);
    codes_.fill(kNoCode);
  }

  std::uint32_t& character(std::uint8_t code) { return characters_[code]; }
  // By evdev number; kNoCode when the key is not held.
  std::uint8_t& pressed_code(std::uint8_t evdev) { return codes_[evdev]; }

  static constexpr std::uint8_t kNoCode = 255;

 private:
  std::array<std::uint32_t, 256> characters_;
  std::array<std::uint8_t, 256> codes_;
};

// A control character, DEL, a surrogate or a value past U+10FFFF is not a typed character.
bool is_typed_character(std::uint32_t character);

// A Key event for a known key; a Text event for a press of a key without a code that typed a
// character (text the window system synthesises); nothing otherwise. Caps Lock gives one event
// per physical press, its first press, whose pressed flag is the lock's new state; its release
// and repeats give nothing. A keypad key whose keysym is a navigation key (NumLock off) is that
// navigation key.
std::optional<session_core::input::InputEvent> key_event(KeyState& state, const KeyMessage& message);

}  // namespace keyboard::evdev
