// The session view's input state on the UI thread: which pointer, button, wheel and gesture
// events belong to the shown session, their translation into framebuffer pixels, and when the
// session takes and gives back the keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "session_core/input.hpp"
#include "session_core/view.hpp"

namespace velmarquin::input {

// Where the session picture lies: the view's origin in the window (physical pixels) and the
// picture's placement inside the view.
struct ViewGeometry {
  double x = 0;
  double y = 0;
  session_core::view::ViewFit fit;
};

struct OverlayRect {
  bool present = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

inline constexpr std::size_t kOverlayCount = 5;

// Whether the system-wide keyboard grab was taken besides routing the window's own keys.
struct KeyboardGrab {
  bool hook_installed = false;
};

// What carries keys to the session while it holds the keyboard (the platform layer).
class KeyboardCapture {
 public:
  virtual ~KeyboardCapture() = default;
  // Routes the window's keys to `target`; an error text when the system-wide grab could not be
  // taken (the window's own keys still go to the target).
  virtual std::expected<void, std::string> begin(std::shared_ptr<session_core::input::InputRoute> target) = 0;
  virtual void end(const KeyboardGrab& grab) = 0;
};

// The window shell's events, positions in window physical pixels.
enum class ShellPhase : std::uint8_t { None, Started, Moved, Ended, Cancelled };

struct FocusChanged { bool focused = false; };
struct KeyInput {};
struct PointerMoved { double x = 0; double y = 0; };
struct PointerLeft {};
struct ButtonInput {
  session_core::input::Button button = session_core::input::Button::Left;
  bool pressed = false;
};
struct PixelWheel { double dx = 0; double dy = 0; ShellPhase phase = ShellPhase::None; };
struct LineWheel { float x = 0; float y = 0; };
struct Pinch { double delta = 0; ShellPhase phase = ShellPhase::None; };
struct Rotation { float delta = 0; ShellPhase phase = ShellPhase::None; };
struct DoubleTap {};
struct TouchpadPressure { float pressure = 0; std::int32_t stage = 0; };

using ShellEvent = std::variant<FocusChanged, KeyInput, PointerMoved, PointerLeft, ButtonInput, PixelWheel,
                                LineWheel, Pinch, Rotation, DoubleTap, TouchpadPressure>;

// The window shell's extra buttons: back is 3, forward 4, any other n stays n (at most 255).
session_core::input::Button shell_button(std::uint32_t number);

enum class FileDragPhase : std::uint8_t { Enter, Move, Drop, Leave };

namespace file_drag_event {
struct Ignored { friend bool operator==(const Ignored&, const Ignored&) = default; };
struct Entered { session_core::view::FramebufferPoint point; friend bool operator==(const Entered&, const Entered&) = default; };
struct Moved { friend bool operator==(const Moved&, const Moved&) = default; };
struct Dropped { session_core::view::FramebufferPoint point; friend bool operator==(const Dropped&, const Dropped&) = default; };
struct Left { friend bool operator==(const Left&, const Left&) = default; };
}  // namespace file_drag_event

using FileDragEvent = std::variant<file_drag_event::Ignored, file_drag_event::Entered, file_drag_event::Moved,
                                   file_drag_event::Dropped, file_drag_event::Left>;

struct Point {
  double x = 0;
  double y = 0;
};

class InputState {
 public:
  explicit InputState(std::shared_ptr<KeyboardCapture> capture = nullptr) : capture_(std::move(capture)) {}

  void set_session(std::shared_ptr<session_core::input::InputRoute> route);
  // Without a view, `inside` is cleared: nothing can be under the pointer.
  void set_view(std::optional<ViewGeometry> view, double scale_factor);
  void set_overlay(std::size_t index, OverlayRect overlay);

  // True when the session took the event and the UI toolkit must not act on it as well.
  bool forward_pointer(const ShellEvent& event);
  FileDragEvent file_drag(FileDragPhase phase, std::optional<Point> position);

  void grab_keyboard();
  void release_keyboard();
  void send_event(const session_core::input::InputEvent& event);
  bool over_overlay(Point p) const;

  bool in_picture(Point p) const;
  bool over_session(Point p) const { return in_picture(p) && !over_overlay(p); }
  session_core::view::FramebufferPoint framebuffer_point(Point p) const;

  bool inside() const { return inside_; }
  bool focused() const { return focused_; }
  std::optional<KeyboardGrab> grab() const { return grab_; }
  std::uint8_t session_buttons() const { return session_buttons_; }
  std::uint8_t local_buttons() const { return local_buttons_; }
  std::uint8_t file_hover() const { return file_hover_; }
  bool drag_out_active() const { return drag_out_active_; }
  // One-shot flags: reading clears them.
  bool take_drag_out_requested() { return std::exchange(drag_out_requested_, false); }
  bool take_drag_out_released() { return std::exchange(drag_out_released_, false); }

 private:
  void forward_move(Point p);
  bool pointer_for_session() const { return view_ && (inside_ || session_buttons_ != 0); }
  bool wheel(const ShellEvent& event);
  void follow_resting_pointer();

  std::shared_ptr<KeyboardCapture> capture_;
  std::optional<ViewGeometry> view_;
  std::shared_ptr<session_core::input::InputRoute> route_;
  std::array<OverlayRect, kOverlayCount> overlays_{};
  double scale_factor_ = 1.0;
  std::optional<Point> pointer_;
  std::optional<KeyboardGrab> grab_;
  bool inside_ = false;
  bool focused_ = false;
  std::uint8_t session_buttons_ = 0;
  std::uint8_t local_buttons_ = 0;
  std::uint8_t file_hover_ = 0;
  bool drag_out_requested_ = false;
  bool drag_out_active_ = false;
  bool drag_out_released_ = false;
};

}  // namespace velmarquin::input
