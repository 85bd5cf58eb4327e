// Qt's window events in the form the session input state takes them.
#pragma once

#include <optional>

#include "view/input/input_state.hpp"
#include "view/input/key_translate.hpp"

class QEvent;
class QKeyEvent;

namespace velmarquin::view {

// Positions and pixel deltas are scaled by `device_pixel_ratio` into physical pixels. Events
// the input state has no use for give nothing.
std::optional<input::ShellEvent> shell_event(const QEvent& event, double device_pixel_ratio);

keyboard::evdev::KeyMessage key_message(const QKeyEvent& event);

}  // namespace velmarquin::view
