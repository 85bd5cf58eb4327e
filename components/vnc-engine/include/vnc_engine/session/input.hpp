// Input serialisation: application input events become RFB key and pointer messages (plain,
// encrypted for Apple hosts that asked for it, or Apple extended events), with the state input
// needs across events. Everything here runs under the outbox lock.
#pragma once

#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "session_core/input.hpp"
#include "vnc_engine/apple_record.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace vnc_engine::session::input {

using session_core::buffer::FixedBuffer;
using session_core::error::SessionError;
using Result = std::expected<void, SessionError>;

inline constexpr std::size_t kMaxHeldKeys = 64;
inline constexpr std::uint8_t kKeyCodeCount = 150;

// Physical key codes, in the order of the UI Events `code` values.
namespace key {
inline constexpr std::uint8_t Backquote = 0, Backslash = 1, BracketLeft = 2, BracketRight = 3, Comma = 4, Digit0 = 5,
                              Digit9 = 14, Equal = 15, IntlBackslash = 16, KeyA = 19, KeyC = 21, KeyZ = 44, Minus = 45,
                              Period = 46, Quote = 47, Semicolon = 48, Slash = 49, AltLeft = 50, AltRight = 51,
                              Backspace = 52, CapsLock = 53, ContextMenu = 54, ControlLeft = 55, ControlRight = 56,
                              Enter = 57, MetaLeft = 58, MetaRight = 59, ShiftLeft = 60, ShiftRight = 61, Space = 62,
                              Tab = 63, Delete = 69, End = 70, Help = 71, Home = 72, Insert = 73, PageDown = 74,
                              PageUp = 75, ArrowDown = 76, ArrowLeft = 77, ArrowRight = 78, ArrowUp = 79, NumLock = 80,
                              Numpad0 = 81, Numpad9 = 90, NumpadAdd = 91, NumpadClear = 92, NumpadComma = 93,
                              NumpadDecimal = 94, NumpadDivide = 95, NumpadEnter = 96, NumpadEqual = 97,
                              NumpadMultiply = 98, NumpadSubtract = 99, Escape = 100, F1 = 101, F24 = 124, Fn = 125,
                              PrintScreen = 126, ScrollLock = 127, Pause = 128;
}  // namespace key

// Target width and height, source width and height.
struct PointerScale {
  std::uint16_t target_width = 0;
  std::uint16_t target_height = 0;
  std::uint16_t source_width = 0;
  std::uint16_t source_height = 0;
};

using Clock = std::chrono::steady_clock;

struct Encryption {
  apple_record::InputCipher cipher;
  std::optional<Clock::time_point> previous;
};

// The macOS virtual key code, when the key has one.
using NativeKey = std::optional<std::uint16_t>;

struct InputState {
  std::optional<Encryption> encryption;
  double scroll_remainder_x = 0;
  double scroll_remainder_y = 0;
  // In press order.
  std::vector<std::uint32_t> held_keysyms;
  // The keysym each held key code was sent with.
  std::vector<std::pair<std::uint8_t, std::uint32_t>> held_keys;
  std::optional<PointerScale> pointer_scale;
  std::uint16_t last_x = 0;
  std::uint16_t last_y = 0;
  bool apple_host = false;
  bool caps_lock_state = false;
  bool gestures = false;
  bool drop_held = false;
  // 0 Meta, 1 Alt, 2 Control.
  std::uint8_t meta_role = 0;
  std::uint8_t alt_role = 1;
  std::uint8_t control_role = 2;
  // Bits 0/1 left/right Meta, 2/3 Control, 4/5 Alt.
  std::uint8_t modifier_bits = 0;
  // RFB mask: bit 0 left, bit 1 middle, bit 2 right.
  std::uint8_t button_mask = 0;
  // The clock of encrypted events' elapsed times; replaceable for tests.
  Clock::time_point (*now)() = &Clock::now;
};

Result serialize_event(InputState& state, const session_core::input::InputEvent& event, FixedBuffer& queue,
                       bool view_only);
Result pointer_event(InputState& state, std::uint8_t button_mask, FixedBuffer& queue);
Result key_event(InputState& state, std::uint32_t keysym, bool down, NativeKey native, FixedBuffer& queue);
Result press_for_drop(InputState& state, double x, double y, FixedBuffer& queue);
Result release_held(InputState& state, FixedBuffer& queue);

std::optional<std::uint32_t> keysym_for_key(std::uint8_t code, std::uint32_t character, bool modifiers_active,
                                            bool apple_host);
NativeKey mac_key_code(std::uint8_t code);
std::optional<std::uint32_t> position_char(std::uint8_t code);
// c for 32 <= c < 256, else 0x1000000 + c.
std::uint32_t character_keysym(std::uint32_t code_point);
// NaN, infinities and values at or below zero give 0; 65535 and above 65535; else rounded.
std::uint16_t pointer_coordinate(double value);
// The position as the host's pointer space sees it.
std::pair<std::uint16_t, std::uint16_t> scaled_position(const InputState& state);

// True for an event that takes back something the host believes is held: the release of a held
// key or the release of everything. Such events must reach the host even under backlog.
bool releases_held_input(const InputState& state, const session_core::input::InputEvent& event);

}  // namespace vnc_engine::session::input
