#include "view/input/key_translate.hpp"

#include "view/input/key_code.hpp"

namespace keyboard::evdev {

bool is_typed_character(std::uint32_t c) {
  if (c < 32 || c == 127) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c <= 0x10FFFF;
}

std::optional<session_core::input::InputEvent> key_event(KeyState& state, const KeyMessage& message) {
  using session_core::input::KeyEvent;
  using session_core::input::no_character;
  using session_core::input::TextEvent;

  const KeyCode code = message.xkb_keycode >= 8 ? map_scan_code(message.xkb_keycode - 8) : KeyCode::Unknown;
  const std::uint32_t typed = is_typed_character(message.character) ? message.character : no_character;
  if (code == KeyCode::Unknown) {
    if (message.pressed && typed != no_character) return TextEvent{typed};
    return std::nullopt;
  }
  const auto index = static_cast<std::uint8_t>(code);
  std::uint32_t character = typed;
  if (message.pressed) {
    state.character(index) = typed;
  } else {
    character = state.character(index);
    state.character(index) = no_character;
  }
  return KeyEvent{character, message.pressed, message.pressed && message.repeat, index};
}

}  // namespace keyboard::evdev
