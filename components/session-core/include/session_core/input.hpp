// Input as the application hands it to the current session, and the shared slot through which
// it reaches the session's sink.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <variant>

namespace session_core::input {

// Left, Right, Middle, or Other with a button number.
class Button {
 public:
  enum class Kind : std::uint8_t { Left = 0, Right = 1, Middle = 2, Other = 3 };

  static const Button Left;
  static const Button Right;
  static const Button Middle;
  static constexpr Button Other(std::uint8_t number) { return Button(Kind::Other, number); }

  constexpr Kind kind() const { return kind_; }
  // The button number of Other; 0 for the others.
  constexpr std::uint8_t number() const { return number_; }

  friend constexpr bool operator==(const Button&, const Button&) = default;

 private:
  constexpr Button(Kind kind, std::uint8_t number) : kind_(kind), number_(number) {}

  Kind kind_;
  std::uint8_t number_;
};

inline constexpr Button Button::Left{Kind::Left, 0};
inline constexpr Button Button::Right{Kind::Right, 0};
inline constexpr Button Button::Middle{Kind::Middle, 0};

std::string_view name(Button::Kind kind);

// The RFB button mask: bit 0 left, bit 1 middle, bit 2 right, bits 3 to 7 further buttons.
struct ButtonMask {
  // Left bit 0, Middle bit 1, Right bit 2, Other(n) bit n with n above 7 treated as 7.
  static constexpr std::uint8_t bit(Button button) {
    switch (button.kind()) {
      case Button::Kind::Left:
        return 1u << 0;
      case Button::Kind::Middle:
        return 1u << 1;
      case Button::Kind::Right:
        return 1u << 2;
      case Button::Kind::Other:
        break;
    }
    const unsigned n = button.number() > 7 ? 7u : button.number();
    return static_cast<std::uint8_t>(1u << n);
  }

  static constexpr void set(std::uint8_t& mask, Button button, bool pressed) {
    mask = pressed ? static_cast<std::uint8_t>(mask | bit(button))
                   : static_cast<std::uint8_t>(mask & ~bit(button));
  }
};

// Framebuffer pixel coordinates and the button mask.
struct PointerMove {
  double x = 0;
  double y = 0;
  std::uint8_t buttons = 0;

  friend bool operator==(const PointerMove&, const PointerMove&) = default;
};

inline constexpr std::uint32_t no_character = 0xFFFFFFFF;

// The variants of InputEvent. A pointer move is the PointerMove itself.
struct KeyEvent {
  // What the key types; on a release the one remembered from its press; no_character for none.
  std::uint32_t character = no_character;
  bool pressed = false;
  // The key was already down: an automatic repeat.
  bool repeat = false;
  // The physical key, numbered in the order of the UI Events KeyboardEvent code values.
  std::uint8_t code = 0;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A Unicode scalar value that arrives without a physical key.
struct TextEvent {
  std::uint32_t character = 0;

  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};

struct ButtonEvent {
  double x = 0;
  double y = 0;
  Button button = Button::Left;
  // The mask after the change.
  std::uint8_t buttons = 0;
  bool pressed = false;

  friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

struct ScrollEvent {
  // Logical pixels, or lines when the device reports lines.
  double delta_x = 0;
  double delta_y = 0;
  double line_x = 0;
  double line_y = 0;
  // Bit sets: 1 began, 4 changed, 8 ended, 16 cancelled; 0 when the device reports no phase.
  std::uint8_t phase = 0;
  std::uint8_t momentum_phase = 0;
  bool precise = false;
  bool flag_4 = false;

  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

struct GestureEvent {
  // 0 magnify, 1 rotate, 2 smart magnify, 4 pressure.
  std::uint8_t gesture = 0;
  // 0 begins, 1 changes, 2 ends or is cancelled.
  std::uint8_t phase = 0;
  std::int32_t extra = 0;
  double value = 0;

  friend bool operator==(const GestureEvent&, const GestureEvent&) = default;
};

// Release every key and button the session holds down.
struct ReleaseAllEvent {
  friend bool operator==(const ReleaseAllEvent&, const ReleaseAllEvent&) = default;
};

// In the order Key, Text, Move, Button, Scroll, Gesture, ReleaseAll.
using InputEvent =
    std::variant<KeyEvent, TextEvent, PointerMove, ButtonEvent, ScrollEvent, GestureEvent, ReleaseAllEvent>;

enum class InputRefusal : std::uint8_t {
  // No session input is attached.
  NotConnected = 0,
  // The session's outgoing queue is too full.
  Backpressure = 1,
  // The session's outgoing side has ended.
  Closed = 2,
};

std::string_view name(InputRefusal refusal);

using InputResult = std::expected<void, InputRefusal>;

// What each engine offers. Implementations queue and return; they must not block.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual InputResult move_pointer(const PointerMove& move) = 0;
  virtual InputResult send(const InputEvent& event) = 0;
};

class InputRoute;

struct InputRouteHandles {
  std::shared_ptr<InputRoute> session;
  std::shared_ptr<InputRoute> application;
};

// The shared slot between the application (which sends) and the engine (which attaches its
// sink while connected). The lock is held only while the sink is looked up and called.
class InputRoute {
 public:
  InputRoute() = default;
  InputRoute(const InputRoute&) = delete;
  InputRoute& operator=(const InputRoute&) = delete;

  // An empty slot and two handles to it: one stays with the session, one goes to the application.
  static InputRouteHandles create();

  // Installs `sink` in place of any earlier one.
  void attach(std::shared_ptr<InputSink> sink);
  void detach();
  bool attached() const;

  // NotConnected without a sink.
  InputResult move_pointer(const PointerMove& move) const;
  // A pointer move goes to move_pointer; every other event to the sink's send.
  InputResult send(const InputEvent& event) const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<InputSink> sink_;
};

}  // namespace session_core::input
