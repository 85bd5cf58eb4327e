// One key message of the window system to the key event a session receives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "session_core/input.hpp"

namespace keyboard::evdev {

// As the window system reports a key: its XKB key code (the evdev number plus 8, what Qt gives
// as the native scan code on X11 and Wayland) and the first character it typed.
struct KeyMessage {
  std::uint32_t xkb_keycode = 0;
  bool pressed = false;
  bool repeat = false;
  // session_core::input::no_character when the key typed nothing.
  std::uint32_t character = session_core::input::no_character;
};

// The character each held key typed at its press, so that its release carries the same one
// whatever the modifiers are by then.
class KeyState {
 public:
  KeyState() { reset(); }
  void reset() { characters_.fill(session_core::input::no_character); }

  std::uint32_t& character(std::uint8_t code) { return characters_[code]; }

 private:
  std::array<std::uint32_t, 256> characters_;
};

// A control character, DEL, a surrogate or a value past U+10FFFF is not a typed character.
bool is_typed_character(std::uint32_t character);

// A Key event for a known key; a Text event for a press of a key without a code that typed a
// character (text the window system synthesises); nothing otherwise.
std::optional<session_core::input::InputEvent> key_event(KeyState& state, const KeyMessage& message);

}  // namespace keyboard::evdev
