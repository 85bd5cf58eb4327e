// The handlers that act on the main window itself: its caption buttons, full screen, the window
// drag, its focus and full-screen state, the session view's resize with the autofit delay, and
// the folder picker. They need Qt's window; the session code reaches them through this header.
#pragma once

#include <filesystem>
#include <optional>

#include "app_state.hpp"
#include "shell_callbacks.hpp"

class QEvent;
class QWindow;

namespace velmarquin::app {

// Installs the window's own handlers among the main window's callbacks.
void install_window_handlers(ShellHandlers& shell);

// UI thread. A folder the user picks, starting at `start`; none when cancelled or when no
// window or widget toolkit is there to show the picker.
std::optional<std::filesystem::path> pick_folder(AppState& state, const std::optional<std::filesystem::path>& start);

// The window-event hook's handler: the window's focus reaches `window_focused`. True lets Qt
// handle the event as usual.
bool on_window_event(QWindow& window, QEvent& event);

// The resize report's handler: a changed full-screen state is logged ("window") and reaches the
// window's `full_screen`.
void on_window_state(bool full_screen);

inline constexpr int kAutofitDelayMs = 250;

}  // namespace velmarquin::app
